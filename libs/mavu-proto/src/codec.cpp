/*
 * Holds the out-of-line parts of the codec: the fixed wording for decode faults, the DecodeError
 * constructors, and the abort for a frame body too long for its length field. A DecodeError keeps
 * its kind beside the message, so a handler can still tell faults apart when a caller's detail
 * replaces the fixed wording.
 */
#include "mavu_proto/codec.hpp"

#include "mavu_base/utf8.hpp"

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
  // Reached when kind matches none of the cases, so the result is never null.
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

bool valid_utf8(const uint8_t* p, size_t n) { return mavu_base::utf8::valid(p, n); }

}  // namespace mavu_proto
