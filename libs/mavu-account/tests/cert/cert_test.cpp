/*
 * Tests controller certificates in two stages: parse_with gets certificates built and signed here
 * byte by byte, and check_cert gets times and bindings on either side of its limits. Keys come
 * from seeds that repeat one byte, so a run can be repeated exactly and different numbers stand
 * for different parties. The issuer table is shared by the whole process, so the tests that
 * replace it end by calling set_issuers with nullopt, which brings the built-in table back.
 */
#include "mavu_account/cert.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <limits>

#include "mavu_account/device.hpp"
#include "mavu_crypto/identity.hpp"

namespace {
using namespace mavu_account::cert;
using mavu_crypto::Bytes;
using mavu_crypto::Key32;

mavu_crypto::Identity identity_of(uint8_t b) {
  std::array<uint8_t, 32> seed;
  seed.fill(b);
  return mavu_crypto::Identity::from_secret(seed);
}

const Key32 kProject = mavu_crypto::sha256(mavu_crypto::as_bytes(std::string_view("testproj")));
// The dereference holds because the text is exactly 32 hex digits.
const std::array<uint8_t, 16> kUser = *mavu_account::user_id_bytes("0123456789abcdef0123456789abcdef");

void put_u64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The 113 signed bytes of a certificate.
Bytes body(const Key32& subject, uint64_t nb, uint64_t na, uint8_t key_id, const Key32& project = kProject) {
  // Offsets: label 0 to 15, project 16 to 47, user 48 to 63, subject 64 to 95, start time 96 to
  // 103, end time 104 to 111, key id 112. The damage test below picks its positions from these.
  const std::string_view label = "mavu-ctl-cert-v1";
  Bytes b(label.begin(), label.end());
  b.insert(b.end(), project.begin(), project.end());
  b.insert(b.end(), kUser.begin(), kUser.end());
  b.insert(b.end(), subject.begin(), subject.end());
  put_u64(b, nb);
  put_u64(b, na);
  b.push_back(key_id);
  return b;
}

// Appends the 64 signature bytes, giving 177 with R at 113 and S at 145. The key id is independent
// of the signing key, so a test can sign with one key and name the id of another.
Bytes issue(const mavu_crypto::Identity& issuer, const Key32& subject, uint64_t nb, uint64_t na, uint8_t key_id = 9,
            const Key32& project = kProject) {
  Bytes b = body(subject, nb, na, key_id, project);
  auto sig = issuer.sign(b);
  b.insert(b.end(), sig.begin(), sig.end());
  return b;
}

class Certs : public ::testing::Test {
 protected:
  mavu_crypto::Identity issuer = identity_of(1);
  mavu_crypto::Identity controller = identity_of(2);
  // The real issuer stands second, so the lookup has to go by key id and not by position.
  std::vector<Issuer> table{{3, identity_of(3).public_key()}, {9, issuer.public_key()}};
  Bytes good = issue(issuer, controller.public_key(), 1000, 2000);
  std::optional<ControllerCert> parse(const Bytes& b) { return parse_with(b, table, kProject); }
};

TEST_F(Certs, ValidOneReadsItsFields) {
  ASSERT_EQ(good.size(), 177u);
  auto c = parse(good);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->user_id, kUser);
  EXPECT_EQ(c->subject, controller.public_key());
  EXPECT_EQ(c->not_before, 1000u);
  EXPECT_EQ(c->not_after, 2000u);
  EXPECT_EQ(c->key_id, 9);
}

