#include "mavu_net/peer.hpp"

#include <algorithm>

namespace mavu_net {

bool ConnectionTls::export_keying_material(std::string_view label, std::span<const uint8_t> context,
                                           std::span<uint8_t> out) const {
  try {
    quic::Bytes v = conn_.exporter(label, context, out.size());
    if (v.size() != out.size()) return false;
    std::copy(v.begin(), v.end(), out.begin());
    return true;
  } catch (const mavu_base::Error&) {
    return false;
  }
}

}  // namespace mavu_net
