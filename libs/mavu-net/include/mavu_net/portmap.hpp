#pragma once
// Router port mapping: the record of one mapping, the local IPv4 networks
// with the gateways to ask, and the exchange with one gateway by PCP (RFC
// 6887) falling back to NAT-PMP (RFC 6886). Reduced forms of both: IPv4 and
// UDP only, the MAP opcode only, no options, short retransmission schedules.
// The UPnP IGD route and the front end that races the routes live beside
// this (Proto::Upnp mappings are made there).
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_rt/common.hpp"
#include "mavu_net/portmap_wire.hpp"

namespace mavu_net::portmap {

// An IPv4 address with a UDP port.
struct Endpoint4 {
  Ip4 ip{};
  uint16_t port = 0;
  std::string to_string() const;  // "192.168.1.1:5351"
  friend bool operator==(const Endpoint4&, const Endpoint4&) = default;
};

std::string format_ip(const Ip4& ip);  // "192.168.1.1"
// A dotted quad in full ("192.168.1.1"); nullopt for anything else.
std::optional<Ip4> parse_ip(std::string_view text);
// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16.
bool is_private(const Ip4& ip);

// The protocol that made a mapping; its name is its text form in logs.
enum class Proto { Pcp, NatPmp, Upnp };
std::string_view name(Proto p);  // "Pcp", "NatPmp", "Upnp"

// One router port mapping; a plain value.
struct Mapping {
  Proto proto = Proto::Pcp;
  Ip4 gateway{};        // the router the request went to (UPnP: the device that answered)
  Endpoint4 server;     // where PCP/NAT-PMP requests for it go: gateway:5351 (unused for UPnP)
  Endpoint4 internal;   // the local interface address that asked, and the agent's UDP port
  Endpoint4 external;   // the public address and port the router forwards
  std::chrono::seconds lease{0};  // granted lifetime; 0 for a permanent UPnP lease
  Nonce nonce{};        // the PCP mapping nonce, reused by renewal and removal; zero for UPnP
  std::optional<UpnpControl> upnp;  // only for UPnP mappings
  friend bool operator==(const Mapping&, const Mapping&) = default;
};

// ---------------------------------------------------------------- local networks

// One local IPv4 interface address and the gateways to try for it, best first.
struct LocalNetwork {
  Ip4 address{};
  std::vector<Ip4> gateways;
  friend bool operator==(const LocalNetwork&, const LocalNetwork&) = default;
};

// One IPv4 address of an interface as getifaddrs lists it.
struct InterfaceAddr {
  std::string name;
  Ip4 address{};
  Ip4 netmask{};
};

// Where local_networks learns the machine's routes and interfaces; tests
// pass their own tables.
class NetworkSource {
 public:
  virtual ~NetworkSource() = default;
  // The default routes' gateways in routing-table order (any address, any
  // number of repeats); empty when the table cannot be read.
  virtual std::vector<Ip4> default_gateways() = 0;
  // The IPv4 interface addresses in the order listed; nullopt when the
  // enumeration fails.
  virtual std::optional<std::vector<InterfaceAddr>> interfaces() = 0;
  // This machine's (Linux: the netlink routing table and getifaddrs).
  static NetworkSource& system();
};

// The local network list; blocks briefly, never fails (missing information
// gives shorter lists).
std::vector<LocalNetwork> local_networks();
std::vector<LocalNetwork> local_networks(NetworkSource& source);
// The shared part: private, deduplicated route gateways, then per private
// interface address its network's gateways in route order and the network's
// first address (unless that is the interface itself).
std::vector<LocalNetwork> local_networks(const std::vector<Ip4>& default_gateways,
                                         const std::optional<std::vector<InterfaceAddr>>& interfaces);
// The gateway candidates of "netstat -rn -f inet" output, one per line of the
// form "default <gw> ..." or "0.0.0.0 0.0.0.0 <gw> ...", in line order
// (unfiltered: the private filter comes after).
std::vector<Ip4> netstat_gateways(std::string_view output);

// ---------------------------------------------------------------- the exchange

// The retransmission schedule of transact: the first wait, doubled after each.
struct Timings {
  std::chrono::milliseconds first_wait{250};
};

inline constexpr size_t kReceiveLimit = 1100;  // longer answers are cut
inline constexpr unsigned kPcpSends = 2;
inline constexpr unsigned kPmpSends = 3;

// Sends `request` on a connected UDP socket up to `sends` times, waiting
// first_wait, then twice that, and so on after each send, and returns the
// first datagram received (at most kReceiveLimit bytes); "no answer" when the
// last wait runs out (or at once with 0 sends); socket errors as they are.
mavu_rt::awaitable<Bytes> transact(boost::asio::ip::udp::socket& socket,
                                         std::span<const uint8_t> request, unsigned sends,
                                         const Timings& timings = {});

// One mapping exchange with `gateway`:`server_port` from a socket bound to
// `local`: PCP first, then NAT-PMP on the same socket for a fresh mapping.
// With `previous` (renewal, or removal with lifetime 0) its nonce, external
// port and protocol are reused and a PCP failure is returned as it is; a
// previous NAT-PMP mapping goes to NAT-PMP at once.
mavu_rt::awaitable<Mapping> pcp_or_pmp(Ip4 gateway, uint16_t server_port, Ip4 local,
                                             uint16_t internal_port, std::chrono::seconds lifetime,
                                             std::optional<Mapping> previous, Timings timings = {});

}  // namespace mavu_net::portmap
