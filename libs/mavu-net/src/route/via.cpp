// Routes for outgoing TCP connections, their schedule, the bound TCP socket
// and the HTTP CONNECT exchange with a proxy.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "mavu_base/panic.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_net/route.hpp"

namespace mavu_net::route {

// Proxy is tested first, then direct, and whatever is left counts as the default route. The text
// is more than a log label: addresses() in the signal code stores it in the Way values it builds
// and compares.
std::string Via::to_string() const {
  if (auto* p = proxy()) return "HTTP proxy " + p->host + ":" + std::to_string(p->port);
  if (auto* d = direct()) return "direct via " + d->name;
  return "default route";
}

std::array<SocketAddr, 4> RouteSettings::default_resolvers() {
  return {SocketAddr::v4({1, 1, 1, 1}, 53), SocketAddr::v4({8, 8, 8, 8}, 53), SocketAddr::v4({9, 9, 9, 9}, 53),
          SocketAddr::v4({208, 67, 222, 222}, 53)};
}

// The static is built on the first call and shared by later callers, who get a reference that
// stays valid until the process exits.
const RouteSettings& RouteSettings::process() {
  static const RouteSettings settings;
  return settings;
}

TunnelState RouteSettings::tunnel_state() const {
  if (tunnel) {
    // The seam replaces the probe, not the switch that turns it off.
    auto v = env.get("MAVU_NO_BYPASS");
    if (v && *v == "1") return NoTunnel{};
    return tunnel();
  }
  return Prober(probe, env).tunnel_state();
}

// Splits at the last colon, so "[::1]:8080" gives host "::1" and port 8080. Invalid UTF-8, a
// missing colon or a bad port gives nullopt.
std::optional<Via::Proxy> parse_proxy(std::string_view value) {
  if (!mavu_base::utf8::valid(value)) return std::nullopt;
  auto colon = value.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = value.substr(colon + 1);
  // from_chars rejects a leading plus, so one is removed here: "+8080" parses and "++8080" does
  // not.
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty()) return std::nullopt;
  uint16_t n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // The error code catches values above 65535, and the end check catches trailing text such as
  // "80x".
  if (ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
  return Via::Proxy{std::string(bare(value.substr(0, colon))), n};
}

namespace {

bool no_bypass(const mavu_base::Env& env) {
  auto v = env.get("MAVU_NO_BYPASS");
  return v && *v == "1";
}

// Private, loopback and link-local destinations.
bool local_destination(std::string_view host) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string h(host);
  uint8_t b[16];
  if (::inet_pton(AF_INET, h.c_str(), b) == 1) {
    // The 172 test covers 172.16 to 172.31: 31 & 0xF0 is 16, while 32 & 0xF0 is 32.
    return b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
           (b[0] == 192 && b[1] == 168);
  }
  if (::inet_pton(AF_INET6, h.c_str(), b) == 1) {
    static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Matches ::1, fe80::/10 and fc00::/7. For the last, 0xFD & 0xFE gives 0xFC, so fd addresses
    // count too.
    return std::memcmp(b, loop, 16) == 0 || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] & 0xFE) == 0xFC;
  }
  return false;
}

// Signed overflow is undefined in C++, so the product is checked and a schedule too long to
// represent panics.
std::chrono::milliseconds checked_mul(std::chrono::milliseconds d, uint32_t n) {
  int64_t out = 0;
  if (__builtin_mul_overflow(d.count(), static_cast<int64_t>(n), &out))
    mavu_base::panic("overflow when multiplying duration by scalar");
  return std::chrono::milliseconds(out);
}

std::chrono::milliseconds checked_add(std::chrono::milliseconds a, std::chrono::milliseconds b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a.count(), b.count(), &out)) mavu_base::panic("overflow when adding durations");
  return std::chrono::milliseconds(out);
}

}  // namespace

