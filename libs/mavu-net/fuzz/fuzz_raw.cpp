// The raw datagram readers on any datagram: each reads only its own type at
// its full length, and what it reads encodes back to the datagram's start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mavu_net/raw.hpp"

namespace raw = mavu_net::raw;

template <class T>
void check(const std::optional<T>& got, const std::vector<uint8_t>& d, uint8_t type, size_t len) {
  if (!got) return;
  if (d.size() < len || d[3] != type) std::abort();
  auto enc = raw::encode(*got);
  if (enc.size() != len || std::memcmp(enc.data(), d.data(), len) != 0) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> d(data, data + size);
  check(raw::read_punch(d), d, 1, raw::kPunchLen);
  check(raw::read_relay_punch(d), d, 2, raw::kRelayPunchLen);
  check(raw::read_token(d), d, 3, raw::kTokenLen);
  check(raw::read_probe(d), d, 4, raw::kProbeLen);
  if (auto p = raw::read_punch(d))
    for (auto own : {raw::Role::Controller, raw::Role::Host})
      if (raw::peer_role_ok(p->role, own) && (p->role == static_cast<uint8_t>(own) || (p->role != 1 && p->role != 2)))
        std::abort();
  return 0;
}
