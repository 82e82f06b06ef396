#pragma once
// Loopback TCP ports for tests.
#include <cstdint>

namespace mavu_testing {

// A loopback TCP port nobody listens on right now (bound once, then
// released): connects to it are refused, and a server may take it.
uint16_t unused_tcp_port();

}  // namespace mavu_testing