TEST_F(Certs, DamagedOnesAreRefused) {
  Bytes shorter(good.begin(), good.end() - 1), longer = good;
  longer.push_back(0);
  EXPECT_FALSE(parse(shorter));
  EXPECT_FALSE(parse(longer));
  // One bit is flipped in the label, at both ends of the project, in the user, the start time and
  // the key id, and in both halves of the signature. At 112 the id 9 becomes 8, which the table
  // does not hold.
  for (std::size_t at : {0u, 15u, 16u, 47u, 48u, 100u, 112u, 113u, 150u, 176u}) {
    Bytes b = good;
    b[at] ^= 0x01;
    EXPECT_FALSE(parse(b)) << at;
  }
  EXPECT_FALSE(parse_with(good, {}, kProject));
  Key32 other = kProject;
  other[0] ^= 1;
  // The certificate is intact here; only the project the caller expects differs.
  EXPECT_FALSE(parse_with(good, table, other));
  // Signed properly, but by a key id the table lacks.
  EXPECT_FALSE(parse(issue(issuer, controller.public_key(), 1000, 2000, 4)));
  // The first entry with the id decides.
  std::vector<Issuer> shadowed{{9, identity_of(5).public_key()}, {9, issuer.public_key()}};
  EXPECT_FALSE(parse_with(good, shadowed, kProject));
}

TEST_F(Certs, NonCanonicalScalarIsRefused) {
  // S + L verifies under a lenient check; a strict one refuses it.
  static const uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  Bytes b = good;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Adds L to S in place, lowest byte first: 0xf0 + 0xed is 0x1dd, so 0xdd is stored and 1
    // carried. S is below L and L is just over 2^252, so the sum fits in 32 bytes and no carry is
    // left at the end.
    unsigned v = b[145 + i] + L[i] + carry;
    b[145 + i] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  EXPECT_FALSE(parse(b));
}

TEST_F(Certs, SmallOrderKeyAndPointAreRefused) {
  // With the neutral point as issuer key, R = neutral and S = 0 satisfy the
  // equation for any message; strict verification refuses both.
  Key32 neutral{};
  // The neutral point has y = 1, which is encoded as a 1 followed by 31 zero bytes.
  neutral[0] = 1;
  Bytes b = body(controller.public_key(), 1000, 2000, 7);
  b.insert(b.end(), neutral.begin(), neutral.end());
  b.insert(b.end(), 32, 0);
  std::vector<Issuer> weak{{7, neutral}};
  EXPECT_FALSE(parse_with(b, weak, kProject));
  // A small-order R under a sound key.
  std::vector<Issuer> sound{{7, issuer.public_key()}};
  EXPECT_FALSE(parse_with(b, sound, kProject));
  // A table key that is no point at all.
  Key32 junk;
  junk.fill(0xff);
  EXPECT_FALSE(parse_with(issue(issuer, controller.public_key(), 1, 2, 7), std::vector<Issuer>{{7, junk}}, kProject));
}

