#pragma once
// The clock seam: logic with timers or deadlines takes a Clock, so tests can
// drive hours of timeouts in microseconds with ManualClock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mavu_base {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual Instant now() const = 0;       // monotonic
  virtual WallTime wall_now() const = 0; // calendar time
  // The process's real clock.
  static std::shared_ptr<Clock> system();
  // For a clock that moves by other means than the passing of real time (a
  // manual clock's advance), so that timers on it can re-check: `moved` is
  // called after each move until the returned token is dropped. A real clock
  // returns nullptr: waiting on it is waiting for real time.
  virtual std::shared_ptr<void> watch(std::function<void()> moved) const {
    (void)moved;
    return nullptr;
  }
};

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
};

// A clock that moves only when told; safe to read from several threads.
class ManualClock final : public Clock {
 public:
  ManualClock();
  Instant now() const override;
  WallTime wall_now() const override;
  // Moves both times forward and then calls the watchers.
  void advance(std::chrono::nanoseconds d);
  void set_wall(WallTime t);
  std::shared_ptr<void> watch(std::function<void()> moved) const override;
  // Watchers alive now (timers waiting on this clock): a test advances the
  // clock once the code under test is waiting, not before.
  std::size_t watchers() const;

 private:
  mutable std::mutex watch_mu_;
  mutable std::vector<std::weak_ptr<std::function<void()>>> watchers_;  // guarded by watch_mu_
  mutable std::mutex mu_;
  Instant mono_;
  WallTime wall_;
};

// Blocks the calling thread until `d` has passed on `clock`: real time on a
// real clock, the clock's own moves on a manual one (for blocking jobs; tasks
// on the runtime wait through the runtime kit instead).
void sleep_blocking(const Clock& clock, std::chrono::nanoseconds d);

}  // namespace mavu_base
