// The PCP MAP and NAT-PMP wire formats: the requests and the answers' checks.
#include <cstring>
#include <string>

#include "mavu_base/error.hpp"
#include "mavu_net/portmap_wire.hpp"

namespace mavu_net::portmap {

using mavu_base::Error;

namespace {

// The wire order is big-endian whatever the host's: 0x1234 goes out as 0x12, then 0x34. The caller
// sizes the buffer, as the four helpers here check no bounds.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint16_t get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
uint32_t get32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
// Keeps the low 32 bits of the count, so a lifetime must lie in 0 to 4294967295; 4294967296 would
// go out as 0.
uint32_t seconds32(std::chrono::seconds s) { return static_cast<uint32_t>(static_cast<uint64_t>(s.count())); }

}  // namespace

// The 60 bytes are the 24-byte PCP header and 36 bytes of MAP data. Bytes not set below stay 0,
// which the reserved fields need.
Bytes pcp_request(const Ip4& local, uint16_t internal_port, uint16_t suggested_port, std::chrono::seconds lifetime,
                  const Nonce& nonce) {
  Bytes b(60, 0);
  b[0] = 2;
  b[1] = 1;
  put32(b, 4, seconds32(lifetime));
  // With bytes 8 to 17 left 0, the two 0xFF make the client address an IPv4-mapped IPv6 one, the
  // form in which PCP carries IPv4.
  b[18] = 0xFF;
  b[19] = 0xFF;
  std::memcpy(&b[20], local.data(), 4);
  std::memcpy(&b[24], nonce.data(), nonce.size());
  b[36] = 17;
  put16(b, 40, internal_port);
  put16(b, 42, suggested_port);
  b[54] = 0xFF;
  b[55] = 0xFF;
  return b;
}

PcpAnswer pcp_response(std::span<const uint8_t> a, const Nonce& nonce) {
  // The size test comes first because the reads below reach byte 59. 0x81 is opcode 1 with the
  // response bit 0x80 set.
  if (a.size() < 60 || a[1] != 0x81) throw Error("PCP: not a MAP answer");
  if (a[0] != 2) throw Error("PCP: version " + std::to_string(a[0]));
  if (a[3] != 0) throw Error("PCP: result " + std::to_string(a[3]));
  if (std::memcmp(&a[24], nonce.data(), nonce.size()) != 0) throw Error("PCP: nonce mismatch");
  bool mapped = a[54] == 0xFF && a[55] == 0xFF;
  for (size_t i = 44; i < 54; ++i) mapped = mapped && a[i] == 0;
  if (!mapped) throw Error("PCP: IPv6 external address");
  PcpAnswer out;
  std::memcpy(out.external.data(), &a[56], 4);
  out.port = get16(a, 42);
  out.lifetime = get32(a, 4);
  return out;
}

Bytes pmp_address_request() { return Bytes{0, 0}; }

Bytes pmp_mapping_request(uint16_t internal_port, uint16_t suggested_port, std::chrono::seconds lifetime) {
  Bytes b(12, 0);
  b[1] = 1;
  put16(b, 4, internal_port);
  put16(b, 6, suggested_port);
  put32(b, 8, seconds32(lifetime));
  return b;
}

Ip4 pmp_address_response(std::span<const uint8_t> a) {
  // The size is tested before any byte is read. A refusal that starts 0, 128, 0, 3 is reported as
  // [0, 128, 0, 3], so the result code shows in the last two bytes.
  if (a.size() < 12 || a[0] != 0 || a[1] != 128 || get16(a, 2) != 0) {
    std::string list = "[";
    for (size_t i = 0; i < a.size() && i < 4; ++i) {
      if (i) list += ", ";
      list += std::to_string(a[i]);
    }
    throw Error("NAT-PMP: bad address answer " + list + "]");
  }
  return Ip4{a[8], a[9], a[10], a[11]};
}

PmpAnswer pmp_mapping_response(std::span<const uint8_t> a) {
  if (a.size() < 16 || a[0] != 0 || a[1] != 129) throw Error("NAT-PMP: bad mapping answer");
  if (uint16_t code = get16(a, 2); code != 0) throw Error("NAT-PMP: result " + std::to_string(code));
  return PmpAnswer{get16(a, 10), get32(a, 12)};
}

}  // namespace mavu_net::portmap
