// Linux: the default routes' gateways from the main routing table (netlink
// RTM_GETROUTE, in the order the kernel lists them) and the interface
// addresses from getifaddrs.
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "mavu_base/fd.hpp"
#include "mavu_net/portmap.hpp"

namespace mavu_net::portmap {

namespace {

using mavu_base::Fd;

// Adds the gateways of one route message if it is an IPv4 unicast default route (destination
// length 0) in the main table. A route may name one gateway directly or several as multipath hops.
void gateways_of(const nlmsghdr* nh, std::vector<Ip4>& out) {
  const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(nh));
  if (rt->rtm_family != AF_INET || rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) return;
  // The header field has only 8 bits; an RTA_TABLE attribute, if present, carries the full table
  // number and replaces it.
  uint32_t table = rt->rtm_table;
  int len = static_cast<int>(RTM_PAYLOAD(nh));
  // Collected apart from out because the table attribute may come after the gateways, so the table
  // is known for certain only once all attributes are read.
  std::vector<Ip4> found;
  for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= 4) {
      std::memcpy(&table, RTA_DATA(a), 4);
    } else if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) == 4) {
      Ip4 g;
      std::memcpy(g.data(), RTA_DATA(a), 4);
      found.push_back(g);
    } else if (a->rta_type == RTA_MULTIPATH) {
      int left = static_cast<int>(RTA_PAYLOAD(a));
      const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(a));
      // Both length checks matter: a hop shorter than its own header would let the walk stand
      // still, and one longer than the rest would lead past the attribute.
      while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
             hop->rtnh_len <= left) {
        // What follows the hop's header is its own list of attributes, walked with its own
        // remaining length.
        int hl = hop->rtnh_len - static_cast<int>(sizeof(rtnexthop));
        for (const rtattr* h = RTNH_DATA(hop); RTA_OK(h, hl); h = RTA_NEXT(h, hl)) {
          if (h->rta_type == RTA_GATEWAY && RTA_PAYLOAD(h) == 4) {
            Ip4 g;
            std::memcpy(g.data(), RTA_DATA(h), 4);
            found.push_back(g);
          }
        }
        // Hops are padded to an alignment boundary, so the remaining length shrinks by the padded
        // size, in step with RTNH_NEXT.
        left -= RTNH_ALIGN(hop->rtnh_len);
        hop = RTNH_NEXT(hop);
      }
    }
  }
  if (table != RT_TABLE_MAIN) return;
  out.insert(out.end(), found.begin(), found.end());
}

class LinuxSource final : public NetworkSource {
 public:
  // Asks the kernel for a dump of its IPv4 routes and reads until the end marker. Failures are not
  // reported: the result is whatever was gathered up to then, possibly nothing.
  std::vector<Ip4> default_gateways() override {
    std::vector<Ip4> out;
    Fd s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (s.get() < 0) return out;
    struct {
      nlmsghdr nh;
      rtmsg rt;
    } req{};
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.nh.nlmsg_type = RTM_GETROUTE;
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.nh.nlmsg_seq = 1;
    req.rt.rtm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(s.get(), &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
      return out;
    std::vector<char> buf(32768);
    for (;;) {
      // A dump can span several datagrams, and each can hold several messages, hence the two
      // loops.
      ssize_t n = ::recv(s.get(), buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return out;
      unsigned left = static_cast<unsigned>(n);
      for (auto* nh = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(nh, left); nh = NLMSG_NEXT(nh, left)) {
        if (nh->nlmsg_type == NLMSG_DONE || nh->nlmsg_type == NLMSG_ERROR) return out;
        // The dump also lists routes that are not defaults; gateways_of sorts them out.
        if (nh->nlmsg_type == RTM_NEWROUTE) gateways_of(nh, out);
      }
    }
  }

  std::optional<std::vector<InterfaceAddr>> interfaces() override {
    ifaddrs* list = nullptr;
    // No value means the list could not be read, as distinct from an empty list of addresses.
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddr> out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // getifaddrs also lists interfaces without an address, where ifa_addr is null, and has an
      // entry per address family.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
      InterfaceAddr a;
      a.name = i->ifa_name ? i->ifa_name : "";
      // sin_addr is in network byte order, so the plain copy puts the first part of the dotted
      // form in byte 0, as format_ip and masked expect.
      std::memcpy(a.address.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      std::memcpy(a.netmask.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr, 4);
      out.push_back(std::move(a));
    }
    ::freeifaddrs(list);
    return out;
  }
};

}  // namespace

NetworkSource& NetworkSource::system() {
  // Created on first use and kept for the life of the process, so the reference stays valid for
  // callers.
  static LinuxSource source;
  return source;
}

}  // namespace mavu_net::portmap
