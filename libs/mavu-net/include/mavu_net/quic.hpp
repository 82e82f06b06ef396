#pragma once
// The QUIC endpoint of the peer transport, over ngtcp2 on the shared socket.
//
// An Endpoint runs on one MuxSocket: it routes datagrams to connections by
// connection ID, drives each connection's timers and write loop (fair
// round-robin between streams, segmentation offload, datagrams), and hands
// out Connection handles. Handles and streams are cheap, thread-safe and may
// be used from any task; every wait is an awaitable on the caller's executor.
// Nothing above this layer touches ngtcp2.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavu_base/error.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/mux.hpp"

namespace mavu_crypto {
class PeerTls;
}
namespace mavu_base::heap {
class Trimmer;
}

namespace mavu_net::framing {
class Budget;
}

namespace mavu_net::quic {

template <class T>
using awaitable = boost::asio::awaitable<T>;
using Bytes = std::vector<uint8_t>;

// Congestion controllers the stack has built in.
enum class Congestion { NewReno, Cubic, Bbr };

// Every transport setting of a node. Some cannot be applied by ngtcp2 0.12.1;
// `not_applied` names them with what runs instead.
struct TransportSettings {
  uint64_t max_concurrent_bidi_streams = 100;
  uint64_t max_concurrent_uni_streams = 100;
  std::chrono::milliseconds max_idle_timeout{15000};
  std::optional<std::chrono::milliseconds> keep_alive_interval{std::chrono::seconds(2)};
  std::chrono::milliseconds initial_rtt{150};
  uint64_t stream_receive_window = 8u << 20;
  uint64_t receive_window = 32u << 20;
  uint64_t send_window = 32u << 20;  // unacknowledged stream bytes buffered per connection
  uint16_t initial_mtu = 1200;
  uint16_t min_mtu = 1200;
  bool mtu_discovery = true;
  uint16_t mtu_upper_bound = 1452;
  std::chrono::seconds mtu_search_interval{600};
  uint16_t mtu_min_change = 20;
  std::chrono::seconds mtu_black_hole_cooldown{60};
  uint32_t packet_threshold = 3;
  double time_threshold = 9.0 / 8.0;
  uint32_t persistent_congestion_threshold = 3;
  uint64_t crypto_buffer_size = 16384;
  size_t datagram_receive_buffer = 16u << 20;  // 0: datagrams off
  size_t datagram_send_buffer = 16u << 20;     // 0: datagrams off
  bool ack_frequency = false;
  bool pad_to_mtu = false;
  bool fair_streams = true;
  bool allow_spin = true;
  bool allow_gso = true;
  Congestion congestion = Congestion::Bbr;
  std::optional<uint64_t> initial_window;  // bytes; ngtcp2 has no such setting
  std::chrono::milliseconds handshake_timeout{10000};
};

// "name: asked X, runs Y" for each setting that differs from what ngtcp2
// 0.12.1 can do.
std::vector<std::string> not_applied(const TransportSettings& s);

// Why a connection ended.
struct CloseReason {
  enum class Kind {
    LocallyClosed,      // close() on this side
    ApplicationClosed,  // the peer's application closed it (code, reason)
    ConnectionClosed,   // the peer's transport closed it with an error
    TimedOut,           // idle time-out or handshake time-out
    Reset,              // stateless reset from the peer
    TransportError,     // our transport failed (TLS, protocol, internal)
    EndpointClosed,     // the endpoint was shut down
  };
  Kind kind = Kind::TransportError;
  uint64_t code = 0;
  std::string reason;
  bool is_application_close() const { return kind == Kind::ApplicationClosed; }
  std::string to_string() const;  // stable, readable debug form
};

class ConnectionError : public mavu_base::Error {
 public:
  explicit ConnectionError(CloseReason r);
  const CloseReason& reason() const { return reason_; }

