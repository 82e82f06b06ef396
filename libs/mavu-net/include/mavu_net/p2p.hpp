#pragma once
// Port prediction and the task guard used by the path upgrade.
#include <cstdint>
#include <vector>

#include "mavu_base/rt/task.hpp"

namespace mavu_net::p2p {

// Predicted ports around a NAT's port counter: for i = 1 .. max(below, above),
// base + i (when i <= above) then base - i (when i <= below), 16-bit
// wrap-around; ports below 1024 are removed afterwards, order kept.
std::vector<uint16_t> ports_around(uint16_t base, uint16_t below, uint16_t above);

// Owns a spawned task; dropping it aborts the task (a finished one is left alone).
using TaskGuard = mavu_base::rt::TaskGuard;

}  // namespace mavu_net::p2p
