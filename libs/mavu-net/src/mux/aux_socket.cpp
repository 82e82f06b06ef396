// The side socket: a plain IPv4 UDP socket beside the shared one. An alias of
// the shared socket sends a peer's datagrams through it; what it receives
// goes back in through inject_from.
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "mux/mux_impl.hpp"

namespace asio = boost::asio;

namespace mavu_net::mux {

using detail::kSocketBuffer;
using detail::last_error;
using detail::is_ipv4_family;

struct AuxSocket::Impl {
  asio::ip::udp::socket sock;
  explicit Impl(asio::any_io_executor ex) : sock(ex) {}
};

AuxSocket::AuxSocket(std::unique_ptr<Impl> impl, uint16_t id) : impl_(std::move(impl)), id_(id) {}
AuxSocket::~AuxSocket() = default;

// Port 0 lets the kernel choose a free port, which local_addr then reports. The bind is skipped
// when opening failed, so the exception carries the first error.
std::shared_ptr<AuxSocket> AuxSocket::open(asio::any_io_executor ex, uint16_t id, uint16_t port) {
  auto impl = std::make_unique<Impl>(ex);
  boost::system::error_code ec;
  impl->sock.open(asio::ip::udp::v4(), ec);
  if (!ec) impl->sock.bind({asio::ip::address_v4::any(), port}, ec);
  if (ec) throw IoError("side socket", std::error_code(ec.value(), std::generic_category()));
  int fd = impl->sock.native_handle();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  impl->sock.non_blocking(true, ec);
  return std::shared_ptr<AuxSocket>(new AuxSocket(std::move(impl), id));
}

// Opens the socket with plain system calls so that it can be tied to an interface before its
// address is bound. An interface index of 0 skips that step. The address must be IPv4 in its
// canonical form.
std::shared_ptr<AuxSocket> AuxSocket::open_at(asio::any_io_executor ex, uint16_t id, const SocketAddr& local,
                                             uint32_t interface_index) {
  SocketAddr l = canonical(local);
  if (!l.is_v4()) throw IoError("side socket", std::make_error_code(std::errc::address_family_not_supported));
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) throw IoError("side socket", last_error());
  // Closes fd and throws, so nothing after a call to it runs. A last_error() argument is evaluated
  // before the body, which means close cannot overwrite the errno being reported. Use it only
  // while the Asio socket does not own fd; after a failed assign that still holds.
  auto fail = [&](const char* what, std::error_code ec) {
    ::close(fd);
    throw IoError(what, ec);
  };
  if (interface_index != 0)
    if (int err = route::bind_to_interface(fd, false, interface_index))
      fail("side socket interface", std::error_code(err, std::generic_category()));
  if (::bind(fd, l.sa(), l.len()) != 0) fail("side socket bind", last_error());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail("side socket nonblocking", last_error());
  auto impl = std::make_unique<Impl>(ex);
  boost::system::error_code ec;
  impl->sock.assign(asio::ip::udp::v4(), fd, ec);
  if (ec) fail("side socket register", std::error_code(ec.value(), std::generic_category()));
  return std::shared_ptr<AuxSocket>(new AuxSocket(std::move(impl), id));
}

// Asks the kernel on each call, so a port it picked itself is seen. An address that cannot be
// converted comes back as a default SocketAddr.
SocketAddr AuxSocket::local_addr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(impl_->sock.native_handle(), reinterpret_cast<sockaddr*>(&ss), &len);
  return SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len).value_or(SocketAddr());
}

int AuxSocket::native_handle() const { return impl_->sock.native_handle(); }

// A control message setting one datagram's TTL: IP_TTL for IPv4 and for
// IPv4-mapped destinations of a dual-stack socket (the kernel sends those
// on the IPv4 path), IPV6_HOPLIMIT for IPv6.
size_t detail::put_hops(cmsghdr* c, const SocketAddr& wire, uint8_t hops) {
  const bool v4 = is_ipv4_family(wire);
  c->cmsg_level = v4 ? IPPROTO_IP : IPPROTO_IPV6;
  c->cmsg_type = v4 ? IP_TTL : IPV6_HOPLIMIT;
  // cmsg_len leaves out the trailing padding, while the returned size includes it: on 64-bit Linux
  // 20 and 24 bytes.
  c->cmsg_len = CMSG_LEN(sizeof(int));
  // The kernel expects a whole int here, so the one-byte hop count is widened before the copy.
  const int v = hops;
  std::memcpy(CMSG_DATA(c), &v, sizeof v);
  return CMSG_SPACE(sizeof(int));
}

