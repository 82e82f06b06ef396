// A controlling session end to end: a controller over loopback QUIC goes
// through the real accept path with the temporary password, watches an Xvfb
// display through the real capture and H.264 pipeline, and its input reaches
// an X client on that display.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "mavu_agent/accept.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_base/rt/runtime.hpp"
#include "mavu_base/rt/time.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/session_client.hpp"
#include "mavu_testing/test_controller.hpp"
#include "mavu_testing/xvfb.hpp"
#include "state/fixture.hpp"
#include "x_painter.hpp"
#include "x_recorder.hpp"

namespace mavu_agent {
namespace {

namespace rt = mavu_base::rt;
namespace ps = mavu_proto::session;
using mavu_input::test::XEvent;
using mavu_input::test::XRecorder;
using mavu_proto::AuthMode;
using mavu_proto::SessionKind;
using mavu_testing::SessionClient;
using mavu_testing::TestController;
using namespace std::chrono_literals;

// The pattern: one colour over the screen, another in the top-left corner.
constexpr std::uint32_t kColour = 0x3366CC;
constexpr std::uint32_t kCorner = 0xE04020;

// Paints every top-level window of the display (the recorder's full-screen
// window covers the root) and the root itself with the pattern.
void paint_all(const std::string& display) {
  x11_test::Painter painter(display);
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto w = s->width_in_pixels;
  const auto h = s->height_in_pixels;
  auto pattern = [&](xcb_drawable_t where) {
    painter.fill(kColour, 0, 0, w, h, where);
    painter.fill(kCorner, 0, 0, 256, 192, where);
  };
  pattern(0);
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, s->root), nullptr);
  ASSERT_NE(tree, nullptr);
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) pattern(kids[i]);
  std::free(tree);
  xcb_disconnect(c);
}

class SessionE2E : public state_test::StateFixture {
 protected:
  std::optional<mavu_testing::Xvfb> xvfb;
  std::optional<XRecorder> recorder;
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

