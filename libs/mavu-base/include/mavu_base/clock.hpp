#pragma once
// The clock seam: logic with timers or deadlines takes a Clock, so tests can
// drive hours of timeouts in microseconds with ManualClock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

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
  void advance(std::chrono::nanoseconds d);
  void set_wall(WallTime t);

 private:
  mutable std::mutex mu_;
  Instant mono_;
  WallTime wall_;
};

}  // namespace mavu_base
