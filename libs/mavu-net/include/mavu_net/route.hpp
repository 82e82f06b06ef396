#pragma once
// Routes past local VPNs and proxies: whether the default route leaves
// through a tunnel interface, and which physical interface reaches the
// internet past it. Socket calls only (nothing is sent); no state is kept
// between calls; callable from any thread.
//
// The probe's settings (the resolver it probes, the environment that may
// switch it off) belong to a Prober; the free tunnel_state() asks the
// process-wide one.
//
// Above the probe: the routes an outgoing TCP connection is tried over
// (Via, vias, vias_for), their schedule (plan), name resolution past the
// tunnel with our own DNS queries (resolve_direct*), and the connectors
// (connect_addr_blocking, connect_any_blocking, connect_tcp). Their settings
// (resolvers, environment, timings, clock) are a RouteSettings; the forms
// without one use RouteSettings::process().
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/error.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/route_wire.hpp"

namespace mavu_net::route {

struct PhysicalInterface {
  std::string name;
  uint32_t index = 0;
  friend bool operator==(const PhysicalInterface&, const PhysicalInterface&) = default;
};

struct NoTunnel {
  friend bool operator==(const NoTunnel&, const NoTunnel&) = default;
};
struct Bypass {
  PhysicalInterface interface;
  friend bool operator==(const Bypass&, const Bypass&) = default;
};
struct NoPhysicalRoute {
  friend bool operator==(const NoPhysicalRoute&, const NoPhysicalRoute&) = default;
};
using TunnelState = std::variant<NoTunnel, Bypass, NoPhysicalRoute>;

// The public resolver whose routes are probed (port 53); both addresses must
// be of the same resolver.
struct ProbeTargets {
  SocketAddr v4;
  SocketAddr v6;
  // 1.1.1.1 and 2606:4700:4700::1111.
  static ProbeTargets defaults();
};

// The tunnel-state probe. MAVU_NO_BYPASS is read from `env` anew at each
// call. Immutable; callable from any thread.
class Prober {
 public:
  explicit Prober(ProbeTargets targets = ProbeTargets::defaults(), mavu_base::Env env = mavu_base::Env::process());
  // The agent's: default targets, the process environment.
  static const Prober& process();

  TunnelState tunnel_state() const;
  // The physical interface that reaches the targets past a tunnel.
  std::optional<PhysicalInterface> physical() const;
  const ProbeTargets& targets() const { return targets_; }

 private:
  ProbeTargets targets_;
  mavu_base::Env env_;
};

// Prober::process().tunnel_state().
TunnelState tunnel_state();
bool via_tunnel(const SocketAddr& dest);
bool is_tunnel_addr(const SocketAddr& local);
bool tunnel_name(std::string_view name);
// A UDP socket bound to interface `index` can connect to `dest` (port 53)
// and the routing tables hold a usable route there through that interface
// (Linux lets a device-bound socket connect even without one).
bool routes(uint32_t index, const SocketAddr& dest);

namespace imp {
// Prober::process().physical().
std::optional<PhysicalInterface> physical();
}

// Binds a socket's unicast traffic to an interface (0 removes the binding);
// on a dual-stack IPv6 socket both families are bound. Returns 0 or errno.
int bind_to_interface(int fd, bool ipv6_socket, uint32_t index);
// Binds a socket to an interface for everything it sends and receives
// (SO_BINDTODEVICE; unprivileged on current kernels while the socket is not
// yet bound to a device). Returns 0 or errno.
int bind_to_device(int fd, uint32_t index);

// ---------------------------------------------------------------------------
// Routes.

// The route of one outgoing TCP connection; a plain value.
class Via {
 public:
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };
  struct Proxy {
    std::string host;  // without brackets
    uint16_t port = 0;
    friend bool operator==(const Proxy&, const Proxy&) = default;
  };
  struct Direct {
    std::string name;  // the physical interface
    uint32_t index = 0;
    friend bool operator==(const Direct&, const Direct&) = default;
  };
  using Kind = std::variant<Default, Proxy, Direct>;

  Via() = default;
  Via(Default d) : kind_(d) {}
  Via(Proxy p) : kind_(std::move(p)) {}
  Via(Direct d) : kind_(std::move(d)) {}

