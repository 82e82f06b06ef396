#pragma once
// The bulk gate: keeps file downloads and port forwards from crowding the
// live video out of a controller's connections.
//
// One BulkGate per controller (per peer public key, shared by every
// connection to that peer) learns from the video session's rate tick how
// much the path carries and how much of it the video uses, and derives an
// allowance for bulk bytes per second. Every bulk writer goes through a
// Flow: it cuts writes into chunks, takes tokens from the gate's bucket and
// waits while its connection already holds too much unsent bulk data. When
// the video stops reporting for 3 s the gate stops limiting.
//
// Time comes from the gate's clock; the Flow's waits go through the
// connection's Link, so tests drive both with a ManualClock.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_net/quic.hpp"

namespace mavu_net::bulk {

template <class T>
using awaitable = boost::asio::awaitable<T>;
using Instant = mavu_base::Clock::Instant;
using Duration = std::chrono::nanoseconds;
using PeerKey = std::array<uint8_t, 32>;

// The gate's fixed numbers.
namespace limits {
inline constexpr Duration kActiveFor = std::chrono::seconds(3);       // a video report keeps the gate on
inline constexpr Duration kRecentWindow = std::chrono::milliseconds(500);
inline constexpr Duration kBucketWidth = std::chrono::milliseconds(100);
inline constexpr Duration kSampleAge = std::chrono::seconds(1);
inline constexpr double kMinBurst = 4096;      // bytes
inline constexpr double kMaxBurst = 262144;    // bytes; also the largest chunk
inline constexpr Duration kMinDebtWait = std::chrono::milliseconds(1);
inline constexpr Duration kMaxDebtWait = std::chrono::milliseconds(50);
inline constexpr double kMinAhead = 256000;    // bytes
inline constexpr double kMaxAhead = 8000000;   // bytes
inline constexpr Duration kAheadWait = std::chrono::milliseconds(5);
inline constexpr double kCreditRate = 16000;   // bytes/s
inline constexpr double kCreditMax = 16384;    // bytes
inline constexpr uint64_t kCreditWrite = 4096; // largest write that may use the credit
inline constexpr double kMinAllowance = 32000; // bytes/s
inline constexpr double kNoLimit = 1.25e9;     // bytes/s; allowances at or above are no limit
inline constexpr double kMaxPath = 1.25e10;    // bit/s
}  // namespace limits

// Bucket size and largest write chunk for an allowance (bytes/s).
uint64_t burst_for(double allowance);
// Most unsent bulk bytes one connection may hold before a writer waits.
double ahead_limit(double allowance, bool limited);

// The allowance, the token bucket and the adaptation state of one gate.
struct State {
  bool limited = false;
  double allowance = 0;                              // bytes/s
  std::deque<std::pair<Instant, uint64_t>> samples;  // 100 ms buckets, at most 1 s old
  std::optional<Instant> active_until;
  std::optional<Instant> refilled_at;
  double tokens = 0;  // may be negative (debt)
  std::optional<Instant> stepped_at;
  std::optional<Instant> backed_off_at;
  std::optional<Instant> busy_at;
  double path = 0;   // bit/s, video plus bulk
  double scale = 0;  // 0.125 .. 1 once started
  bool known = false;

  // Limits apply only before active_until.
  bool active(Instant now) const { return active_until && *active_until > now; }
  // Takes n bytes from the bucket; a wait when the bucket is in debt (and
  // the write is not forced), nothing counted then.
  std::optional<Duration> take(uint64_t n, bool force, Instant now);
  // Counts n bulk bytes at now.
  void count(uint64_t n, Instant now);
  // Bulk bytes per second over the last 0.5 s.
  double recent(Instant now) const;
};

// What the gate needs of a QUIC connection. link_of adapts a real one;
// tests supply their own.
class Link {
 public:
  virtual ~Link() = default;
  // Equal for handles of the same connection.
  virtual uint64_t identity() const = 0;
  // Total UDP bytes the connection has sent so far.
  virtual uint64_t udp_tx_bytes() const = 0;
  virtual std::optional<quic::CloseReason> close_reason() const = 0;
  // Waits d, or less when the connection closes meanwhile.
  virtual awaitable<void> pause(Duration d) = 0;
};

std::shared_ptr<Link> link_of(quic::Connection conn);

// Unsent bulk bytes on one connection, shared by its flows.
class Lane {
 public:
  explicit Lane(std::shared_ptr<Link> conn);
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Drains the estimate by whatever the connection sent since the last
  // call (bulk or not), adds n and returns the new estimate.
  double ahead(uint64_t n);
  const std::shared_ptr<Link>& conn() const { return conn_; }

