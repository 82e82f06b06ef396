/*
 * Finds out whether traffic leaves through a tunnel and, if so, which physical interface could
 * carry it instead. The state check first honours the environment switch, then looks at the local
 * address the kernel picks for each probe target. When that address belongs to a tunnel, the
 * interfaces are listed and filtered, and each remaining one is tested with a UDP socket and a
 * dump of the kernel's routing tables. Probing failures count as "no tunnel" or "no route" and are
 * not reported as errors.
 */
#include "mavu_net/route.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "mavu_base/fd.hpp"

namespace mavu_net::route {
namespace {

using mavu_base::Fd;

bool no_bypass(const mavu_base::Env& env) {
  auto v = env.get("MAVU_NO_BYPASS");
  return v && *v == "1";
}

// Entries from getifaddrs may have no address and carry no length, so null is accepted and the
// size is taken from the family. Other families, such as AF_PACKET, give nullopt.
std::optional<SocketAddr> addr_of(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  if (sa->sa_family == AF_INET) return SocketAddr::from_sockaddr(sa, sizeof(sockaddr_in));
  if (sa->sa_family == AF_INET6) return SocketAddr::from_sockaddr(sa, sizeof(sockaddr_in6));
  return std::nullopt;
}

// Compares addresses only, because an interface's address has no meaningful port to match a
// socket's.
bool same_ip(const SocketAddr& a, const SocketAddr& b) {
  if (a.is_v4() != b.is_v4()) return false;
  return a.is_v4() ? a.ip4() == b.ip4() : a.ip6() == b.ip6();
}

// Whether a prefix of `bits` bits of `net` holds `ip` (both `n` bytes).
bool covers(const uint8_t* net, unsigned bits, const uint8_t* ip, size_t n) {
  // For a 20-bit prefix two whole bytes are compared, then the top 4 bits of the third with mask
  // 0xF0: 0x1F matches 0x10, 0x20 does not. Returning early when `rest` is 0 also avoids reading
  // past the end for a full-length prefix.
  if (bits > n * 8) return false;
  size_t whole = bits / 8;
  if (std::memcmp(net, ip, whole) != 0) return false;
  unsigned rest = bits % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (net[whole] & mask) == (ip[whole] & mask);
}

// Whether the kernel's routing tables hold a usable unicast route to `dest`
// through interface `index`. A socket bound to an interface connects even
// without one (Linux then takes the destination as on-link), so the probe
// asks the tables themselves.
bool table_routes(uint32_t index, const SocketAddr& dest) {
  const int family = dest.is_v4() ? AF_INET : AF_INET6;
  const size_t alen = dest.is_v4() ? 4 : 16;
  uint8_t ip[16] = {};
  if (dest.is_v4()) {
    auto a = dest.ip4();
    std::memcpy(ip, a.data(), 4);
  } else {
    auto a = dest.ip6();
    std::memcpy(ip, a.data(), 16);
  }
  Fd s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (s.get() < 0) return false;
  timeval tv{1, 0};  // the kernel answers at once; this only guards against a stuck read
  ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr h;
    rtmsg r;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = RTM_GETROUTE;
  // A dump returns the tables as a series of messages, possibly over several reads, closed by
  // NLMSG_DONE.
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.r.rtm_family = static_cast<unsigned char>(family);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(s.get(), &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
  std::vector<char> buf(1 << 16);
  bool found = false;
  for (;;) {
    ssize_t n = ::recv(s.get(), buf.data(), buf.size(), 0);
    // A timeout or read error gives up with false, even if a match was already seen.
    if (n <= 0) return false;
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE) return found;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      // After a match the remaining messages are skipped, but the loop still runs on to
      // NLMSG_DONE.
      if (h->nlmsg_type != RTM_NEWROUTE || found) continue;
      auto* r = static_cast<rtmsg*>(NLMSG_DATA(h));
      // Leaves out entries such as local, broadcast, blackhole and unreachable, which do not lead
      // to a remote host.
      if (r->rtm_family != family || r->rtm_type != RTN_UNICAST) continue;
      if (r->rtm_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) continue;
      const uint8_t* dst = nullptr;
      bool via_index = false;
      int alen_left = static_cast<int>(RTM_PAYLOAD(h));
      for (auto* a = RTM_RTA(r); RTA_OK(a, alen_left); a = RTA_NEXT(a, alen_left)) {
        if (a->rta_type == RTA_DST && RTA_PAYLOAD(a) == alen) dst = static_cast<const uint8_t*>(RTA_DATA(a));
        if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
          uint32_t oif = 0;
          std::memcpy(&oif, RTA_DATA(a), sizeof oif);
          // Kept with `||` so that a match already found in another attribute is not undone.
          via_index = via_index || oif == index;
        }
        if (a->rta_type == RTA_MULTIPATH) {
          int left = static_cast<int>(RTA_PAYLOAD(a));
          // A route with several next hops lists them here instead of in RTA_OIF. The length
          // checks come before each entry is used, and an entry too short to hold its header ends
          // the loop, which could otherwise stand still.
          for (auto* nh = static_cast<rtnexthop*>(RTA_DATA(a)); left >= static_cast<int>(sizeof(rtnexthop)) &&
                                                                 nh->rtnh_len >= sizeof(rtnexthop) &&
                                                                 nh->rtnh_len <= left;
               left -= RTNH_ALIGN(nh->rtnh_len), nh = RTNH_NEXT(nh)) {
            if (static_cast<uint32_t>(nh->rtnh_ifindex) == index &&
                !(nh->rtnh_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)))
              via_index = true;
          }
        }
      }
      if (!via_index) continue;
      // A default route has length 0 and needs no destination attribute; other routes must name a
      // prefix that holds the address.
      if (r->rtm_dst_len == 0 || (dst && covers(dst, r->rtm_dst_len, ip, alen))) found = true;
    }
  }
}

}  // namespace

