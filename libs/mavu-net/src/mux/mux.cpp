/*
 * Runs one UDP socket that QUIC shares with STUN and "*MV" datagrams. Outgoing batches pass from
 * try_send through the optional link emulation to send_now, which swaps aliased peers for their
 * real target, and then to udp_send, which builds the sendmsg call and splits batches the kernel
 * will not take. Incoming data is read in batches by recv, which diverts raw datagrams to the
 * RawReceiver channel and returns QUIC ones under their alias address. Datagrams injected from
 * auxiliary sockets join the same recv. The alias table, the injection queue and the raw channel
 * each have their own mutex.
 */
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include "mavu_net/mux.hpp"

#include <fcntl.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "common/notified.hpp"
#include "mux/mux_impl.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_net/route.hpp"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace asio = boost::asio;

namespace mavu_net::mux {

// The function-local static is built once, even under concurrent first calls. Sockets bound
// without a counter of their own share this one.
const std::shared_ptr<SendBlockedCounter>& SendBlockedCounter::process() {
  static const auto counter = std::make_shared<SendBlockedCounter>();
  return counter;
}

using detail::is_ipv4_family;
using detail::kSocketBuffer;
using detail::kTarget;
using detail::last_error;
using detail::put_hops;

namespace {

// Upper bound on datagrams waiting in the injection queue; inject_from drops new ones beyond it.
constexpr size_t kMaxInjected = 4096;
// Most segments handed to the kernel in one offloaded send; bind uses it when the UDP_SEGMENT
// probe succeeds, else 1.
constexpr size_t kGsoSegments = 64;

}  // namespace

// The code is kept beside the text so that callers can branch on it without parsing the message.
IoError::IoError(std::string what, std::error_code ec)
    : mavu_base::Error(what + ": " + ec.message()), ec_(ec) {}

// The tests cannot claim a QUIC packet that has its fixed bit (0x40) set: STUN needs the top two
// bits clear, and '*' is 0x2A, which has them clear too. Whatever matches neither pattern, an
// empty datagram included, counts as QUIC.
DatagramKind classify(std::span<const uint8_t> d) {
  if (d.size() >= 20 && (d[0] & 0xC0) == 0 && d[4] == 0x21 && d[5] == 0x12 && d[6] == 0xA4 &&
      d[7] == 0x42)
    return DatagramKind::Stun;
  if (d.size() >= 3 && d[0] == '*' && d[1] == 'M' && d[2] == 'V') return DatagramKind::Raw;
  return DatagramKind::Quic;
}

// A dual-stack socket reports IPv4 senders as ::ffff:a.b.c.d. Reducing them to plain IPv4 lets one
// peer compare equal however it was written; other addresses pass through unchanged.
SocketAddr canonical(const SocketAddr& a) {
  if (!a.is_v4_mapped()) return a;
  auto ip = a.ip6();
  return SocketAddr::v4({ip[12], ip[13], ip[14], ip[15]}, a.port());
}

// Puts n big-endian into the last four bytes, with port 1: n = 258 ends in 0, 0, 1, 2. Distinct n
// therefore give distinct addresses, and is_virtual recognises them by the first two bytes.
SocketAddr virtual_addr(uint32_t n) {
  std::array<uint8_t, 16> ip{0x01, 0x00};
  ip[12] = static_cast<uint8_t>(n >> 24);
  ip[13] = static_cast<uint8_t>(n >> 16);
  ip[14] = static_cast<uint8_t>(n >> 8);
  ip[15] = static_cast<uint8_t>(n);
  return SocketAddr::v6(ip, 1);
}

bool is_virtual(const SocketAddr& a) {
  if (!a.is_v6()) return false;
  auto ip = a.ip6();
  return ip[0] == 0x01 && ip[1] == 0x00;
}

// Takes two numbers parted by a comma, spaces allowed around each: "5, 10" gives {5, 10}. A null
// value, a missing comma or a bad number gives no window. "5,10,20" fails too, as the second part
// "10,20" is not a whole number text.
std::optional<BlackholeWindow> parse_blackhole(const char* value) {
  if (!value) return std::nullopt;
  std::string_view v(value);
  auto comma = v.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto num = [](std::string_view s) -> std::optional<double> {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    // strtod needs a terminated string, which a string_view does not promise.
    std::string t(s);
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    // Negative, not-a-number or enormous values count as invalid.
    if (end != t.c_str() + t.size() || !std::isfinite(d) || d < 0 || d > 1e9) return std::nullopt;
    return d;
  };
  auto a = num(v.substr(0, comma));
  auto b = num(v.substr(comma + 1));
  if (!a || !b) return std::nullopt;
  return BlackholeWindow{*a, *b};
}

// Unset or unknown text falls back to 3; "off" is the one value that leaves the socket's traffic
// class untouched.
std::optional<int> service_type_from(const char* value) {
  if (!value) return 3;
  std::string_view v(value);
  if (v == "off") return std::nullopt;
  if (v == "vo") return 4;
  return 3;
}

// The result is at least 1, so a caller can always send one datagram. With 1200-byte segments over
// IPv4 and a limit of 64, 65507 / 1200 = 54 segments fit; with 500-byte segments the limit of 64
// decides.
size_t max_gso_segments(size_t segment_size, bool ipv6, size_t limit) {
  // The largest UDP payload: IPv4 65535 less 20 (IP) and 8 (UDP) bytes of
  // header; IPv6's payload length counts the UDP header only.
  const size_t max_payload = ipv6 ? 65527 : 65507;
  // Guards the division below against zero.
  if (segment_size == 0) return std::max<size_t>(limit, 1);
  return std::max<size_t>(1, std::min(limit, max_payload / segment_size));
}

// Exactly "1" switches batching off; other values leave the UDP layer's figure in force.
size_t segments_from(const char* no_gso, size_t udp_layer) {
  if (no_gso && std::string_view(no_gso) == "1") return 1;
  return udp_layer;
}

// ---------------------------------------------------------------- raw channel

struct RawReceiver::Chan {
  // STUN and "*MV" datagrams waiting for their reader. Anyone can send them,
  // so a reader that falls behind a flood loses the oldest instead of the
  // queue growing with the flood (the node's broadcast behind it drops the
  // same way).
  static constexpr size_t kMaxQueued = 1024;
  std::mutex mu;
  std::deque<RawDatagram> q;
  bool closed = false;
  mavu_rt::Notify ev;
  // Drops the datagram silently once the channel is closed. The notification is sent after the
  // lock is released, so a woken reader does not run straight into a held mutex.
  void push(RawDatagram d) {
    {
      std::lock_guard lk(mu);
      if (closed) return;
      if (q.size() >= kMaxQueued) q.pop_front();
      q.push_back(std::move(d));
    }
    ev.notify_all();
  }
  // Leaves the queue alone: recv hands out what is still waiting before it reports the end.
  void close() {
    {
      std::lock_guard lk(mu);
      closed = true;
    }
    ev.notify_all();
  }
};

// The socket also holds the channel, so it can outlive this reader. Marking it closed stops push
// from queueing datagrams nobody will read. The null check covers a receiver that holds no
// channel.
RawReceiver::~RawReceiver() {
  if (ch_) {
    std::lock_guard lk(ch_->mu);
    ch_->closed = true;  // the sender drops further items
    ch_->q.clear();
  }
}

// Empty means nothing is waiting now; it does not tell an open channel from a closed one.
std::optional<RawDatagram> RawReceiver::try_recv() {
  std::lock_guard lk(ch_->mu);
  if (ch_->q.empty()) return std::nullopt;
  auto d = std::move(ch_->q.front());
  ch_->q.pop_front();
  return d;
}

// Looks at the queue before the closed flag, so an empty result means closed and drained. The
// lock's scope ends before the co_await, as a mutex must not be held across a suspension.
asio::awaitable<std::optional<RawDatagram>> RawReceiver::recv() {
  for (;;) {
    {
      std::lock_guard lk(ch_->mu);
      if (!ch_->q.empty()) {
        auto d = std::move(ch_->q.front());
        ch_->q.pop_front();
        co_return d;
      }
      if (ch_->closed) co_return std::nullopt;
    }
    // A wakeup is only a hint: another reader may have taken the datagram, so the loop checks
    // again.
    co_await ::mavu_net::detail::notified_or_abort(ch_->ev);
  }
}

// ---------------------------------------------------------------- shared socket

void MuxSocket::Impl::note_send_error(std::error_code ec) {
  // An oversized datagram is an expected outcome of path MTU probing, not worth a warning.
  if (ec.value() == EMSGSIZE) return;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count();
  auto last = last_err_log_ms.load();
  // At most one warning a second. The compare-exchange lets one of several threads that fail
  // together do the logging; the losers return.
  if (now - last < 1000 || !last_err_log_ms.compare_exchange_strong(last, now)) return;
  MAVU_WARN(kTarget, "udp send: " + ec.message());
}

// Sends one datagram, or a batch cut every `seg` bytes. A full buffer is returned as
// resource_unavailable_try_again. Other errors go back to the caller when `raw` is set; otherwise
// they are logged and reported as success, so that QUIC treats them as packet loss.
std::error_code MuxSocket::Impl::udp_send(const SocketAddr& dst_in, std::span<const uint8_t> bytes,
                                          std::optional<size_t> seg, std::optional<uint8_t> ecn,
                                          bool raw, std::optional<uint8_t> hops) {
  // The recursive calls below pass the converted address in again, so wire_dst must leave an
  // already converted address as it is.
  SocketAddr dst = wire_dst(dst_in);
  // A batch no longer than one segment is a plain datagram and needs no offload. 3000 bytes with
  // seg 1200 is a batch of 1200, 1200 and 600.
  bool gso = seg && *seg > 0 && bytes.size() > *seg;
  if (gso && (gso_segments <= 1 || gso_broken.load(std::memory_order_relaxed))) {
    // No offload: one datagram per segment.
    for (size_t off = 0; off < bytes.size(); off += *seg) {
      auto ec = udp_send(dst, bytes.subspan(off, std::min(*seg, bytes.size() - off)), std::nullopt,
                         ecn, raw);
      if (ec) return ec;
    }
    return {};
  }
  if (gso) {
    // One sendmsg carries at most one UDP datagram's worth (64 KiB less the
    // headers) and the segment limit: larger batches go in several calls. A
    // full buffer part-way makes the caller send the whole batch again; QUIC
    // drops the duplicates.
    size_t per_call = segments_per_call(*seg, dst) * *seg;
    if (bytes.size() > per_call) {
      for (size_t off = 0; off < bytes.size(); off += per_call) {
        auto ec = udp_send(dst, bytes.subspan(off, std::min(per_call, bytes.size() - off)), seg,
                           ecn, raw);
        if (ec) return ec;
      }
      return {};
    }
  }
  msghdr msg{};
  iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  msg.msg_name = const_cast<sockaddr*>(dst.sa());
  msg.msg_namelen = dst.len();
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Room for the three possible control messages: segment size, traffic class and hop limit. It is
  // zeroed because CMSG_NXTHDR may read the length field of the next, still unwritten header.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t)) + 2 * CMSG_SPACE(sizeof(int))] = {};
  size_t clen = 0;
  msg.msg_control = control;
  // The full size for now, so that CMSG_NXTHDR finds room for the next header; the length really
  // used replaces it before the send.
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (gso) {
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    uint16_t s = static_cast<uint16_t>(*seg);
    std::memcpy(CMSG_DATA(c), &s, sizeof s);
    clen += CMSG_SPACE(sizeof(uint16_t));
    c = CMSG_NXTHDR(&msg, c);
  }
  if (ecn) {
    bool v4 = is_ipv4_family(dst);
    c->cmsg_level = v4 ? IPPROTO_IP : IPPROTO_IPV6;
    c->cmsg_type = v4 ? IP_TOS : IPV6_TCLASS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    // The per-packet value overrides the one set on the socket, so the service type has to be
    // merged back in beside the two ECN bits.
    int tos = tos_base | (*ecn & 3);
    std::memcpy(CMSG_DATA(c), &tos, sizeof tos);
    clen += CMSG_SPACE(sizeof(int));
    c = CMSG_NXTHDR(&msg, c);
  }
  if (hops) clen += put_hops(c, dst, *hops);
  // Unused space must not be passed on: the kernel would parse the zeroed rest as a malformed
  // header.
  msg.msg_controllen = clen;
  if (clen == 0) msg.msg_control = nullptr;
  for (;;) {
    if (::sendmsg(fd(), &msg, MSG_DONTWAIT) >= 0) return {};
    int e = errno;
    if (e == EINTR) continue;
    // Not logged and not swallowed: the caller waits for writable() and tries again.
    if (e == EAGAIN || e == EWOULDBLOCK) return std::make_error_code(std::errc::resource_unavailable_try_again);
    if (gso && e == EIO) {
      // The device cannot offload segmentation: stop using it.
      gso_broken = true;
      MAVU_INFO(kTarget, "segmentation offload unavailable, sending datagrams one by one");
      // With gso_broken now set, this call takes the path of one datagram per segment, so it
      // cannot come back here.
      return udp_send(dst, bytes, seg, ecn, raw);
    }
    if (gso && (e == EMSGSIZE || e == EINVAL)) {
      // The batch is too large for this path or this kernel: split it
      // rather than lose it (a single datagram too large for the path is
      // dropped below, as the network would).
      size_t n = (bytes.size() + *seg - 1) / *seg;
      size_t half = (n / 2) * *seg;
      auto ec = udp_send(dst, bytes.first(half), n / 2 > 1 ? seg : std::nullopt, ecn, raw);
      if (ec) return ec;
      auto rest = bytes.subspan(half);
      return udp_send(dst, rest, rest.size() > *seg ? seg : std::nullopt, ecn, raw);
    }
    std::error_code ec(e, std::generic_category());
    if (raw) return ec;
    note_send_error(ec);
    return {};
  }
}

MuxSocket::MuxSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Ends the raw reader's wait; it still gets what is queued, then an empty result.
MuxSocket::~MuxSocket() {
  impl_->raw->close();
}

// Opens, configures and registers the socket, and returns it with the reader of its raw datagrams.
// Failures to create, bind, make non-blocking or register throw IoError; tuning options such as
// buffer sizes, ECN and offload are best effort and do not stop the bind.
std::pair<std::shared_ptr<MuxSocket>, RawReceiver> MuxSocket::bind(asio::any_io_executor ex,
                                                                    uint16_t port, SocketOptions options) {
  auto impl = std::make_unique<Impl>(ex);
  const auto& env = options.env;
  const auto blackhole = env.get("MAVU_SIM_BLACKHOLE");
  impl->blackhole = parse_blackhole(blackhole ? blackhole->c_str() : nullptr);
  impl->ecn = env.get("MAVU_ECN") == "1";
  impl->no_gso = env.get("MAVU_NO_GSO");
  impl->send_blocked = options.send_blocked ? options.send_blocked : SendBlockedCounter::process();
  const auto svc = env.get("MAVU_NET_SVC");
  // A given IPv4 address, mapped or not, gets a plain IPv4 socket. Otherwise IPv6 is tried first,
  // and IPv4 takes over on a host without it.
  const bool one_v4 = options.local_ip && (options.local_ip->is_v4() || options.local_ip->is_v4_mapped());
  int fd = one_v4 ? -1 : ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  bool v6 = fd >= 0;
  if (!v6) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) throw IoError("udp socket", last_error());
  }
  auto fail = [&](const char* what) {
    // Read before close, which may overwrite errno.
    auto ec = last_error();
    ::close(fd);
    throw IoError(what, ec);
  };
  if (options.local_ip) {
    SocketAddr at = canonical(*options.local_ip);
    at.set_port(port);
    if (!v6 && at.is_v6()) fail("bind");  // no IPv6 socket for an IPv6 address
    if (::bind(fd, at.sa(), at.len()) != 0) fail("bind");
  } else if (v6) {
    // Has to come before bind, after which Linux refuses to change it. With it off, one socket
    // serves both families.
    int off = 0;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) fail("dual stack");
    SocketAddr any = SocketAddr::v6({}, port);
    if (::bind(fd, any.sa(), any.len()) != 0) fail("bind");
  } else {
    SocketAddr any = SocketAddr::v4({0, 0, 0, 0}, port);
    if (::bind(fd, any.sa(), any.len()) != 0) fail("bind");
  }
  // A socket bound to one given address serves just that address's family, so it does not count as
  // dual stack.
  impl->dual_stack = v6 && !options.local_ip;

  // Service type: the Linux counterpart of the network service type is the
  // DSCP in the traffic class (interactive video AF41, voice EF).
  if (auto st = service_type_from(svc ? svc->c_str() : nullptr)) {
    // The DSCP sits in the upper six bits: 46 << 2 = 0xB8 for voice, 34 << 2 = 0x88 for video. The
    // low two bits stay zero for udp_send to put ECN in.
    int tos = *st == 4 ? 0xB8 : 0x88;
    bool ok = ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0;
    if (v6) ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos) == 0;
    if (ok) impl->tos_base = tos;
    MAVU_INFO(kTarget, "socket service type", {{"service_type", *st}, {"ok", ok}});
  }

  // The options can replace the route lookup, the interface binding and the clock; an empty one
  // falls back to the system's.
  impl->tunnel_state = options.tunnel_state ? options.tunnel_state : [] { return route::tunnel_state(); };
  impl->bind_interface = options.bind_interface ? options.bind_interface : route::bind_to_interface;
  impl->clock = options.clock ? options.clock : mavu_base::Clock::system();
  auto ts = impl->tunnel_state();
  // Without this binding, peer traffic would follow the routes into the tunnel. Failure is only
  // logged: the socket still works over the default route, and bound_if keeps its earlier value.
  if (auto* b = std::get_if<route::Bypass>(&ts)) {
    int err = impl->bind_interface(fd, v6, b->interface.index);
    if (err == 0) {
      impl->bound_if = b->interface.index;
      MAVU_INFO(kTarget, "local proxy/VPN tunnel: peer traffic bound to the physical interface",
                {{"interface", b->interface.name}, {"index", b->interface.index}});
    } else {
      MAVU_WARN(kTarget,
                "binding to the physical interface: " + std::error_code(err, std::generic_category()).message(),
                {{"interface", b->interface.name}});
    }
  }

  // The FORCE variant may exceed the system limit but needs the CAP_NET_ADMIN privilege; without
  // it the plain option asks for as much as the limit allows.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);

  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail("nonblocking");

  // UDP layer: ECN on receive, don't-fragment (path MTU probing), GSO probe.
  int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
  // Sets don't-fragment and ignores the kernel's cached path MTU, so that probes larger than the
  // current estimate do go out.
  int pmtu = IP_PMTUDISC_PROBE;
  ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
  // A dual-stack socket carries both families, so it needs the IPv4 options above as well as
  // these.
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on);
    int pmtu6 = IPV6_PMTUDISC_PROBE;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &pmtu6, sizeof pmtu6);
  }
  int gso = 0;
  socklen_t gl = sizeof gso;
  // The value read does not matter: that the option can be read at all shows that the kernel knows
  // segmentation offload.
  impl->gso_segments = ::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &gso, &gl) == 0 ? kGsoSegments : 1;

  // Receive offload: the kernel hands over runs of equal-sized datagrams
  // from one sender in one buffer, the segment size in a control message.
  if (options.allow_gro) {
    impl->gro = ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
    if (impl->gro)
      MAVU_INFO(kTarget, "receive offload on");
    else
      MAVU_INFO(kTarget, "receive offload unavailable, receiving datagrams one by one");
  } else {
    MAVU_INFO(kTarget, "receive offload off");
  }

  boost::system::error_code ec;
  // From here the Asio socket owns the descriptor. If the assignment fails it does not, hence the
  // explicit close below.
  impl->sock.assign(v6 ? asio::ip::udp::v6() : asio::ip::udp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    throw IoError("register socket", std::error_code(ec.value(), std::generic_category()));
  }
  impl->raw = std::make_shared<RawReceiver::Chan>();
  // A second reference for the reader, taken before impl is moved into the socket.
  auto raw = impl->raw;
  // Link emulation: one start for both directions; the receive side wakes
  // the receive loop the way an injection does.
  auto emu = make_emulators(options.env, std::chrono::steady_clock::now(), ex,
                            [ev = impl->inj_ev] { ev->notify_all(); });
  impl->emu_down = std::move(emu.down);
  impl->emu_up = std::move(emu.up);
  std::shared_ptr<MuxSocket> s(new MuxSocket(std::move(impl)));
  // Can only start now, because the sending task needs a weak pointer to the finished socket.
  if (emu.up_rx) EmuUp::start(s, std::move(*emu.up_rx));
  return {s, RawReceiver(raw)};
}