  const Kind& kind() const noexcept { return kind_; }
  bool is_default() const noexcept { return std::holds_alternative<Default>(kind_); }
  const Proxy* proxy() const noexcept { return std::get_if<Proxy>(&kind_); }
  const Direct* direct() const noexcept { return std::get_if<Direct>(&kind_); }
  // "default route", "HTTP proxy {host}:{port}", "direct via {name}".
  std::string to_string() const;
  friend bool operator==(const Via&, const Via&) = default;

 private:
  Kind kind_;
};

// One planned connection attempt: its start offset from the start of the
// connect operation, its route and the family it resolves and connects
// (unused for a proxy route, always false there).
struct Attempt {
  std::chrono::milliseconds offset{0};
  Via via;
  bool ipv6 = false;
  friend bool operator==(const Attempt&, const Attempt&) = default;
};

// Start offsets by a route's position in the list: 0, then `second`, then
// `later` for every further position.
struct PlanOffsets {
  std::chrono::milliseconds second{1500};
  std::chrono::milliseconds later{2500};
};

struct RouteTimings {
  std::chrono::milliseconds dns_wait{2000};       // direct DNS answer wait
  std::chrono::milliseconds per_address{6000};    // connect_tcp, each address
  PlanOffsets offsets;
};

// The settings of the resolvers and connectors.
struct RouteSettings {
  ProbeTargets probe = ProbeTargets::defaults();
  // The public resolvers our own DNS queries go to, in this order; the first
  // is the route probe's resolver.
  std::array<SocketAddr, 4> resolvers = default_resolvers();
  // MAVU_NO_BYPASS and MAVU_HTTP_PROXY are read from here at every call.
  mavu_base::Env env = mavu_base::Env::process();
  RouteTimings timings;
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
  // Replaces the tunnel probe when set (tests).
  std::function<TunnelState()> tunnel;

  // 1.1.1.1, 8.8.8.8, 9.9.9.9, 208.67.222.222, all port 53.
  static std::array<SocketAddr, 4> default_resolvers();
  // The agent's: every default, the process environment.
  static const RouteSettings& process();
  TunnelState tunnel_state() const;
};

// Routes for a destination on the internet, in the order they are tried.
std::vector<Via> vias(const RouteSettings& s = RouteSettings::process());
// Routes for `host` (name or address, brackets allowed): local destinations
// (private, loopback, link-local, exactly "localhost") only the default route.
std::vector<Via> vias_for(std::string_view host, const RouteSettings& s = RouteSettings::process());
// The attempts over `routes` for `rounds` rounds `spacing` apart, ordered by
// start offset (stable). An overflow panics.
std::vector<Attempt> plan(const std::vector<Via>& routes, uint32_t rounds, std::chrono::milliseconds spacing,
                          const PlanOffsets& offsets = {});
// MAVU_HTTP_PROXY's value as a proxy route; nullopt when malformed.
std::optional<Via::Proxy> parse_proxy(std::string_view value);

// An owned socket descriptor, closed on destruction; a blocking TCP stream
// once connected.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Blocking I/O; errors throw IoError. read_some returns 0 at end of stream.
  size_t read_some(void* buf, size_t len);
  void write_all(const void* buf, size_t len);

 private:
  int fd_ = -1;
};
using TcpStream = Socket;

// A new TCP socket of `ipv6`'s family; for a direct route bound to its
// interface. Throws IoError (the OS error).
Socket tcp_socket(bool ipv6, const Via& via);

// The HTTP CONNECT exchange on a connected stream: request, header ("proxy closed",
// unexpected end), check.
void proxy_handshake(Socket& s, std::string_view host, uint16_t port);

// ---------------------------------------------------------------------------
// Direct name resolution (our own DNS queries past the tunnel).

// Addresses of `host` through interface `index` (port 0), asked of the four
// resolvers at once; an IP literal is returned without a query. Blocks up to
// the DNS wait. Errors: IoError ("bad host name", "no DNS answer", OS errors).
std::vector<SocketAddr> resolve_direct_blocking(std::string_view host, uint32_t index, bool ipv6,
                                                const RouteSettings& s = RouteSettings::process());
