#pragma once
// The punching budget: at most 3000 new flows per rolling minute for the
// whole process (each paced probe and each new side socket is one), paced
// probes at most one per 10 ms. Probe senders wait for a slot; side-socket
// openers take what is left of the minute without waiting. Windows are not
// aligned to the clock: a window opens at the first use after the last one
// ended.
//
// The process has one Budget (process()); code under test takes its own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "mavu_base/clock.hpp"
#include "mavu_rt/common.hpp"

namespace mavu_net::pace {

using Instant = mavu_base::Clock::Instant;

inline constexpr uint32_t kFlowsPerMinute = 3000;
inline constexpr auto kProbeGap = std::chrono::milliseconds(10);
inline constexpr auto kMinute = std::chrono::seconds(60);
inline constexpr auto kSecond = std::chrono::seconds(1);

struct State {
  std::optional<Instant> next_slot;
  std::optional<Instant> minute_start;
  std::optional<Instant> second_start;
  uint32_t minute_flows = 0;
  uint32_t second_flows = 0;
  uint32_t busiest_second = 0;
};

// Moves the windows to `now`; logs the minute that ended when it counted
// anything.
void roll(State& s, Instant now);

class Budget {
 public:
  // Without a clock the budget reads the calling thread's runtime clock
  // (rt::current_clock) at each call.
  explicit Budget(std::shared_ptr<mavu_base::Clock> clock = nullptr);
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // How many of n new flows may be opened now (counted); never waits.
  uint32_t take_flows(uint32_t n);
  // Completes when one probe may go out; the probe is counted.
  mavu_rt::awaitable<void> probe_slot();
  State state() const;

 private:
  std::shared_ptr<mavu_base::Clock> clock() const;
  std::shared_ptr<mavu_base::Clock> clock_;
  mutable std::mutex mu_;
  State st_;  // guarded by mu_
};

// The process-wide budget (STATE).
Budget& process();
inline uint32_t take_flows(uint32_t n) { return process().take_flows(n); }
inline mavu_rt::awaitable<void> probe_slot() { return process().probe_slot(); }

}  // namespace mavu_net::pace
