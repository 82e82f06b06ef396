#pragma once
// Routes past local VPNs and proxies: whether the default route leaves
// through a tunnel interface, and which physical interface reaches the
// internet past it. Socket calls only (nothing is sent); no state is kept
// between calls; callable from any thread.
//
// The probe's settings (the resolver it probes, the environment that may
// switch it off) belong to a Prober; the free tunnel_state() asks the
// process-wide one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mavu_base/env.hpp"
#include "mavu_net/addr.hpp"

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
// A UDP socket bound to interface `index` can connect to `dest` (port 53).
bool routes(uint32_t index, const SocketAddr& dest);
bool is_fake_ip(const SocketAddr& ip);  // 198.18.0.0/15

namespace imp {
// Prober::process().physical().
std::optional<PhysicalInterface> physical();
}

// Binds a socket's unicast traffic to an interface (0 removes the binding);
// on a dual-stack IPv6 socket both families are bound. Returns 0 or errno.
int bind_to_interface(int fd, bool ipv6_socket, uint32_t index);

}  // namespace mavu_net::route
