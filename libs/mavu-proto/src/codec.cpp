#include "mavu_proto/codec.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mavu_proto {

const char* decode_error_text(DecodeErrorKind kind) {
  switch (kind) {
    case DecodeErrorKind::EndOfData: return "unexpected end of data";
    case DecodeErrorKind::InvalidVarint: return "invalid varint";
    case DecodeErrorKind::InvalidBool: return "invalid bool byte";
    case DecodeErrorKind::InvalidUtf8: return "invalid utf-8 in string";
    case DecodeErrorKind::InvalidOptionTag: return "invalid option tag";
    case DecodeErrorKind::InvalidValue: return "invalid enum variant index";
  }
  return "decode error";
}

DecodeError::DecodeError(DecodeErrorKind kind) : mavu_base::Error(decode_error_text(kind)), kind_(kind) {}
DecodeError::DecodeError(DecodeErrorKind kind, std::string detail)
    : mavu_base::Error(std::move(detail)), kind_(kind) {}

void throw_decode(DecodeErrorKind kind) { throw DecodeError(kind); }

namespace detail {
void frame_too_large(size_t len) {
  // A body that the 32-bit length cannot describe is a caller's bug.
  fprintf(stderr, "peer frame body of %zu bytes cannot be framed\n", len);
  std::abort();
}
}  // namespace detail

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace mavu_proto
