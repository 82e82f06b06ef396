#pragma once
// Socket addresses as the transport passes them around: one value type over
// sockaddr_in / sockaddr_in6, compared the way peers are compared (IPv4:
// address and port; IPv6: address, port, flow label and scope id).
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mavu_net {

class SocketAddr {
 public:
  SocketAddr();  // 0.0.0.0:0
  static SocketAddr v4(std::array<uint8_t, 4> ip, uint16_t port);
  static SocketAddr v6(std::array<uint8_t, 16> ip, uint16_t port, uint32_t flowinfo = 0,
                       uint32_t scope_id = 0);
  // From a kernel address; nullopt for a family other than IPv4/IPv6.
  static std::optional<SocketAddr> from_sockaddr(const sockaddr* sa, socklen_t len);
  // "1.2.3.4:5", "[::1]:5"; nullopt when malformed.
  static std::optional<SocketAddr> parse(std::string_view text);

  bool is_v4() const { return storage_.ss_family == AF_INET; }
  bool is_v6() const { return storage_.ss_family == AF_INET6; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool is_v4_mapped() const;
  uint16_t port() const;
  void set_port(uint16_t port);
  std::array<uint8_t, 4> ip4() const;    // only when is_v4()
  std::array<uint8_t, 16> ip6() const;   // only when is_v6()
  uint32_t flowinfo() const;             // host order; 0 for IPv4
  uint32_t scope_id() const;             // 0 for IPv4
  // The IPv4 address a mapped IPv6 holds, or the IPv4 address itself.
  std::optional<std::array<uint8_t, 4>> as_ip4() const;

  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  sockaddr* sa() { return reinterpret_cast<sockaddr*>(&storage_); }
  socklen_t len() const { return is_v4() ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

  std::string to_string() const;  // "1.2.3.4:5" / "[::1]:5"
  friend bool operator==(const SocketAddr& a, const SocketAddr& b);
  friend bool operator!=(const SocketAddr& a, const SocketAddr& b) { return !(a == b); }
  size_t hash() const;

 private:
  sockaddr_storage storage_;
};

struct SocketAddrHash {
  size_t operator()(const SocketAddr& a) const { return a.hash(); }
};

// The IPv4-mapped form ::ffff:a.b.c.d of an IPv4 address (flow label 0, scope 0);
// any other address unchanged.
SocketAddr to_mapped(const SocketAddr& a);

}  // namespace mavu_net
