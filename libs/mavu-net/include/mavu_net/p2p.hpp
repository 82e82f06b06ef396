#pragma once
// Port prediction for the path upgrade, and the small decisions about paths
// and addresses the host takes when it answers a connection request or
// accepts a controller's connection: the kind of an arriving path, whether a
// path leaves through a local tunnel, whether a controller shares our LAN,
// and the network summary we send.
//
// The readings of the machine (interface addresses, the socket's binding past
// a tunnel, the tunnel route probe) come through a HostView, so that the
// decisions can be tested on given tables; the Node/MuxSocket forms read the
// real machine anew at each call.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mavu_net/addr.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/route.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_proto/candidate.hpp"
#include "mavu_proto/signal.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_net::mux {
class MuxSocket;
}

namespace mavu_net::p2p {

// Predicted ports around a NAT's port counter: for i = 1 .. max(below, above),
// base + i (when i <= above) then base - i (when i <= below), 16-bit
// wrap-around; ports below 1024 are removed afterwards, order kept.
std::vector<uint16_t> ports_around(uint16_t base, uint16_t below, uint16_t above);

// The first 64 bits of an IPv6 address.
using V6Prefix = std::array<uint8_t, 8>;

// What the decisions below read of the machine and of the node's socket.
struct HostView {
  // The socket is bound to the physical interface past a tunnel.
  bool bound = false;
  // A binding past the tunnel was tried and given up.
  bool bypass_given_up = false;
  // The interface addresses; empty when they cannot be read.
  std::function<std::vector<node::InterfaceAddr>()> interfaces;
  // Whether the route to an address leaves through a tunnel interface.
  std::function<bool(const SocketAddr&)> via_tunnel;
  // The public resolver whose route decides the summary's `proxy`.
  route::ProbeTargets probe_targets = route::ProbeTargets::defaults();

  // The real machine, with the socket's state (null: an unbound socket).
  static HostView of(const mux::MuxSocket* socket);
};

class PathKind {
 public:
  enum Value : uint8_t { Lan, Ipv6, Punched, Relay };
  constexpr PathKind(Value v) : v_(v) {}  // NOLINT: a kind is its value
  constexpr operator Value() const { return v_; }

  // (through_proxy, kind) of a connection from `remote`.
  static std::pair<bool, PathKind> of_incoming(const mux::MuxSocket& socket, const SocketAddr& remote,
                                               bool relayed);
  static std::pair<bool, PathKind> of_incoming(const HostView& view, const SocketAddr& remote, bool relayed);
  // The kind alone, given this host's IPv6 prefixes.
  static PathKind classify(const SocketAddr& remote, bool relayed, std::span<const V6Prefix> local_prefixes);
  // "route-lan" .. "route-relay", with "-proxy" when through a tunnel.
  static mavu_proto::text::Text label(bool through_proxy, PathKind kind);

 private:
  Value v_;
};

// The path to `addr` leaves through a local proxy or VPN tunnel (never while
// the socket is bound past it); logs a warning when it does.
bool through_proxy(const mux::MuxSocket& socket, const SocketAddr& addr);
bool through_proxy(const HostView& view, const SocketAddr& addr);

// This host's IPv6 prefixes (neither ::1 nor fe80::/10), each once, in the
// order found.
std::vector<V6Prefix> local_v6_prefixes();
std::vector<V6Prefix> local_v6_prefixes(std::span<const node::InterfaceAddr> addrs);

// A host candidate of the controller lies on one of our networks: IPv4 by its
// first three octets whatever the real netmask, IPv6 by its prefix.
bool same_lan(const mavu_proto::PeerInfo& peer);
bool same_lan(const mavu_proto::PeerInfo& peer, std::span<const node::InterfaceAddr> addrs);

// What the host tells a controller about its network.
mavu_proto::NetSummary net_summary(const node::Node& node, std::span<const mavu_proto::Candidate> candidates,
                                   std::optional<bool> symmetric);
mavu_proto::NetSummary net_summary(const HostView& view, std::span<const mavu_proto::Candidate> candidates,
                                   std::optional<bool> symmetric, const turn::NatDetails& details);

// The candidates of an answer: the host candidates, in their order.
std::vector<mavu_proto::Candidate> host_answer_candidates(std::span<const mavu_proto::Candidate> candidates);

}  // namespace mavu_net::p2p
