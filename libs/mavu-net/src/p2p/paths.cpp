/*
 * Judges network paths by their addresses: which kind of route leads to a peer, whether it runs
 * through a local tunnel, whether a peer shares the LAN, and what this host can tell others about
 * its own network. HostView gathers the socket's state and the system lookups, and the functions
 * taking a view or an address list make the decisions. The overloads taking a socket, a node or no
 * list only fetch those inputs and delegate. Nothing is cached here, so interfaces are read again
 * whenever a decision needs them.
 */
#include <algorithm>

#include "mavu_base/log.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/p2p.hpp"

namespace mavu_net::p2p {
namespace {

constexpr std::string_view kTarget = "mavu_net::p2p";

// The first 8 bytes are the /64 network; two addresses count as neighbours when these match.
V6Prefix prefix_of(const std::array<uint8_t, 16>& ip) {
  V6Prefix p{};
  std::copy(ip.begin(), ip.begin() + 8, p.begin());
  return p;
}

// Covers fe80::/10: the mask keeps the top two bits of the second byte, so fe80 to febf match.
bool is_link_local6(const std::array<uint8_t, 16>& ip) { return ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80; }

bool is_loopback6(const std::array<uint8_t, 16>& ip) {
  return std::all_of(ip.begin(), ip.end() - 1, [](uint8_t b) { return b == 0; }) && ip[15] == 1;
}

bool lan4(const std::array<uint8_t, 4>& ip) {
  return ip[0] == 10 || (ip[0] == 100 && (ip[1] & 0xc0) == 64) || (ip[0] == 169 && ip[1] == 254) ||
         (ip[0] == 172 && (ip[1] & 0xf0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

}  // namespace

HostView HostView::of(const mux::MuxSocket* socket) {
  HostView v;
  // Without a socket the view counts as unbound, with no bypass given up.
  v.bound = socket && socket->bound_if() != 0;
  v.bypass_given_up = socket && socket->bypass_given_up();
  v.interfaces = [] { return node::interface_addrs(); };
  v.via_tunnel = [](const SocketAddr& a) { return route::via_tunnel(a); };
  v.probe_targets = route::Prober::process().targets();
  return v;
}

// The order of the tests matters: a relayed path is Relay whatever its address looks like, and the
// special IPv6 ranges must be sorted out before the prefix comparison, whose fallback is Ipv6.
PathKind PathKind::classify(const SocketAddr& remote, bool relayed, std::span<const V6Prefix> local_prefixes) {
  if (relayed) return Relay;
  auto a = mux::canonical(remote);
  if (a.is_v4()) return lan4(a.ip4()) ? Lan : Punched;
  auto ip = a.ip6();
  if (ip[0] == 0x01 && ip[1] == 0x00) return Punched;  // the transport's virtual peers
  if ((ip[0] & 0xfe) == 0xfc) return Lan;
  auto p = prefix_of(ip);
  // A global IPv6 address in the same /64 as one of ours is a LAN neighbour. With an empty prefix
  // list it is classed as Ipv6.
  return std::find(local_prefixes.begin(), local_prefixes.end(), p) != local_prefixes.end() ? Lan : Ipv6;
}

// The tunnel check and the kind are independent, so a relayed path can be reported as going
// through a proxy as well.
std::pair<bool, PathKind> PathKind::of_incoming(const HostView& view, const SocketAddr& remote, bool relayed) {
  bool proxy = through_proxy(view, remote);
  auto a = mux::canonical(remote);
  std::vector<V6Prefix> prefixes;
  // Only a plain IPv6 address needs the interface list.
  if (!relayed && a.is_v6() && view.interfaces) {
    auto addrs = view.interfaces();
    prefixes = local_v6_prefixes(addrs);
  }
  return {proxy, classify(a, relayed, prefixes)};
}

std::pair<bool, PathKind> PathKind::of_incoming(const mux::MuxSocket& socket, const SocketAddr& remote,
                                                bool relayed) {
  return of_incoming(HostView::of(&socket), remote, relayed);
}

mavu_proto::text::Text PathKind::label(bool through_proxy, PathKind kind) {
  std::string key;
  switch (kind) {
    case Lan: key = "route-lan"; break;
    case Ipv6: key = "route-ipv6"; break;
    case Punched: key = "route-punched"; break;
    case Relay: key = "route-relay"; break;
  }
  // The suffix combines with each kind, so a text is needed for keys such as "route-relay-proxy".
  if (through_proxy) key += "-proxy";
  return mavu_proto::text::Text(std::move(key));
}

bool through_proxy(const HostView& view, const SocketAddr& addr) {
  // A socket bound to an interface is taken to avoid the tunnel, so the route is not even looked
  // up.
  if (view.bound || !view.via_tunnel) return false;
  auto a = mux::canonical(addr);
  if (!view.via_tunnel(a)) return false;
  MAVU_WARN(kTarget, "path goes through a local proxy/VPN tunnel", {{"to", a.to_string()}});
  return true;
}

bool through_proxy(const mux::MuxSocket& socket, const SocketAddr& addr) {
  return through_proxy(HostView::of(&socket), addr);
}

std::vector<V6Prefix> local_v6_prefixes(std::span<const node::InterfaceAddr> addrs) {
  std::vector<V6Prefix> out;
  for (const auto& ia : addrs) {
    if (!ia.addr.is_v6()) continue;
    auto ip = ia.addr.ip6();
    // These addresses say nothing about the network: every host has the loopback, and link-local
    // addresses share fe80::/64 on every link, so keeping them would make strangers look like
    // neighbours.
    if (is_loopback6(ip) || is_link_local6(ip)) continue;
    auto p = prefix_of(ip);
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

std::vector<V6Prefix> local_v6_prefixes() {
  auto addrs = node::interface_addrs();
  return local_v6_prefixes(addrs);
}

bool same_lan(const mavu_proto::PeerInfo& peer, std::span<const node::InterfaceAddr> addrs) {
  std::vector<std::array<uint8_t, 3>> nets4;
  std::vector<V6Prefix> nets6;
  for (const auto& ia : addrs) {
    if (ia.addr.is_v4()) {
      auto ip = ia.addr.ip4();
      if (ip[0] == 127) continue;
      nets4.push_back({ip[0], ip[1], ip[2]});
    } else {
      auto ip = ia.addr.ip6();
      if (is_loopback6(ip) || is_link_local6(ip)) continue;
      nets6.push_back(prefix_of(ip));
    }
  }
  for (const auto& c : peer.candidates) {
    // Only host candidates are addresses of the peer's own interfaces; the others belong to a NAT
    // or relay.
    if (c.kind != mavu_proto::CandidateKind::Host) continue;
    if (c.addr.is_v4()) {
      auto ip = c.addr.ip4();
      std::array<uint8_t, 3> net{ip[0], ip[1], ip[2]};
      if (std::find(nets4.begin(), nets4.end(), net) != nets4.end()) return true;
    } else {
      auto p = prefix_of(c.addr.ip6());
      if (std::find(nets6.begin(), nets6.end(), p) != nets6.end()) return true;
    }
  }
  return false;
}

bool same_lan(const mavu_proto::PeerInfo& peer) {
  auto addrs = node::interface_addrs();
  return same_lan(peer, addrs);
}

mavu_proto::NetSummary net_summary(const HostView& view, std::span<const mavu_proto::Candidate> candidates,
                                   std::optional<bool> symmetric, const turn::NatDetails& details) {
  mavu_proto::NetSummary s;
  s.bound = view.bound;
  // Describes the host, not one path: a bound socket counts as having a proxy here, although
  // through_proxy returns false for it. Routes are looked up only when neither flag is set.
  s.proxy = view.bound || view.bypass_given_up ||
            (view.via_tunnel && (view.via_tunnel(view.probe_targets.v4) || view.via_tunnel(view.probe_targets.v6)));
  for (const auto& c : candidates) {
    if (c.kind == mavu_proto::CandidateKind::ServerReflexive && c.addr.is_v4()) s.srflx = true;
    // Only global addresses (2000::/3) count; a unique local one does not give IPv6 reachability.
    if (c.kind == mavu_proto::CandidateKind::Host && c.addr.is_v6() && (c.addr.ip6()[0] & 0xe0) == 0x20)
      s.ipv6 = true;
  }
  s.symmetric = symmetric;
  if (symmetric) s.mapping = details.mapping;
  // An empty optional means not known and compares unequal to true, so port order and rate are
  // filled in only for a NAT known to be symmetric. The mapping above needs just a known answer.
  if (symmetric == true) {
    s.in_order = details.in_order;
    s.port_rate = details.port_rate;
  }
  return s;
}

mavu_proto::NetSummary net_summary(const node::Node& node, std::span<const mavu_proto::Candidate> candidates,
                                   std::optional<bool> symmetric) {
  return net_summary(HostView::of(node.mux().get()), candidates, symmetric, turn::nat_details());
}

std::vector<mavu_proto::Candidate> host_answer_candidates(std::span<const mavu_proto::Candidate> candidates) {
  std::vector<mavu_proto::Candidate> out;
  for (const auto& c : candidates)
    if (c.kind == mavu_proto::CandidateKind::Host) out.push_back(c);
  return out;
}

}  // namespace mavu_net::p2p
