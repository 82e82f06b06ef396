#pragma once
// Small helpers shared by the state's sources.
#include <chrono>
#include <cstdint>
#include <limits>

#include "mavu_agent/state.hpp"

namespace mavu_agent::state::detail {

// now + d, capped at the clock's last instant instead of overflowing.
inline Instant add_capped(Instant now, std::chrono::seconds d) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Instant::max() - now);
  if (d >= room) return Instant::max();
  return now + std::chrono::duration_cast<Instant::duration>(d);
}
inline Instant add_capped(Instant now, std::uint64_t secs) {
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  return add_capped(now, std::chrono::seconds(static_cast<std::chrono::seconds::rep>(secs > max ? max : secs)));
}

inline bool live(const ResumeEntry& e, Instant now) { return !e.deadline || *e.deadline > now; }
inline bool valid(const FilesTicket& t, Instant now) { return t.uses > 0 || t.deadline > now; }

}  // namespace mavu_agent::state::detail