// Completes when the send buffer may have room; a failed wait, such as one on a closed socket,
// throws.
asio::awaitable<void> MuxSocket::writable() {
  co_await impl_->sock.async_wait(asio::socket_base::wait_write, asio::use_awaitable);
}

// Blackholed and emulated sends report success, so QUIC sees the loss or delay as it would on a
// real network. Only a full buffer on the direct path raises the blocked counter.
std::error_code MuxSocket::try_send(const Transmit& t) {
  if (impl_->blackholed()) return {};
  if (impl_->emu_up) {
    // Send-link emulation: the sending task sends it later, or it is lost.
    impl_->emu_up->queue(t, std::chrono::steady_clock::now());
    return {};
  }
  auto ec = send_now(t);
  if (ec == std::errc::resource_unavailable_try_again) impl_->send_blocked->add();
  return ec;
}

// Sends at once, past the blackhole and the emulation. The emulation's task calls it too, so going
// through try_send there would queue the packet again.
std::error_code MuxSocket::send_now(const Transmit& t) {
  std::optional<uint8_t> ecn = impl_->ecn ? t.ecn : std::nullopt;
  // The flag spares the common case without aliases the lock.
  if (impl_->has_aliases.load(std::memory_order_acquire)) {
    SocketAddr dst = canonical(t.dst);
    std::optional<Alias> hit;
    {
      std::shared_lock lk(impl_->alias_mu);
      for (auto& a : impl_->aliases)
        if (a.peer == dst || a.peer == t.dst) {
          // Copied so that the lock is released before any sending; the copy also keeps the
          // auxiliary socket alive if the alias is cleared meanwhile.
          hit = a;
          break;
        }
    }
    if (hit && hit->aux) {
      // The auxiliary socket takes single datagrams, so the batch is cut here. At least 1, as a
      // step of zero would never end the loop.
      size_t seg = std::max<size_t>(1, t.segment_size.value_or(t.bytes.size()));
      for (size_t off = 0; off < t.bytes.size(); off += seg)
        hit->aux->send_to(hit->target, t.bytes.subspan(off, std::min(seg, t.bytes.size() - off)));
      return {};
    }
    if (hit) return impl_->udp_send(hit->target, t.bytes, t.segment_size, ecn, false);
  }
  // A virtual peer address names a peer inside the node: without its alias
  // (cleared when a direct path ends) nothing goes out; QUIC sees loss and
  // follows the peer back to its other address.
  if (is_virtual(canonical(t.dst))) return {};
  return impl_->udp_send(t.dst, t.bytes, t.segment_size, ecn, false);
}

