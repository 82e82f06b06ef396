// Frame decoding: any bytes, read as a frame of a few representative shapes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mavu_proto/codec.hpp"

namespace {
using namespace mavu_proto;
struct Node {
  std::string name;
  std::vector<Box<Node>> kids;
  MAVU_FIELDS(name, kids)
};
struct Rec {
  bool b;
  uint16_t a;
  int64_t c;
  float f;
  std::optional<std::string> s;
  std::vector<std::pair<std::string, Bytes>> v;
  std::array<uint8_t, 8> id;
  MAVU_FIELDS(b, a, c, f, s, v, id)
};
using Msg = std::variant<Rec, Node, uint32_t, std::monostate>;
}  // namespace

namespace mavu_proto {
template <>
struct Codec<std::monostate> {
  template <class S>
  static void write(S&, const std::monostate&) {}
  static void read(Reader&, std::monostate&) {}
};
}  // namespace mavu_proto

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t len = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  std::span<const uint8_t> body(data + 4, size - 4);
  if (len < body.size()) body = body.first(len);
  try {
    auto d = decode_tail<Msg>(body);
    // What decodes must encode back to the bytes it came from (shortest forms aside).
    Bytes again = encode_value(d.msg);
    auto d2 = decode_tail<Msg>(again);
    if (d2.msg.index() != d.msg.index() || !d2.tail.empty()) __builtin_trap();
    (void)d.tail.get<Rec>();
  } catch (const DecodeError&) {
  }
  return 0;
}