using detail::put_hops;

// Sends without waiting and returns the error instead of throwing, so a full send buffer shows up
// as EAGAIN. The hop limit applies to this datagram alone; the socket's own TTL stays as it was.
std::error_code AuxSocket::send_to(const SocketAddr& dst, std::span<const uint8_t> bytes,
                                   std::optional<uint8_t> hops) {
  SocketAddr d = canonical(dst);
  msghdr msg{};
  iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  msg.msg_name = const_cast<sockaddr*>(d.sa());
  msg.msg_namelen = d.len();
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (hops) {
    msg.msg_control = control;
    // CMSG_FIRSTHDR gives null unless the length has room for a header, so the full size is set
    // first and then cut to what put_hops used.
    msg.msg_controllen = sizeof control;
    msg.msg_controllen = put_hops(CMSG_FIRSTHDR(&msg), d, *hops);
  }
  if (::sendmsg(impl_->sock.native_handle(), &msg, MSG_DONTWAIT) < 0) return last_error();
  return {};
}

namespace {

// One datagram without waiting; nullopt with errno set when none came.
std::optional<std::pair<size_t, SocketAddr>> recv_one(int fd, std::span<uint8_t> buf) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
  if (n < 0) return std::nullopt;
  auto a = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  // An empty datagram counts as received, with size 0, and so differs from nullopt.
  return std::pair{static_cast<size_t>(n), a.value_or(SocketAddr())};
}

}  // namespace

// Tries a read first and waits only when none is ready, then tries again, because a wake-up does
// not promise a datagram. A pending ICMP error makes this throw, whereas try_recv_from reads on
// past it. The buffer must stay valid until the coroutine ends.
asio::awaitable<std::pair<size_t, SocketAddr>> AuxSocket::recv_from(std::span<uint8_t> buf) {
  for (;;) {
    if (auto got = recv_one(impl_->sock.native_handle(), buf)) co_return *got;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      throw IoError("side socket receive", last_error());
    co_await impl_->sock.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
  }
}

// Makes the kernel queue ICMP errors for this socket, which take_error then reads. False means the
// option was refused.
bool AuxSocket::report_errors() {
  const int on = 1;
  return ::setsockopt(impl_->sock.native_handle(), IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

// Returns the next ICMP report, passing over those of other origins, or nullopt when the queue is
// empty or cannot be read. The buffer receives the payload of the datagram that caused the error,
// and the size says how much of it. For a datagram sent with hops = 1, the first router may report
// type 11, time exceeded.
std::optional<AuxSocket::ErrorReport> AuxSocket::take_error(std::span<uint8_t> buf) {
  for (;;) {
    sockaddr_storage name{};
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[512];
    msghdr msg{};
    // This receives the failed datagram's original destination; the address reported to the caller
    // is instead that of the host that sent the ICMP message.
    msg.msg_name = &name;
    msg.msg_namelen = sizeof name;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(impl_->sock.native_handle(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
      sock_extended_err ee{};
      std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
      if (ee.ee_origin != SO_EE_ORIGIN_ICMP) continue;
      // The offender's address follows the record in the same message.
      const auto* off = reinterpret_cast<const sockaddr*>(CMSG_DATA(c) + sizeof ee);
      auto who = SocketAddr::from_sockaddr(off, sizeof(sockaddr_in));
      if (!who) continue;
      return ErrorReport{*who, ee.ee_type, static_cast<size_t>(n)};
    }
    // A report of another origin: look at the next one.
  }
}

// With one pending error ahead of a datagram, the first try fails and the second returns it. The
// limit of four keeps a lasting error from looping here, and an empty socket ends the tries at
// once.
std::optional<std::pair<size_t, SocketAddr>> AuxSocket::try_recv_from(std::span<uint8_t> buf) {
  // A pending ICMP error fails one receive by itself; a datagram may still
  // wait behind it.
  for (int tries = 0; tries < 4; ++tries) {
    if (auto got = recv_one(impl_->sock.native_handle(), buf)) return got;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
  }
  return std::nullopt;
}

asio::awaitable<void> AuxSocket::ready() {
  // A queued error report wakes a wait for reading too.
  boost::system::error_code ec;
  // The result of the wait is dropped, so cancellation also returns normally. Callers should take
  // a return as a hint to look again and expect that they may find nothing.
  co_await impl_->sock.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace mavu_net::mux