// Returns the number of filled buffers, at least 1 unless the caller gives no room. Batches made
// up only of raw, blackholed or empty datagrams do not end the call; it goes on reading. Receive
// errors other than the transient ones below throw IoError.
asio::awaitable<size_t> MuxSocket::recv(std::span<std::span<uint8_t>> bufs,
                                        std::span<RecvMeta> meta) {
  constexpr size_t kBatch = 32;
  const size_t cap = std::min({bufs.size(), meta.size(), kBatch});
  if (cap == 0) {
    // Nowhere to deliver: what is queued can never be taken.
    std::lock_guard lk(impl_->inj_mu);
    impl_->injected.clear();
    co_return 0;
  }
  for (;;) {
    // Injected datagrams first, one per call.
    {
      // Released by hand before the copy, so that inject_from is not held up by it.
      std::unique_lock lk(impl_->inj_mu);
      while (!impl_->injected.empty()) {
        auto item = std::move(impl_->injected.front());
        impl_->injected.pop_front();
        if (item.second.size() > bufs[0].size()) continue;  // does not fit: dropped
        lk.unlock();
        std::memcpy(bufs[0].data(), item.second.data(), item.second.size());
        meta[0] = RecvMeta{item.first, item.second.size(), item.second.size(), std::nullopt,
                           std::nullopt};
        co_return 1;
      }
    }
    mmsghdr msgs[kBatch];
    iovec iovs[kBatch];
    sockaddr_storage names[kBatch];
    alignas(cmsghdr) char ctrl[kBatch][64];
    // Rebuilt on each pass, because recvmmsg overwrites the name and control lengths and the flags
    // with what it received.
    for (size_t i = 0; i < cap; ++i) {
      iovs[i] = {bufs[i].data(), bufs[i].size()};
      std::memset(&msgs[i], 0, sizeof msgs[i]);
      msgs[i].msg_hdr.msg_name = &names[i];
      msgs[i].msg_hdr.msg_namelen = sizeof names[i];
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_control = ctrl[i];
      msgs[i].msg_hdr.msg_controllen = sizeof ctrl[i];
    }
    int n = ::recvmmsg(impl_->fd(), msgs, static_cast<unsigned>(cap), MSG_DONTWAIT, nullptr);
    if (n < 0) {
      int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) {
        // Receive-link emulation: hand over what is due (else the emulator's
        // timer wakes this wait when the next one is).
        if (impl_->emu_down)
          if (size_t k = impl_->emu_down->deliver(bufs.first(cap), meta.first(cap),
                                                  std::chrono::steady_clock::now()))
            co_return k;
        // Wakes on socket data or on a notification, which comes from an injection or the
        // emulator's timer. Either way the loop starts over and looks at both sources.
        co_await mavu_rt::select(mavu_rt::on::task(impl_->readable()),
                                       mavu_rt::on::notified(*impl_->inj_ev));
        continue;
      }
      // ICMP errors surface as ECONNREFUSED etc. on some kernels: not fatal.
      if (e == ECONNREFUSED || e == EHOSTUNREACH || e == ENETUNREACH) continue;
      throw IoError("udp receive", std::error_code(e, std::generic_category()));
    }
    // Checked after the read, so that datagrams arriving in the window are taken off the socket
    // and lost rather than delivered late.
    if (impl_->blackholed()) continue;
    for (int i = 0; i < n; ++i) {
      auto& h = msgs[i].msg_hdr;
      RecvMeta m;
      m.src = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&names[i]), h.msg_namelen)
                  .value_or(SocketAddr());
      m.len = msgs[i].msg_len;
      // One datagram unless a UDP_GRO message below gives a smaller segment size.
      m.stride = m.len;
      for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO &&
            c->cmsg_len >= CMSG_LEN(sizeof(int))) {
          int seg = 0;
          std::memcpy(&seg, CMSG_DATA(c), sizeof seg);
          if (seg > 0 && static_cast<size_t>(seg) < m.len) m.stride = static_cast<size_t>(seg);
          continue;
        }
        if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) ||
            (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS)) {
          int v = 0;
          // Linux passes the IPv4 field as a single byte and the IPv6 one as an int; reading an
          // int from the byte form would take in bytes beyond it.
          if (c->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&v, CMSG_DATA(c), sizeof v);
          else
            std::memcpy(&v, CMSG_DATA(c), 1);
          m.ecn = static_cast<uint8_t>(v & 3);
        }
      }
      if (h.msg_flags & MSG_TRUNC) {
        // Larger than the buffer: keep the whole segments, drop the cut one.
        m.len = m.stride < m.len ? (m.len / m.stride) * m.stride : 0;
      }
      meta[i] = m;
    }
    // Sort: raw datagrams to the channel, QUIC ones compacted to the front.
    size_t kept = 0;
    for (int i = 0; i < n; ++i) {
      // Used for the raw channel and the alias lookup. The record itself keeps the address as
      // received unless an alias replaces it.
      SocketAddr src = canonical(meta[i].src);
      // Each segment of a coalesced receive is one datagram to sort.
      if (sort_segments(bufs[i], meta[i], src) == 0) continue;
      auto data = bufs[i].first(meta[i].len);
      if (auto peer = alias_from(nullptr, src)) meta[i].src = *peer;
      // Closes the gaps that diverted datagrams left, since the caller reads the first `kept`
      // buffers. Moving forward is safe for later entries because kept never passes i.
      if (kept != static_cast<size_t>(i)) {
        std::memmove(bufs[kept].data(), data.data(), data.size());
        meta[kept] = meta[i];
      }
      ++kept;
    }
    if (impl_->emu_down && kept > 0) {
      // Receive-link emulation: QUIC datagrams wait in the delay queue; read
      // on until the socket is empty.
      impl_->emu_down->admit(bufs, meta, kept, std::chrono::steady_clock::now());
      continue;
    }
    if (kept > 0) co_return kept;
  }
}

