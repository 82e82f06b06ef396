// The first thing the signalling client reads: a server frame, and for a
// challenge its nonce's hex digits. Decoding either accepts or throws our
// error; a decoded nonce re-encodes to the same digits up to case.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mavu_net/signal_wire.hpp"
#include "mavu_proto/signal.hpp"

namespace {
void check_nonce(std::string_view hex) {
  try {
    auto bytes = mavu_net::signal::decode_hex(hex);
    if (bytes.size() * 2 != hex.size()) __builtin_trap();
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(hex[2 * i])) != digits[bytes[i] >> 4]) __builtin_trap();
      if (std::tolower(static_cast<unsigned char>(hex[2 * i + 1])) != digits[bytes[i] & 15]) __builtin_trap();
    }
  } catch (const mavu_base::Error&) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_nonce(text);
  try {
    mavu_proto::ServerMsg m = mavu_proto::read_server_msg(text);
    if (auto* c = std::get_if<mavu_proto::server_msg::Challenge>(&m)) check_nonce(c->nonce);
  } catch (const mavu_base::json::ParseError&) {
  }
  return 0;
}
