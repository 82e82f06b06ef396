// Name resolution past a tunnel: our own DNS queries, sent through the
// physical interface to four public resolvers at once, because the system
// resolver would answer through the tunnel, often with fake addresses.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mavu_base/panic.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/route.hpp"

namespace mavu_net::route {
namespace {

uint16_t random_id() {
  // The system's generator (libsodium), which never falls back to anything guessable.
  auto b = mavu_crypto::random_bytes(2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// An IP literal (brackets removed), with port 0.
std::optional<SocketAddr> literal(std::string_view host) {
  std::string h(host);
  std::array<uint8_t, 4> v4;
  std::array<uint8_t, 16> v6;
  if (::inet_pton(AF_INET, h.c_str(), v4.data()) == 1) return SocketAddr::v4(v4, 0);
  if (::inet_pton(AF_INET6, h.c_str(), v6.data()) == 1) return SocketAddr::v6(v6, 0);
  return std::nullopt;
}

bool same_source(const SocketAddr& from, const SocketAddr& resolver) {
  return from.is_v4() && resolver.is_v4() && from.ip4() == resolver.ip4() && from.port() == 53;
}

IoError gai_error(int code) {
  IoKind kind = IoKind::other;
  if (code == EAI_NONAME || code == EAI_NODATA) kind = IoKind::not_found;
  if (code == EAI_SYSTEM) return IoError::from_errno(errno);
  return IoError(kind, std::string("failed to look up address information: ") + ::gai_strerror(code));
}

std::vector<SocketAddr> system_lookup(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) throw gai_error(rc);
  std::vector<SocketAddr> out;
  for (auto* a = res; a; a = a->ai_next)
    if (auto sa = SocketAddr::from_sockaddr(a->ai_addr, a->ai_addrlen)) out.push_back(*sa);
  ::freeaddrinfo(res);
  return out;
}

}  // namespace

std::vector<SocketAddr> resolve_direct_blocking(std::string_view host_in, uint32_t index, bool ipv6,
                                                const RouteSettings& s) {
  std::string_view host = bare(host_in);
  if (auto lit = literal(host)) {
    if (lit->is_v6() == ipv6) return {*lit};
    return {};
  }
  Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) throw IoError::from_errno(errno);
  if (int err = bind_to_device(sock.fd(), index)) throw IoError::from_errno(err);
  SocketAddr any = SocketAddr::v4({0, 0, 0, 0}, 0);
  if (::bind(sock.fd(), any.sa(), any.len()) != 0) throw IoError::from_errno(errno);

  uint16_t id = random_id();
  auto query = dns_query(host, id, ipv6);
  for (const auto& r : s.resolvers) {
    SocketAddr to = r;
    to.set_port(53);
    // A resolver we cannot reach just does not answer.
    (void)::sendto(sock.fd(), query.data(), query.size(), MSG_NOSIGNAL, to.sa(), to.len());
  }

  auto deadline = s.clock->now() + s.timings.dns_wait;
  size_t empty = 0;
  uint8_t buf[1500];
  for (;;) {
    auto left = deadline - s.clock->now();
    if (left <= decltype(left)::zero()) throw IoError(IoKind::timed_out, "no DNS answer");
    auto us = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    if (::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) throw IoError::from_errno(errno);
    sockaddr_storage from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(sock.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT || errno == EINTR) continue;
      throw IoError::from_errno(errno);
    }
    auto src = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&from), flen);
    if (!src || std::none_of(s.resolvers.begin(), s.resolvers.end(),
                             [&](const SocketAddr& r) { return same_source(*src, r); }))
      continue;
    auto got = dns_answer(buf, static_cast<size_t>(n), id, ipv6);
    if (!got) continue;
    if (!got->empty()) return std::move(*got);
    if (++empty == s.resolvers.size()) return {};
  }
}

mavu_rt::awaitable<std::vector<SocketAddr>> resolve_direct(std::string host, uint32_t index,
                                                                 RouteSettings s) {
  auto job = [](std::string h, uint32_t i, RouteSettings settings) {
    return resolve_direct_blocking(h, i, false, settings);
  };
  try {
    // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
    auto pending = mavu_rt::spawn_blocking(job, std::move(host), index, std::move(s));
    co_return co_await std::move(pending);
  } catch (const mavu_base::Panic& p) {
    throw IoError(IoKind::other, "direct name resolution failed: " + p.message());
  }
}

std::vector<SocketAddr> lookup_blocking(std::string_view host, uint16_t port, bool ipv6, const Via& via,
                                        const RouteSettings& s) {
  if (auto* p = via.proxy()) return system_lookup(p->host, p->port);
  if (auto* d = via.direct()) {
    auto addrs = resolve_direct_blocking(host, d->index, ipv6, s);
    for (auto& a : addrs) a.set_port(port);
    return addrs;
  }
  auto all = system_lookup(std::string(bare(host)), port);
  std::vector<SocketAddr> out;
  for (auto& a : all)
    if (a.is_v6() == ipv6) out.push_back(a);
  return out;
}

}  // namespace mavu_net::route

MAVU_GCC_IGNORE_END