 private:
  CloseReason reason_;
};

class DatagramError : public mavu_base::Error {
 public:
  enum class Kind { TooLarge, Unsupported, Disabled, ConnectionLost };
  DatagramError(Kind k, std::string what);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class StreamError : public mavu_base::Error {
 public:
  enum class Kind {
    Reset,           // the peer reset the stream (code)
    Stopped,         // the peer asked us to stop sending (code)
    ConnectionLost,  // the connection ended (reason())
    FinishedEarly,   // read_exact: the stream ended after `read` bytes
    Closed,          // used after finish/reset/stop on this side
  };
  StreamError(Kind k, std::string what, uint64_t code = 0, size_t read = 0,
              std::optional<CloseReason> reason = std::nullopt);
  Kind kind() const { return kind_; }
  uint64_t code() const { return code_; }
  size_t bytes_read() const { return read_; }
  const std::optional<CloseReason>& reason() const { return reason_; }

 private:
  Kind kind_;
  uint64_t code_;
  size_t read_;
  std::optional<CloseReason> reason_;
};

struct ConnStats {
  std::chrono::nanoseconds smoothed_rtt{0};
  std::chrono::nanoseconds latest_rtt{0};
  std::chrono::nanoseconds min_rtt{0};
  uint64_t cwnd = 0;
  uint64_t bytes_in_flight = 0;
  uint64_t packets_sent = 0;       // QUIC packets written
  uint64_t packets_lost = 0;       // declared lost by loss detection
  uint64_t congestion_events = 0;  // entries into congestion recovery
  uint64_t udp_tx_bytes = 0;
  uint64_t udp_tx_datagrams = 0;
  uint64_t udp_rx_bytes = 0;
  uint64_t udp_rx_datagrams = 0;
  uint64_t datagrams_dropped = 0;  // queued datagrams that never went out
  uint64_t datagrams_received = 0; // datagrams taken from the peer (read or queued)
  uint64_t path_mtu = 0;           // current UDP payload size of the path
  uint64_t migrations = 0;         // validated moves to a new peer address
};

namespace detail {
struct ConnState;
struct Stream;
struct EndpointState;
}  // namespace detail

class SendStream {
 public:
  SendStream() = default;
  SendStream(SendStream&&) noexcept;
  SendStream& operator=(SendStream&&) noexcept;
  ~SendStream();  // finishes the stream unless finished or reset
  int64_t id() const;
  // Returns once every byte is buffered (not yet acknowledged).
  awaitable<void> write_all(std::span<const uint8_t> data);
  // Buffers what fits now (at least 1 byte, waiting for space).
  awaitable<size_t> write(std::span<const uint8_t> data);
  void finish();
  void reset(uint64_t code);
  // The stream's send priority (0 by default): data of higher priorities
  // goes first; streams of one priority take turns.
  void set_priority(int priority);
  int priority() const;
  // Completes with the peer's STOP_SENDING code, or nullopt once the stream
  // is finished and all of it acknowledged (or the stream is gone).
  awaitable<std::optional<uint64_t>> stopped();
  explicit operator bool() const { return st_ != nullptr; }

 private:
  friend class Connection;
  SendStream(std::shared_ptr<detail::ConnState> c, std::shared_ptr<detail::Stream> s);
  std::shared_ptr<detail::ConnState> c_;
  std::shared_ptr<detail::Stream> st_;
};

class RecvStream {
 public:
  RecvStream() = default;
  RecvStream(RecvStream&&) noexcept;
  RecvStream& operator=(RecvStream&&) noexcept;
  ~RecvStream();  // stops the stream (code 0) unless it ended
  int64_t id() const;
  // Some bytes, or nullopt at the end of the stream.
  awaitable<std::optional<size_t>> read(std::span<uint8_t> buf);
  // Exactly buf.size() bytes; StreamError FinishedEarly when the stream ends first.
  awaitable<void> read_exact(std::span<uint8_t> buf);
  // Everything up to the end; StreamError when more than `limit` bytes arrive.
  awaitable<Bytes> read_to_end(size_t limit);
  void stop(uint64_t code);
  // The budget of frames read from this stream: its connection's.
  std::shared_ptr<framing::Budget> frame_budget() const;
  explicit operator bool() const { return st_ != nullptr; }

 private:
  friend class Connection;
  RecvStream(std::shared_ptr<detail::ConnState> c, std::shared_ptr<detail::Stream> s);
  std::shared_ptr<detail::ConnState> c_;
  std::shared_ptr<detail::Stream> st_;
};

// A shared handle on one connection; copies name the same connection.
class Connection {
 public:
  Connection() = default;
  uint64_t id() const;  // stable identity within the process
  bool is_server() const;
  friend bool operator==(const Connection& a, const Connection& b) { return a.c_ == b.c_; }
  explicit operator bool() const { return c_ != nullptr; }

