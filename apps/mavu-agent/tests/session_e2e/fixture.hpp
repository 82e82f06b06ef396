#pragma once
// The host of a session end to end: an Xvfb display painted with a known
// pattern and an X client recording the input it gets, the agent's real state
// and accept path on a loopback QUIC node, and controllers let in with the
// temporary password that then watch through a SessionClient.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mavu_agent/accept.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_testing/session_client.hpp"
#include "mavu_testing/test_controller.hpp"
#include "mavu_testing/xvfb.hpp"
#include "state/fixture.hpp"
#include "x_recorder.hpp"

namespace mavu_agent::session_e2e {

namespace rt = mavu_rt;
namespace ps = mavu_proto::session;
using mavu_testing::SessionClient;
using mavu_testing::TestController;
using namespace std::chrono_literals;

// The pattern: one colour over the screen, another in the top-left corner.
inline constexpr std::uint32_t kColour = 0x3366CC;
inline constexpr std::uint32_t kCorner = 0xE04020;
// The same pattern in other colours, for a screen painted again.
inline constexpr std::uint32_t kRepaintColour = 0x30A050;
inline constexpr std::uint32_t kRepaintCorner = 0xF0D040;

// Paints every top-level window of the display (the recorder's full-screen
// window covers the root) and the root itself with the pattern.
void paint_all(const std::string& display, std::uint32_t colour = kColour, std::uint32_t corner = kCorner);

// Whether a decoded picture is the whole 1024×768 screen showing the
// pattern (within the codec's colour error).
::testing::AssertionResult shows_pattern(const mavu_testing::RgbPicture& picture, std::uint32_t colour = kColour,
                                         std::uint32_t corner = kCorner);

// A controller the host let in, with the session client that took over its
// control stream (destroyed first: it needs the controller).
struct Admitted {
  std::unique_ptr<TestController> ctl;
  std::unique_ptr<SessionClient> session;
};

class SessionE2E : public state_test::StateFixture {
 protected:
  std::optional<mavu_testing::Xvfb> xvfb;
  std::optional<mavu_input::test::XRecorder> recorder;
  std::optional<std::string> old_display;
  std::optional<rt::Runtime> runtime;
  std::shared_ptr<mavu_net::node::Node> node;
  std::shared_ptr<state::AgentState> st;
  PendingMap pending = std::make_shared<PendingRequests>();
  std::optional<rt::JoinHandle<void>> serving;

  template <class T>
  T run(awaitable<T> a) {
    return runtime->block_on(rt::timeout(60s, std::move(a)));
  }

  void SetUp() override;
  void TearDown() override;
  mavu_net::SocketAddr addr() const { return mavu_net::SocketAddr::v4({127, 0, 0, 1}, node->port()); }

  // Connects a controller (its own key; `device_id` tells controllers
  // apart), asks for request `request` with the temporary password and, when
  // let in, starts a session client on it. `session` is empty when the
  // password was refused.
  awaitable<Admitted> admit(std::uint64_t request, mavu_testing::SessionClientOptions options = {},
                            std::uint64_t device_id = 987654321);
};

}  // namespace mavu_agent::session_e2e
