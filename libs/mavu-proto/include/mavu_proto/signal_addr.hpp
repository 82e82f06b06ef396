#pragma once
// Socket addresses as the signalling server and LAN discovery spell them:
// "192.0.2.1:443", "[2001:db8::1]:443", "[fe80::1%3]:443",
// "[::ffff:192.0.2.1]:443". A plain value without any system types or JSON,
// so that messages can carry it; the transport converts to and from its own
// type. Its JSON reading is in signal.hpp.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mavu_proto {

class SocketAddr {
 public:
  SocketAddr() = default;  // 0.0.0.0:0
  static SocketAddr v4(std::array<uint8_t, 4> ip, uint16_t port);
  static SocketAddr v6(std::array<uint8_t, 16> ip, uint16_t port, uint32_t scope_id = 0);

  // Strict reading of the text form: dotted quads without leading zeros,
  // IPv6 groups of one to four hex digits with at most one "::" and an
  // optional dotted tail, an optional "%scope" in decimal, a decimal port.
  static std::optional<SocketAddr> parse(std::string_view text);

  bool is_v4() const { return !v6_; }
  bool is_v6() const { return v6_; }
  std::array<uint8_t, 4> ip4() const;             // only when is_v4()
  const std::array<uint8_t, 16>& ip6() const;     // only when is_v6()
  uint16_t port() const { return port_; }
  uint32_t scope_id() const { return scope_id_; }  // 0 for IPv4

  // The text form above: IPv6 in the compressed form of RFC 5952 (lower-case
  // hex, the first longest run of two or more zero groups as "::"), an
  // IPv4-mapped address with its dotted tail, "%scope" when the scope is not 0.
  std::string to_string() const;

  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;

 private:
  bool v6_ = false;
  std::array<uint8_t, 16> ip_{};  // IPv4 in the first four bytes
  uint16_t port_ = 0;
  uint32_t scope_id_ = 0;
};

// The bare address texts ("192.0.2.1", "2001:db8::1").
std::string format_ip4(const std::array<uint8_t, 4>& ip);
std::string format_ip6(const std::array<uint8_t, 16>& ip);

}  // namespace mavu_proto
