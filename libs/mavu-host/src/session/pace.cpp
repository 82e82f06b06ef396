/*
 * Sends queued datagrams at a bounded byte rate and decides when pictures are to be held back
 * because older ones have not left yet. pace_rate turns the rate controller's state into bytes per
 * second, pace spends a token budget at such a rate, and OutGate::update judges the age of the
 * unsent backlog. The caller keeps the tokens, the refill time and the queue between calls, so one
 * connection must go on using the same ones. Times are passed in, and a clock that went back
 * counts as no time passed.
 */
#include "mavu_host/pace.hpp"

#include <algorithm>
#include <cmath>

#include "mavu_base/log.hpp"

namespace mavu_host::session {

// Counted for the whole process: a session notes the value at its start and logs the growth, so
// sessions running side by side see each other's drops.
std::atomic<std::uint32_t> TOO_LARGE{0};

namespace {
constexpr std::string_view kTarget = "mavu_host::session";
namespace quic = mavu_net::quic;

class QuicDatagrams final : public DatagramConn {
 public:
  explicit QuicDatagrams(quic::Connection c) : c_(std::move(c)) {}
  std::size_t datagram_send_buffer_space() const override { return c_.datagram_send_buffer_space(); }
  void send_datagram(std::span<const std::uint8_t> data) override { c_.send_datagram(data); }

 private:
  quic::Connection c_;
};

// Less than 60 whole seconds since `at`, or a clock that went back.
bool younger_than_minute(Instant at, Instant now) {
  if (now < at) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - at).count() < 60;
}
}  // namespace

std::shared_ptr<DatagramConn> datagram_conn(quic::Connection conn) {
  return std::make_shared<QuicDatagrams>(std::move(conn));
}

bool pace(DatagramConn& conn, SendQueue& queue, double& tokens, Instant& last_refill, std::size_t full_space,
          double rate, Instant now) {
  // At 1,000,000 bytes per second the budget is capped at 15,000 bytes and the transport's backlog
  // at 24,000; at 5,000,000 they are 50,000 and 40,000. The cap keeps a long idle time from
  // turning into one large burst.
  const double burst = std::max(rate * 0.01, 15'000.0);
  const double t = now > last_refill ? std::chrono::duration<double>(now - last_refill).count() : 0.0;
  tokens = std::min(tokens + rate * t, burst);
  last_refill = now;
  if (queue.empty()) return true;
  const auto limit = static_cast<std::uint64_t>(std::max(rate * 0.008, 24'000.0));
  while (!queue.empty()) {
    // The balance may go below zero by one datagram: with 100 tokens left, 1,200 bytes still go
    // and leave -1,100, which 1.1 ms at 1,000,000 bytes per second pays back.
    if (tokens < 0) break;
    const std::size_t space = conn.datagram_send_buffer_space();
    const std::uint64_t queued = full_space > space ? full_space - space : 0;
    if (queued > limit) break;
    auto datagram = std::move(queue.front().first);
    // Taken off before the send, so a datagram that is too large is dropped and charged, not tried
    // again.
    queue.pop_front();
    tokens -= static_cast<double>(datagram.size());
    try {
      conn.send_datagram(datagram);
    } catch (const quic::DatagramError& e) {
      switch (e.kind()) {
        case quic::DatagramError::Kind::TooLarge:
          TOO_LARGE.fetch_add(1, std::memory_order_relaxed);
          MAVU_DEBUG(kTarget, "packet larger than the path takes now", {{"len", datagram.size()}});
          break;
        case quic::DatagramError::Kind::Unsupported:
        case quic::DatagramError::Kind::Disabled:
          MAVU_WARN(kTarget, "send datagram: " + e.to_string());
          // No datagram can go on this connection, so the queue is emptied, yet the result stays
          // true: only a lost connection gives false.
          queue.clear();
          return true;
        case quic::DatagramError::Kind::ConnectionLost:
          return false;
      }
    }
  }
  return true;
}

// The controller's rates are in bits, the result in bytes per second. With a rate of 8,000,000, r
// is 1,000,000; a loss cut within the last minute at 12,000,000 gives max(1,150,000, 1,500,000) =
// 1,500,000. The loss cut is tested first, so it wins over a ceiling.
double pace_rate(const mavu_core::ratectl::RateController& rc, Instant now) {
  const double r = rc.rate / 8.0;
  if (rc.loss_cut_at && younger_than_minute(*rc.loss_cut_at, now))
    return std::max(r * 1.15, rc.loss_cut_rate / 8.0);
  if (!rc.ceiling_at) return rc.good_rate != 0 ? r * 4 : std::max(r * 2, 1'000'000.0);
  if (younger_than_minute(*rc.ceiling_at, now)) return std::max(r * 2, rc.ceiling / 8.0 * 1.25);
  return r * 4;
}

}  // namespace mavu_host::session

namespace mavu_host::outgate {

// One and a half frame times: 25 ms at 60 fps. A rate of 0 counts as 1 fps, and kMinThreshold is
// the lower bound.
Duration threshold(std::uint32_t fps) {
  const double secs = 1.5 / std::max<std::uint32_t>(fps, 1);
  const auto d = Duration(static_cast<Duration::rep>(std::llround(secs * 1e9)));
  return std::max(d, kMinThreshold);
}

Action OutGate::update(std::uint64_t pending_bytes, std::uint32_t fps, Instant now) {
  // The marks in `pending` are running totals of queued bytes. With 10,000 queued in all and 3,000
  // still pending, 7,000 have left, so the entries marked up to 7,000 are done.
  const std::uint64_t sent = total_queued > pending_bytes ? total_queued - pending_bytes : 0;
  Duration oldest{0};
  while (!pending.empty() && pending.front().first <= sent) {
    if (samples.size() < kMaxSamples) {
      const Instant at = pending.front().second;
      const auto us = now > at ? std::chrono::duration_cast<std::chrono::microseconds>(now - at).count() : 0;
      samples.push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(us, UINT32_MAX)));
    }
    pending.pop_front();
  }
  if (pending.empty()) {
    timed_out = false;
  } else {
    const Instant at = pending.front().second;
    oldest = now > at ? now - at : Duration{0};
  }
  const bool late = oldest > threshold(fps);
  if (!held_since) {
    // After a hold that ran into its limit no new one starts until the backlog has emptied once,
    // which clears timed_out; otherwise a stuck path would be held again at once.
    if (!late || timed_out) return Action::None;
    held_since = now;
    last_hold = now;
    holds += 1;
    return Action::Hold;
  }
  const Duration held = now > *held_since ? now - *held_since : Duration{0};
  bool release = false;
  if (held >= kHoldLimit) {
    timed_out = true;
    release = true;
  } else if (!late && pending.size() < 2) {
    timed_out = false;
    release = true;
  }
  if (release) {
    held_total += held;
    held_since.reset();
    return Action::Release;
  }
  // While the hold lasts, Hold is given again every kRenewEvery and None in between.
  if (last_hold && (now < *last_hold || now - *last_hold < kRenewEvery)) return Action::None;
  last_hold = now;
  return Action::Hold;
}

}  // namespace mavu_host::outgate