// The answers are 255 for admitted, 0 for no certificate or a key that is not its subject, 1 for
// outside the time window, 2 for another user, 3 for a binding whose flag is false and 4 for no
// binding. Rows with two faults fix the order: time comes before the binding, and the user before
// the flag.
TEST(CheckCert, AnswerTable) {
  ControllerCert c;
  c.user_id = kUser;
  c.subject.fill(2);
  c.not_before = 10'000;
  c.not_after = 20'000;
  Key32 key = c.subject, other_key;
  other_key.fill(3);
  std::array<uint8_t, 16> other_user{};
  const BindingState bound = Bound{kUser, true};
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    std::optional<ControllerCert> cert;
    Key32 key;
    BindingState binding;
    uint64_t now;
    uint8_t answer;
  } cases[] = {
      {c, key, bound, 15'000, 255},
      {std::nullopt, key, bound, 15'000, 0},
      {c, other_key, bound, 15'000, 0},
      {c, key, bound, 9'880, 255},   // not_before exactly 120 s ahead
      {c, key, bound, 9'879, 1},     // 121 s ahead
      {c, key, bound, 20'120, 255},  // not_after exactly 120 s ago
      {c, key, bound, 20'121, 1},    // 121 s ago
      {c, key, std::nullopt, 15'000, 4},
      {c, key, Bound{other_user, true}, 15'000, 2},
      {c, key, Bound{kUser, false}, 15'000, 3},
      {c, key, Bound{other_user, false}, 15'000, 2},
      {c, key, std::nullopt, 30'000, 1},  // time before binding
  };
  for (const auto& k : cases) EXPECT_EQ(answer_for(check_cert(k.cert, k.key, k.binding, k.now)), k.answer) << k.now;

  // Near 2^64 the slack saturates instead of wrapping.
  ControllerCert forever = c;
  forever.not_before = 0;
  // Adding 120 s to this end would wrap to 59 and make every present-day time look expired.
  forever.not_after = kMax - 60;
  EXPECT_EQ(answer_for(check_cert(forever, key, bound, 1'700'000'000)), 255);
  EXPECT_EQ(answer_for(check_cert(forever, key, bound, kMax)), 255);
  ControllerCert late = c;
  late.not_before = kMax;
  late.not_after = kMax;
  // The start is 100 s ahead, within the slack, though now + 120 would wrap to 19.
  EXPECT_EQ(answer_for(check_cert(late, key, bound, kMax - 100)), 255);
  // Far before the start, so saturating must not admit everything either.
  EXPECT_EQ(answer_for(check_cert(late, key, bound, 5)), 1);
}

TEST(Issuers, TestHookReplacesTheTable) {
  auto builtin = issuers();
  ASSERT_EQ(builtin.size(), 1u);
  mavu_account::cert::testing::set_issuers(std::vector<Issuer>{{4, Key32{}}});
  EXPECT_EQ(issuers().at(0).key_id, 4);
  mavu_account::cert::testing::set_issuers(std::nullopt);
  EXPECT_EQ(issuers().at(0).key_id, builtin.at(0).key_id);
}

TEST(Issuers, TextNamesIdsAndKeys) {
  // The two keys show byte order: pairs of digits are read from the left, so 00ff gives key[0] =
  // 0x00 and key[1] = 0xff.
  const std::string k1(64, 'a'), k2 = "00ff" + std::string(60, '1');
  auto two = mavu_account::cert::testing::issuers_from_text("7:" + k1 + ",255:" + k2);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(two->at(0).key_id, 7);
  EXPECT_EQ(two->at(0).key[31], 0xaa);
  EXPECT_EQ(two->at(1).key_id, 255);
  EXPECT_EQ(two->at(1).key[0], 0x00);
  EXPECT_EQ(two->at(1).key[1], 0xff);
  // Refused in turn: empty text, a trailing comma, an id above 255, no id, a four-digit id, 65
  // digits, 63 digits, a digit that is not hex, a minus sign, no colon and a letter as id.
  for (const std::string& bad : {std::string(), "7:" + k1 + ",", "256:" + k1, ":" + k1, "1000:" + k1, "7:" + k1 + "0",
                                 "7:" + k1.substr(1), "7:" + std::string(63, 'a') + "g", "-1:" + k1, "7" + k1,
                                 "x:" + k1})
    EXPECT_FALSE(mavu_account::cert::testing::issuers_from_text(bad)) << bad;
}

TEST(Issuers, EnvironmentAddsToTheBuiltInTable) {
  using mavu_base::Env;
  const auto builtin = issuers();
  const auto key = identity_of(5).public_key();
  std::string hex;
  for (auto b : key) {
    static const char* digits = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  // An absent variable counts as success and adds nothing, unlike a malformed one, which returns
  // false.
  EXPECT_TRUE(mavu_account::cert::testing::trust_issuers_from(Env::table({})));
  EXPECT_EQ(issuers().size(), builtin.size());
  EXPECT_FALSE(mavu_account::cert::testing::trust_issuers_from(Env::table({{"MAVU_TEST_ISSUERS", "5:zz"}})));
  EXPECT_EQ(issuers().size(), builtin.size()) << "a value that does not read changes nothing";
  ASSERT_TRUE(mavu_account::cert::testing::trust_issuers_from(Env::table({{"MAVU_TEST_ISSUERS", "5:" + hex}})));
  const auto now = issuers();
  // The new issuer is appended after the built-in one and does not replace it.
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].key_id, builtin.at(0).key_id);
  EXPECT_EQ(now[1].key_id, 5);
  EXPECT_EQ(now[1].key, key);
  // What it trusts admits a certificate of that issuer.
  const auto subject = identity_of(6).public_key();
  EXPECT_TRUE(parse_with(issue(identity_of(5), subject, 1000, 2000, 5), now, kProject));
  mavu_account::cert::testing::set_issuers(std::nullopt);
}

}  // namespace