// Returns the bytes of QUIC data left in buf, with m adjusted to match; 0 means that nothing
// remains for the caller. Raw segments are copied because buf belongs to the caller and is used
// again.
size_t MuxSocket::sort_segments(std::span<uint8_t> buf, RecvMeta& m, const SocketAddr& src) {
  const size_t len = m.len;
  if (len == 0) return 0;
  const size_t stride = m.stride && m.stride < len ? m.stride : len;
  if (stride == len) {
    if (!is_raw(buf.first(len))) return len;
    impl_->raw->push({src, std::vector<uint8_t>(buf.begin(), buf.begin() + len)});
    return 0;
  }
  // Mostly all QUIC: then the record stays as it is. Raw segments go to the
  // channel and the QUIC ones close up; all but the last are `stride` long,
  // so the layout holds.
  size_t kept = 0;
  for (size_t off = 0; off < len; off += stride) {
    size_t n = std::min(stride, len - off);
    auto seg = buf.subspan(off, n);
    if (is_raw(seg)) {
      impl_->raw->push({src, std::vector<uint8_t>(seg.begin(), seg.end())});
      continue;
    }
    // With stride 1200 and 3000 bytes whose middle segment is raw, the last 600 bytes move from
    // offset 2400 to 1200, leaving 1800 bytes still cut at 1200.
    if (kept != off) std::memmove(buf.data() + kept, seg.data(), n);
    kept += n;
  }
  m.len = kept;
  // A single segment left may be the short last one: 600 bytes kept then get stride 600 instead of
  // 1200.
  if (kept <= stride) m.stride = kept;
  return kept;
}

