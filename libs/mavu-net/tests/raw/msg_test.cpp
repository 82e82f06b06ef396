/*
 * Pins the byte layout of the upgrade messages by encoding and decoding a fixed table both ways,
 * checks that malformed input throws, and converts socket addresses to their wire form and back.
 */
#include <gtest/gtest.h>

#include "mavu_net/upgrade_msg.hpp"

namespace mavu_net::upgrade {
namespace {

using B = std::vector<uint8_t>;

TEST(UpgradeMsg, WireFormsOfEveryMessage) {
  // Numbers go out seven bits at a time, low bits first, with the top bit set while more follow:
  // 300 gives 0x2C | 0x80 = 0xAC, then 300 >> 7 = 2. An optional is a 0 byte, or 1 and then its
  // value.
  struct Case {
    Msg msg;
    B bytes;
  } cases[] = {
      {Hello{1, std::nullopt, std::nullopt}, {0, 1, 0, 0}},
      {Hello{1, true, WireV4{{203, 0, 113, 5}, 300}}, {0, 1, 1, 1, 1, 0, 203, 0, 113, 5, 0xAC, 0x02}},
      {Hello{2, false, WireV6{{0x20, 0x01, 0x0d, 0xb8}, 1}},
       {0, 2, 1, 0, 1, 1, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {Attempt{5, std::nullopt}, {1, 5, 0}},
      {Attempt{300, true}, {1, 0xAC, 0x02, 1, 1}},
      {FreshPort{1, 65535}, {2, 1, 0xFF, 0xFF, 3}},
      {Pair{0xFFFF, 0xFFFF}, {3, 0xFF, 0xFF, 3, 0xFF, 0xFF, 3}},
      {PairAnswer{7, true}, {4, 7, 1}},
      {Stop{9}, {5, 9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_msg(c.msg), c.bytes) << c.msg.index();
    EXPECT_EQ(decode_msg(c.bytes), c.msg) << c.msg.index();
    B more = c.bytes;
    more.push_back(0xEE);  // bytes after the message are ignored
    EXPECT_EQ(decode_msg(more), c.msg);
  }
}

TEST(UpgradeMsg, StrictDecodingRefuses) {
  // The last two inputs end early: 0xFF promises another byte of the number, and a lone 1 lacks
  // its number.
  const B bad[] = {{},           {6},          {0, 1, 2},  // bool byte 2
                   {0, 1, 0, 2},  // unknown address kind index... optional tag 2
                   {0, 1, 0, 1, 2, 1, 2, 3, 4, 0}, {4, 1, 5}, {3, 0xFF}, {1}};
  for (const auto& b : bad) EXPECT_THROW(decode_msg(b), mavu_proto::DecodeError) << b.size();
}

TEST(UpgradeMsg, AddressesConvert) {
  auto v4 = SocketAddr::v4({198, 51, 100, 7}, 4242);
  EXPECT_EQ(from_wire(to_wire(v4)), v4);
  // A mapped address travels as IPv4.
  EXPECT_TRUE(std::holds_alternative<WireV4>(to_wire(to_mapped(v4))));
  auto v6 = SocketAddr::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 80, 5, 3);
  auto back = from_wire(to_wire(v6));
  // Compared field by field because flowinfo 5 and scope 3 don't travel and come back as 0.
  EXPECT_EQ(back.ip6(), v6.ip6());
  EXPECT_EQ(back.port(), 80);
  EXPECT_EQ(back.flowinfo(), 0u);
  EXPECT_EQ(back.scope_id(), 0u);
}

}  // namespace
}  // namespace mavu_net::upgrade
