/*
 * Reads the protocol version from an ALPN name and exports TLS keying material from a connection,
 * reporting failure as version 1 or as false.
 */
#include "mavu_net/peer.hpp"

#include <algorithm>

namespace mavu_net {

uint32_t protocol_version(std::string_view alpn) {
  constexpr std::string_view kPrefix = "mavu-p2p/";
  if (!alpn.starts_with(kPrefix)) return 1;
  auto digits = alpn.substr(kPrefix.size());
  if (digits.empty()) return 1;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 1;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so v cannot overflow its 64 bits: "mavu-p2p/7" gives 7,
    // "mavu-p2p/4294967296" gives 1.
    if (v > UINT32_MAX) return 1;
  }
  return static_cast<uint32_t>(v);
}

bool ConnectionTls::export_keying_material(std::string_view label, std::span<const uint8_t> context,
                                           std::span<uint8_t> out) const {
  try {
    quic::Bytes v = conn_.exporter(label, context, out.size());
    // A wrong length fails before out is written.
    if (v.size() != out.size()) return false;
    std::copy(v.begin(), v.end(), out.begin());
    return true;
  } catch (const mavu_base::Error&) {
    return false;
  }
}

}  // namespace mavu_net
