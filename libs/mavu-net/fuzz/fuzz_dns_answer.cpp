// The DNS answer reader on any datagram: it ignores it or yields addresses of
// the asked family, never fake ones, and never reads past the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mavu_net/route_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that ASan sees any read past the datagram.
  std::vector<uint8_t> buf(data, data + size);
  uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  for (bool ipv6 : {false, true}) {
    auto got = mavu_net::route::dns_answer(buf.data(), buf.size(), id, ipv6);
    if (!got) continue;
    for (const auto& a : *got)
      if (a.is_v6() != ipv6 || mavu_net::route::is_fake_ip(a) || a.port() != 0) std::abort();
  }
  return 0;
}
