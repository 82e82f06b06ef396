/*
 * Checks the encoding of the authentication messages and the helpers built on them. Fixed byte
 * vectors and round trips cover valid messages, and a table of malformed bodies ties each fault to
 * its error kind. Further tests cover data carried behind a message as a tail, which decode_tail
 * returns separately, and the version number read from a protocol id. Frames start with a length
 * and must go through body_of before decoding, while encode_value gives the body alone.
 */
#include "mavu_proto/auth.hpp"
#include "support.hpp"

using namespace mavu_proto;
using namespace msgtest;
using K = DecodeErrorKind;

TEST(AuthMsg, Vectors) {
  // The first four bytes are the little-endian body length, 3. The body is variant 6, true for
  // accepted, and 00 for no message.
  EXPECT_EQ(auth::accepted_frame(), hex({0x03, 0x00, 0x00, 0x00, 0x06, 0x01, 0x00}));
  EXPECT_EQ(encode_value(AuthMsg{auth::PasswordChallenge{std::nullopt, std::nullopt, 45}}), hex({0x01, 0x00, 0x00, 0x2D}));
  EXPECT_EQ(encode_value(AuthMsg{auth::HelloWithKind{300, AuthMode::Account, "Ann", SessionKind::Manage}}),
            cat({hex({0x09, 0xAC, 0x02, 0x03}), str("Ann"), hex({0x05})}));
  EXPECT_EQ(encode_value(AuthMsg{auth::AccountReject{AccountReject::Expired}}), hex({0x08, 0x05}));
}

TEST(AuthMsg, EveryVariantRoundTrips) {
  auth::Salt salt{};
  salt.fill(0xA5);
  auth::Token32 tok{};
  tok.fill(0x11);
  // The entries stand in variant order, 0 to 9. Among them are an empty byte string, a certificate
  // of 300 bytes whose length needs two varint bytes, and the largest uint64_t, which needs ten.
  round_trip_every_variant(std::vector<AuthMsg>{
      auth::Hello{42, AuthMode::Approval, "ctl"},
      auth::PasswordChallenge{salt, std::nullopt, 0},
      auth::Pake{{Bytes{1, 2, 3}, Bytes{}}},
      auth::PakeConfirm{{tok, tok}},
      auth::ApprovalWait{30},
      auth::Token{tok},
      auth::AuthResult{false, std::string("auth-password-wrong")},
      auth::AccountCert{Bytes(300, 0x42)},
      auth::AccountReject{AccountReject::ClockSkew},
      auth::HelloWithKind{std::numeric_limits<uint64_t>::max(), AuthMode::Resume, "", SessionKind::Files},
  });
}

TEST(AuthMsg, StrictDecoding) {
  // The enum cases use the first value past the valid range, such as AuthMode 4 when Account is 3.
  // The truncated cases promise more than they hold: a 16-byte salt with 15 bytes, and a name of
  // length 4 with one.
  expect_failures<AuthMsg>({
      {"empty body", {}, K::EndOfData},
      {"index 10", hex({0x0A}), K::InvalidValue},
      {"AuthMode 4", cat({hex({0x00, 0x01, 0x04}), str("x")}), K::InvalidValue},
      {"SessionKind 6", cat({hex({0x09, 0x01, 0x00}), str("x"), hex({0x06})}), K::InvalidValue},
      {"AccountReject 6", hex({0x08, 0x06}), K::InvalidValue},
      {"bool 2", hex({0x06, 0x02, 0x00}), K::InvalidBool},
      {"option tag 2", hex({0x06, 0x00, 0x02}), K::InvalidOptionTag},
      {"salt truncated", cat({hex({0x01, 0x01}), Bytes(15, 0)}), K::EndOfData},
      {"name truncated", hex({0x00, 0x01, 0x00, 0x04, 'a'}), K::EndOfData},
      {"name invalid utf-8", hex({0x00, 0x01, 0x00, 0x01, 0xFF}), K::InvalidUtf8},
  });
}

