#pragma once
// Slows down password guessing: failed checks are counted per controller key
// and for all keys together, and lock the key (or everybody) for a while.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "mavu_base/clock.hpp"

namespace mavu_core::auth {

// A controller's Ed25519 public key (32 zero bytes when it showed none).
using PeerKey = std::array<uint8_t, 32>;

struct LockoutTimings {
  uint32_t failures_before_lock = 5;        // this failure of one key locks it
  std::chrono::seconds first_lock{10};      // doubling with each further failure
  uint32_t max_doublings = 6;
  std::chrono::seconds longest_lock{600};
  std::chrono::seconds window{600};         // recent failures of all keys
  uint32_t global_failures = 30;            // failures within the window that lock everybody
  std::chrono::seconds global_lock{60};
  size_t prune_above = 10000;               // stored keys beyond which unlocked keys are dropped
};

class Lockout {
 public:
  explicit Lockout(std::shared_ptr<const mavu_base::Clock> clock, LockoutTimings timings = {});

  // Whole seconds the key must still wait; 0 means a check may be made now.
  uint32_t retry_after(const PeerKey& key) const;
  // Records one failed check of the key.
  void failure(const PeerKey& key);
  // Forgets the key's failures and its lock (not the global record).
  void success(const PeerKey& key);

  // Number of keys with a stored record.
  size_t tracked_keys() const;

 private:
  using Instant = mavu_base::Clock::Instant;
  struct Entry {
    uint32_t failures = 0;
    std::optional<Instant> locked_until;
  };
  uint32_t seconds_left(std::optional<Instant> until, Instant now) const;

  std::shared_ptr<const mavu_base::Clock> clock_;
  LockoutTimings t_;
  mutable std::mutex mu_;
  std::map<PeerKey, Entry> per_key_;
  std::deque<Instant> recent_;
  std::optional<Instant> global_until_;
};

}  // namespace mavu_core::auth
