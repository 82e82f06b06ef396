/*
 * Pins the binary encoding with exact byte vectors and checks that malformed input ends in a
 * DecodeError of the right kind. Small local types stand in for real messages: a variant with and
 * without fields, a record mixing field kinds, and a node that nests. read_one decodes a value,
 * and fail_kind turns the thrown error into a kind that EXPECT_EQ can compare. The tests go from
 * single values to frames, tails, whole records, huge counts and deep nesting.
 */
#include <gtest/gtest.h>

#include <limits>

#include "mavu_proto/codec.hpp"

using namespace mavu_proto;

namespace {

// Taking int lets byte values and characters such as 'a' stand in one list.
Bytes hex(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

template <class T>
T read_one(const Bytes& b) {
  return decode<T>(b);
}

template <class T>
DecodeErrorKind fail_kind(const Bytes& b) {
  try {
    (void)decode<T>(b);
  } catch (const DecodeError& e) {
    return e.kind();
  }
  // Reached when decode succeeds. ADD_FAILURE marks the test as failed and goes on, so the value
  // returned below cannot turn it into a pass.
  ADD_FAILURE() << "decoded without error";
  return DecodeErrorKind::InvalidValue;
}

struct Empty {
  bool operator==(const Empty&) const = default;
};
struct Probe {
  uint64_t t = 0;
  MAVU_FIELDS(t)
  bool operator==(const Probe&) const = default;
};
// Eight alternatives: index 6 has no fields, index 7 carries a u64.
using Msg = std::variant<Empty, Empty, Empty, Empty, Empty, Empty, Empty, Probe>;

enum class Color : uint32_t { Red, Green, Blue };
// 3 is the number of enumerators: OtherKindsStrict reads 0x02 as Blue and expects 0x03 to be
// refused.
MAVU_ENUM(Color, 3)

struct Record {
  bool flag = false;
  uint8_t small = 0;
  uint16_t port = 0;
  int32_t delta = 0;
  float scale = 0;
  std::string name;
  Bytes blob;
  std::vector<std::string> names;
  std::array<uint8_t, 6> mac{};
  std::optional<int64_t> maybe;
  Color color = Color::Red;
  std::pair<uint32_t, std::string> pair;
  MAVU_FIELDS(flag, small, port, delta, scale, name, blob, names, mac, maybe, color, pair)
  bool operator==(const Record&) const = default;
};

struct Node;
struct Node {
  std::string name;
  // Nodes inside nodes make decoding recursive, which RecursionIsBounded relies on.
  std::vector<Box<Node>> kids;
  MAVU_FIELDS(name, kids)
  bool operator==(const Node&) const = default;
};

}  // namespace

// Seven bits go into each byte, lowest first, with 0x80 set while more follow: 300 is 2 * 128 +
// 44, so 0x2C | 0x80 = 0xAC, then 0x02. UINT64_MAX needs ten bytes, the last holding one bit.
TEST(Codec, VarintVectors) {
  struct Case {
    uint64_t v;
    Bytes bytes;
  } cases[] = {
      {0, hex({0x00})},
      {300, hex({0xAC, 0x02})},
      {65535, hex({0xFF, 0xFF, 0x03})},
      {4294967295u, hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {UINT64_MAX, hex({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_value(c.v), c.bytes) << c.v;
    EXPECT_EQ(read_one<uint64_t>(c.bytes), c.v);
  }
  EXPECT_EQ(encode_value(uint16_t{65535}), hex({0xFF, 0xFF, 0x03}));
  EXPECT_EQ(encode_value(uint32_t{300}), hex({0xAC, 0x02}));
}

// Signed values are mapped so that small magnitudes stay short: n gives 2n, and a negative n gives
// -2n - 1. So -64 becomes 127 and fits one byte, while 64 becomes 128 and takes two.
TEST(Codec, ZigzagVectors) {
  struct Case {
    int32_t v;
    Bytes bytes;
  } cases[] = {
      {0, hex({0x00})},     {-1, hex({0x01})},       {1, hex({0x02})},
      {-2, hex({0x03})},    {2, hex({0x04})},        {-64, hex({0x7F})},
      {64, hex({0x80, 0x01})},
      {std::numeric_limits<int32_t>::min(), hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {std::numeric_limits<int32_t>::max(), hex({0xFE, 0xFF, 0xFF, 0xFF, 0x0F})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_value(c.v), c.bytes) << c.v;
    EXPECT_EQ(read_one<int32_t>(c.bytes), c.v);
  }
  for (int64_t v : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t{-5}})
    EXPECT_EQ(read_one<int64_t>(encode_value(v)), v);
  for (int16_t v : {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()})
    EXPECT_EQ(read_one<int16_t>(encode_value(v)), v);
}

TEST(Codec, StrictVarintReading) {
  // Four bytes carry 28 bits, so the fifth may add 4: 0x0F is its largest value, and 0x10 would be
  // bit 32.
  EXPECT_EQ(read_one<uint32_t>(hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})), 4294967295u);
  EXPECT_EQ(fail_kind<uint32_t>(hex({0xFF, 0xFF, 0xFF, 0xFF, 0x10})), DecodeErrorKind::InvalidVarint);
  // Here the fifth byte asks for a sixth, which no 32-bit value needs.
  EXPECT_EQ(fail_kind<uint32_t>(hex({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), DecodeErrorKind::InvalidVarint);
  // Each byte announces another, then the input ends: that is missing data, not a bad number.
  EXPECT_EQ(fail_kind<uint32_t>(hex({0xFF, 0xFF, 0xFF, 0xFF})), DecodeErrorKind::EndOfData);
  EXPECT_EQ(read_one<uint16_t>(hex({0xFF, 0xFF, 0x03})), 65535);
  // Two bytes carry 14 bits, which leaves two for the third, so 0x04 is out of range.
  EXPECT_EQ(fail_kind<uint16_t>(hex({0xFF, 0xFF, 0x04})), DecodeErrorKind::InvalidVarint);
  EXPECT_EQ(fail_kind<uint64_t>(hex({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02})),
            DecodeErrorKind::InvalidVarint);
  // Longer-than-necessary forms are accepted.
  EXPECT_EQ(read_one<uint16_t>(hex({0x80, 0x00})), 0);
  EXPECT_EQ(read_one<uint32_t>(hex({0x80, 0x00})), 0u);
  EXPECT_EQ(read_one<uint64_t>(hex({0x80, 0x00})), 0u);
  EXPECT_EQ(read_one<int32_t>(hex({0x01})), -1);
  EXPECT_EQ(read_one<int32_t>(hex({0x02})), 1);
}

TEST(Codec, OtherKindsStrict) {
  EXPECT_EQ(fail_kind<bool>(hex({0x02})), DecodeErrorKind::InvalidBool);
  EXPECT_EQ(fail_kind<std::optional<uint8_t>>(hex({0x02, 0x00})), DecodeErrorKind::InvalidOptionTag);
  EXPECT_EQ(read_one<std::optional<uint8_t>>(hex({0x01, 0x07})), std::optional<uint8_t>(7));
  EXPECT_EQ(read_one<std::optional<uint8_t>>(hex({0x00})), std::nullopt);
  // A string longer than what is left is end of data even when the rest is text.
  EXPECT_EQ(fail_kind<std::string>(hex({0x05, 'a', 'b', 'c'})), DecodeErrorKind::EndOfData);
  // 0xC3 announces a second byte of the form 10xxxxxx, and 0x28 is not one.
  EXPECT_EQ(fail_kind<std::string>(hex({0x02, 0xC3, 0x28})), DecodeErrorKind::InvalidUtf8);
  EXPECT_EQ(fail_kind<std::string>(hex({0x02, 0xC0, 0x80})), DecodeErrorKind::InvalidUtf8);  // overlong
  EXPECT_EQ(fail_kind<std::string>(hex({0x03, 0xED, 0xA0, 0x80})), DecodeErrorKind::InvalidUtf8);  // surrogate
  EXPECT_EQ(read_one<std::string>(hex({0x02, 0xC3, 0xA9})), "\xC3\xA9");
  using Mac = std::array<uint8_t, 6>;
  EXPECT_EQ(fail_kind<Mac>(hex({1, 2, 3})), DecodeErrorKind::EndOfData);
  EXPECT_EQ(fail_kind<Color>(hex({0x03})), DecodeErrorKind::InvalidValue);
  EXPECT_EQ(read_one<Color>(hex({0x02})), Color::Blue);
  // 1.5f is 0x3FC00000, written lowest byte first.
  EXPECT_EQ(encode_value(1.5f), hex({0x00, 0x00, 0xC0, 0x3F}));
  EXPECT_EQ(read_one<float>(hex({0x00, 0x00, 0xC0, 0x3F})), 1.5f);
}

TEST(Codec, FrameVectors) {
  Msg probe{std::in_place_index<7>, Probe{300}};
  // The first four bytes are the length of what follows, lowest byte first: index 7 plus two bytes
  // for 300 make 3.
  EXPECT_EQ(encode(probe), hex({0x03, 0x00, 0x00, 0x00, 0x07, 0xAC, 0x02}));
  Msg key{std::in_place_index<6>};
  EXPECT_EQ(encode(key), hex({0x01, 0x00, 0x00, 0x00, 0x06}));
  auto d = decode_tail<Msg>(hex({0x07, 0xAC, 0x02}));
  ASSERT_EQ(d.msg.index(), 7u);
  EXPECT_EQ(std::get<7>(d.msg).t, 300u);
  EXPECT_TRUE(d.tail.empty());
  EXPECT_EQ(fail_kind<Msg>(hex({0x08})), DecodeErrorKind::InvalidValue);
}

TEST(Codec, EmptyBodyIsEndOfData) {
  EXPECT_EQ(fail_kind<Msg>({}), DecodeErrorKind::EndOfData);
  EXPECT_EQ(fail_kind<Record>({}), DecodeErrorKind::EndOfData);
  EXPECT_EQ(fail_kind<uint8_t>({}), DecodeErrorKind::EndOfData);
}

TEST(Codec, TailRoundTrip) {
  Msg m{std::in_place_index<7>, Probe{5}};
  std::string tail = "why";
  Bytes framed = encode_with(m, tail);
  // Same bytes as the message's encoding with the tail's appended.
  Bytes expect = encode(m);
  Bytes t = encode_value(tail);
  expect.insert(expect.end(), t.begin(), t.end());
  // The prefix has to count the tail too: 2 bytes of message and 4 of tail give 6. One byte is
  // enough because the body is below 256.
  expect[0] = static_cast<uint8_t>(expect.size() - 4);
  EXPECT_EQ(framed, expect);

  auto d = decode_tail<Msg>(std::span(framed).subspan(4));
  EXPECT_EQ(d.msg, m);
  EXPECT_EQ(d.tail.get<std::string>(), "why");
  // A tail of another type, or garbage, gives absent without error.
  // Any type is read from the start of the tail: here the string's length.
  EXPECT_EQ(d.tail.get<Probe>(), std::optional<Probe>(Probe{3}));
  EXPECT_EQ(Tail(hex({0x02})).get<bool>(), std::nullopt);
  EXPECT_EQ(Tail().get<std::string>(), std::nullopt);
  // Bytes after the wanted value are ignored.
  EXPECT_EQ(Tail(hex({0x01, 0xFF, 0xFF})).get<bool>(), true);
}

TEST(Codec, RecordRoundTrip) {
  Record r;
  r.flag = true;
  r.small = 200;
  r.port = 65535;
  r.delta = -123456;
  r.scale = -0.25f;
  r.name = "grüße";
  r.blob = Bytes(1000, 0xAB);
  r.names = {"a", "", "ccc"};
  r.mac = {1, 2, 3, 4, 5, 6};
  r.maybe = std::numeric_limits<int64_t>::min();
  r.color = Color::Green;
  r.pair = {42, "x"};
  Bytes b = encode_value(r);
  // encoded_size must agree with the real encoding, since the size budgets are built on it.
  EXPECT_EQ(b.size(), encoded_size(r));
  EXPECT_EQ(read_one<Record>(b), r);
  // Every strict prefix fails, none crashes.
  for (size_t n = 0; n < b.size(); ++n) {
    Bytes cut(b.begin(), b.begin() + static_cast<long>(n));
    EXPECT_THROW((void)decode<Record>(cut), DecodeError) << n;
  }
}

TEST(Codec, HostileCountsDoNotAllocateAhead) {
  // A count of 2^60 strings with three bytes of input fails on the data, not on memory.
  Bytes b = encode_value(uint64_t{1} << 60);
  // As strings, the two zero bytes are two empty ones, so reading gets past the count and stops at
  // the third.
  b.push_back(0x00);
  b.push_back(0x00);
  EXPECT_EQ(fail_kind<std::vector<std::string>>(b), DecodeErrorKind::EndOfData);
  EXPECT_EQ(fail_kind<Bytes>(b), DecodeErrorKind::EndOfData);
}

TEST(Codec, RecursionIsBounded) {
  Node n{"leaf", {}};
  for (int i = 0; i < 10; ++i) n = Node{"n", {Box<Node>(n)}};
  EXPECT_EQ(read_one<Node>(encode_value(n)), n);
  // A hostile chain of nested nodes is refused instead of exhausting the stack.
  Bytes deep;
  for (int i = 0; i < 100000; ++i) {
    deep.push_back(0x00);  // empty name
    deep.push_back(0x01);  // one child
  }
  // InvalidValue rather than EndOfData shows that the depth limit ends the read before the bytes
  // run out.
  EXPECT_EQ(fail_kind<Node>(deep), DecodeErrorKind::InvalidValue);
}
