// Per-address lateness scores of the signalling server.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "mavu_rt/select.hpp"
#include "mavu_net/signal.hpp"

namespace mavu_net::signal {

namespace {
constexpr float kHalfLife = 600.0f;
constexpr float kKeep = 0.85f;
constexpr float kLateAdd = 0.15f;
constexpr float kLateThreshold = 0.3f;
constexpr float kMargin = 0.1f;

Instant present() { return mavu_rt::current_clock()->now(); }

// IEEE 754 totalOrder as a signed integer key.
int32_t total_key(float f) {
  // For negative floats a larger magnitude means larger bits, so flipping the low 31 bits reverses
  // their order. -0.0 becomes -1, just below +0.0 at 0, and even a NaN gets a fixed place, which
  // keeps the sort's ordering strict.
  auto bits = std::bit_cast<int32_t>(f);
  return bits < 0 ? static_cast<int32_t>(bits ^ 0x7fffffff) : bits;
}
}  // namespace

std::string Way::ip_debug() const { return ip ? "Some(" + ip->to_string() + ")" : "None"; }

WayScores WAYS;

// Pulls a score back towards kPrior as it ages: after 600 seconds half of its distance from the
// prior is left, after 1200 a quarter. A time before `noted` returns the score as stored, since a
// negative age would push it away from the prior.
float decayed(const WayStat& stat, Instant now) {
  if (now < stat.noted) return stat.score;
  const auto age = now - stat.noted;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(age);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(age - secs);
  const float age_s = static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
  const float factor = std::exp2(-age_s / kHalfLife);
  return WayScores::kPrior + (stat.score - WayScores::kPrior) * factor;
}

void WayScores::know_ways(const std::vector<Way>& ways, Instant now) {
  std::lock_guard lk(mu_);
  for (const auto& w : ways) {
    auto it = std::find_if(stats_.begin(), stats_.end(), [&](const WayStat& s) { return s.way == w; });
    if (it == stats_.end()) stats_.push_back(WayStat{w, now, kPrior});
  }
  // New entries go to the back, so this drops those added earliest, however recently they were
  // noted.
  if (stats_.size() > kCapacity) stats_.erase(stats_.begin(), stats_.begin() + (stats_.size() - kCapacity));
}

float WayScores::way_late(const Way& way, Instant now) const {
  std::lock_guard lk(mu_);
  for (const auto& s : stats_)
    if (s.way == way) return decayed(s, now);
  return kPrior;
}

// Ages the old score to `now` before mixing in the result. Three late results in quick succession
// take a score of 0 to 0.15, 0.2775 and about 0.386, passing kLateThreshold on the third. Ways
// that are not in the list are ignored.
void WayScores::note_way(const Way& way, bool late, Instant now) {
  std::lock_guard lk(mu_);
  for (auto& s : stats_) {
    if (s.way != way) continue;
    const float d = decayed(s, now);
    s.score = kKeep * d + (late ? kLateAdd : 0.0f);
    s.noted = now;
    return;
  }
}

// True when this way is over the threshold and another with the same route scores lower by more
// than kMargin: at 0.35, the other must be under 0.25.
bool WayScores::better_way(const Way& way, Instant now) const {
  std::lock_guard lk(mu_);
  float s = kPrior;
  for (const auto& st : stats_)
    if (st.way == way) s = decayed(st, now);
  if (!(s > kLateThreshold)) return false;
  for (const auto& st : stats_) {
    if (st.way == way || st.way.route != way.route) continue;
    if (decayed(st, now) < s - kMargin) return true;
  }
  return false;
}

// Takes no lock here because way_late locks `mu_` for each lookup. Equal scores keep the caller's
// order.
void WayScores::sort(std::vector<Way>& ways, Instant now) const {
  std::stable_sort(ways.begin(), ways.end(), [&](const Way& a, const Way& b) {
    return total_key(way_late(a, now)) < total_key(way_late(b, now));
  });
}

// The scores are copied as stored, not aged to the present; each belongs to its own `noted` time.
std::vector<WayStat> WayScores::snapshot() const {
  std::lock_guard lk(mu_);
  return stats_;
}

void WayScores::put(WayStat stat) {
  std::lock_guard lk(mu_);
  for (auto& s : stats_)
    if (s.way == stat.way) {
      s = std::move(stat);
      return;
    }
  stats_.push_back(std::move(stat));
}

void WayScores::clear() {
  std::lock_guard lk(mu_);
  stats_.clear();
}

void know_ways(const std::vector<Way>& ways) { WAYS.know_ways(ways, present()); }
float way_late(const Way& way) { return WAYS.way_late(way, present()); }
void note_way(const Way& way, bool late) { WAYS.note_way(way, late, present()); }
bool better_way(const Way& way) { return WAYS.better_way(way, present()); }

}  // namespace mavu_net::signal