ProbeTargets ProbeTargets::defaults() {
  return {SocketAddr::v4({1, 1, 1, 1}, 53),
          SocketAddr::v6({0x26, 0x06, 0x47, 0, 0x47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x11}, 53)};
}

Prober::Prober(ProbeTargets targets, mavu_base::Env env) : targets_(std::move(targets)), env_(std::move(env)) {}

// Built on the first call and shared from then on; the language makes this initialisation
// thread-safe.
const Prober& Prober::process() {
  static const Prober prober;
  return prober;
}

// Returns 0 or the errno value instead of throwing.
int bind_to_interface(int fd, bool ipv6_socket, uint32_t index) {
  if (ipv6_socket) {
    int idx = static_cast<int>(index);
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_IF, &idx, sizeof idx) != 0) return errno;
  }
  // IP_UNICAST_IF takes the index in network byte order; on a dual-stack
  // socket it covers the IPv4 traffic.
  uint32_t be = htonl(index);
  // On an IPv6 socket a failure here is tolerated, since this option concerns only IPv4 traffic.
  if (::setsockopt(fd, IPPROTO_IP, IP_UNICAST_IF, &be, sizeof be) != 0 && !ipv6_socket)
    return errno;
  return 0;
}

bool tunnel_name(std::string_view name) {
  if (name.size() < 2) return false;
  static const char* prefixes[] = {"utun", "ipsec", "ppp", "tun", "tap", "wg", "gif", "stf"};
  // Matches by prefix, so "tun0" and "wg-home" both count.
  for (auto p : prefixes)
    if (name.substr(0, std::strlen(p)) == p) return true;
  return false;
}

// Finds the interface that holds `local`; the first match decides. A point-to-point link counts as
// a tunnel whatever its name.
bool is_tunnel_addr(const SocketAddr& local) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool result = false;
  for (auto* e = list; e; e = e->ifa_next) {
    auto a = addr_of(e->ifa_addr);
    if (!a || !same_ip(*a, local)) continue;
    result = (e->ifa_flags & IFF_POINTOPOINT) ? true : tunnel_name(e->ifa_name);
    break;
  }
  ::freeifaddrs(list);
  return result;
}

