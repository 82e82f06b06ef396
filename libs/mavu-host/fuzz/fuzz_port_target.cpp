// A port forward's request as the host reads it: any frame body, decoded as
// the PortOpen it should be, its target split into host and port, the host
// read as an address literal where it is one, and the resolved addresses
// (from the input, as a resolver could give them) passed through the target
// filter with the agent's own port.
//
// Whatever arrives: a split target has a port of at most 65535 that is the
// decimal after its last colon, and the filter keeps exactly the allowed
// addresses of its list, in their order, never an unspecified, multicast or
// broadcast one, nor a loopback one on the agent's own port.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mavu_host/ports.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_proto/codec.hpp"
#include "mavu_proto/ports.hpp"

namespace {

namespace ports = mavu_host::ports;
using mavu_net::SocketAddr;

[[noreturn]] void fault() { __builtin_trap(); }

// Whether the forward may connect there.
bool allowed(const SocketAddr& a, std::uint16_t own) {
  const bool own_port = own != 0 && a.port() == own;
  if (auto v4 = a.as_ip4()) {
    const auto& ip = *v4;
    if (ip == std::array<std::uint8_t, 4>{0, 0, 0, 0} || ip == std::array<std::uint8_t, 4>{255, 255, 255, 255})
      return false;
    if (ip[0] >= 224 && ip[0] <= 239) return false;
    return !(ip[0] == 127 && own_port);
  }
  const auto ip = a.ip6();
  if (ip == std::array<std::uint8_t, 16>{} || ip[0] == 0xff) return false;
  static constexpr std::array<std::uint8_t, 16> kLoop{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return !(ip == kLoop && own_port);
}

void check_split(std::string_view target) {
  const auto split = ports::split_target(target);
  const auto colon = target.rfind(':');
  if (!split) return;
  if (colon == std::string_view::npos) fault();  // a port without a colon
  if (split->first != target.substr(0, colon)) fault();
  // The port is the number after the last colon, white space aside.
  std::string digits;
  for (char ch : target.substr(colon + 1))
    if (ch >= '0' && ch <= '9') digits += ch;
  if (digits.empty() || std::stoul(digits) != split->second) fault();
  // The label the forward logs splits the same way again.
  const auto again = ports::split_target(fmt::format("{}:{}", split->first, split->second));
  if (!again || *again != *split) fault();
}

void check_filter(const std::vector<SocketAddr>& addrs, std::uint16_t own) {
  const auto kept = ports::filter_targets(addrs, own);
  std::size_t at = 0;
  for (const auto& a : addrs) {
    if (!allowed(a, own)) continue;
    if (at >= kept.size() || kept[at] != a) fault();  // an allowed address dropped, or the order changed
    ++at;
  }
  if (at != kept.size()) fault();  // a forbidden address kept
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The agent's own port: 0 (not set yet) or one of the input's choosing.
  const std::uint16_t own = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  const std::size_t body_len = std::min<std::size_t>(data[2], size - 3);
  std::span<const std::uint8_t> body(data + 3, body_len);
  std::span<const std::uint8_t> rest(data + 3 + body_len, size - 3 - body_len);

  std::vector<SocketAddr> addrs;
  try {
    const auto open = mavu_proto::decode_tail<mavu_proto::ports::PortOpen>(body).msg;
    check_split(open.target);
    if (auto split = ports::split_target(open.target)) {
      // An address literal stands for itself, bracketed or not.
      for (const auto& text : {fmt::format("{}:{}", split->first, split->second),
                               fmt::format("[{}]:{}", split->first, split->second)})
        if (auto a = SocketAddr::parse(text)) addrs.push_back(*a);
    }
  } catch (const mavu_proto::DecodeError&) {
  }
  // What a resolver gave: 7 bytes an IPv4 address with port and a kind byte,
  // 19 bytes an IPv6 one.
  while (!rest.empty()) {
    const bool v6 = rest[0] & 1;
    const std::size_t need = v6 ? 19 : 7;
    if (rest.size() < need) break;
    const std::uint16_t port = static_cast<std::uint16_t>(rest[1] | (rest[2] << 8));
    if (v6) {
      std::array<std::uint8_t, 16> ip{};
      std::copy(rest.begin() + 3, rest.begin() + 19, ip.begin());
      addrs.push_back(SocketAddr::v6(ip, port));
    } else {
      addrs.push_back(SocketAddr::v4({rest[3], rest[4], rest[5], rest[6]}, port));
    }
    rest = rest.subspan(need);
  }
  check_filter(addrs, own);
  check_filter(addrs, 0);
  return 0;
}
