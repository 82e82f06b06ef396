#pragma once
// Pacing of a session's video datagrams: a token bucket drains the send
// queue at the rate the rate controller allows, and stops while the
// transport already holds a few milliseconds' worth of unsent datagrams.
// The out-gate asks the pipeline to hold new pictures back while earlier
// ones are late leaving.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_core/ratectl.hpp"
#include "mavu_net/quic.hpp"

namespace mavu_host::session {

using Instant = mavu_base::Clock::Instant;
using Duration = std::chrono::nanoseconds;

// Datagrams dropped as too large for the path, over every session.
extern std::atomic<std::uint32_t> TOO_LARGE;

// What pacing needs of a connection. send_datagram throws
// mavu_net::quic::DatagramError with the transport's kinds.
class DatagramConn {
 public:
  virtual ~DatagramConn() = default;
  virtual std::size_t datagram_send_buffer_space() const = 0;
  virtual void send_datagram(std::span<const std::uint8_t> data) = 0;
};

// The real connection behind the interface.
std::shared_ptr<DatagramConn> datagram_conn(mavu_net::quic::Connection conn);

using SendQueue = std::deque<std::pair<std::vector<std::uint8_t>, Instant>>;

// Drains the queue as far as the bucket and the transport allow; false only
// when the connection is lost. `rate` in bytes per second.
bool pace(DatagramConn& conn, SendQueue& queue, double& tokens, Instant& last_refill, std::size_t full_space,
          double rate, Instant now);

// The pacing rate in bytes per second for the rate controller's state.
double pace_rate(const mavu_core::ratectl::RateController& rc, Instant now);

}  // namespace mavu_host::session

namespace mavu_host::outgate {

using Instant = mavu_base::Clock::Instant;
using Duration = std::chrono::nanoseconds;

enum class Action { None, Hold, Release };

inline constexpr std::size_t kMaxSamples = 200'000;
inline constexpr Duration kHoldLimit = std::chrono::milliseconds(600);
inline constexpr Duration kRenewEvery = std::chrono::milliseconds(50);
inline constexpr Duration kMinThreshold = std::chrono::milliseconds(20);

// The late-pictures threshold: 1.5 frame intervals, at least 20 ms.
Duration threshold(std::uint32_t fps);

class OutGate {
 public:
  // `pending_bytes`: queued but not yet sent, in the transport and the send
  // queue.
  Action update(std::uint64_t pending_bytes, std::uint32_t fps, Instant now);

  std::deque<std::pair<std::uint64_t, Instant>> pending;
  std::vector<std::uint32_t> samples;  // µs each picture took to leave
  Duration held_total{0};
  std::optional<Instant> held_since;
  std::optional<Instant> last_hold;
  std::uint64_t total_queued = 0;
  std::uint32_t holds = 0;
  bool timed_out = false;
};

}  // namespace mavu_host::outgate
