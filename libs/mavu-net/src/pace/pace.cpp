/*
 * Limits how many new flows punching may open per minute and spaces out single probes. take_flows
 * grants a number at once and may grant fewer than asked, while probe_slot makes its caller wait
 * for a turn. Both draw on the same minute count under one mutex, after roll has renewed expired
 * windows.
 */
#include "mavu_net/pace.hpp"

#include <algorithm>

#include "mavu_base/log.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"

namespace mavu_net::pace {

namespace {
constexpr const char* kTarget = "mavu_net::pace";
}

// Windows are fixed, not sliding: a minute begins with the first call after the last one ran out.
// A second window that starts later than now, set by a slot reserved ahead, is restarted as well.
void roll(State& s, Instant now) {
  if (!s.minute_start || now - *s.minute_start >= kMinute) {
    if (s.minute_flows > 0)
      MAVU_INFO(kTarget, "punching traffic in the last minute",
                {{"new_flows", s.minute_flows}, {"busiest_second", s.busiest_second}});
    s.minute_start = now;
    s.minute_flows = 0;
    s.busiest_second = 0;
  }
  if (s.second_start && *s.second_start <= now && now - *s.second_start < kSecond) return;
  s.second_start = now;
  s.second_flows = 0;
}

Budget::Budget(std::shared_ptr<mavu_base::Clock> clock) : clock_(std::move(clock)) {}

// Without a clock of its own the budget asks the runtime for the current one on each call.
std::shared_ptr<mavu_base::Clock> Budget::clock() const {
  return clock_ ? clock_ : mavu_rt::current_clock();
}

uint32_t Budget::take_flows(uint32_t n) {
  const auto now = clock()->now();
  std::lock_guard lk(mu_);
  roll(st_, now);
  uint32_t left = st_.minute_flows >= kFlowsPerMinute ? 0 : kFlowsPerMinute - st_.minute_flows;
  // With 10 flows left, a request for 25 gets 10 and the next gets 0.
  uint32_t granted = std::min(n, left);
  st_.minute_flows += granted;
  st_.second_flows += granted;
  st_.busiest_second = std::max(st_.busiest_second, st_.second_flows);
  return granted;
}

mavu_rt::awaitable<void> Budget::probe_slot() {
  auto c = clock();
  for (;;) {
    Instant wait_until;
    bool got = false;
    {
      std::lock_guard lk(mu_);
      const auto now = c->now();
      roll(st_, now);
      if (st_.minute_flows < kFlowsPerMinute) {
        // Each caller reserves the next free slot: three calls at time t get t, t + kProbeGap and
        // t + 2 * kProbeGap. The flow is counted now, not when the wait ends.
        Instant slot = st_.next_slot ? std::max(now, *st_.next_slot) : now;
        st_.next_slot = slot + kProbeGap;
        st_.minute_flows += 1;
        if (st_.second_start && slot >= *st_.second_start && slot - *st_.second_start < kSecond) {
          st_.second_flows += 1;
        } else {
          st_.second_start = slot;
          st_.second_flows = 1;
        }
        st_.busiest_second = std::max(st_.busiest_second, st_.second_flows);
        wait_until = slot;
        got = true;
      } else {
        wait_until = *st_.minute_start + kMinute;
      }
    }
    if (!got) MAVU_INFO(kTarget, "punching budget for this minute used up: probes wait");
    // Sleeps with the mutex released. A caller without a slot loops afterwards, since others may
    // have used up the new minute first.
    if (c->now() < wait_until) co_await mavu_rt::sleep_until(c, wait_until);
    if (got) co_return;
  }
}

State Budget::state() const {
  std::lock_guard lk(mu_);
  // A copy as the last call left it; expired windows are not renewed here.
  return st_;
}

Budget& process() {
  static Budget budget;
  return budget;
}

}  // namespace mavu_net::pace
