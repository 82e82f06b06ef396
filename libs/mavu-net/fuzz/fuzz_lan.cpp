// LAN discovery datagrams: any bytes. A query or reply that parses must
// encode to a datagram that parses to the same value and encodes to the same
// bytes again; the signed bytes and the candidate filter must not fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mavu_net/lan_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavu_net::lan;
  std::span<const uint8_t> bytes(data, size);
  auto query = parse_query(bytes);
  if (query) {
    Bytes wire = encode(*query);
    auto again = parse_query(wire);
    if (!again || !(*again == *query) || encode(*again) != wire) std::abort();
    if (lan_only(query->cands).size() > kMaxLanCandidates) std::abort();
  }
  if (auto reply = parse_reply(bytes)) {
    Bytes wire = encode(*reply);
    auto again = parse_reply(wire);
    if (!again || !(*again == *reply) || encode(*again) != wire) std::abort();
    if (query) (void)transcript(*query, *reply);
  }
  return 0;
}
