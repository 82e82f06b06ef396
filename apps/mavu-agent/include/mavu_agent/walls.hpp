#pragma once
// Keeps the update server's copy of this computer's wallpaper current while
// the computer is bound and sharing is on; an empty body once when not.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mavu_agent/state.hpp"
#include "mavu_rt/task.hpp"

namespace mavu_agent::walls {

// Where the picture and the update server's base URL come from; the host
// session's wallpaper cache and the updater install theirs at start-up.
struct Sources {
  // The wallpaper JPEG, none when there is none. Blocking.
  std::function<std::optional<std::vector<std::uint8_t>>()> picture;
  // The update server's base URL for these settings, none when there is none.
  std::function<std::optional<std::string>(const config::Config&)> base_url;
  // Counts finished rounds, after the next wait is decided (tests).
  std::shared_ptr<std::atomic<std::uint64_t>> rounds;
};

// Rounds 20 s after start, then every 600 s, 120 s after a failure, and at
// once on the agent state's wallpaper wake-up. Never returns.
mavu_rt::awaitable<void> upload_loop(std::shared_ptr<state::AgentState> st, Sources sources);

}  // namespace mavu_agent::walls
