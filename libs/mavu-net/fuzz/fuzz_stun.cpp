// STUN decoding and server URL parsing: any bytes. A decoded message must
// encode to bytes that decode to the same message, and its address
// attributes must read without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "mavu_net/stun.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavu_net::stun;
  std::span<const uint8_t> bytes(data, size);
  if (auto m = Message::decode(bytes)) {
    for (const auto& a : m->attributes) (void)m->xor_addr(a.type);
    (void)m->mapped_addr();
    auto wire = m->encode();
    auto again = Message::decode(wire);
    if (!again || !(*again == *m) || again->encode() != wire) std::abort();
  }
  (void)parse_url(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
