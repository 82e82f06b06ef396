/*
 * Pins the byte layout of the raw datagrams and the rules for reading them back. The tests build
 * packets with encode, then check the bytes directly or hand them to the matching reader and
 * compare the result with the original. Shortened or mismatched buffers must give no packet. The
 * last test covers which role byte a side accepts from its peer and how roles are printed.
 */
#include "mavu_net/raw.hpp"

#include <gtest/gtest.h>

namespace mavu_net::raw {
namespace {

using B = std::vector<uint8_t>;

TEST(Raw, EncodingsHaveTheirFixedLayout) {
  B punch = encode(PunchPacket{0x0102030405060708, 2});
  // Multi-byte numbers go out lowest byte first, so 0x0102030405060708 starts with 8 right after
  // the type byte 1.
  EXPECT_EQ(punch, (B{'*', 'M', 'V', 1, 8, 7, 6, 5, 4, 3, 2, 1, 2}));

  RelayPunch relay;
  for (int i = 0; i < 32; ++i) relay.relay_token[i] = static_cast<uint8_t>(0xA0 + i);
  relay.role = 1;
  B r = encode(relay);
  // 4 header bytes, 32 token bytes and 1 role byte make 37.
  ASSERT_EQ(r.size(), 37u);
  EXPECT_EQ(r[3], 2);
  EXPECT_EQ(r[4], 0xA0);
  EXPECT_EQ(r[35], 0xA0 + 31);
  EXPECT_EQ(r.back(), 1);

  Token t;
  t.token.fill(0x55);
  B tk = encode(t);
  ASSERT_EQ(tk.size(), 36u);
  EXPECT_EQ(tk[3], 3);
  EXPECT_EQ(tk.back(), 0x55);  // no role byte

  B p = encode(PathProbe{0x11223344, 0x0506, 0xFFFF, 1, 2, 0x0807060504030201});
  EXPECT_EQ(p, (B{'*', 'M', 'V', 4, 0x44, 0x33, 0x22, 0x11, 0x06, 0x05, 0xFF, 0xFF, 1, 2, 1, 2, 3, 4,
                  5, 6, 7, 8}));
}

TEST(Raw, EveryTypeReadsBackAndIgnoresTrailingBytes) {
  PathProbe probe{7, 3, 0xFFFF, 0, 1, 0xDEADBEEFCAFEF00D};
  B p = encode(probe);
  p.resize(1200, 0);
  EXPECT_EQ(read_probe(p), probe);
  PunchPacket punch{42, 1};
  EXPECT_EQ(read_punch(encode(punch)), punch);
  RelayPunch relay{{1, 2, 3}, 2};
  EXPECT_EQ(read_relay_punch(encode(relay)), relay);
  Token tok{{9}};
  EXPECT_EQ(read_token(encode(tok)), tok);
}

TEST(Raw, ShortOrForeignDatagramsAreNotRead) {
  B punch = encode(PunchPacket{1, 2});
  B twelve(punch.begin(), punch.begin() + 12);
  EXPECT_FALSE(read_punch(twelve));
  EXPECT_TRUE(read_punch(punch));
  // The type sits in the first four bytes, so it is readable although the packet is one byte
  // short.
  EXPECT_EQ(type_of(twelve), 1);
  EXPECT_FALSE(type_of(B{'*', 'M', 'V'}));
  EXPECT_FALSE(type_of(B{'*', 'M', 'W', 1}));
  // Another type's body is never taken for this one.
  EXPECT_FALSE(read_probe(encode(RelayPunch{})));
  // A PathProbe is longer than a punch packet, so its length cannot give it away and the type byte
  // has to.
  EXPECT_FALSE(read_punch(encode(PathProbe{})));
  B probe = encode(PathProbe{});
  probe.pop_back();
  EXPECT_FALSE(read_probe(probe));
}

TEST(Raw, RoleBytesAndText) {
  struct Case {
    uint8_t byte;
    Role own;
    bool ok;
  } cases[] = {{1, Role::Host, true},        {2, Role::Host, false},       {0, Role::Host, false},
               {3, Role::Host, false},       {2, Role::Controller, true},  {1, Role::Controller, false},
               {0xFF, Role::Controller, false}};
  for (const auto& c : cases) EXPECT_EQ(peer_role_ok(c.byte, c.own), c.ok) << int(c.byte);
  EXPECT_EQ(role_text(1), "Controller");
  EXPECT_EQ(role_text(Role::Host), "Host");
  EXPECT_EQ(role_text(0), "Host");
  EXPECT_EQ(role_text(7), "Host");
}

}  // namespace
}  // namespace mavu_net::raw
