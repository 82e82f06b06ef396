#pragma once
// The one UDP socket of a QUIC node. QUIC runs on it through the transport
// interface below (writability, send attempt, receive, local address,
// segment counts); everything that is not QUIC (STUN, "*MV" raw datagrams)
// is copied onto the raw channel returned by bind. Below QUIC the socket can
// redirect a peer's datagrams (aliases) and feed QUIC datagrams received
// elsewhere (injection).
//
// Sorting: our QUIC stack (ngtcp2) always announces fixed-bit greasing, so a
// peer may clear bit 0x40 of the QUIC packets it sends us, and the first byte
// alone cannot tell QUIC from the rest. A datagram is raw when it is a STUN
// message (first byte 0x00-0x3F with the magic cookie 0x2112A442 at bytes
// 4-7) or starts with "*MV"; everything else is QUIC. Host connection IDs
// (see quic::host_cid_ok) are chosen so that no short-header packet to us can
// look like either.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/error.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/route.hpp"

namespace mavu_net::mux {

// Counts QUIC sends that found a socket's send buffer full. Sockets share the
// process-wide one unless given their own.
class SendBlockedCounter {
 public:
  void add() noexcept { n_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t count() const noexcept { return n_.load(std::memory_order_relaxed); }
  static const std::shared_ptr<SendBlockedCounter>& process();

 private:
  std::atomic<uint64_t> n_{0};
};

// An operating-system error from the socket, as an Error with its code.
class IoError : public mavu_base::Error {
 public:
  IoError(std::string what, std::error_code ec);
  std::error_code code() const { return ec_; }

 private:
  std::error_code ec_;
};

enum class DatagramKind { Quic, Stun, Raw };
// The one classifier for every reader of the shared socket and of side sockets.
DatagramKind classify(std::span<const uint8_t> d);
inline bool is_raw(std::span<const uint8_t> d) { return classify(d) != DatagramKind::Quic; }

// IPv4-mapped IPv6 becomes plain IPv4; anything else unchanged.
SocketAddr canonical(const SocketAddr& a);
// 0100::XXXX:XXXX port 1: names a peer inside the node, never a real host.
SocketAddr virtual_addr(uint32_t n);
bool is_virtual(const SocketAddr& a);

// Environment switches, as pure functions of the variable's value (null = unset).
struct BlackholeWindow {
  double start_s;
  double length_s;
};
std::optional<BlackholeWindow> parse_blackhole(const char* value);
// MAVU_NET_SVC: nullopt = "off" (no option set); otherwise 3 or 4.
std::optional<int> service_type_from(const char* value);
// How many segments of `segment_size` one segmented send may carry: at most
// `limit`, and never more than one UDP datagram's payload (65507 bytes over
// IPv4, 65527 over IPv6).
size_t max_gso_segments(size_t segment_size, bool ipv6, size_t limit);
// MAVU_NO_GSO == "1" gives 1, else the UDP layer's count.
size_t segments_from(const char* no_gso, size_t udp_layer);

// What the receive fills per datagram.
struct RecvMeta {
  SocketAddr src;
  size_t len = 0;
  size_t stride = 0;              // segment size of a coalesced receive
  std::optional<uint8_t> ecn;     // ECN codepoint (2 bits)
  std::optional<SocketAddr> dst_ip;
};

// What QUIC hands to a send.
struct Transmit {
  SocketAddr dst;
  std::optional<uint8_t> ecn;
  std::span<const uint8_t> bytes;
  std::optional<size_t> segment_size;  // bytes are several datagrams of this size
  std::optional<SocketAddr> src_ip;
};

struct RawDatagram {
  SocketAddr from;  // canonical
  std::vector<uint8_t> bytes;
};

// Unbounded channel of non-QUIC datagrams. Ends (recv gives nullopt) when the
// socket is gone.
class RawReceiver {
 public:
  struct Chan;
  explicit RawReceiver(std::shared_ptr<Chan> c) : ch_(std::move(c)) {}
  RawReceiver(RawReceiver&&) noexcept = default;
  RawReceiver& operator=(RawReceiver&&) noexcept = default;
  ~RawReceiver();
  boost::asio::awaitable<std::optional<RawDatagram>> recv();
  std::optional<RawDatagram> try_recv();