  void SetUp() override {
    ASSERT_TRUE(mavu_testing::Xvfb::binary()) << "Xvfb is not installed (package xvfb)";
    xvfb.emplace();
    // The session's capture and input find the display as the agent's would.
    if (const char* d = std::getenv("DISPLAY")) old_display = d;
    ::setenv("DISPLAY", xvfb->name().c_str(), 1);
    recorder.emplace(xvfb->name());
    paint_all(xvfb->name());
    runtime.emplace(rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 8, .name = "session-e2e"});
    st = make();
    auto create = [this]() -> awaitable<void> {
      std::vector<mavu_crypto::Bytes> alpn;
      for (auto& p : mavu_proto::protocol_ids()) alpn.emplace_back(p.begin(), p.end());
      node = mavu_net::node::Node::create(identity, 0, alpn, mavu_base::Env::table({}));
      co_return;
    };
    runtime->block_on(create());
    serving = runtime->spawn(serve(node, st, pending));
  }
  void TearDown() override {
    if (node) run(node->shutdown());
    if (serving) run(serving->join());
    // Whatever holds the runtime's strands goes before it.
    serving.reset();
    node.reset();
    st.reset();
    runtime.reset();
    recorder.reset();
    if (old_display) {
      ::setenv("DISPLAY", old_display->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  mavu_net::SocketAddr addr() const { return mavu_net::SocketAddr::v4({127, 0, 0, 1}, node->port()); }
};

bool near(std::array<std::uint8_t, 3> got, std::uint32_t rgb, int slack) {
  const int want[3] = {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                       static_cast<int>(rgb & 0xFF)};
  for (int i = 0; i < 3; ++i) {
    if (std::abs(static_cast<int>(got[i]) - want[i]) > slack) return false;
  }
  return true;
}

TEST_F(SessionE2E, PasswordControlSessionShowsTheScreenTakesInputAndCloses) {
  const std::string password = st->secrets().temp_password;
  struct Seen {
    bool accepted = false;
    bool resume_token = false;
    bool files_ticket = false;
    std::optional<mavu_proto::Platform> platform;
    std::string device_name;
    std::optional<mavu_testing::RgbPicture> picture;
    size_t sessions_while_open = 0;
    bool control_ended = false;
    std::optional<mavu_net::quic::CloseReason> closed;
  };
  auto body = [&]() -> awaitable<Seen> {
    Seen seen;
    mavu_testing::ControllerOptions opts;
    opts.limit = 20s;
    auto connecting = TestController::connect(addr(), opts);
    auto ctl = co_await std::move(connecting);
    const std::uint64_t session = 77;
    pending->insert(Pending(ctl->peer_info(session), AuthMode::Password));
    co_await ctl->open_control();
    co_await ctl->hello(session, AuthMode::Password, SessionKind::Control);
    mavu_testing::PasswordPlan plan;
    plan.guesses = {password};
    auto end = co_await ctl->password(plan);
    seen.accepted = end.accepted();
    if (!seen.accepted) co_return seen;

    auto s = SessionClient::start(*ctl);
    auto token = s->wait_for<ps::ResumeToken>();
    (void)co_await std::move(token);
    seen.resume_token = true;
    // A controller that cannot resume by account also gets a files ticket.
    auto ticket = s->wait_for<ps::FilesTicket>();
    (void)co_await std::move(ticket);
    seen.files_ticket = true;
    auto platform = s->wait_for<ps::HostPlatform>();
    seen.platform = (co_await std::move(platform)).platform;
    auto name = s->wait_for<ps::DeviceName>();
    seen.device_name = (co_await std::move(name)).name;
    s->options(false, mavu_proto::quality::Quality{}, false);
    auto pictures = s->wait_pictures(3);
    co_await std::move(pictures);
    seen.picture = s->last_picture();
    seen.sessions_while_open = st->status().sessions.size();

    s->mouse_move(0.25, 0.75);  // away from the centre, where the pointer starts
    s->tap(0x1E);  // 'a'
    // The recorder's wait blocks a thread: done on a blocking one.
    auto wait_input = [this] {
      return recorder->wait([](const std::vector<XEvent>& ev) {
        const bool moved = std::any_of(ev.begin(), ev.end(), [](const XEvent& e) {
          return e.kind == XEvent::Motion && std::abs(e.x - 256) <= 2 && std::abs(e.y - 576) <= 2;
        });
        const bool down = std::any_of(ev.begin(), ev.end(), [](const XEvent& e) {
          return e.kind == XEvent::KeyDown && e.keysym == 'a';
        });
        const bool up = std::any_of(ev.begin(), ev.end(), [](const XEvent& e) {
          return e.kind == XEvent::KeyUp && e.keysym == 'a';
        });
        return moved && down && up;
      });
    };
    auto input_seen = rt::spawn_blocking(wait_input);
    const bool input_ok = co_await std::move(input_seen);
    EXPECT_TRUE(input_ok);

    s->close("done");
    auto ended = s->wait_control_end();
    co_await std::move(ended);
    seen.control_ended = s->control_ended();
    auto closing = ctl->closed();
    seen.closed = co_await std::move(closing);
    co_return seen;
  };
  auto seen = run(body());
  ASSERT_TRUE(seen.accepted);
  EXPECT_TRUE(seen.resume_token);
  EXPECT_TRUE(seen.files_ticket);
  EXPECT_EQ(seen.platform, mavu_proto::Platform::MacOs);
  EXPECT_EQ(seen.device_name, "Test Mac");  // the configured name, else this computer's
  ASSERT_TRUE(seen.picture);
  EXPECT_EQ(seen.picture->width, 1024u);
  EXPECT_EQ(seen.picture->height, 768u);
  struct Spot {
    std::uint32_t x, y, rgb;
  };
  for (auto [x, y, rgb] : {Spot{512, 384, kColour}, Spot{1000, 750, kColour}, Spot{300, 10, kColour},
                           Spot{128, 96, kCorner}, Spot{10, 10, kCorner}}) {
    const auto got = seen.picture->at(x, y);
    EXPECT_TRUE(near(got, rgb, 24)) << x << "," << y << " is " << int(got[0]) << " " << int(got[1]) << " "
                                    << int(got[2]) << ", painted " << std::hex << rgb;
  }
  EXPECT_EQ(seen.sessions_while_open, 1u);
  EXPECT_TRUE(seen.control_ended);
  ASSERT_TRUE(seen.closed);
  EXPECT_EQ(seen.closed->code, 0u);
  EXPECT_EQ(seen.closed->reason, "bye");
  // The session's row goes once it has ended.
  EXPECT_TRUE(mavu_testing::eventually([&] { return st->status().sessions.empty(); }));
  // The temporary password that let the controller in is spent.
  EXPECT_TRUE(mavu_testing::eventually([&] { return st->secrets().temp_password != password; }));
}

}  // namespace
}  // namespace mavu_agent