TEST(AuthMsg, HelloAndItsTailFlag) {
  auto plain = auth::hello(AuthMsg{auth::Hello{7, AuthMode::Password, "a"}});
  ASSERT_TRUE(plain);
  // A plain Hello has no session kind, so hello() reports Control for it.
  EXPECT_EQ(*plain, (auth::HelloInfo{"a", 7, AuthMode::Password, SessionKind::Control}));
  Bytes body = encode_value(AuthMsg{auth::HelloWithKind{8, AuthMode::Account, "b", SessionKind::Manage}});
  auto with_kind = auth::hello(decode<AuthMsg>(body));
  ASSERT_TRUE(with_kind);
  EXPECT_EQ(with_kind->kind, SessionKind::Manage);
  EXPECT_EQ(auth::hello(AuthMsg{auth::ApprovalWait{30}}), std::nullopt);

  // The tail is appended to a complete message, and decode_tail hands back whatever follows it.
  auto flag = [&](const Bytes& tail) { return auth::reconnect_flag(decode_tail<AuthMsg>(cat({body, tail})).tail); };
  EXPECT_TRUE(flag(hex({0x01, 0x00})));
  EXPECT_TRUE(flag(hex({0x01})));
  // An unknown first byte or a missing tail means false, not an error. 00 01 is false as well, so
  // a later 01 doesn't count.
  EXPECT_FALSE(flag(hex({0x02})));
  EXPECT_FALSE(flag(hex({0x00, 0x01})));
  EXPECT_FALSE(flag({}));
}

TEST(AuthMsg, RefusalCarriesTextTail) {
  text::Text why("auth-password-wrong");
  Bytes f = auth::refused_frame(why);
  auto d = decode_tail<AuthMsg>(body_of(f));
  // The reason travels twice: as rendered text inside the result, and as the text::Text itself in
  // the tail.
  EXPECT_EQ(std::get<auth::AuthResult>(d.msg), (auth::AuthResult{false, text::render(why, text::Lang::Peer)}));
  EXPECT_EQ(d.tail.get<text::Text>(), why);
}

TEST(AuthMsg, SessionKindLabels) {
  // The position of each key must match the numeric value of its SessionKind, because the loop
  // casts the index.
  const char* keys[] = {"kind-control", "kind-view", "kind-files", "kind-console", "kind-ports", "kind-manage"};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(label(static_cast<SessionKind>(i)), text::Text(keys[i]));
}

// Version 1 is the fallback for an id that doesn't parse. A single plus sign and leading zeros are
// accepted, but a minus sign is not, even in -0. A literal 0 stays 0. 4294967296 is one above the
// uint32_t maximum and gives 1 instead of wrapping to 0.
TEST(PeerVersion, EdgeCases) {
  struct Case {
    std::string id;
    uint32_t version;
  } cases[] = {
      {"mavu-p2p/15", 15},
      {"mavu-p2p/+7", 7},
      {"mavu-p2p/0", 0},
      {"mavu-p2p/007", 7},
      {"mavu-p2p/4294967295", 4294967295u},
      {"mavu-p2p/", 1},
      {"mavu-p2p/-3", 1},
      {"mavu-p2p/-0", 1},
      {"mavu-p2p/+", 1},
      {"mavu-p2p/-", 1},
      {"mavu-p2p/++7", 1},
      {"mavu-p2p/7a", 1},
      {"mavu-p2p/ 7", 1},
      {"mavu-p2p/4294967296", 1},
      {"mavu-p2p/99999999999999999999", 1},
      {"mavu-p2p15", 1},
      {"mavu-p2p", 1},
      {"other-p2p/15", 1},
      {"h3", 1},
      {"", 1},
      {std::string("mavu-p2p/\xFF"), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(peer_version(c.id), c.version) << c.id;

  auto ids = protocol_ids();
  ASSERT_EQ(ids.size(), 15u);
  EXPECT_EQ(ids.front(), "mavu-p2p/15");
  EXPECT_EQ(ids.back(), "mavu-p2p/1");
  // The ids run from newest to oldest, so index 0 gives 15 and index 14 gives 1.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(peer_version(ids[i]), 15 - i);
}
