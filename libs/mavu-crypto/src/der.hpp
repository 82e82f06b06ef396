#pragma once
// Minimal DER writer and reader for the certificate and key documents.
#include <cstdint>
#include <optional>
#include <span>

#include "mavu_crypto/bytes.hpp"

namespace mavu_crypto::der {

enum Tag : uint8_t {
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kOid = 0x06,
  kUtf8String = 0x0c,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kSequence = 0x30,
  kSet = 0x31,
};

// Appends one TLV to `out`.
void put(Bytes& out, uint8_t tag, ByteView content);
// A TLV as a new byte string.
Bytes tlv(uint8_t tag, ByteView content);
// Concatenation.
Bytes cat(std::initializer_list<ByteView> parts);
// A positive INTEGER in minimal form from big-endian magnitude bytes.
Bytes positive_integer(ByteView magnitude);

// One element read from DER.
struct Element {
  uint8_t tag = 0;
  ByteView content;
};

// Reads one element from the front of `in`, advancing it; nothing on a
// malformed or truncated encoding (long-form lengths must be minimal).
std::optional<Element> read(ByteView& in);

}  // namespace mavu_crypto::der
