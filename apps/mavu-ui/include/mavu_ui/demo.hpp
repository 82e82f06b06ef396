#pragma once
// The demo feeds: invented events instead of the agent's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_proto/status.hpp"
#include "mavu_ui/user_ev.hpp"

namespace mavu_ui {

mavu_proto::ipc::StatusInfo demo_status();
mavu_proto::ipc::event::ApprovalRequest demo_approval(uint64_t request);

// The events of MAVU_UI_DEMO's value, in posting order.
std::vector<UserEv> fixed_feed(std::string_view value);

// One step of MAVU_HOST_DEMO_SCRIPT.
struct ScriptStep {
  uint64_t number = 0;  // from 1, every comma-separated piece counts
  std::string action;
  float seconds = 0;  // from the start; unreadable: 0
};
std::vector<ScriptStep> parse_script(std::string_view script);

// Plays the script: posts through `post`, sleeps with `sleep_until` on the
// clock's timeline, writes "demo: <action>" lines to `err`.
void demo_script(const std::function<void(UserEv)>& post, std::string_view script, const mavu_base::Clock& clock,
                 const std::function<void(mavu_base::Clock::Instant)>& sleep_until, std::ostream& err);

}  // namespace mavu_ui
