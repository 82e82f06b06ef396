/*
 * Steers a send rate between min and max from two streams of measurements. on_tick takes
 * round-trip times, cuts when the delay above the base points to a queue, and otherwise raises
 * when its tests pass. on_wire takes running packet totals and cuts for loss; such a cut stays on
 * trial until a later call keeps, repeats or undoes it. Both share the rate, the ceiling, the
 * limited flag and changed_at, so a cut by one delays the next cut by the other. The caller
 * supplies the time.
 */
#include "mavu_core/ratectl.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <vector>

namespace mavu_core::ratectl {

using namespace std::chrono_literals;

namespace {

// now - t, zero when t lies in the future.
Duration since(Instant now, Instant t) { return now > t ? Duration(now - t) : Duration(0); }

uint32_t clamp_rate(uint64_t v, uint32_t lo, uint32_t hi) {
  // std::clamp is undefined when lo exceeds hi. The value comes in as 64 bits so that a sum past
  // UINT32_MAX is clamped rather than wrapped.
  assert(lo <= hi);
  return static_cast<uint32_t>(std::clamp<uint64_t>(v, lo, hi));
}

uint32_t trunc_u32(double v) {
  // Written as a negation so that NaN also gives 0; converting NaN or an out-of-range double to an
  // integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

template <class T>
void push_capped(std::deque<T>& q, T v, size_t cap) {
  while (!q.empty() && q.size() >= cap) q.pop_front();
  q.push_back(std::move(v));
}

}  // namespace

RateController::RateController(uint32_t start, uint32_t min_rate, uint32_t max_rate, Instant now,
                               RateTimings timings)
    : rate(0),
      min(std::min(min_rate, max_rate)),
      max(max_rate),
      changed_at(now),
      raised_at(now),
      floor_at(now),
      loss_backoff(timings.first_loss_ignore),
      hold_until(now),
      t_(timings) {
  // Set here rather than in the initialiser list because the clamp needs min and max, with min
  // already lowered to max if it was larger.
  rate = clamp_rate(start, min, max);
}

Verdict RateController::on_tick(Duration rtt, uint32_t sending, bool active, Instant now) {
  // 1. Round-trip history and base delay.
  push_capped(rtt_samples, rtt, t_.rtt_history);
  std::vector<Duration> sorted(rtt_samples.begin(), rtt_samples.end());
  std::sort(sorted.begin(), sorted.end());
  // A low percentile ignores a few freak short samples. With 100 samples and a base_percentile of
  // 10 this is sorted[10], the eleventh smallest. The sample pushed above means front() has an
  // element.
  base_delay = sorted.size() >= t_.percentile_from ? sorted[sorted.size() / t_.base_percentile] : sorted.front();

  // 2-3.
  Duration q = rtt > *base_delay ? rtt - *base_delay : Duration(0);
  Duration e = since(now, changed_at);

  // 4. Jitter.
  if (last_rtt) {
    Duration d = rtt > *last_rtt ? rtt - *last_rtt : *last_rtt - rtt;
    if (d > t_.jitter_step_max) d = t_.jitter_step_max;
    // Moving average with a weight of one tenth: a jitter of 10 and a step of 20 give (90 + 20) /
    // 10 = 11. The cap on d limits what one spike can add.
    jitter = Duration((9 * jitter.count() + d.count()) / 10);
  }
  last_rtt = rtt;

  // 5. Queue trend.
  if (now < hold_until) {
    growth_small = growth_large = deep_queue = 0;
    queue_delays.clear();
    // Kept up to date during the hold, so the first growth afterwards is measured from the latest
    // tick and not from before the hold.
    last_queue_delay = q;
    standing_queue = false;
  } else {
    if (q >= last_queue_delay) {
      Duration g = q - last_queue_delay;
      // Counts growths in a row: a smaller growth or a falling delay starts again from 0.
      growth_small = g >= t_.small_growth ? growth_small + 1 : 0;
      growth_large = g >= t_.large_growth ? growth_large + 1 : 0;
    } else {
      growth_small = growth_large = 0;
    }
    deep_queue = q > 4 * jitter + t_.deep_margin ? deep_queue + 1 : 0;
    push_capped(queue_delays, q, t_.queue_window);
    last_queue_delay = q;
    // Needs a full window whose smallest delay is still above the limit, so one drained sample is
    // enough to deny a standing queue.
    standing_queue = queue_delays.size() == t_.queue_window &&
                     *std::min_element(queue_delays.begin(), queue_delays.end()) > jitter + t_.standing_margin;
  }

  // 6.
  bool rising = (growth_small >= t_.small_growths && q > 3 * jitter + t_.rising_margin) ||
                (growth_large >= t_.large_growths && q > t_.large_rising_queue);

  // 7. Calm.
  if (q < 2 * jitter + t_.calm_margin) {
    calm += 1;
    // A floor of 0 means none is set. After a long enough calm the next cut may therefore go
    // deeper and sets a new floor from the rate at that time.
    if (calm >= t_.calm_ticks) floor = 0;
  } else {
    calm = 0;
  }

  // 8. Cut test.
  if (e >= t_.cut_spacing && (rising || deep_queue > t_.deep_ticks || standing_queue)) {
    bool busy = sending >= 0.5 * rate;
    bool deep = deep_queue > t_.deep_ticks;
    bool floor_allows =
        floor == 0 || floor < rate || (receiver_loss_seen && since(now, floor_at) > t_.floor_age);
    if (floor_allows && (busy || deep)) {
      double f;
      if (busy) {
        f = limited && deep ? 0.7 : limited ? 0.85 : 0.75;
      } else {
        f = limited ? 0.7 : 0.75;
      }
      uint32_t old = rate;
      // Never below half the old rate. Example without a limit or floor: at rate 1,000,000,
      // sending 300,000 and deep, m is 500,000 and f * m is 375,000, but the new floor of 400,000
      // wins if min is lower.
      uint32_t m = std::min(old, std::max(sending, old / 2));
      if (!ceiling_at || since(now, *ceiling_at) >= t_.ceiling_memory) {
        ceiling = m;
      } else {
        // A ceiling still remembered drops by at most a tenth per cut: 1,000,000 with m at 600,000
        // becomes 900,000.
        ceiling = std::max(static_cast<uint32_t>(uint64_t{ceiling} * 9 / 10), m);
      }
      ceiling_at = now;
      if (floor == 0) {
        floor = std::max(min, static_cast<uint32_t>(uint64_t{old} * 2 / 5));
        floor_at = now;
      } else if (receiver_loss_seen && since(now, floor_at) > t_.floor_age) {
        floor = std::max(min, floor / 2);
        floor_at = now;
      }
      rate = clamp_rate(std::max(trunc_u32(f * m), floor), min, max);
      changed_at = now;
      limited = true;
      push_capped(cuts, std::pair{m, now}, t_.cut_history);
      // Emptying the window also blocks raises until raise_samples new delays have come in.
      queue_delays.clear();
      growth_small = growth_large = deep_queue = 0;
      standing_queue = ceiling_outgrown = false;
      above_ceiling_since.reset();
      return Verdict::Cut;
    }
  }

  // 9. Good rate.
  if (calm > 0 && sending >= 0.6 * rate) good_rate = std::max(good_rate, std::min(sending, rate));

  // 10.
  Duration newest3 = Duration(0);
  // Takes the smallest of the newest delays, so a single low one among them clears the queued
  // state.
  if (!queue_delays.empty()) {
    size_t from = queue_delays.size() > t_.queued_newest ? queue_delays.size() - t_.queued_newest : 0;
    newest3 = *std::min_element(queue_delays.begin() + static_cast<long>(from), queue_delays.end());
  }
  bool queued = !queue_delays.empty() && newest3 >= jitter / 4 + t_.queued_margin;

  // 11. Leaving a ceiling.
  int held = std::popcount(held_history);
  // Any one of these restarts the wait; the rate has to stay more than 15 percent above the
  // ceiling, in real use and without a queue, for the whole of above_ceiling_for.
  if (queued || standing_queue || held >= 2 || (loss >= t_.loss_cut && !loss_ignored_until) ||
      sending < 0.6 * rate || !ceiling_at || rate <= 1.15 * ceiling) {
    above_ceiling_since.reset();
  } else {
    if (!above_ceiling_since) above_ceiling_since = now;
    if (since(now, *above_ceiling_since) >= t_.above_ceiling_for) {
      ceiling_at.reset();
      loss_cut_at.reset();
      limited = false;
      // Makes later raises use 1.25 instead of 1.6 until the next cut.
      ceiling_outgrown = true;
      above_ceiling_since.reset();
    }
  }

  // 12. Raise test.
  if (queue_delays.size() < t_.raise_samples || queued || growth_small != 0 || backlog) return Verdict::Hold;
  if (held > 1) return Verdict::Hold;
  if (!(loss < t_.loss_cut || loss_ignored_until)) return Verdict::Hold;
  if (!active || (!receiver_loss_low && !loss_ignored_until)) return Verdict::Hold;
  if (!(sending >= 0.6 * rate) || rate >= max) return Verdict::Hold;
  if (!(e > t_.raise_after_change || !limited)) return Verdict::Hold;
  // Leaves at least two round trips between raises, so the effect of one can show up in the delays
  // before the next.
  if (since(now, raised_at) < std::max<Duration>(2 * rtt, t_.raise_spacing)) return Verdict::Hold;

  double factor = limited ? 1.15 : ceiling_outgrown ? 1.25 : 1.6;
  if (ceiling_at) {
    Duration a = since(now, *ceiling_at);
    // Soon after a cut the rate stops just short of the ceiling: with a ceiling of 1,000,000, a
    // rate of 950,000 gives 978,500 against 950,000 and holds, while 900,000 gives 927,000 and may
    // go on.
    if (a < t_.near_ceiling && rate * 1.03 > ceiling * 0.95) return Verdict::Hold;
    if (a < t_.careful_raise && rate > 0.75 * ceiling) factor = 1.08;
  }
  // The fixed 50,000 helps low rates along: 100,000 at factor 1.6 becomes 210,000. The sum is
  // 64-bit because trunc_u32 may already return UINT32_MAX.
  rate = clamp_rate(uint64_t{trunc_u32(factor * rate)} + 50'000, min, max);
  raised_at = now;
  return Verdict::Raise;
}

Verdict RateController::on_wire(uint64_t sent, uint64_t lost, uint32_t send_rate, Instant now) {
  // 1.
  push_capped(sent_counts, sent, t_.sent_history);
  // sent and lost are running totals; the code below works on differences and counts a total that
  // went backwards as 0.
  push_capped(wire, WireCount{sent, lost}, t_.wire_history);

  // 2. Loss over the window.
  const WireCount& base = wire.front();
  uint64_t ds = sent > base.sent ? sent - base.sent : 0;
  uint64_t dl = lost > base.lost ? lost - base.lost : 0;
  unsigned rises = 0, run = 0, longest = 0;
  for (size_t i = 1; i < wire.size(); ++i) {
    if (wire[i].lost > wire[i - 1].lost) {
      ++rises;
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
  }
  bool enough = ds >= t_.loss_min_packets;
  // Loss counts only when it rose in several samples or several times in a row, so one isolated
  // burst reads as 0.
  loss = enough && (longest >= t_.loss_run || rises >= t_.loss_rises)
             ? std::min(static_cast<float>(static_cast<double>(dl) / static_cast<double>(ds)), 1.0f)
             : 0.0f;

  // 3.
  if (loss_ignored_until && (loss > t_.loss_heavy || now >= *loss_ignored_until)) loss_ignored_until.reset();

  // 4. Recent loss.
  auto back = [&](size_t k) -> const WireCount& {
    return wire.size() > k ? wire[wire.size() - 1 - k] : wire.front();
  };
  const WireCount* ref = &back(t_.recent_back);
  uint64_t dsent = sent > ref->sent ? sent - ref->sent : 0;
  if (dsent < t_.recent_min_packets) {
    ref = &back(t_.recent_back_far);
    // At least 1, so the division below is defined when nothing was sent.
    dsent = std::max<uint64_t>(sent > ref->sent ? sent - ref->sent : 0, 1);
  }
  uint64_t dlost = lost > ref->lost ? lost - ref->lost : 0;
  double recent = dsent ? static_cast<double>(dlost) / static_cast<double>(dsent) : 0.0;

  // 5. Rate while packets are actually being sent.
  double u = send_rate;
  {
    std::vector<uint64_t> inc;
    for (size_t i = 1; i < sent_counts.size(); ++i)
      inc.push_back(sent_counts[i] > sent_counts[i - 1] ? sent_counts[i] - sent_counts[i - 1] : 0);
    uint64_t total = 0, top = 0;
    for (uint64_t d : inc) {
      total += d;
      top = std::max(top, d);
    }
    // Scales send_rate up to leave out pauses. Increments of 100, 0, 100, 0 keep only the two of
    // 100 (those at least a third of the largest), so mean_kept is 100, mean_all 50 and u twice
    // send_rate.
    if (inc.size() >= t_.send_rate_samples && total >= t_.send_rate_packets && total > 0) {
      double kept = 0;
      size_t nkept = 0;
      for (uint64_t d : inc)
        if (3 * d >= top) {
          kept += static_cast<double>(d);
          ++nkept;
        }
      double mean_kept = kept / static_cast<double>(nkept);
      double mean_all = static_cast<double>(total) / static_cast<double>(inc.size());
      u = std::trunc(mean_kept / mean_all * send_rate);
    }
  }
  float U = static_cast<float>(u);
  // 6.
  float V = static_cast<float>(u * (1.0 - std::min(std::max(recent, static_cast<double>(loss)), 1.0)));

  // 7.
  if (!loss_check) {
    // cut_for_loss empties wire, so a further loss cut has to wait for fresh samples.
    if (wire.size() >= t_.loss_cut_samples && loss >= t_.loss_cut && !loss_ignored_until &&
        since(now, changed_at) >= t_.loss_cut_after_change) {
      cut_for_loss(U, V, now);
      return Verdict::Cut;
    }
    return Verdict::Hold;
  }

  // 8. Settle the pending check.
  LossCheck s = *loss_check;
  // s is a copy because loss_check is reset below while s is still read.
  Duration age = since(now, s.at);
  if (age < t_.loss_settle) return Verdict::Hold;
  if (!enough) {
    if (age < t_.loss_settle_quiet) return Verdict::Hold;
    loss_check.reset();
    return loss_not_from_rate(s, now);
  }
  loss_check.reset();
  // Loss at least halved, so the cut helped: it stands, and the ignore time returns to its
  // shortest.
  if (loss <= s.loss * 0.5f) {
    loss_backoff = t_.first_loss_ignore;
    return Verdict::Hold;
  }
  double r = static_cast<double>(U) / std::max(static_cast<double>(s.while_sending), 1.0);
  // Cuts again only if delivery held up better than sending. With while_sending 2,000,000 and
  // delivered 1,400,000 before, U at 1,500,000 gives r = 0.75 and a bar of 1,225,000; V at
  // 1,260,000 passes.
  if (V >= 1'000'000.0f && r < 0.8 && loss > t_.loss_heavy && V >= s.delivered * (r + 1) / 2) {
    cut_for_loss(U, V, now);
    return Verdict::Cut;
  }
  return loss_not_from_rate(s, now);
}

// 9. The loss did not come from the rate: undo the cut and ignore loss a while.
Verdict RateController::loss_not_from_rate(const LossCheck& s, Instant now) {
  loss_cut_at.reset();
  loss_ignored_until = now + loss_backoff;
  loss_backoff = std::min<Duration>(2 * loss_backoff, t_.longest_loss_ignore);
  // A later cut has replaced the state saved in s, so restoring it would undo that cut too.
  if (s.at < changed_at) return Verdict::Hold;
  if (!cuts.empty()) cuts.pop_back();
  ceiling = s.ceiling;
  ceiling_at = s.ceiling_at;
  limited = s.limited;
  // The larger of the two keeps any raises made since the cut.
  rate = clamp_rate(std::max(rate, s.rate), min, max);
  return Verdict::Raise;
}

void RateController::cut_for_loss(float while_sending, float delivered, Instant now) {
  // Must be saved before cut_to_delivered overwrites the ceiling, the rate and limited, since
  // loss_not_from_rate restores them from here.
  loss_check = LossCheck{now, ceiling, ceiling_at, rate, loss, while_sending, delivered, limited};
  wire.clear();
  loss_cut_rate = trunc_u32(delivered);
  loss_cut_at = now;
  if (0.8 * delivered < rate) cut_to_delivered(trunc_u32(delivered), now);
}

void RateController::cut_to_delivered(uint32_t d, Instant now) {
  uint32_t old = rate;
  // Lands between half and nine tenths of the old rate. From 1,000,000, d = 950,000 gives 760,000,
  // while d = 500,000 gives 400,000 and is lifted to 500,000.
  uint32_t target = std::max(std::min(trunc_u32(0.8 * d), static_cast<uint32_t>(uint64_t{old} * 9 / 10)), old / 2);
  uint32_t keep = 0;
  if (ceiling_at && since(now, *ceiling_at) < t_.ceiling_memory)
    keep = std::min(static_cast<uint32_t>(uint64_t{ceiling} * 9 / 10), old);
  ceiling = std::max(std::min(d, old), keep);
  ceiling_at = now;
  rate = clamp_rate(target, min, max);
  changed_at = now;
  limited = true;
  push_capped(cuts, std::pair{d, now}, t_.cut_history);
  queue_delays.clear();
  growth_small = growth_large = deep_queue = 0;
  above_ceiling_since.reset();
  backlog_count = 0;
  held_history = 0;
  standing_queue = ceiling_outgrown = false;
}

PathEstimate RateController::path_estimate(Instant now) const {
  std::vector<uint32_t> recent;
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
    // Cuts are stored in time order, so the first old one ends the search.
    if (since(now, it->second) >= t_.cut_recency) break;
    recent.push_back(it->first);
  }
  if (recent.size() < 2 || !ceiling_at) return {good_rate, false};
  uint32_t a = recent[0], b = recent[1];
  uint32_t hi = std::max(a, b), lo = std::min(a, b);
  // The two newest cuts must agree within about 30 percent of the larger: 1,000,000 and 750,000
  // do. Dividing first avoids overflow.
  if (hi - lo > 3 * (hi / 10)) return {good_rate, false};
  if (since(now, *ceiling_at) >= t_.cut_recency) return {good_rate, false};
  return {ceiling, true};
}

std::optional<uint32_t> RateController::ceiling_report(bool active, Instant now) {
  if (active) active_at = now;
  if (limited && since(now, changed_at) < t_.report_after_change && rate < max && active_at &&
      since(now, *active_at) < t_.active_for) {
    if (reported_at && since(now, *reported_at) < t_.report_interval) return std::nullopt;
    reported_at = now;
    uint32_t value = !ceiling_at ? rate : raised_at > changed_at ? std::max(ceiling, rate) : ceiling;
    // At least 1, because 0 is the value sent once to withdraw an earlier report.
    return std::max<uint32_t>(value / 1000, 1);
  }
  if (reported_at) {
    reported_at.reset();
    return 0u;
  }
  return std::nullopt;
}

void RateController::set_max(uint32_t m) {
  if (m == max) return;
  max = m;
  // A lowered min stays low when max rises again later.
  min = std::min(min, m);
  // An eighth of the new maximum, held between 1,500,000 and 2,500,000 and never above m:
  // 16,000,000 gives 2,000,000.
  uint32_t e = std::min({std::max<uint32_t>(m / 8, 1'500'000), m, uint32_t{2'500'000}});
  e = limited ? rate : std::max(e, rate);
  e = clamp_rate(e, min, max);
  uint32_t f = (good_rate / 10) * 8;
  if (ceiling_at) f = std::min(f, (ceiling / 100) * 85);
  rate = clamp_rate(std::max(e, f), min, max);
}

bool RateController::queueing(Duration rtt) const {
  // No base delay exists until the first on_tick.
  if (!base_delay) return false;
  Duration q = rtt > *base_delay ? rtt - *base_delay : Duration(0);
  return q > 2 * jitter + t_.queueing_margin;
}

}  // namespace mavu_core::ratectl
