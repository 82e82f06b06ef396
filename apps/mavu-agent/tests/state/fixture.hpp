#pragma once
// A fresh agent state on a manual clock, with its own data folder, a fixed
// computer name and a fixed environment.
#include <gtest/gtest.h>

#include <memory>

#include <fstream>

#include "mavu_agent/state.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace state_test {

using namespace std::chrono_literals;
namespace st = mavu_agent::state;
using mavu_agent::config::Config;
using st::Key32;

class FixedName final : public mavu_agent::config::ComputerNameQuery {
 public:
  std::optional<std::string> query() override { return "Test Mac"; }
};

inline Key32 key(std::uint8_t b) {
  Key32 k{};
  k.fill(b);
  return k;
}

// The events a receiver holds now. A receiver that fell behind skips what it
// lost, and the channel's end ends the drain: try_recv keeps giving Closed.
inline std::vector<mavu_proto::ipc::IpcEvent> drain(mavu_rt::broadcast::Receiver<mavu_proto::ipc::IpcEvent>& rx) {
  std::vector<mavu_proto::ipc::IpcEvent> out;
  while (auto got = rx.try_recv()) {
    if (std::holds_alternative<mavu_rt::broadcast::Closed>(*got)) break;
    if (auto* ev = std::get_if<mavu_proto::ipc::IpcEvent>(&*got)) out.push_back(std::move(*ev));
  }
  return out;
}

struct StateFixture : ::testing::Test {
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  mavu_testing::TempDir dir;
  std::map<std::string, std::string> env_vars;
  mavu_agent::config::ComputerName names{std::make_shared<FixedName>(), clock, mavu_base::Env::table({})};
  std::shared_ptr<const mavu_crypto::Identity> identity =
      std::make_shared<const mavu_crypto::Identity>(mavu_crypto::Identity::generate());

  StateFixture() { clock->set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))); }

  st::Options options() {
    st::Options o;
    o.clock = clock;
    o.env = mavu_base::Env::table(env_vars);
    o.build = "1.0.3 (908)";
    o.names = &names;
    return o;
  }
  std::shared_ptr<st::AgentState> make(Config cfg = {}) {
    return std::make_shared<st::AgentState>(std::move(cfg), identity, options());
  }
};

}  // namespace state_test
