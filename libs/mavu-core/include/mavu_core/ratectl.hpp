#pragma once
// Per-session video bitrate control on the sender: it cuts when the queueing
// delay grows, stands or gets deep, when the path drops packets or when the
// session reports a backlog, and raises step by step while the path is calm.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "mavu_base/clock.hpp"

namespace mavu_core::ratectl {

using Instant = mavu_base::Clock::Instant;
using Duration = std::chrono::nanoseconds;

enum class Verdict : uint8_t { Hold = 0, Raise = 1, Cut = 2 };

struct PathEstimate {
  uint32_t carried = 0;
  bool limited = false;
  bool operator==(const PathEstimate&) const = default;
};

struct WireCount {
  uint64_t sent = 0;
  uint64_t lost = 0;
};

// The controller's fixed numbers: times, sample windows and thresholds.
// Windows and counts are at least 1.
struct RateTimings {
  // Round-trip history and base delay.
  size_t rtt_history = 300;         // samples kept
  size_t percentile_from = 100;     // fewer samples: the base delay is the smallest
  size_t base_percentile = 10;      // else the (n / this)-th smallest
  Duration jitter_step_max = std::chrono::milliseconds(50);  // largest change one sample adds
  // Queue trend (margins are added to multiples of the jitter).
  size_t queue_window = 6;          // queue delays kept; all high is a standing queue
  Duration small_growth = std::chrono::milliseconds(3);
  Duration large_growth = std::chrono::milliseconds(25);
  uint32_t small_growths = 3;       // in a row, with the queue above 3 jitter + rising_margin
  uint32_t large_growths = 2;       // in a row, with the queue above large_rising_queue
  Duration rising_margin = std::chrono::milliseconds(25);
  Duration large_rising_queue = std::chrono::milliseconds(50);
  Duration deep_margin = std::chrono::milliseconds(80);       // above 4 jitter + this: deep
  uint32_t deep_ticks = 3;          // more deep ticks in a row than this cut
  Duration standing_margin = std::chrono::milliseconds(25);   // above jitter + this: standing
  Duration calm_margin = std::chrono::milliseconds(12);       // below 2 jitter + this: calm
  uint32_t calm_ticks = 10;         // calm ticks in a row that clear the floor
  size_t queued_newest = 3;         // newest delays that tell whether a queue remains
  Duration queued_margin = std::chrono::milliseconds(10);     // at jitter / 4 + this: queued
  Duration queueing_margin = std::chrono::milliseconds(15);   // queueing(): above 2 jitter + this
  // Cuts.
  Duration cut_spacing = std::chrono::milliseconds(500);
  Duration floor_age = std::chrono::seconds(2);  // an older floor yields when the receiver sees loss
  Duration ceiling_memory = std::chrono::seconds(30);  // a younger ceiling is lowered, not replaced
  size_t cut_history = 4;
  // Raises.
  size_t raise_samples = 3;         // queue delays needed before a raise
  Duration raise_after_change = std::chrono::seconds(1);  // while limited
  Duration raise_spacing = std::chrono::milliseconds(250);  // or two round trips, the longer
  Duration near_ceiling = std::chrono::seconds(3);   // no raise that comes near a ceiling this young
  Duration careful_raise = std::chrono::seconds(30);  // small raises under a ceiling this young
  Duration above_ceiling_for = std::chrono::seconds(1);  // calm above the ceiling before it is dropped
  // Loss.
  size_t sent_history = 6;
  size_t wire_history = 8;
  uint64_t loss_min_packets = 100;  // in the window, before any loss counts
  unsigned loss_run = 3;            // rising loss counts in a row that make it loss
  unsigned loss_rises = 5;          // or rising counts in the window
  float loss_cut = 0.05f;           // loss that cuts and stops raises
  float loss_heavy = 0.2f;          // ends an ignore period; may cut again at a check
  size_t recent_back = 4;           // samples back for the recent loss
  uint64_t recent_min_packets = 50; // fewer since then: look back recent_back_far
  size_t recent_back_far = 6;
  size_t send_rate_samples = 5;     // send-count increases needed to correct the send rate
  uint64_t send_rate_packets = 20;  // and packets in them
  size_t loss_cut_samples = 5;
  Duration loss_cut_after_change = std::chrono::seconds(1);
  Duration loss_settle = std::chrono::milliseconds(1500);  // before a check is settled
  Duration loss_settle_quiet = std::chrono::seconds(4);    // when too few packets were sent
  Duration first_loss_ignore = std::chrono::seconds(30);   // doubling with each undone cut
  Duration longest_loss_ignore = std::chrono::seconds(240);
  // Path estimate and ceiling report.
  Duration cut_recency = std::chrono::seconds(60);     // cuts and ceiling that make an estimate
  Duration report_after_change = std::chrono::seconds(30);  // a ceiling is reported this long
  Duration active_for = std::chrono::seconds(3);       // after the last active report
  Duration report_interval = std::chrono::seconds(1);
};

// Taken at a loss-driven cut; settled by a later on_wire.
struct LossCheck {
  Instant at;
  uint32_t ceiling = 0;
  std::optional<Instant> ceiling_at;
  uint32_t rate = 0;
  float loss = 0;
  float while_sending = 0;
  float delivered = 0;
  bool limited = false;
};

class RateController {
 public:
  RateController(uint32_t start, uint32_t min, uint32_t max, Instant now, RateTimings timings = {});

