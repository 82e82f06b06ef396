// The challenge nonce's hex form.
#include <fmt/format.h>

#include "mavu_base/error.hpp"
#include "mavu_net/signal_wire.hpp"

namespace mavu_net::signal {

// Turns pairs of hex digits in either case into bytes, high digit first, and throws on bad input;
// empty input gives an empty vector.
std::vector<uint8_t> decode_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Every character is checked before the length, so "abz" is reported for the z at position 2,
  // not for its odd length.
  for (size_t i = 0; i < hex.size(); ++i)
    if (nibble(hex[i]) < 0) throw mavu_base::Error(fmt::format("Invalid character {:?} at position {}", hex[i], i));
  if (hex.size() % 2 != 0) throw mavu_base::Error("Odd number of digits");
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  return out;
}

}  // namespace mavu_net::signal