  awaitable<std::pair<SendStream, RecvStream>> open_bi();
  awaitable<SendStream> open_uni();
  awaitable<std::pair<SendStream, RecvStream>> accept_bi();
  awaitable<RecvStream> accept_uni();

  // Queues one unreliable datagram; never waits. A full send buffer drops
  // the oldest queued datagrams.
  void send_datagram(std::span<const uint8_t> data);
  awaitable<Bytes> read_datagram();
  // The largest datagram that can be sent now; nullopt when the peer takes none.
  std::optional<size_t> max_datagram_size() const;
  size_t datagram_send_buffer_space() const;

  ConnStats stats() const;
  // Server role: the peer has authenticated; the endpoint's bounds on what an
  // unauthenticated peer may make it hold no longer apply.
  void mark_authenticated();
  // What frames read from the connection's streams are charged to (see
  // mavu_net::framing); none until the application sets one.
  void set_frame_budget(std::shared_ptr<framing::Budget> budget);
  std::shared_ptr<framing::Budget> frame_budget() const;
  void close(uint64_t code, std::string_view reason);
  awaitable<CloseReason> closed() const;
  std::optional<CloseReason> close_reason() const;

  std::optional<Bytes> peer_certificate() const;  // DER
  std::optional<std::array<uint8_t, 32>> peer_pubkey() const;
  std::optional<std::string> alpn() const;
  // RFC 8446 exporter; throws mavu_base::Error when it cannot export.
  Bytes exporter(std::string_view label, std::span<const uint8_t> context, size_t len) const;
  SocketAddr remote_address() const;  // canonical

 private:
  friend struct detail::EndpointState;
  friend class Endpoint;
  explicit Connection(std::shared_ptr<detail::ConnState> c) : c_(std::move(c)) {}
  std::shared_ptr<detail::ConnState> c_;
};

// Numbers connections (Connection::id): the connections of endpoints that
// share one have distinct ids. Endpoints share the process-wide one unless
// given their own.
class ConnectionIds {
 public:
  uint64_t next() noexcept { return next_.fetch_add(1, std::memory_order_relaxed); }
  static const std::shared_ptr<ConnectionIds>& process();