 private:
  std::shared_ptr<Chan> ch_;
};

// A side socket: IPv4, nonblocking, 8 MiB buffers; compared by identity.
class AuxSocket {
 public:
  static std::shared_ptr<AuxSocket> open(boost::asio::any_io_executor ex, uint16_t id,
                                         uint16_t port = 0);
  // Bound to `local` (port 0: any), and to interface `interface_index`
  // first when it is not 0. Throws IoError.
  static std::shared_ptr<AuxSocket> open_at(boost::asio::any_io_executor ex, uint16_t id,
                                            const SocketAddr& local, uint32_t interface_index);
  ~AuxSocket();
  uint16_t id() const { return id_; }
  SocketAddr local_addr() const;
  int native_handle() const;
  // One nonblocking send; errors returned, never waits. `hops` sets this
  // datagram's IP TTL (hop limit) alone.
  std::error_code send_to(const SocketAddr& dst, std::span<const uint8_t> bytes,
                          std::optional<uint8_t> hops = std::nullopt);
  // Receives one datagram into buf: (size, source). Throws IoError.
  boost::asio::awaitable<std::pair<size_t, SocketAddr>> recv_from(std::span<uint8_t> buf);

  // ICMP errors about this socket's datagrams (IP_RECVERR), for a socket
  // that traces its path: who sent the error, its ICMP type, and the first
  // bytes of the datagram it was about, copied into the buffer.
  struct ErrorReport {
    SocketAddr offender;
    uint8_t icmp_type = 0;
    size_t len = 0;
  };
  // Asks the kernel to queue them; false when it refuses.
  bool report_errors();
  // The next queued report; nullopt when none is there.
  std::optional<ErrorReport> take_error(std::span<uint8_t> buf);
  // One datagram if one is there; nullopt otherwise (errors included).
  std::optional<std::pair<size_t, SocketAddr>> try_recv_from(std::span<uint8_t> buf);
  // Waits until a datagram or an error report is there.
  boost::asio::awaitable<void> ready();

 private:
  struct Impl;
  AuxSocket(std::unique_ptr<Impl> impl, uint16_t id);
  std::unique_ptr<Impl> impl_;
  uint16_t id_;
};

struct Alias {
  SocketAddr peer;
  SocketAddr target;
  std::shared_ptr<AuxSocket> aux;
};

struct SocketOptions {
  // The switches, read once at bind: MAVU_SIM_BLACKHOLE (a window from bind
  // time), MAVU_ECN, MAVU_NET_SVC, MAVU_NO_GSO; MAVU_EMU_DOWN and MAVU_EMU_UP
  // (link emulation for tests, see emu.hpp).
  mavu_base::Env env = mavu_base::Env::process();
  std::shared_ptr<SendBlockedCounter> send_blocked;  // null: the process-wide one
  // Receive offload (UDP_GRO) where the kernel offers it; false forces the
  // one-datagram-per-buffer receive (tests of both paths).
  bool allow_gro = true;
  // The interface bypass: the route probe (null: route::tunnel_state), the
  // binding of the socket to an interface (null: route::bind_to_interface;
  // returns 0 or errno) and the clock of the failure record (null: the
  // system clock).
  std::function<route::TunnelState()> tunnel_state;
  std::function<int(int fd, bool ipv6_socket, uint32_t index)> bind_interface;
  std::shared_ptr<mavu_base::Clock> clock;
  // The one local address to bind (its port is ignored): tests that play
  // peers from many loopback addresses. Unset: every address, dual stack
  // where the system allows.
  std::optional<SocketAddr> local_ip;
};

class MuxSocket : public std::enable_shared_from_this<MuxSocket> {
 public:
  struct Impl;
  // Creates and configures the socket (dual stack when possible); throws IoError.
  static std::pair<std::shared_ptr<MuxSocket>, RawReceiver> bind(
      boost::asio::any_io_executor ex, uint16_t port, SocketOptions options = {});
  ~MuxSocket();
  MuxSocket(const MuxSocket&) = delete;
  MuxSocket& operator=(const MuxSocket&) = delete;