 private:
  std::shared_ptr<Link> conn_;
  std::mutex mu_;
  double ahead_ = 0;
  uint64_t last_tx_ = 0;
};

// The video session's rate tick.
struct VideoReport {
  Duration rtt{0};
  uint32_t path = 0;   // bit/s: max of the current rate and the path estimate
  uint32_t video = 0;  // bit/s sent as video over the last 0.5 s
  bool queueing = false;
};

class Flow;

class BulkGate : public std::enable_shared_from_this<BulkGate> {
 public:
  // Always held by a shared_ptr (flow() relies on it).
  explicit BulkGate(std::shared_ptr<const mavu_base::Clock> clock = mavu_base::Clock::system());
  BulkGate(const BulkGate&) = delete;
  BulkGate& operator=(const BulkGate&) = delete;

  // A flow for one writer on `conn`; flows on one connection share a lane.
  Flow flow(const quic::Connection& conn);
  Flow flow(std::shared_ptr<Link> conn);

  void video_tick(const VideoReport& report);
  // Bulk bytes per second over the last 0.5 s.
  double recent() const;
  // The allowance in bytes/s while one is in force.
  std::optional<double> allowance() const;

  // A copy of the state, for logs and tests.
  State state() const;
  // Lanes still alive.
  size_t lane_count() const;
  const mavu_base::Clock& clock() const { return *clock_; }

 private:
  friend class Flow;
  std::shared_ptr<const mavu_base::Clock> clock_;
  mutable std::mutex state_mu_;
  State state_;
  mutable std::mutex lanes_mu_;
  std::vector<std::pair<uint64_t, std::weak_ptr<Lane>>> lanes_;
};

// One writer's way through the gate.
class Flow {
 public:
  // Writes bytes fully; what the write throws is passed on.
  using Writer = std::function<awaitable<void>(std::span<const uint8_t>)>;

  Flow(Flow&&) noexcept = default;
  Flow& operator=(Flow&&) noexcept = default;

  // Writes everything, paced by the gate. Throws the stream's error, or
  // quic::ConnectionError when the connection closes while the flow waits.
  awaitable<void> write_all(quic::SendStream& stream, std::span<const uint8_t> bytes);
  awaitable<void> write_all(Writer write, std::span<const uint8_t> bytes);

  const std::shared_ptr<BulkGate>& gate() const { return gate_; }
  const std::shared_ptr<Lane>& lane() const { return lane_; }
  double credit() const { return credit_; }

 private:
  friend class BulkGate;
  Flow(std::shared_ptr<BulkGate> gate, std::shared_ptr<Lane> lane, Instant now)
      : gate_(std::move(gate)), lane_(std::move(lane)), credited_at_(now) {}

  std::shared_ptr<BulkGate> gate_;
  std::shared_ptr<Lane> lane_;
  double credit_ = limits::kCreditMax;
  Instant credited_at_;
};

// Gates by peer public key, held weakly: a gate lives as long as a session
// or a flow holds it. The agent uses the process-wide registry; tests make
// their own so that they share no gates.
class Gates {
 public:
  // Gates made here run on `clock`.
  explicit Gates(std::shared_ptr<const mavu_base::Clock> clock = mavu_base::Clock::system());
  Gates(const Gates&) = delete;
  Gates& operator=(const Gates&) = delete;

  // The process-wide registry, on the system clock.
  static Gates& process();

  // The gate of the peer with `key`; without a key, a fresh gate that
  // nobody else shares.
  std::shared_ptr<BulkGate> gate_of(const std::optional<PeerKey>& key);
  // The gate of the connection's peer (by its public key).
  std::shared_ptr<BulkGate> gate_of(const quic::Connection& conn);
  // Entries held, dead ones included until the next miss removes them.
  size_t size() const;

 private:
  std::shared_ptr<const mavu_base::Clock> clock_;
  mutable std::mutex mu_;
  std::map<PeerKey, std::weak_ptr<BulkGate>> map_;
};

// The gate of the connection's peer in `gates`.
std::shared_ptr<BulkGate> gate_of(const quic::Connection& conn, Gates& gates = Gates::process());

}  // namespace mavu_net::bulk