// Tells the caller how many datagrams one receive buffer may hold, so it can size the buffers for
// coalesced reads.
size_t MuxSocket::max_receive_segments() const { return impl_->gro ? 64 : 1; }
bool MuxSocket::receive_offload() const { return impl_->gro; }

SocketAddr MuxSocket::local_addr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(impl_->fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
    throw IoError("local address", last_error());
  return SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len).value_or(SocketAddr());
}

// Can fall to 1 while the socket is in use, once a send finds that the device lacks offload, so
// callers should not keep the result for long.
size_t MuxSocket::max_transmit_segments() const {
  size_t udp = impl_->gso_broken ? 1 : impl_->gso_segments;
  return segments_from(impl_->no_gso ? impl_->no_gso->c_str() : nullptr, udp);
}

// The address as sent decides the header size, so an IPv4 peer on a dual-stack socket is judged by
// what wire_dst makes of it.
size_t MuxSocket::max_transmit_segments(size_t segment_size, const SocketAddr& dst) const {
  SocketAddr d = impl_->wire_dst(dst);
  return max_gso_segments(segment_size, !is_ipv4_family(d), max_transmit_segments());
}

SendBlockedCounter& MuxSocket::send_blocked() const { return *impl_->send_blocked; }

bool MuxSocket::may_fragment() const { return false; }  // DF is set (path MTU probing)

