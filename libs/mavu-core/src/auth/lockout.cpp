/*
 * Slows down repeated failures with two locks: one per peer key, which doubles as its failures go
 * on, and one for all keys when too many failures fall within the window. failure() sets both,
 * retry_after() reports the longer wait in seconds, and success() clears only the key's own. One
 * mutex guards this state.
 */
#include "mavu_core/auth/lockout.hpp"

#include <algorithm>
#include <limits>

namespace mavu_core::auth {

Lockout::Lockout(std::shared_ptr<const mavu_base::Clock> clock, LockoutTimings timings)
    : clock_(std::move(clock)), t_(timings) {}

uint32_t Lockout::seconds_left(std::optional<Instant> until, Instant now) const {
  if (!until || *until <= now) return 0;
  // Taken against a fresh reading: the caller may have waited on the mutex.
  Instant fresh = clock_->now();
  if (fresh >= *until) return 1;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(*until - fresh).count();
  // Rounds up, so 2.3 s left gives 3, and so does exactly 2 s; capping before the +1 keeps the sum
  // from wrapping to 0.
  return static_cast<uint32_t>(std::min<int64_t>(whole, std::numeric_limits<uint32_t>::max() - 1) + 1);
}

uint32_t Lockout::retry_after(const PeerKey& key) const {
  std::lock_guard lk(mu_);
  Instant now = clock_->now();
  uint32_t k = 0;
  if (auto it = per_key_.find(key); it != per_key_.end()) k = seconds_left(it->second.locked_until, now);
  uint32_t g = seconds_left(global_until_, now);
  return std::max(k, g);
}

void Lockout::failure(const PeerKey& key) {
  std::lock_guard lk(mu_);
  Instant now = clock_->now();
  // This also drops counts that have not led to a lock yet, possibly this key's own, so it must
  // run before a reference into the map is taken.
  if (per_key_.size() > t_.prune_above) {
    std::erase_if(per_key_, [&](const auto& kv) {
      return !kv.second.locked_until || *kv.second.locked_until <= now;
    });
  }
  Entry& e = per_key_[key];
  if (e.failures < std::numeric_limits<uint32_t>::max()) ++e.failures;
  if (e.failures >= t_.failures_before_lock) {
    // With a threshold of 5, the 5th failure locks for first_lock and the 7th for four times that,
    // within both limits.
    uint32_t doublings = std::min(e.failures - t_.failures_before_lock, t_.max_doublings);
    auto lock = std::min<std::chrono::seconds>(t_.first_lock * (int64_t{1} << doublings), t_.longest_lock);
    e.locked_until = now + lock;  // replaces an earlier lock
  }
  recent_.push_back(now);
  while (!recent_.empty() && now - recent_.front() > t_.window) recent_.pop_front();
  if (recent_.size() >= t_.global_failures) {
    global_until_ = now + t_.global_lock;
    recent_.clear();
  }
}

void Lockout::success(const PeerKey& key) {
  std::lock_guard lk(mu_);
  per_key_.erase(key);
}

size_t Lockout::tracked_keys() const {
  std::lock_guard lk(mu_);
  return per_key_.size();
}

}  // namespace mavu_core::auth