 private:
  std::atomic<uint64_t> next_{1};
};

// Server role: what peers that have not authenticated may make the endpoint
// hold. A half-open connection (handshake not finished) costs tens of
// kilobytes (the ngtcp2 and GnuTLS states, the writer), and its Initials can
// come from spoofed addresses; a connection past its handshake without the
// application's verdict costs about as much, from any peer with a key.
// Where a bound is full, a newcomer is let in at the cost of the oldest
// connection of the source (an IPv4 address, an IPv6 /64) that holds the
// most, so no source can keep the others out.
struct HandshakeLimits {
  // Above this many half-open connections a new Initial without a valid
  // Retry token is answered with a stateless Retry, so only peers that can
  // receive at their address get state.
  size_t retry_above = 64;
  // Half-open connections in all. When they are all taken, a newcomer whose
  // address a Retry validated gets the slot of the oldest half-open
  // connection of the source that holds the most; one without is sent a Retry.
  size_t max_half_open = 512;
  // Half-open connections of one source, counted apart for Initials with and
  // without a valid Retry token: spoofed Initials that fill a source's
  // share without one only make its peers validate, and then they get in.
  // Beyond its share, a source's Initial without a token gets a Retry, one
  // with a token the slot of the source's own oldest validated connection.
  size_t max_per_source = 16;
  // A source's share of validated half-open connections while at least half
  // of max_half_open are taken.
  size_t max_per_source_pressed = 4;
  // How long a Retry token stays good.
  std::chrono::milliseconds retry_token_lifetime{10000};
  // Connections past their handshake that the application has not marked
  // authenticated (Connection::mark_authenticated), in all and per source; a
  // newcomer beyond either closes the oldest of the source that holds the
  // most (its own when it is that source).
  size_t max_unverified = 256;
  size_t max_unverified_per_source = 16;
  // Until the application marks a connection authenticated: the stream
  // bytes it may hold unread and the datagrams it may buffer, per connection
  // and for all such connections of the endpoint together (which the bound
  // on connections above keeps out of reach). The flow-control windows the
  // peer is granted stay as configured; a peer that sends more before it has
  // authenticated is closed.
  size_t preauth_stream_bytes = 64 << 10;
  size_t preauth_total_bytes = 16 << 20;
  size_t preauth_datagram_bytes = 64 << 10;
};

// Counters of the server side's admission of new connections.
struct HandshakeCounters {
  size_t half_open = 0;         // now
  size_t unverified = 0;        // now: past the handshake, not marked authenticated
  uint64_t retries_sent = 0;
  uint64_t validated = 0;       // admitted with a valid Retry token
  uint64_t evicted_half_open = 0;   // slots given to a newcomer
  uint64_t evicted_unverified = 0;  // closed to make room for a newcomer
  uint64_t bad_tokens = 0;
  size_t preauth_bytes = 0;      // held for unauthenticated connections now
  uint64_t preauth_overruns = 0; // connections closed for sending too much early
};

struct EndpointConfig {
  TransportSettings transport;
  HandshakeLimits handshake_limits;
  // Read once at creation: MAVU_QUIC_TRACE (set: ngtcp2's trace on stderr).
  mavu_base::Env env = mavu_base::Env::process();
  std::shared_ptr<ConnectionIds> ids;  // null: the process-wide numbering
  // Server role: the TLS configuration of accepted connections (null: the
  // endpoint only connects out).
  std::shared_ptr<const mavu_crypto::PeerTls> server_tls;
  // Told when a burst of connections has closed, so that the heap they held
  // goes back to the system; null: the process's trimmer.
  mavu_base::heap::Trimmer* trimmer = nullptr;
};

// Server role: connections seen before accept() hands them out. Called on the
// endpoint's strand, so they must be quick and must not block.
struct HandshakeWatch {
  // A peer began a connection (its first packet arrived); canonical address.
  std::function<void(const SocketAddr& remote)> started;
  // That connection ended before its handshake completed.
  std::function<void(const SocketAddr& remote, const CloseReason& why)> failed;
};

class Endpoint {
 public:
  // Starts the endpoint's tasks on `ex`; the endpoint reads the socket from
  // now on. Keep the returned pointer: destroying it closes every connection.
  static std::shared_ptr<Endpoint> create(boost::asio::any_io_executor ex,
                                          std::shared_ptr<mux::MuxSocket> socket,
                                          EndpointConfig config);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // The next connection whose handshake completed; nullopt once closed.
  awaitable<std::optional<Connection>> accept();
  // Client role. Throws ConnectionError when the handshake fails.
  awaitable<Connection> connect(const SocketAddr& remote,
                                std::shared_ptr<const mavu_crypto::PeerTls> tls,
                                std::optional<TransportSettings> transport = std::nullopt);
  // Replaces the watch of incoming handshakes (an empty one ends it).
  void watch_handshakes(HandshakeWatch watch);
  // Closes every connection (code 0) and stops the endpoint; its tasks end
  // on their own soon after.
  void close();
  // Closes as close() does, then waits until the endpoint's tasks (the receive
  // loop and every connection's writer) have ended. Destroying the endpoint
  // without it is safe too: the tasks then end in the background.
  awaitable<void> shutdown();
  // Connections still known (handshaking, open or lingering after close).
  size_t connection_count() const;
  HandshakeCounters handshake_counters() const;
  // Hands one datagram to the endpoint, on its strand, as if the socket had
  // received it from `from` (the fuzzer's and the tests' way in without a
  // socket; what the endpoint answers still goes out on the socket).
  awaitable<void> receive(Bytes datagram, SocketAddr from);
  const std::shared_ptr<mux::MuxSocket>& socket() const;
  const TransportSettings& transport() const;

 private:
  explicit Endpoint(std::shared_ptr<detail::EndpointState> st);
  std::shared_ptr<detail::EndpointState> st_;
};

// What the endpoint's admission counts as one source: the IPv4 address, or
// the IPv6 /64 (one subscriber's share; its host bits are free to vary).
// Port 0; an IPv4-mapped address counts as IPv4.
SocketAddr source_key(const SocketAddr& remote);

// Host connection IDs: a short-header packet carrying `cid` never reads as
// STUN or as a "*MV" raw datagram, even with the fixed bit cleared.
bool host_cid_ok(std::span<const uint8_t> cid);
constexpr size_t kCidLen = 16;

}  // namespace mavu_net::quic
