/*
 * Writes and reads DER tag-length-value elements for the certificate and key code. Writers work
 * from the inside out: a content is finished first and then wrapped by tlv, which leaves the
 * length encoding to put. read goes the other way and takes elements one by one off the front of a
 * view, so sibling fields are read by calling it repeatedly on the same view. The contents it
 * returns point into the caller's bytes and own nothing.
 */
#include "der.hpp"

namespace mavu_crypto::der {

void put(Bytes& out, uint8_t tag, ByteView content) {
  out.push_back(tag);
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    // The length bytes are collected lowest first and written in reverse: 300 is stored as 2c 01
    // and comes out as 82 01 2c.
    uint8_t len[sizeof(size_t)];
    int k = 0;
    for (size_t v = n; v != 0; v >>= 8) len[k++] = static_cast<uint8_t>(v & 0xff);
    out.push_back(static_cast<uint8_t>(0x80 | k));
    while (k > 0) out.push_back(len[--k]);
  }
  out.insert(out.end(), content.begin(), content.end());
}

Bytes tlv(uint8_t tag, ByteView content) {
  Bytes out;
  out.reserve(content.size() + 6);
  put(out, tag, content);
  return out;
}

Bytes cat(std::initializer_list<ByteView> parts) {
  Bytes out;
  size_t n = 0;
  for (auto p : parts) n += p.size();
  out.reserve(n);
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes positive_integer(ByteView magnitude) {
  size_t i = 0;
  while (i < magnitude.size() && magnitude[i] == 0) ++i;
  Bytes content;
  if (i == magnitude.size()) {
    content.push_back(0);
  } else {
    // A set top bit would make the INTEGER negative, so 80 is written as 00 80.
    if (magnitude[i] & 0x80) content.push_back(0);
    content.insert(content.end(), magnitude.begin() + static_cast<std::ptrdiff_t>(i), magnitude.end());
  }
  return tlv(kInteger, content);
}

std::optional<Element> read(ByteView& in) {
  if (in.size() < 2) return std::nullopt;
  uint8_t tag = in[0];
  if ((tag & 0x1f) == 0x1f) return std::nullopt;  // high tag numbers are never used here
  size_t pos = 2;
  size_t len = in[1];
  if (len & 0x80) {
    size_t k = len & 0x7f;
    if (k == 0 || k > 4 || in.size() < 2 + k) return std::nullopt;
    len = 0;
    for (size_t j = 0; j < k; ++j) len = (len << 8) | in[2 + j];
    if (len < 0x80 || (k > 1 && in[2] == 0)) return std::nullopt;  // not minimal
    pos += k;
  }
  if (in.size() - pos < len) return std::nullopt;
  Element e{tag, in.subspan(pos, len)};
  in = in.subspan(pos + len);
  return e;
}

}  // namespace mavu_crypto::der
