#pragma once
// The signalling client's pure readers of server text (no sockets, no
// runtime), which the fuzzers build.
#include <cstdint>
#include <string_view>
#include <vector>

namespace mavu_net::signal {

// The challenge nonce's hex digits as bytes (either case, even length, the
// empty string giving no bytes). Throws mavu_base::Error ("Odd number of
// digits", "Invalid character 'x' at position n").
std::vector<uint8_t> decode_hex(std::string_view hex);

}  // namespace mavu_net::signal
