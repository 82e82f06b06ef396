/*
 * Lists the interfaces that carry an IPv4 address outside the link-local range and reports whether
 * awdl0 is up. When getifaddrs fails, the result is a default Interfaces.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string_view>

#include "mavu_core/wifi.hpp"

namespace mavu_core::wifi {

Interfaces interfaces() {
  Interfaces out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_name) continue;
    std::string_view name(ifa->ifa_name);
    // Every entry of awdl0 carries its flags; the last one listed wins.
    if (name == AWDL_INTERFACE) out.awdl0 = (ifa->ifa_flags & IFF_UP) ? AwdlState::Up : AwdlState::Down;
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
    std::uint32_t a = ntohl(sin->sin_addr.s_addr);
    if ((a & 0xFFFF0000u) == 0xA9FE0000u) continue;  // 169.254.0.0/16
    // An interface with two such addresses is listed twice, which the membership tests in
    // Hold::keep do not mind.
    out.names.emplace_back(name);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace mavu_core::wifi
