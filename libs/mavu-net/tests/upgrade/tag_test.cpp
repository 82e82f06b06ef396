// The probe tag against an HMAC-SHA1 written here from RFC 3174 and RFC 2104,
// and the address rules of the Hello handling.
#include <gtest/gtest.h>

#include <cstring>

#include "mavu_net/mux.hpp"
#include "mavu_net/upgrade.hpp"

namespace mavu_net::upgrade {
namespace {

// Works on a padded copy of the input, then folds it into five 32-bit words, 64 bytes at a time.
// It shares no code with the library, so the expected tags further down do not come from the code
// they check.
std::array<uint8_t, 20> sha1(const std::vector<uint8_t>& in) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::vector<uint8_t> m = in;
  // The length counts the original message in bits, so it comes from `in`, not from the growing
  // copy.
  uint64_t bits = uint64_t(in.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  // Big-endian length in the eight bytes the zero padding left free. A 3-byte message becomes 3 +
  // 1 + 52 + 8 = 64 bytes, one block; a 56-byte one has no room left after the 0x80 and grows to
  // 128, two blocks.
  for (int i = 7; i >= 0; --i) m.push_back(uint8_t(bits >> (8 * i)));
  // `n` must stay within 1 to 31, since a 32-bit shift by 32 is undefined; the callers use 1, 5
  // and 30.
  auto rol = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(m[off + 4 * i]) << 24 | uint32_t(m[off + 4 * i + 1]) << 16 | uint32_t(m[off + 4 * i + 2]) << 8 |
             m[off + 4 * i + 3];
    // Each new word reads up to 16 places back, so the block's own 16 words must be loaded first.
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      // The sum relies on unsigned arithmetic wrapping modulo 2^32.
      uint32_t t = rol(a, 5) + f + e + k + w[i];
      // The order matters: each variable hands on its old value before it is overwritten, and `t`
      // was computed from all five beforehand.
      e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<uint8_t, 20> out;
  // Highest byte first: a word 0x01020304 comes out as 01 02 03 04.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
  return out;
}

std::array<uint8_t, 20> hmac_sha1(const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg) {
  std::vector<uint8_t> k = key.size() > 64 ? std::vector<uint8_t>(sha1(key).begin(), sha1(key).end()) : key;
  // Shorter keys are filled with zeros to one whole block, so the 4-byte and 32-byte keys of these
  // tests both end up 64 bytes long.
  k.resize(64, 0);
  std::vector<uint8_t> inner, outer;
  for (auto b : k) inner.push_back(b ^ 0x36), outer.push_back(b ^ 0x5C);
  inner.insert(inner.end(), msg.begin(), msg.end());
  auto ih = sha1(inner);
  outer.insert(outer.end(), ih.begin(), ih.end());
  return sha1(outer);
}

// Pins the helper to a published answer first, so that a mismatch in the next test points at `tag`
// and not at the helper.
TEST(Tag, OurSha1KnowsTheRfcVector) {
  // RFC 2202 test case 2.
  std::vector<uint8_t> key{'J', 'e', 'f', 'e'};
  std::string m = "what do ya want for nothing?";
  auto mac = hmac_sha1(key, std::vector<uint8_t>(m.begin(), m.end()));
  const uint8_t want[20] = {0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
                            0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79};
  EXPECT_EQ(0, std::memcmp(mac.data(), want, 20));
}

// Rebuilds the 20 signed bytes by hand: a 10-byte label, the attempt in four, side and echo in two
// each, then one byte each for answer and role. Any change to that layout in `tag` has to be
// mirrored here.
TEST(Tag, IsTheFirstEightBytesOfTheMacInOrder) {
  Key key;
  for (size_t i = 0; i < 32; ++i) key[i] = uint8_t(0xC0 + i);
  // The extremes cover zero and all bits set, while 0x01020304 and 1000 (0x03E8) have unequal
  // bytes and so expose a swapped byte order.
  struct Case {
    uint32_t attempt;
    uint16_t side, echo;
    bool answer;
    uint8_t role;
  } cases[] = {{0, 0, 0xFFFF, false, 1}, {1, 0, 0, true, 2}, {0x01020304, 1000, 7, true, 1}, {0xFFFFFFFF, 64, 0xFFFF, false, 2}};
  for (const auto& c : cases) {
    std::vector<uint8_t> msg{'m', 'a', 'v', 'u', ' ', 'p', 'r', 'o', 'b', 'e'};
    // Integers go in lowest byte first: 0x01020304 is signed as 04 03 02 01.
    for (int i = 0; i < 4; ++i) msg.push_back(uint8_t(c.attempt >> (8 * i)));
    msg.push_back(uint8_t(c.side));
    msg.push_back(uint8_t(c.side >> 8));
    msg.push_back(uint8_t(c.echo));
    msg.push_back(uint8_t(c.echo >> 8));
    msg.push_back(c.answer ? 1 : 0);
    msg.push_back(c.role);
    auto mac = hmac_sha1(std::vector<uint8_t>(key.begin(), key.end()), msg);
    uint64_t t = tag(key, c.attempt, c.side, c.echo, c.answer, c.role);
    uint8_t bytes[8];
    // The first MAC byte sits in the lowest byte of the returned integer. Unpacking by shifts
    // keeps the check independent of the machine's own byte order.
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(t >> (8 * i));
    EXPECT_EQ(0, std::memcmp(bytes, mac.data(), 8)) << c.attempt;
  }
}

SocketAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t p) { return SocketAddr::v4({a, b, c, d}, p); }

TEST(Hello, ThePeersPublicAddress) {
  // A private address, a public one in IPv6-mapped form and a plain public one, so that both the
  // skipping and the unwrapping show in the results.
  std::vector<SocketAddr> cands{v4(192, 168, 1, 5, 4000), to_mapped(v4(203, 0, 113, 9, 5000)), v4(198, 51, 100, 1, 6000)};
  // The Hello's counts when its IP is one of the candidates (any port).
  EXPECT_EQ(resolve_peer_public(v4(198, 51, 100, 1, 7777), cands), v4(198, 51, 100, 1, 7777));
  // A mapped Hello address matches a plain candidate and comes back as plain IPv4, with the
  // Hello's port 7777 rather than the candidate's 6000.
  EXPECT_EQ(resolve_peer_public(to_mapped(v4(198, 51, 100, 1, 7777)), cands), v4(198, 51, 100, 1, 7777));
  // Not among them, or IPv6: the first public IPv4 candidate.
  EXPECT_EQ(resolve_peer_public(v4(198, 51, 100, 99, 1), cands), v4(203, 0, 113, 9, 5000));
  auto six = SocketAddr::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 9);
  EXPECT_EQ(resolve_peer_public(six, cands), v4(203, 0, 113, 9, 5000));
  EXPECT_EQ(resolve_peer_public(std::nullopt, cands), v4(203, 0, 113, 9, 5000));
  std::vector<SocketAddr> priv{v4(10, 0, 0, 1, 1), v4(172, 20, 0, 1, 1), v4(100, 64, 0, 1, 1), v4(169, 254, 1, 1, 1),
                               v4(127, 0, 0, 1, 1), v4(0, 0, 0, 0, 1), six};
  EXPECT_EQ(resolve_peer_public(std::nullopt, priv), std::nullopt);
  // 172.32/12 and 100.128/10 are public.
  EXPECT_EQ(resolve_peer_public(std::nullopt, std::vector{v4(172, 32, 0, 1, 1)}), v4(172, 32, 0, 1, 1));
}

