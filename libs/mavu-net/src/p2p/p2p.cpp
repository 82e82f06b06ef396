/*
 * Lists the ports around a base, nearest first and the upper before the lower; sums wrap at 16
 * bits and ports below 1024 are dropped.
 */
#include "mavu_net/p2p.hpp"

#include <algorithm>

namespace mavu_net::p2p {

std::vector<uint16_t> ports_around(uint16_t base, uint16_t below, uint16_t above) {
  std::vector<uint16_t> out;
  uint32_t n = std::max(below, above);
  out.reserve(2 * n);
  for (uint32_t i = 1; i <= n; ++i) {
    if (i <= above) out.push_back(static_cast<uint16_t>(base + i));
    if (i <= below) out.push_back(static_cast<uint16_t>(base - i));
  }
  std::erase_if(out, [](uint16_t p) { return p < 1024; });
  return out;
}

}  // namespace mavu_net::p2p