// The IPv4 addresses, from a job on the runtime's blocking pool.
mavu_rt::awaitable<std::vector<SocketAddr>> resolve_direct(std::string host, uint32_t index,
                                                                 RouteSettings s = RouteSettings::process());
// The socket addresses to connect to for `host`:`port` over `via` (for a
// proxy route the proxy's, both families).
std::vector<SocketAddr> lookup_blocking(std::string_view host, uint16_t port, bool ipv6, const Via& via,
                                        const RouteSettings& s = RouteSettings::process());

// ---------------------------------------------------------------------------
// Connectors.

using Deadline = mavu_base::Clock::Instant;

// One blocking connect to `addr` over `via` by `deadline`, with the CONNECT
// exchange for a proxy route (`addr` is then the proxy's). Returns the stream
// in blocking mode without time limits.
TcpStream connect_addr_blocking(std::string_view host, uint16_t port, const SocketAddr& addr, const Via& via,
                                Deadline deadline, const RouteSettings& s = RouteSettings::process());

// The step that finishes a connected stream (TLS, for instance); called from
// several attempt threads at once.
template <class R>
using Finish = std::shared_ptr<const std::function<R(TcpStream, Deadline)>>;

// Type-erased core of connect_any_blocking.
std::pair<std::shared_ptr<void>, Via> connect_any_blocking_erased(
    std::string host, uint16_t port, bool ipv4_only, std::chrono::milliseconds limit,
    Finish<std::shared_ptr<void>> finish, const RouteSettings& s = RouteSettings::process());

// Races the planned attempts over vias_for(host), each on a detached thread,
// for at most `limit`; the first finished connection wins, with its route.
// Fails with an IoError: "{host}: connect timeout" (timed out) when the time
// ran out before any attempt failed, else the last failure, such as
// "{address} ({route}): {why}" with the kind of `why`, or "{host}: no IPv4
// address ({route})" (not found). An attempt still running when the race
// ends finishes on its own and its connection is dropped.
template <class R>
std::pair<R, Via> connect_any_blocking(std::string host, uint16_t port, bool ipv4_only,
                                       std::chrono::milliseconds limit, Finish<R> finish,
                                       const RouteSettings& s = RouteSettings::process()) {
  auto erased = std::make_shared<const std::function<std::shared_ptr<void>(TcpStream, Deadline)>>(
      [finish](TcpStream t, Deadline d) -> std::shared_ptr<void> {
        return std::make_shared<R>((*finish)(std::move(t), d));
      });
  auto [p, via] = connect_any_blocking_erased(std::move(host), port, ipv4_only, limit, std::move(erased), s);
  return {std::move(*std::static_pointer_cast<R>(p)), std::move(via)};
}

// The race's timing: which attempts start when. The connector drives it with
// the real clock; tests with a manual one.
class RaceSchedule {
 public:
  RaceSchedule(std::vector<Attempt> attempts, Deadline start, Deadline deadline);
  // Starts what is due at `now` (the next attempt when none is running or its
  // time has come) and returns their positions in the attempt list.
  std::vector<size_t> start_due(Deadline now);
  // A started attempt reported a failure.
  void failed();
  // Nothing left to start and nothing running.
  bool exhausted() const noexcept { return next_ == attempts_.size() && running_ == 0; }
  // When to stop waiting for a report: the deadline, or the next start if earlier.
  Deadline wake_at() const;
  bool deadline_passed(Deadline now) const noexcept { return now >= deadline_; }
  const std::vector<Attempt>& attempts() const noexcept { return attempts_; }
  size_t running() const noexcept { return running_; }

 private:
  std::vector<Attempt> attempts_;
  Deadline start_;
  Deadline deadline_;
  size_t next_ = 0;
  size_t running_ = 0;
};

// One connection over `via`, each address bounded by the per-address time.
// (With g++ 12, name the returned awaitable before co_await-ing it when the
// call takes temporaries.)
mavu_rt::awaitable<boost::asio::ip::tcp::socket> connect_tcp(std::string host, uint16_t port, Via via, bool ipv6,
                                                                   RouteSettings s = RouteSettings::process());

}  // namespace mavu_net::route