  Verdict on_tick(Duration rtt, uint32_t sending, bool active, Instant now);
  Verdict on_wire(uint64_t sent, uint64_t lost, uint32_t send_rate, Instant now);
  void cut_for_loss(float while_sending, float delivered, Instant now);
  void cut_to_delivered(uint32_t delivered, Instant now);
  PathEstimate path_estimate(Instant now) const;
  // kbit/s; 0 when a reported ceiling no longer applies; nothing otherwise.
  std::optional<uint32_t> ceiling_report(bool active, Instant now);
  void set_max(uint32_t max);
  bool queueing(Duration rtt) const;
  const RateTimings& timings() const { return t_; }

  // State. The pacing reads rate, ceiling, ceiling_at, loss_cut_rate,
  // loss_cut_at and good_rate; the session writes the fields marked below.
  uint32_t rate;
  uint32_t min;
  uint32_t max;
  std::deque<Duration> rtt_samples;
  std::optional<Duration> base_delay;
  Duration jitter{0};
  std::optional<Duration> last_rtt;
  std::deque<Duration> queue_delays;
  Duration last_queue_delay{0};
  uint32_t growth_small = 0;
  uint32_t growth_large = 0;
  uint32_t deep_queue = 0;
  uint32_t calm = 0;
  bool standing_queue = false;
  Instant changed_at;
  Instant raised_at;
  bool limited = false;
  uint32_t ceiling = 0;
  std::optional<Instant> ceiling_at;
  bool ceiling_outgrown = false;  // the session may also set it at start
  std::optional<Instant> above_ceiling_since;
  uint32_t floor = 0;
  Instant floor_at;
  uint32_t good_rate = 0;
  std::deque<std::pair<uint32_t, Instant>> cuts;
  std::deque<uint64_t> sent_counts;
  std::deque<WireCount> wire;
  float loss = 0;
  std::optional<LossCheck> loss_check;
  std::optional<Instant> loss_ignored_until;
  Duration loss_backoff;
  uint32_t loss_cut_rate = 0;
  std::optional<Instant> loss_cut_at;
  std::optional<Instant> active_at;
  std::optional<Instant> reported_at;
  // Session-owned.
  Instant hold_until;
  bool backlog = false;
  uint32_t backlog_count = 0;
  uint16_t held_history = 0;
  bool receiver_loss_low = true;
  bool receiver_loss_seen = false;
  float fec_ratio = 0.05f;

 private:
  RateTimings t_;
  Verdict loss_not_from_rate(const LossCheck& s, Instant now);
};

}  // namespace mavu_core::ratectl