// Does not let a failing address lookup escape; its message takes the place of the address.
std::string MuxSocket::debug() const {
  try {
    return "MuxSocket { local: " + local_addr().to_string() + " }";
  } catch (const std::exception& e) {
    return std::string("MuxSocket { local: ") + e.what() + " }";
  }
}

// A full send buffer counts as loss and is ignored; other send errors throw IoError, as nothing
// below this call logs them.
void MuxSocket::send_raw(const SocketAddr& dst, std::span<const uint8_t> bytes, std::optional<uint8_t> hops) {
  if (impl_->blackholed()) return;
  auto ec = impl_->udp_send(dst, bytes, std::nullopt, std::nullopt, true, hops);
  if (!ec || ec == std::errc::resource_unavailable_try_again) return;
  throw IoError("send to " + dst.to_string(), ec);
}

// Replaces an existing alias of the same peer, so a peer has one at most. The target is stored in
// canonical form because incoming sources are compared in that form. A null aux means that the
// target is reached through this socket.
void MuxSocket::set_alias(const SocketAddr& peer, std::shared_ptr<AuxSocket> aux,
                          const SocketAddr& target) {
  std::unique_lock lk(impl_->alias_mu);
  std::erase_if(impl_->aliases, [&](const Alias& a) { return a.peer == peer; });
  impl_->aliases.push_back({peer, canonical(target), std::move(aux)});
  impl_->has_aliases.store(true, std::memory_order_release);
}

