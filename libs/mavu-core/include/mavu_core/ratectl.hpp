#pragma once
// Per-session video bitrate control on the sender: it cuts when the queueing
// delay grows, stands or gets deep, when the path drops packets or when the
// session reports a backlog, and raises step by step while the path is calm.
#include <chrono>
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
  RateController(uint32_t start, uint32_t min, uint32_t max, Instant now);

  Verdict on_tick(Duration rtt, uint32_t sending, bool active, Instant now);
  Verdict on_wire(uint64_t sent, uint64_t lost, uint32_t send_rate, Instant now);
  void cut_for_loss(float while_sending, float delivered, Instant now);
  void cut_to_delivered(uint32_t delivered, Instant now);
  PathEstimate path_estimate(Instant now) const;
  // kbit/s; 0 when a reported ceiling no longer applies; nothing otherwise.
  std::optional<uint32_t> ceiling_report(bool active, Instant now);
  void set_max(uint32_t max);
  bool queueing(Duration rtt) const;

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
  Duration loss_backoff = std::chrono::seconds(30);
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
  Verdict loss_not_from_rate(const LossCheck& s, Instant now);
};

}  // namespace mavu_core::ratectl