  // --- the transport's socket interface ---
  // Waits until the socket is writable.
  boost::asio::awaitable<void> writable();
  // One nonblocking attempt; would_block (errc::resource_unavailable_try_again)
  // when the send buffer is full, success otherwise (see the .cpp for which
  // errors are reported as success).
  std::error_code try_send(const Transmit& t);
  // Waits for datagrams for QUIC and fills bufs/meta; returns how many
  // records (>= 1); a record holds several datagrams of `stride` bytes when
  // the kernel coalesced them. Non-QUIC datagrams never reach the caller.
  // Throws IoError.
  boost::asio::awaitable<size_t> recv(std::span<std::span<uint8_t>> bufs,
                                      std::span<RecvMeta> meta);
  SocketAddr local_addr() const;  // throws IoError
  size_t max_transmit_segments() const;
  // Segments of `segment_size` that one transmit to `dst` may carry (the
  // segment limit capped at one UDP datagram's payload). Larger transmits
  // are split by the socket.
  size_t max_transmit_segments(size_t segment_size, const SocketAddr& dst) const;
  // Datagrams one receive buffer may hold: more than 1 with receive offload
  // (each RecvMeta then has the segment size in `stride`; every segment is
  // one datagram, the last one may be shorter). Buffers of 64 KiB take any
  // coalesced receive whole.
  size_t max_receive_segments() const;
  bool receive_offload() const;
  SendBlockedCounter& send_blocked() const;
  bool may_fragment() const;
  std::string debug() const;      // "MuxSocket { local: ... }"

  // One datagram beside QUIC: no aliases; a full buffer drops it silently.
  // Throws IoError on other errors. `hops` sets this datagram's IP TTL
  // (hop limit) alone; QUIC's own datagrams keep the socket's.
  void send_raw(const SocketAddr& dst, std::span<const uint8_t> bytes, std::optional<uint8_t> hops = std::nullopt);

  // --- aliases and injection ---
  void set_alias(const SocketAddr& peer, std::shared_ptr<AuxSocket> aux, const SocketAddr& target);
  void clear_alias(const SocketAddr& peer);
  std::optional<SocketAddr> alias_from(const AuxSocket* aux, const SocketAddr& src) const;
  bool alias_taken(const SocketAddr& addr, const SocketAddr& peer) const;
  bool inject_from(const AuxSocket* aux, const SocketAddr& src, std::span<const uint8_t> bytes);
  bool has_aliases() const;

  // --- interface bypass past a local proxy or VPN tunnel ---
  // Re-evaluates the route and binds to the physical interface or unbinds.
  void update_bypass();
  // The physical interface answers again: binds to it.
  void resume_bypass(uint64_t index);
  // The bound interface gets no STUN answer: unbinds and records the failure.
  void give_up_bypass();
  bool bypass_given_up() const;
  void note_bypass_failed(uint64_t value);
  // The recorded value once at least `d` has passed since it was recorded.
  std::optional<uint64_t> bypass_failed_before(std::chrono::steady_clock::duration d) const;

  // A fresh virtual peer address (the counter's value before the increment).
  SocketAddr next_virtual();
  // The TTL of an opener from this socket: enough to pass every NAT in
  // front of us and no further. 2 (one NAT) until set; `learnt` says
  // whether it was.
  uint8_t opener_hops() const;
  bool opener_hops_learnt() const;
  void set_opener_hops(uint8_t hops);
  bool dual_stack() const;
  uint64_t bound_if() const;
  int native_handle() const;

 private:
  friend struct EmuUp;  // the send-link emulator's task sends with send_now
  explicit MuxSocket(std::unique_ptr<Impl> impl);
  // One QUIC transmit as it leaves, past the black hole and the send-link
  // emulator: ECN gate and aliases apply; would_block is returned.
  std::error_code send_now(const Transmit& t);
  // Sorts the datagrams of one received record: raw ones to the channel,
  // QUIC ones kept (closed up in buf, m.len and m.stride adjusted); returns
  // the QUIC bytes left.
  size_t sort_segments(std::span<uint8_t> buf, RecvMeta& m, const SocketAddr& src);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mavu_net::mux