// The order is the preference, since plan() delays routes by position. With a bypass it is direct,
// proxy, default; without one it is default, proxy.
std::vector<Via> vias(const RouteSettings& s) {
  // The switch leaves just the default route, so a configured proxy is not used either.
  if (no_bypass(s.env)) return {Via::Default{}};
  std::vector<Via> out;
  // Kept in a local because the bypass pointer below points into it.
  auto state = s.tunnel_state();
  auto* bypass = std::get_if<Bypass>(&state);
  if (bypass) out.emplace_back(Via::Direct{bypass->interface.name, bypass->interface.index});
  std::optional<Via::Proxy> proxy;
  if (auto v = s.env.get("MAVU_HTTP_PROXY")) proxy = parse_proxy(*v);
  if (bypass) {
    if (proxy) out.emplace_back(*proxy);
    out.emplace_back(Via::Default{});
  } else {
    out.emplace_back(Via::Default{});
    if (proxy) out.emplace_back(*proxy);
  }
  return out;
}

std::vector<Via> vias_for(std::string_view host, const RouteSettings& s) {
  if (local_destination(bare(host)) || host == "localhost") return {Via::Default{}};
  return vias(s);
}

// With routes default and proxy, 2 rounds, spacing 1200 ms and a second offset of 200 ms, the
// default route is tried at 0 and 1200 over both families, and the proxy at 200 and 1400.
std::vector<Attempt> plan(const std::vector<Via>& routes, uint32_t rounds, std::chrono::milliseconds spacing,
                          const PlanOffsets& offsets) {
  std::vector<Attempt> out;
  if (rounds == 0 || routes.empty()) return out;
  for (uint32_t r = 0; r < rounds; ++r) {
    auto base = checked_mul(spacing, r);
    for (size_t i = 0; i < routes.size(); ++i) {
      auto pos = i == 0 ? std::chrono::milliseconds(0) : i == 1 ? offsets.second : offsets.later;
      auto at = checked_add(base, pos);
      if (routes[i].proxy()) {
        // One entry is enough for a proxy: addresses() does no lookup for it, so a second family
        // would yield the same Way.
        out.push_back({at, routes[i], false});
      } else {
        out.push_back({at, routes[i], true});
        out.push_back({at, routes[i], false});
      }
    }
  }
  // Rounds can overlap when an offset exceeds the spacing, and connect_ws() walks the list
  // expecting ascending offsets. Stability keeps IPv6 ahead of IPv4 at equal times.
  std::stable_sort(out.begin(), out.end(), [](const Attempt& a, const Attempt& b) { return a.offset < b.offset; });
  return out;
}

// The old descriptor is closed before the new one is taken. The source is left at -1, so its
// destructor closes nothing.
Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns 0 when the peer has closed its side; an interrupted call is retried and other errors
// throw.
size_t Socket::read_some(void* buf, size_t len) {
  for (;;) {
    ssize_t n = ::recv(fd_, buf, len, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw IoError::from_errno(errno);
  }
}

void Socket::write_all(const void* buf, size_t len) {
  auto* p = static_cast<const char*>(buf);
  while (len > 0) {
    // send may take part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError::from_errno(errno);
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
}

// Returns 0 or an errno value and leaves throwing to the caller. SO_BINDTODEVICE takes a name, so
// the index is translated first.
int bind_to_device(int fd, uint32_t index) {
  char name[IF_NAMESIZE] = {};
  if (!::if_indextoname(index, name)) return errno;
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(std::strlen(name))) != 0)
    return errno;
  return 0;
}

Socket tcp_socket(bool ipv6, const Via& via) {
  // The Socket owns the descriptor from here on, so a failed binding below closes it as the
  // exception leaves.
  Socket s(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) throw IoError::from_errno(errno);
  if (auto* d = via.direct()) {
    // IP_UNICAST_IF does not steer a TCP connect on Linux; the device binding does.
    if (int err = bind_to_device(s.fd(), d->index)) throw IoError::from_errno(err);
  }
  return s;
}


void proxy_handshake(Socket& s, std::string_view host, uint16_t port) {
  std::string req = connect_request(host, port);
  s.write_all(req.data(), req.size());
  ProxyHeader header;
  // Reads one byte at a time to stop exactly after the blank line; bytes beyond it belong to the
  // tunnelled stream and must stay in the socket.
  for (;;) {
    char c = 0;
    if (s.read_some(&c, 1) == 0) throw IoError(IoKind::unexpected_eof, "proxy closed");
    auto st = header.push(c);
    if (st == ProxyHeader::Status::done) break;
    if (st == ProxyHeader::Status::too_long) throw IoError(IoKind::unexpected_eof, "proxy closed");
  }
  connect_reply(header.bytes());
}

}  // namespace mavu_net::route