bool via_tunnel(const SocketAddr& dest) {
  Fd s(::socket(dest.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return false;
  SocketAddr d = dest;
  d.set_port(53);
  // Connecting a UDP socket sends nothing. It only makes the kernel choose a route and a source
  // address, which getsockname then reads.
  if (::connect(s.get(), d.sa(), d.len()) != 0) return false;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  auto local = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  return local && is_tunnel_addr(*local);
}

bool routes(uint32_t index, const SocketAddr& dest) {
  Fd s(::socket(dest.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return false;
  if (bind_to_interface(s.get(), !dest.is_v4(), index) != 0) return false;
  SocketAddr any = dest.is_v4() ? SocketAddr::v4({0, 0, 0, 0}, 0) : SocketAddr::v6({}, 0);
  if (::bind(s.get(), any.sa(), any.len()) != 0) return false;
  SocketAddr d = dest;
  d.set_port(53);
  // The tables are read only if the connect succeeds, and both tests must pass.
  return ::connect(s.get(), d.sa(), d.len()) == 0 && table_routes(index, dest);
}

std::optional<PhysicalInterface> Prober::physical() const {
  ifaddrs* list = nullptr;
  // These point into `list`, which must therefore stay allocated until both passes are done. The
  // candidates hold copies of the names.
  std::vector<ifaddrs*> entries;
  if (::getifaddrs(&list) == 0)
    for (auto* e = list; e; e = e->ifa_next) entries.push_back(e);
  // Interfaces with an Ethernet-type hardware address (Ethernet and Wi-Fi).
  std::set<std::string> ether;
  // Hardware addresses come in entries separate from IP addresses, so this pass collects names for
  // the next one to match against.
  for (auto* e : entries) {
    if (e->ifa_addr && e->ifa_addr->sa_family == AF_PACKET) {
      auto* ll = reinterpret_cast<const sockaddr_ll*>(e->ifa_addr);
      if (ll->sll_hatype == ARPHRD_ETHER && ll->sll_halen == 6) ether.insert(e->ifa_name);
    }
  }
  std::vector<std::pair<uint32_t, std::string>> cands;
  for (auto* e : entries) {
    auto a = addr_of(e->ifa_addr);
    if (!a) continue;
    uint32_t index = ::if_nametoindex(e->ifa_name);
    if (index == 0 || (e->ifa_flags & IFF_POINTOPOINT) || !ether.count(e->ifa_name)) continue;
    if (tunnel_name(e->ifa_name)) continue;
    if (a->is_v6()) {
      // Keeps first bytes 0x20 to 0x3F, the global unicast range. Link-local 0xFE masks to 0xE0
      // and is dropped.
      if ((a->ip6()[0] & 0xE0) != 0x20) continue;
    } else {
      auto ip = a->ip4();
      // Drops link-local, loopback and fake addresses, none of which shows a real uplink.
      if ((ip[0] == 169 && ip[1] == 254) || ip[0] == 127 || is_fake_ip(*a)) continue;
    }
    // An interface with several addresses is listed once.
    bool seen = std::any_of(cands.begin(), cands.end(),
                            [&](auto& c) { return c.first == index; });
    if (!seen) cands.emplace_back(index, e->ifa_name);
  }
  if (list) ::freeifaddrs(list);
  // Sorts by index first, so the lowest-numbered interface with a route to either target is
  // chosen, whatever order the system listed them in.
  std::sort(cands.begin(), cands.end());
  for (auto& [index, name] : cands)
    if (routes(index, targets_.v4) || routes(index, targets_.v6)) return PhysicalInterface{name, index};
  return std::nullopt;
}

TunnelState Prober::tunnel_state() const {
  // Comes first so that the switch also saves all probing.
  if (no_bypass(env_)) return NoTunnel{};
  // One tunnelled family is enough to go on, as a tunnel may carry only IPv4 or only IPv6.
  if (!via_tunnel(targets_.v4) && !via_tunnel(targets_.v6)) return NoTunnel{};
  if (auto p = physical()) return Bypass{*p};
  // Kept apart from NoTunnel: a tunnel was seen, but no interface passed the search.
  return NoPhysicalRoute{};
}

TunnelState tunnel_state() { return Prober::process().tunnel_state(); }

namespace imp {
std::optional<PhysicalInterface> physical() { return Prober::process().physical(); }
}  // namespace imp

}  // namespace mavu_net::route
