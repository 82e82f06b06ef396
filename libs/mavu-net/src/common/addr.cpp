/*
 * Holds an IPv4 or IPv6 endpoint in one sockaddr_storage, in the layout the socket calls use, and
 * converts it to and from text, raw bytes and the IPv4-mapped form. The family field decides how
 * the storage is read, so the accessors branch on it or rely on the caller having done so. Ports
 * and flow labels are kept in network order inside and handed out in host order. Comparison and
 * hashing go through the accessors, not the raw storage.
 */
#include "mavu_net/addr.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "mavu_base/gcc_warnings.hpp"

namespace mavu_net {

SocketAddr::SocketAddr() {
  std::memset(&storage_, 0, sizeof storage_);
  storage_.ss_family = AF_INET;
}

SocketAddr SocketAddr::v4(std::array<uint8_t, 4> ip, uint16_t port) {
  SocketAddr a;
  auto* s = reinterpret_cast<sockaddr_in*>(&a.storage_);
  s->sin_family = AF_INET;
  std::memcpy(&s->sin_addr, ip.data(), 4);
  s->sin_port = htons(port);
  return a;
}

SocketAddr SocketAddr::v6(std::array<uint8_t, 16> ip, uint16_t port, uint32_t flowinfo,
                          uint32_t scope_id) {
  SocketAddr a;
  auto* s = reinterpret_cast<sockaddr_in6*>(&a.storage_);
  s->sin6_family = AF_INET6;
  std::memcpy(&s->sin6_addr, ip.data(), 16);
  s->sin6_port = htons(port);
  s->sin6_flowinfo = htonl(flowinfo);
  // Unlike the port and flowinfo, the scope id is an interface index in host order, so it is not
  // swapped.
  s->sin6_scope_id = scope_id;
  return a;
}

// The family is read before the length is looked at, so `sa` must point to a readable header. A
// longer `len` is fine, as just the structure's own size is copied; a short one or another family
// gives nullopt.
std::optional<SocketAddr> SocketAddr::from_sockaddr(const sockaddr* sa, socklen_t len) {
  SocketAddr a;
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    std::memcpy(&a.storage_, sa, sizeof(sockaddr_in));
    return a;
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    std::memcpy(&a.storage_, sa, sizeof(sockaddr_in6));
    return a;
  }
  return std::nullopt;
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  std::string host;
  std::string_view port_text;
  bool v6 = false;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    // For "[::1]:443" the bracket closes at 4, so the host is the 3 characters from 1 and the port
    // starts at 6.
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    v6 = true;
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  unsigned port = 0;
  auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text must be digits: "80x" stops early, "-1" and an empty port do not parse, and
  // 65536 is caught here before the cast could wrap it to 0.
  if (ec != std::errc() || p != port_text.data() + port_text.size() || port > 65535 ||
      port_text.empty())
    return std::nullopt;
  if (v6) {
    std::array<uint8_t, 16> ip{};
    if (inet_pton(AF_INET6, host.c_str(), ip.data()) != 1) return std::nullopt;
    return SocketAddr::v6(ip, static_cast<uint16_t>(port));
  }
  std::array<uint8_t, 4> ip{};
  if (inet_pton(AF_INET, host.c_str(), ip.data()) != 1) return std::nullopt;
  return SocketAddr::v4(ip, static_cast<uint16_t>(port));
}

bool SocketAddr::is_v4_mapped() const {
  if (!is_v6()) return false;
  auto ip = ip6();
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), prefix, 12) == 0;
}

uint16_t SocketAddr::port() const {
  if (is_v4()) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
}

void SocketAddr::set_port(uint16_t port) {
  if (is_v4())
    reinterpret_cast<sockaddr_in*>(&storage_)->sin_port = htons(port);
  else
    reinterpret_cast<sockaddr_in6*>(&storage_)->sin6_port = htons(port);
}

// Call this only when is_v4() holds: in an IPv6 address the same bytes are the flow label.
// as_ip4() is the variant that checks.
std::array<uint8_t, 4> SocketAddr::ip4() const {
  std::array<uint8_t, 4> ip{};
  std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, 4);
  return ip;
}

std::array<uint8_t, 16> SocketAddr::ip6() const {
  std::array<uint8_t, 16> ip{};
  std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, 16);
  return ip;
}

uint32_t SocketAddr::flowinfo() const {
  return is_v6() ? ntohl(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_flowinfo) : 0;
}

uint32_t SocketAddr::scope_id() const {
  return is_v6() ? reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_scope_id : 0;
}

std::optional<std::array<uint8_t, 4>> SocketAddr::as_ip4() const {
  if (is_v4()) return ip4();
  if (is_v4_mapped()) {
    auto ip = ip6();
    return std::array<uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]};
  }
  return std::nullopt;
}

// The flow label and scope id are not printed, so parsing the text again does not restore them.
std::string SocketAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (is_v4()) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, buf,
              sizeof buf);
    return std::string(buf) + ":" + std::to_string(port());
  }
  inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, buf,
            sizeof buf);
  // g++ 12 misreads the insert at 0 behind "literal" + string as overlapping.
  MAVU_GCC_IGNORE_BEGIN("-Wrestrict")
  return "[" + std::string(buf) + "]:" + std::to_string(port());
  MAVU_GCC_IGNORE_END
}

// An IPv4 address and its mapped form differ here; pass both through to_mapped() first where they
// should match.
bool operator==(const SocketAddr& a, const SocketAddr& b) {
  if (a.storage_.ss_family != b.storage_.ss_family) return false;
  if (a.is_v4()) return a.ip4() == b.ip4() && a.port() == b.port();
  return a.ip6() == b.ip6() && a.port() == b.port() && a.flowinfo() == b.flowinfo() &&
         a.scope_id() == b.scope_id();
}

// Uses only fields that operator== compares, so equal addresses hash alike. The flow label is left
// out, which merely lets addresses that differ in it collide.
size_t SocketAddr::hash() const {
  size_t h = std::hash<uint32_t>()(port());
  auto mix = [&h](uint8_t v) { h = h * 131 + v; };
  if (is_v4()) {
    for (auto v : ip4()) mix(v);
  } else {
    for (auto v : ip6()) mix(v);
    h ^= std::hash<uint32_t>()(scope_id());
  }
  return h;
}

SocketAddr to_mapped(const SocketAddr& a) {
  if (!a.is_v4()) return a;
  auto ip = a.ip4();
  std::array<uint8_t, 16> m{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, ip[0], ip[1], ip[2], ip[3]};
  return SocketAddr::v6(m, a.port());
}

}  // namespace mavu_net
