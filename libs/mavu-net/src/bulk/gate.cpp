/*
 * Paces bulk writes so that they leave room for a video stream on the same path. Video reports
 * feed a path estimate, from which video_tick derives an allowance in bytes per second.
 * Flow::write_all then sends in chunks, held back by a token bucket shared across the gate and by
 * the backlog of its own connection. While no recent report keeps the state active, writes go out
 * unpaced but are still counted. The gate's state_mu_ may be held while a Lane takes its mutex, so
 * the reverse order would risk a deadlock.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "mavu_net/bulk.hpp"
#include "mavu_net/peer.hpp"

namespace mavu_net::bulk {

namespace {

using namespace std::chrono_literals;

// Time from t to now; zero when t lies ahead (the clock went back).
Duration since(Instant now, Instant t) { return now > t ? Duration(now - t) : Duration(0); }

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Rounded up, so that waiting this long always pays the debt.
Duration from_seconds(double s) { return std::chrono::ceil<Duration>(std::chrono::duration<double>(s)); }

uint64_t chunk_for(double allowance) {
  // One percent of a second's allowance is 10 ms of sending: 10,000 bytes at 1,000,000 bytes per
  // second, before the bounds apply.
  double v = std::min(std::max(0.01 * allowance, limits::kMinBurst), limits::kMaxBurst);
  return static_cast<uint64_t>(v);
}

}  // namespace

uint64_t burst_for(double allowance) { return chunk_for(allowance); }

// A limited flow may have about 100 ms of its allowance queued in the connection, within the
// bounds; without a limit only the upper bound holds.
double ahead_limit(double allowance, bool limited) {
  if (!limited) return limits::kMaxAhead;
  return std::min(std::max(0.1 * allowance, limits::kMinAhead), limits::kMaxAhead);
}

// ---- State -----------------------------------------------------------------

void State::count(uint64_t n, Instant now) {
  // A bucket keeps the time of its first write, so steady small writes still open a new one once
  // the width has passed.
  if (!samples.empty() && since(now, samples.back().first) < limits::kBucketWidth) {
    samples.back().second += n;
  } else {
    samples.emplace_back(now, n);
  }
  while (!samples.empty() && since(now, samples.front().first) > limits::kSampleAge) samples.pop_front();
}

double State::recent(Instant now) const {
  uint64_t sum = 0;
  for (const auto& [at, n] : samples) {
    // A bucket counts whole or not at all, by its start time. video_tick reads the doubled sum as
    // bytes per second.
    if (since(now, at) < limits::kRecentWindow) sum += n;
  }
  return static_cast<double>(sum) * 2.0;
}

std::optional<Duration> State::take(uint64_t n, bool force, Instant now) {
  if (!limited || !active(now)) {
    // Forgetting the refill time means the first limited call earns nothing for the idle period;
    // it starts at zero tokens, which is enough to pass.
    refilled_at.reset();
    tokens = 0;
    count(n, now);
    return std::nullopt;
  }
  double dt = refilled_at ? seconds(since(now, *refilled_at)) : 0.0;
  refilled_at = now;
  const double burst = static_cast<double>(burst_for(allowance));
  tokens = std::min(tokens + allowance * dt, burst);
  // Any balance from zero up lets the whole of n through, and the debt is paid by later calls. A
  // returned wait means nothing was taken, so the caller must ask again.
  if (force || tokens >= 0) {
    // Unforced writes from write_all are at most one burst, so this floor matters for forced ones,
    // which could otherwise pile up debt without end.
    tokens = std::max(tokens - static_cast<double>(n), -2.0 * burst);
    count(n, now);
    return std::nullopt;
  }
  // With 10,000 bytes of debt at 1,000,000 bytes per second this is 10 ms, before the clamp.
  Duration wait = from_seconds(-tokens / allowance);
  return std::clamp(wait, limits::kMinDebtWait, limits::kMaxDebtWait);
}

// ---- Lane ------------------------------------------------------------------

Lane::Lane(std::shared_ptr<Link> conn) : conn_(std::move(conn)), last_tx_(conn_->udp_tx_bytes()) {}

// Estimates the bytes written to the connection but not yet sent over UDP, by subtracting the
// growth of its transmit counter. Calling it with 0 just refreshes and reads the estimate.
double Lane::ahead(uint64_t n) {
  const uint64_t tx = conn_->udp_tx_bytes();
  std::lock_guard lk(mu_);
  const uint64_t sent = tx > last_tx_ ? tx - last_tx_ : 0;
  ahead_ = std::max(ahead_ - static_cast<double>(sent), 0.0) + static_cast<double>(n);
  // The counter is read before the lock, so another thread may already have stored a newer value;
  // going back would count the same bytes twice.
  last_tx_ = std::max(last_tx_, tx);
  return ahead_;
}

// ---- BulkGate --------------------------------------------------------------

BulkGate::BulkGate(std::shared_ptr<const mavu_base::Clock> clock) : clock_(std::move(clock)) {}

Flow BulkGate::flow(const quic::Connection& conn) { return flow(link_of(conn)); }

Flow BulkGate::flow(std::shared_ptr<Link> conn) {
  std::shared_ptr<Lane> lane;
  {
    std::lock_guard lk(lanes_mu_);
    std::erase_if(lanes_, [](const auto& e) { return e.second.expired(); });
    const uint64_t id = conn->identity();
    for (auto& [identity, weak] : lanes_) {
      if (identity != id) continue;
      lane = weak.lock();
      if (lane) break;
    }
    // The gate holds lanes weakly and the Flow keeps its lane alive, so flows on one connection
    // share a backlog for as long as one of them exists.
    if (!lane) {
      lane = std::make_shared<Lane>(std::move(conn));
      lanes_.emplace_back(id, lane);
    }
  }
  return Flow(shared_from_this(), std::move(lane), clock_->now());
}

size_t BulkGate::lane_count() const {
  std::lock_guard lk(lanes_mu_);
  return static_cast<size_t>(std::count_if(lanes_.begin(), lanes_.end(),
                                           [](const auto& e) { return !e.second.expired(); }));
}

State BulkGate::state() const {
  std::lock_guard lk(state_mu_);
  return state_;
}

double BulkGate::recent() const {
  const Instant now = clock_->now();
  std::lock_guard lk(state_mu_);
  return state_.recent(now);
}

std::optional<double> BulkGate::allowance() const {
  const Instant now = clock_->now();
  std::lock_guard lk(state_mu_);
  // limited stays set after the reports stop, so the activity check is needed too.
  if (state_.limited && state_.active(now)) return state_.allowance;
  return std::nullopt;
}

void BulkGate::video_tick(const VideoReport& report) {
  const Instant now = clock_->now();
  const double path_in = report.path;
  const double video = report.video;
  std::lock_guard lk(state_mu_);
  State& s = state_;

  // After a pause the adaptation starts afresh.
  if (!s.active(now)) {
    s.limited = false;
    s.stepped_at.reset();
  }
  s.active_until = now + limits::kActiveFor;

  const double recent = s.recent(now) * 8.0;
  // With no limit in force the cap is out of reach, so bulk cannot count as busy.
  const double cap = s.limited ? s.allowance * 8.0 : std::numeric_limits<double>::max();

  double share = 0.4;
  if (!s.stepped_at) {
    s.stepped_at = now;
    s.backed_off_at.reset();
    s.busy_at.reset();
    s.scale = 1;
    s.known = false;
    s.path = path_in;
  } else {
    s.path = std::max(s.path, path_in);
    share = s.known ? 0.6 : 0.4;
  }

  if (recent >= cap * share) s.busy_at = now;
  const bool busy = s.busy_at && since(now, *s.busy_at) <= 500ms;

  if (report.queueing) {
    // Queueing soon after a back-off doesn't halve again, but it restarts the wait before
    // recovery.
    if (s.backed_off_at && since(now, *s.backed_off_at) < 500ms) {
      s.stepped_at = now;
    } else {
      // The first back-off while bulk is busy tells what the path carries.
      if (s.scale == 1 && busy) {
        // With bulk at 20, video at 8 and an estimate of 40 Mbit/s, the path becomes 0.85 * 28 =
        // 23.8, unless the report itself claims more.
        s.path = std::max(std::min(s.path, 0.85 * (recent + video)), path_in);
        s.known = true;
      }
      s.scale = std::max(s.scale * 0.5, 0.125);
      s.backed_off_at = now;
      s.stepped_at = now;
    }
  } else if (s.scale < 1) {
    // Recovery doubles the scale after each quiet 500 ms, so from 0.125 it takes three steps; the
    // path estimate grows again only at full scale.
    if (since(now, *s.stepped_at) >= 500ms) {
      s.scale *= 2;
      s.stepped_at = now;
    }
  } else if (busy) {
    double g;
    Duration interval;
    if (s.known) {
      // Once the path is known, growth is cautious, more so within 20 s of a back-off; before that
      // it climbs by half per step.
      g = (!s.backed_off_at || since(now, *s.backed_off_at) > 20s) ? 1.15 : 1.03;
      interval = 1000ms;
    } else {
      g = 1.5;
      interval = report.rtt < 10ms ? 200ms : 300ms;
    }
    if (since(now, *s.stepped_at) >= interval) {
      s.path = std::min(s.path * g, limits::kMaxPath);
      s.stepped_at = now;
    }
  }

  // Bulk gets what video leaves, with a 25% margin, but at least a quarter of the path. For a path
  // of 20 and video of 8 Mbit/s that is 10 Mbit/s, or 1,250,000 bytes per second at full scale.
  s.allowance = std::max(s.scale * std::max(0.25 * s.path, s.path - 1.25 * video) / 8.0, limits::kMinAllowance);
  s.limited = s.allowance < limits::kNoLimit;
}

// ---- Flow ------------------------------------------------------------------

awaitable<void> Flow::write_all(quic::SendStream& stream, std::span<const uint8_t> bytes) {
  // The writer keeps a bare pointer, so the stream must outlive the awaited call.
  quic::SendStream* s = &stream;
  Writer w = [s](std::span<const uint8_t> b) -> awaitable<void> { co_await s->write_all(b); };
  co_await write_all(std::move(w), bytes);
}

awaitable<void> Flow::write_all(Writer write, std::span<const uint8_t> bytes) {
  const mavu_base::Clock& clock = *gate_->clock_;
  const uint64_t len = bytes.size();
  {
    const Instant now = clock.now();
    credit_ = std::min(credit_ + limits::kCreditRate * seconds(since(now, credited_at_)), limits::kCreditMax);
    credited_at_ = now;
  }
  // Small writes (control replies, the tail of a file) may skip the queue.
  const bool forced = len <= limits::kCreditWrite && credit_ >= static_cast<double>(len);
  // Writes too large to be forced drain the credit as well, so a bulk transfer can't save it up
  // for its small writes.
  credit_ = std::max(credit_ - static_cast<double>(len), 0.0);

  size_t off = 0;
  while (off < bytes.size()) {
    const uint64_t remaining = bytes.size() - off;
    std::optional<Duration> wait;
    uint64_t n = 0;
    bool unpaced = false;
    {
      // This scope ends before any co_await, so the mutex is never held across a suspension.
      std::lock_guard lk(gate_->state_mu_);
      State& s = gate_->state_;
      const Instant now = clock.now();
      if (!s.active(now)) {
        s.count(remaining, now);
        unpaced = true;
      } else {
        const uint64_t chunk = s.limited ? burst_for(s.allowance) : static_cast<uint64_t>(limits::kMaxBurst);
        n = std::min(remaining, chunk);
        // The backlog is checked before take, so a flow held up by its own connection uses none of
        // the shared tokens.
        if (!forced && lane_->ahead(0) > ahead_limit(s.allowance, s.limited)) {
          wait = limits::kAheadWait;
        } else {
          wait = s.take(n, forced, now);
        }
      }
    }
    if (unpaced) {
      co_await write(bytes.subspan(off));
      co_return;
    }
    if (wait) {
      co_await lane_->conn()->pause(*wait);
      // Without this check a write could go on waiting for a backlog that a closed connection will
      // never drain.
      if (auto why = lane_->conn()->close_reason()) throw quic::ConnectionError(*why);
      continue;
    }
    co_await write(bytes.subspan(off, n));
    lane_->ahead(n);
    off += n;
  }
}

// ---- Gates -----------------------------------------------------------------

Gates::Gates(std::shared_ptr<const mavu_base::Clock> clock) : clock_(std::move(clock)) {}

Gates& Gates::process() {
  static Gates gates;
  return gates;
}

std::shared_ptr<BulkGate> Gates::gate_of(const std::optional<PeerKey>& key) {
  // A peer without a key gets a gate of its own, which no other connection shares.
  if (!key) return std::make_shared<BulkGate>(clock_);
  std::lock_guard lk(mu_);
  if (auto it = map_.find(*key); it != map_.end()) {
    if (auto g = it->second.lock()) return g;
  }
  std::erase_if(map_, [](const auto& e) { return e.second.expired(); });
  auto g = std::make_shared<BulkGate>(clock_);
  map_[*key] = g;
  return g;
}

std::shared_ptr<BulkGate> Gates::gate_of(const quic::Connection& conn) { return gate_of(peer_pubkey(conn)); }

size_t Gates::size() const {
  std::lock_guard lk(mu_);
  // Includes entries whose gate is already gone; they are dropped when gate_of next adds one.
  return map_.size();
}

std::shared_ptr<BulkGate> gate_of(const quic::Connection& conn, Gates& gates) { return gates.gate_of(conn); }

}  // namespace mavu_net::bulk
