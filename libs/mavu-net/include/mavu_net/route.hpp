#pragma once
// Routes past local VPNs and proxies: whether the default route leaves
// through a tunnel interface, and which physical interface reaches the
// internet past it. Socket calls only (nothing is sent); no state is kept
// between calls; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// The public resolver whose routes are probed (port 53). A setting: tests and
// deployments may replace it; both addresses must be of the same resolver.
struct ProbeTargets {
  SocketAddr v4;
  SocketAddr v6;
};
ProbeTargets probe_targets();
void set_probe_targets(ProbeTargets t);

TunnelState tunnel_state();
bool via_tunnel(const SocketAddr& dest);
bool is_tunnel_addr(const SocketAddr& local);
bool tunnel_name(std::string_view name);
// A UDP socket bound to interface `index` can connect to `dest` (port 53).
bool routes(uint32_t index, const SocketAddr& dest);
bool is_fake_ip(const SocketAddr& ip);  // 198.18.0.0/15

namespace imp {
std::optional<PhysicalInterface> physical();
}

// Binds a socket's unicast traffic to an interface (0 removes the binding);
// on a dual-stack IPv6 socket both families are bound. Returns 0 or errno.
int bind_to_interface(int fd, bool ipv6_socket, uint32_t index);

}  // namespace mavu_net::route
