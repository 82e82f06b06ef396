/*
 * Converts socket addresses to and from a wire variant that holds either an IPv4 or an IPv6
 * address with its port, and passes message encoding and decoding to mavu_proto.
 */
#include "mavu_net/upgrade_msg.hpp"

namespace mavu_net::upgrade {

WireAddr to_wire(const SocketAddr& in) {
  if (auto v4 = in.as_ip4()) return WireV4{*v4, in.port()};
  return WireV6{in.ip6(), in.port()};
}

SocketAddr from_wire(const WireAddr& a) {
  if (auto* v4 = std::get_if<WireV4>(&a)) return SocketAddr::v4(v4->ip, v4->port);
  const auto& v6 = std::get<WireV6>(a);
  return SocketAddr::v6(v6.ip, v6.port);
}

std::vector<uint8_t> encode_msg(const Msg& m) { return mavu_proto::encode_value(m); }

Msg decode_msg(std::span<const uint8_t> body) { return mavu_proto::decode_tail<Msg>(body).msg; }

}  // namespace mavu_net::upgrade
