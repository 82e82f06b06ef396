// PCP MAP and NAT-PMP answers: any bytes. The PCP check is given the nonce
// found in the answer itself (when it is long enough) so that the fuzzer gets
// past it; an accepted answer's fields must be the bytes they were read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "mavu_base/error.hpp"
#include "mavu_net/portmap_wire.hpp"

namespace {

uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavu_net::portmap;
  std::span<const uint8_t> bytes(data, size);
  Nonce nonce{};
  if (size >= 36) std::memcpy(nonce.data(), data + 24, nonce.size());
  try {
    PcpAnswer a = pcp_response(bytes, nonce);
    if (size < 60 || std::memcmp(a.external.data(), data + 56, 4) != 0 || a.port != be16(data + 42) ||
        a.lifetime != be32(data + 4))
      std::abort();
  } catch (const mavu_base::Error&) {
  }
  try {
    Ip4 ip = pmp_address_response(bytes);
    if (size < 12 || std::memcmp(ip.data(), data + 8, 4) != 0) std::abort();
  } catch (const mavu_base::Error&) {
  }
  try {
    PmpAnswer a = pmp_mapping_response(bytes);
    if (size < 16 || a.port != be16(data + 10) || a.lifetime != be32(data + 12)) std::abort();
  } catch (const mavu_base::Error&) {
  }
  return 0;
}
