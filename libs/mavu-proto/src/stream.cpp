/*
 * Builds failure replies, size budgets and the text given when a session is closed. The three
 * failure encoders carry the reason twice: rendered to a string inside the reply, and as the Text
 * itself, which encode_with takes as the tail. The budgets start from the encoded size of a reply
 * that has no entries yet. close_reason stands apart and uses next_char to cut at whole
 * characters.
 */
#include "mavu_proto/stream.hpp"

#include "mavu_base/utf8.hpp"

#include "mavu_proto/manage.hpp"
#include "mavu_proto/ports.hpp"
#include "mavu_proto/usb.hpp"

namespace mavu_proto {

Bytes encode_failed(const text::Text& reason) {
  return encode_with(FileReply{file_reply::Failed{text::render(reason, text::Lang::Peer)}}, reason);
}

size_t varint_size(uint64_t v) {
  SizeSink s;
  s.varint(v);
  return s.n;
}

SizeBudget tree_budget(const std::string& root, size_t cap) {
  return SizeBudget(encoded_size(FileReply{file_reply::Tree{root, {}, false}}), 1, cap);
}

SizeBudget listing_budget(const std::string& path, const std::optional<std::string>& parent, bool with_labels,
                          size_t cap) {
  size_t body = encoded_size(FileReply{file_reply::Listing{path, parent, {}, false}});
  if (with_labels) body += encoded_size(RootLabels{});
  return SizeBudget(body, with_labels ? 2 : 1, cap);
}

namespace usb {
Bytes encode_refused(const text::Text& reason) {
  return encode_with(UsbReply{Refused{text::render(reason, text::Lang::Peer)}}, reason);
}
}  // namespace usb

namespace ports {
Bytes encode_failed(const text::Text& reason) {
  return encode_with(PortReply{Failed{text::render(reason, text::Lang::Peer)}}, reason);
}
}  // namespace ports

namespace manage {

namespace {

// One UTF-8 scalar value starting at s[i]: its code point and length.
// Stray bytes count as one character each.
std::pair<uint32_t, size_t> next_char(std::string_view s, size_t i) {
  auto b = static_cast<uint8_t>(s[i]);
  // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A character cut off by the end counts as one byte, which keeps s[i + k] in range.
  if (i + len > s.size()) len = 1;
  uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {b, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}





}  // namespace

std::string close_reason(std::optional<std::string_view> reason) {
  std::string out = "ended by the owner";
  if (!reason) return out;
  std::string_view r = mavu_base::utf8::trim_white_space(*reason);
  if (r.empty()) return out;
  size_t i = 0;
  // Counts characters, not bytes, so the cut never splits one: 100 times the two-byte 0xC3 0xA9
  // leaves i at 128.
  for (int n = 0; n < 64 && i < r.size(); ++n) i += next_char(r, i).second;
  out += ": ";
  out.append(r.substr(0, i));
  return out;
}

}  // namespace manage

}  // namespace mavu_proto
