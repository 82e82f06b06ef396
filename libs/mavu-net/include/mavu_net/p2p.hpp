#pragma once
// Port prediction for the path upgrade.
#include <cstdint>
#include <vector>

namespace mavu_net::p2p {

// Predicted ports around a NAT's port counter: for i = 1 .. max(below, above),
// base + i (when i <= above) then base - i (when i <= below), 16-bit
// wrap-around; ports below 1024 are removed afterwards, order kept.
std::vector<uint16_t> ports_around(uint16_t base, uint16_t below, uint16_t above);

}  // namespace mavu_net::p2p
