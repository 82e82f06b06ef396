#pragma once
// Small helpers every loopback test of the transport shares.
#include <string>
#include <vector>

#include "mavu_crypto/tls.hpp"
#include "mavu_net/addr.hpp"

namespace mavu_net::test {

// The protocol identifiers "mavu-p2p/<from>" down to "mavu-p2p/<to>".
inline std::vector<mavu_crypto::Bytes> protocols(int from, int to) {
  std::vector<mavu_crypto::Bytes> out;
  for (int v = from; v >= to; --v) {
    std::string s = "mavu-p2p/" + std::to_string(v);
    out.emplace_back(s.begin(), s.end());
  }
  return out;
}

inline SocketAddr loopback(uint16_t port) { return SocketAddr::v4({127, 0, 0, 1}, port); }

}  // namespace mavu_net::test