void MuxSocket::clear_alias(const SocketAddr& peer) {
  std::unique_lock lk(impl_->alias_mu);
  std::erase_if(impl_->aliases, [&](const Alias& a) { return a.peer == peer; });
  // Updated under the lock, so the flag cannot end up disagreeing with the table when two changes
  // race.
  impl_->has_aliases.store(!impl_->aliases.empty(), std::memory_order_release);
}

// The reverse lookup for received datagrams. `src` has to be canonical already, and the socket
// must match too: the same target seen through another socket is a different path. A null aux
// stands for this socket.
std::optional<SocketAddr> MuxSocket::alias_from(const AuxSocket* aux, const SocketAddr& src) const {
  if (!impl_->has_aliases.load(std::memory_order_acquire)) return std::nullopt;
  std::shared_lock lk(impl_->alias_mu);
  for (auto& a : impl_->aliases)
    if (a.target == src && a.aux.get() == aux) return a.peer;
  return std::nullopt;
}

// Two peers with the same target on this socket could not be told apart on receive, as alias_from
// returns the first match. Aliases through an auxiliary socket do not conflict, and the peer's own
// entry is not counted.
bool MuxSocket::alias_taken(const SocketAddr& addr, const SocketAddr& peer) const {
  SocketAddr c = canonical(addr);
  std::shared_lock lk(impl_->alias_mu);
  for (auto& a : impl_->aliases)
    if (!a.aux && a.target == c && a.peer != peer) return true;
  return false;
}

