// Host candidates from the system's interface addresses.
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>

#include "mavu_net/node.hpp"

namespace mavu_net::node {

namespace {

// Takes the octets in network order. The masks cover whole ranges: for multicast, 239 & 0xF0 is
// 224, so 224 to 239 are all dropped.
bool keep_v4(const std::array<uint8_t, 4>& ip) {
  if (ip[0] == 127) return false;                    // 127.0.0.0/8 loopback
  if (ip[0] == 169 && ip[1] == 254) return false;    // 169.254.0.0/16 link-local
  if ((ip[0] & 0xF0) == 224) return false;           // 224.0.0.0/4 multicast
  if (ip == std::array<uint8_t, 4>{0, 0, 0, 0}) return false;
  // Clearing the lowest bit makes 18 and 19 both compare equal to 18, which covers the whole /15.
  if (ip[0] == 198 && (ip[1] & 0xFE) == 18) return false;  // 198.18.0.0/15: local proxies' fake addresses
  return true;
}

// Works as an accept list: fd12:: passes because 0xFD & 0xFE is 0xFC, while link-local fe80::,
// multicast ff02:: and the unspecified address match neither range and are dropped.
bool keep_v6(const std::array<uint8_t, 16>& ip) {
  static constexpr std::array<uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (ip == loopback) return false;
  bool global = (ip[0] & 0xE0) == 0x20;   // 2000::/3
  bool unique_local = (ip[0] & 0xFE) == 0xFC;  // fc00::/7
  return global || unique_local;
}

}  // namespace

mavu_proto::SocketAddr to_proto(const SocketAddr& a) {
  if (a.is_v4()) return mavu_proto::SocketAddr::v4(a.ip4(), a.port());
  return mavu_proto::SocketAddr::v6(a.ip6(), a.port(), a.scope_id());
}

std::vector<InterfaceAddr> interface_addrs() {
  std::vector<InterfaceAddr> out;
  ifaddrs* list = nullptr;
  // A failed query looks the same to callers as a host without addresses.
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs may list an interface that has no address.
    if (!i->ifa_addr) continue;
    int fam = i->ifa_addr->sa_family;
    if (fam != AF_INET && fam != AF_INET6) continue;
    socklen_t len = fam == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    auto a = SocketAddr::from_sockaddr(i->ifa_addr, len);
    if (!a) continue;
    a->set_port(0);
    InterfaceAddr ia;
    ia.name = i->ifa_name ? i->ifa_name : "";
    // 0 marks an unknown index; such an entry is skipped by host_candidates once the socket is
    // bound to an interface.
    ia.index = i->ifa_name ? ::if_nametoindex(i->ifa_name) : 0;
    ia.addr = *a;
    out.push_back(std::move(ia));
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<mavu_proto::Candidate> host_candidates(std::span<const InterfaceAddr> addrs, uint16_t port,
                                                   bool dual_stack, uint64_t bound_if, const Env& env) {
  using mavu_proto::Candidate;
  using mavu_proto::CandidateKind;
  std::vector<Candidate> out;
  bool v6_ok = dual_stack && !no_ipv6(env);
  for (const auto& ia : addrs) {
    if (bound_if != 0 && ia.index != bound_if) continue;
    SocketAddr a = ia.addr;
    if (a.is_v4()) {
      if (!keep_v4(a.ip4())) continue;
    } else {
      if (!v6_ok || !keep_v6(a.ip6())) continue;
    }
    // The port is set before the duplicate check, so one address seen on two interfaces gives one
    // candidate.
    a.set_port(port);
    Candidate c{to_proto(a), CandidateKind::Host};
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  std::erase_if(out, [&](const Candidate& c) { return !kind_allowed(c.kind, c.addr, env); });
  // IPv6 goes first; being stable, the partition keeps the interface order within each family.
  std::stable_partition(out.begin(), out.end(), [](const Candidate& c) { return c.addr.is_v6(); });
  return out;
}

}  // namespace mavu_net::node
