/*
 * Keeps one bulk gate and one connection per session, and on each tick reports the video stream's
 * state to that gate. A session's first tick creates its entry and later ticks refresh it. The
 * entry leaves through forget, or through a sweep that runs when another session is added. One
 * mutex guards the map, while the gate itself is used outside it. The free functions at the end
 * forward to a single process-wide instance.
 */
#include "mavu_host/bulk.hpp"

#include <algorithm>

#include "mavu_base/log.hpp"

namespace mavu_host::bulk {

namespace {
constexpr std::string_view kTarget = "mavu_host::bulk";

// Drops the fraction, so 1.9 ms gives 1. A negative duration becomes 0, since the unsigned cast
// would turn it into a huge number.
std::uint64_t ms_of(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

// allow_kbps only while the gate limits, base_ms only when known.
void log_bulk(double recent, std::optional<double> allow, std::uint32_t video,
              const mavu_core::ratectl::RateController& rc, std::chrono::nanoseconds rtt, bool queueing) {
  // The factor 8 turns bytes into bits: 125,000 gives 1,000. The video and target rates are in
  // bits already and are only divided.
  const auto bulk_kbps = static_cast<std::uint64_t>(recent * 8 / 1000);
  const std::uint64_t video_kbps = video / 1000, target_kbps = rc.rate / 1000, rtt_ms = ms_of(rtt);
  if (allow && rc.base_delay) {
    MAVU_DEBUG(kTarget, "bulk",
               {{"allow_kbps", static_cast<std::uint64_t>(*allow * 8 / 1000)}, {"bulk_kbps", bulk_kbps},
                {"video_kbps", video_kbps}, {"target_kbps", target_kbps}, {"rtt_ms", rtt_ms},
                {"base_ms", ms_of(*rc.base_delay)}, {"queueing", queueing}});
  } else if (allow) {
    MAVU_DEBUG(kTarget, "bulk",
               {{"allow_kbps", static_cast<std::uint64_t>(*allow * 8 / 1000)}, {"bulk_kbps", bulk_kbps},
                {"video_kbps", video_kbps}, {"target_kbps", target_kbps}, {"rtt_ms", rtt_ms}, {"queueing", queueing}});
  } else if (rc.base_delay) {
    MAVU_DEBUG(kTarget, "bulk",
               {{"bulk_kbps", bulk_kbps}, {"video_kbps", video_kbps}, {"target_kbps", target_kbps}, {"rtt_ms", rtt_ms},
                {"base_ms", ms_of(*rc.base_delay)}, {"queueing", queueing}});
  } else {
    MAVU_DEBUG(kTarget, "bulk",
               {{"bulk_kbps", bulk_kbps}, {"video_kbps", video_kbps}, {"target_kbps", target_kbps}, {"rtt_ms", rtt_ms},
                {"queueing", queueing}});
  }
}
}  // namespace

Sessions::Sessions(std::shared_ptr<const mavu_base::Clock> clock, mavu_net::bulk::Gates* gates)
    : clock_(std::move(clock)), gates_(gates) {}

void Sessions::tick(std::uint64_t session, const mavu_net::quic::Connection& conn,
                    const mavu_core::ratectl::RateController& rc, std::uint32_t video) {
  const Instant now = clock_->now();
  std::shared_ptr<mavu_net::bulk::BulkGate> gate;
  {
    std::lock_guard lk(mu_);
    if (!map_) map_.emplace();
    auto it = map_->find(session);
    if (it != map_->end()) {
      // A known session keeps the gate and connection of its first tick; a different conn passed
      // later serves only for the round-trip time below.
      it->second.touched = now;
      gate = it->second.gate;
    } else {
      std::erase_if(*map_, [&](const auto& kv) {
        const auto& e = kv.second;
        // now was read before the lock, so another thread may have stored a later touched; such an
        // entry counts as fresh. Whole seconds are compared: 4.9 s counts as 4 and stays, 5.0 s
        // goes.
        const bool stale =
            now >= e.touched && std::chrono::duration_cast<std::chrono::seconds>(now - e.touched).count() >= 5;
        return stale || e.conn.close_reason().has_value();
      });
      gate = gates_ ? mavu_net::bulk::gate_of(conn, *gates_) : mavu_net::bulk::gate_of(conn);
      map_->emplace(session, Entry{gate, conn, now});
    }
  }
  const auto rtt = conn.stats().smoothed_rtt;
  mavu_net::bulk::VideoReport report;
  report.rtt = rtt;
  // The larger figure wins: a target of 5,000,000 with 8,000,000 carried reports 8,000,000.
  report.path = std::max(rc.rate, rc.path_estimate(now).carried);
  report.video = video;
  report.queueing = rc.queueing(rtt);
  gate->video_tick(report);

  const double recent = gate->recent();
  if (recent > 0) log_bulk(recent, gate->allowance(), video, rc, rtt, report.queueing);
}

// Hands out a copy, so the caller holds no reference into the map once the lock is released.
std::optional<mavu_net::quic::Connection> Sessions::conn_of(std::uint64_t session) {
  std::lock_guard lk(mu_);
  if (!map_) return std::nullopt;
  auto it = map_->find(session);
  if (it == map_->end()) return std::nullopt;
  return it->second.conn;
}

void Sessions::forget(std::uint64_t session) {
  std::optional<Entry> gone;  // released outside the lock
  {
    std::lock_guard lk(mu_);
    if (!map_) return;
    auto it = map_->find(session);
    if (it == map_->end()) return;
    // Moved out before the erase, so the entry's destructors run after the lock is released and
    // cannot hold up other sessions' ticks.
    gone = std::move(it->second);
    map_->erase(it);
  }
}

// Idle or closed sessions still count until a sweep or forget removes them.
std::size_t Sessions::size() {
  std::lock_guard lk(mu_);
  return map_ ? map_->size() : 0;
}

Sessions& SESSIONS() {
  static Sessions s;
  return s;
}

void tick(std::uint64_t session, const mavu_net::quic::Connection& conn, const mavu_core::ratectl::RateController& rc,
          std::uint32_t video) {
  SESSIONS().tick(session, conn, rc, video);
}

std::optional<mavu_net::quic::Connection> conn_of(std::uint64_t session) { return SESSIONS().conn_of(session); }

void forget(std::uint64_t session) { SESSIONS().forget(session); }

}  // namespace mavu_host::bulk