bool MuxSocket::has_aliases() const { return impl_->has_aliases.load(std::memory_order_acquire); }

// False means that the source belongs to no alias of this auxiliary socket. True means that it was
// recognised, even if a full queue dropped the datagram.
bool MuxSocket::inject_from(const AuxSocket* aux, const SocketAddr& src,
                            std::span<const uint8_t> bytes) {
  auto peer = alias_from(aux, canonical(src));
  if (!peer) return false;
  {
    std::lock_guard lk(impl_->inj_mu);
    if (impl_->injected.size() < kMaxInjected)
      impl_->injected.emplace_back(*peer, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // Wakes a recv that waits on the socket and would not notice the queue by itself.
    impl_->inj_ev->notify_all();
  }
  return true;
}

// The atomic increment gives concurrent callers different addresses.
SocketAddr MuxSocket::next_virtual() { return virtual_addr(impl_->next_virtual.fetch_add(1)); }

uint8_t MuxSocket::opener_hops() const { return impl_->opener_hops.load(std::memory_order_relaxed); }
bool MuxSocket::opener_hops_learnt() const { return impl_->opener_hops_learnt.load(std::memory_order_relaxed); }
void MuxSocket::set_opener_hops(uint8_t hops) {
  impl_->opener_hops.store(hops, std::memory_order_relaxed);
  impl_->opener_hops_learnt.store(true, std::memory_order_relaxed);
}
bool MuxSocket::dual_stack() const { return impl_->dual_stack; }
uint64_t MuxSocket::bound_if() const { return impl_->bound_if.load(std::memory_order_relaxed); }
int MuxSocket::native_handle() const { return impl_->fd(); }

}  // namespace mavu_net::mux

MAVU_GCC_IGNORE_END