TEST(Hello, PunchingTargets) {
  auto six = SocketAddr::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 9);
  std::vector<SocketAddr> cands{to_mapped(v4(192, 168, 1, 5, 4000)), six, v4(203, 0, 113, 9, 5000)};
  auto none = mavu_base::Env::table({});
  // Candidates keep their order, mapped ones are unwrapped, and a public address already listed is
  // not added twice.
  EXPECT_EQ(punch_targets(cands, v4(203, 0, 113, 9, 5000), false, none),
            (std::vector{v4(192, 168, 1, 5, 4000), six, v4(203, 0, 113, 9, 5000)}));
  // With the third argument true the IPv6 candidate drops out. Port 5001 differs from the listed
  // 5000, so the public address counts as new and goes last.
  EXPECT_EQ(punch_targets(cands, v4(203, 0, 113, 9, 5001), true, none),
            (std::vector{v4(192, 168, 1, 5, 4000), v4(203, 0, 113, 9, 5000), v4(203, 0, 113, 9, 5001)}));
  auto srflx = mavu_base::Env::table({{"MAVU_ONLY", "srflx"}});
  EXPECT_EQ(punch_targets(std::vector{v4(10, 1, 1, 1, 1), v4(192, 168, 0, 1, 2)}, std::nullopt, false, srflx).size(), 0u);
  // The value must match exactly: another case, a trailing space or a longer word leaves the
  // private candidate in.
  for (const char* other : {"SRFLX", "srflx ", "srflx2"})
    EXPECT_EQ(punch_targets(std::vector{v4(10, 1, 1, 1, 1)}, std::nullopt, false, mavu_base::Env::table({{"MAVU_ONLY", other}})).size(), 1u);
  // Never unspecified, multicast or broadcast; at most 16.
  std::vector<SocketAddr> bad{v4(0, 0, 0, 0, 1), v4(224, 0, 0, 1, 1), v4(239, 1, 1, 1, 1), v4(255, 255, 255, 255, 1),
                              SocketAddr::v6({}, 1), SocketAddr::v6({0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1)};
  EXPECT_TRUE(punch_targets(bad, std::nullopt, false, none).empty());
  // Twenty distinct candidates fill the limit by themselves: ports 1 to 16 stay, and the separate
  // public address, which would come last, no longer fits.
  std::vector<SocketAddr> many;
  for (uint16_t i = 1; i <= 20; ++i) many.push_back(v4(203, 0, 113, 9, i));
  auto t = punch_targets(many, v4(198, 51, 100, 1, 1), false, none);
  EXPECT_EQ(t.size(), 16u);
  EXPECT_EQ(t.back(), v4(203, 0, 113, 9, 16));
}

// Under `srflx` the unspecified address passes although it is no punching target, mapped addresses
// are judged by the IPv4 inside, and IPv6 is refused. Without the setting IPv6 passes.
TEST(Hello, OnlyAllows) {
  auto srflx = mavu_base::Env::table({{"MAVU_ONLY", "srflx"}});
  EXPECT_TRUE(only_allows(v4(0, 0, 0, 0, 1), srflx));
  EXPECT_TRUE(only_allows(v4(203, 0, 113, 1, 1), srflx));
  EXPECT_TRUE(only_allows(to_mapped(v4(203, 0, 113, 1, 1)), srflx));
  EXPECT_FALSE(only_allows(to_mapped(v4(10, 0, 0, 1, 1)), srflx));
  EXPECT_FALSE(only_allows(SocketAddr::v6({0x20, 0x01}, 1), srflx));
  EXPECT_TRUE(only_allows(SocketAddr::v6({0x20, 0x01}, 1), mavu_base::Env::table({})));
}

}  // namespace
}  // namespace mavu_net::upgrade
