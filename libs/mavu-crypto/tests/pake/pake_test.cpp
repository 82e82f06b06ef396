/*
 * Checks the password exchange from end to end: a password is trimmed and stretched into a secret,
 * two sides swap one message each, and both derive a key that confirm_mac then proves. Most tests
 * play both sides in one process. Others compare against frozen values or against Python
 * implementations started as a subprocess, and those parts are skipped if the modules cannot be
 * imported. Fixed entropy makes messages repeatable where an exact answer is needed. The short
 * comparison code and the temporary passwords are checked for format and content.
 */
#include "mavu_crypto/pake.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdio>
#include <set>

#include "mavu_base/error.hpp"
#include "mavu_crypto/identity.hpp"

namespace mavu_crypto {
namespace {

Bytes unhex(std::string_view h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return b;
}

const Bytes kSalt = unhex("00112233445566778899aabbccddeeff");

// Small values of v give distinct secrets: 1 starts at 7, 2 starts at 14, each counting up through
// 32 bytes.
Secret32 secret_of(uint8_t v) {
  Secret32 s;
  for (size_t i = 0; i < 32; ++i) s[i] = static_cast<uint8_t>(v * 7 + i);
  return s;
}

// Stands in for the random bytes of a side, so that the same v always leads to the same message.
std::array<uint8_t, 64> entropy_of(uint8_t v) {
  std::array<uint8_t, 64> e;
  for (size_t i = 0; i < 64; ++i) e[i] = static_cast<uint8_t>(v + 13 * i);
  return e;
}

// The independent implementations (Debian's python3-spake2 and python3-argon2).
class Python {
 public:
  static bool available() {
    // The static keeps the answer, so Python is started for this only once per process. The exit
    // status is 0 only if both modules import.
    static const bool ok = std::system("/usr/bin/python3 -c 'import spake2, argon2' >/dev/null 2>&1") == 0;
    return ok;
  }
  // Returns the script's standard output line by line. The arguments pass through a shell, so
  // callers hand over hex or plain words.
  static std::vector<std::string> run(const std::string& args) {
    std::string cmd = "/usr/bin/python3 " MAVU_SOURCE_DIR "/libs/mavu-crypto/tests/python/cross_check.py " + args;
    std::vector<std::string> lines;
    FILE* f = popen(cmd.c_str(), "r");
    // An empty result makes the size assertion in the caller fail, so a failed start does not go
    // unnoticed.
    if (!f) return lines;
    // A line of 512 characters or more would arrive as several entries.
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) {
      std::string l(buf);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      lines.push_back(l);
    }
    // A failing script marks the test as failed, but the lines read so far are still returned.
    EXPECT_EQ(pclose(f), 0) << cmd;
    return lines;
  }
};

TEST(DeriveSecret, TrimsUnicodeWhiteSpaceOnly) {
  const char* trimmed_to_pass_word[] = {
      "pass word", " pass word", "pass word\t", "\r\n pass word \n", "\v\fpass word\x0b",
      "\u00a0pass word\u0085", "\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200apass word",
      "pass word\u2028\u2029\u202f\u205f\u3000",
  };
  for (const char* pw : trimmed_to_pass_word) EXPECT_EQ(trim_white_space(pw), "pass word") << pw;
  // Not White_Space: zero-width space, word joiner, BOM, the information separators.
  const char* kept[] = {"\u200bpass word", "pass word\u2060", "pass word\ufeff", "\x1cpass word", "pass word\x1f"};
  for (const char* pw : kept) EXPECT_EQ(trim_white_space(pw), pw) << pw;
  // Blanks from both ends meet in the middle here, and the result must be empty.
  EXPECT_EQ(trim_white_space("\u3000 \u3000"), "");
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");          // invalid UTF-8 is kept, not trimmed
  EXPECT_EQ(trim_white_space("a\xe3\x80"), "a\xe3\x80");  // truncated sequence at the end
  EXPECT_EQ(trim_white_space("\xc2\xa0"), "");             // U+00A0 alone
  EXPECT_EQ(trim_white_space("\xa0"), "\xa0");             // a lone continuation byte is no blank

  auto base = derive_secret("pass word", kSalt);
  // Trimming is part of the derivation, so blanks picked up when a password is pasted do not
  // change the secret. Blanks inside it do count, as the doubled space below shows.
  EXPECT_EQ(derive_secret("\u3000 pass word\r\n", kSalt), base);
  EXPECT_NE(derive_secret("pass  word", kSalt), base);
  EXPECT_NE(derive_secret("pass word", unhex("ffeeddccbbaa99887766554433221100")), base);
  // A salt of 8 bytes is refused by an exception.
  EXPECT_THROW(derive_secret("x", Bytes(8)), mavu_base::Error);
}

TEST(DeriveSecret, MatchesArgon2Reference) {
  // Frozen from python3-argon2 (argon2-cffi) with the same parameters.
  EXPECT_EQ(to_hex(derive_secret("pass", kSalt)), "6973333dd2a2b7455bfa3448c83dc6fbb62000259287baac1698469502480119");
  // The frozen value above has been checked by now, so a machine without the module still tests
  // the parameters.
  if (!Python::available()) GTEST_SKIP() << "python3-argon2 not installed";
  for (std::string pw : {"", "hunter2", "pässwörd ünïcode", "日本語のパスワード"}) {
    // Hex carries non-ASCII passwords through the shell unchanged, and the quotes keep the empty
    // password as an argument of its own.
    auto out = Python::run("argon2 '" + to_hex(as_bytes(pw)) + "' " + to_hex(kSalt));
    ASSERT_EQ(out.size(), 1u);
    // Only our side gets the surrounding blanks. A match therefore shows both the trimming and the
    // use of the UTF-8 bytes.
    EXPECT_EQ(to_hex(derive_secret(" " + pw + "\u3000", kSalt)), out[0]) << pw;
  }
}

TEST(Pake, BothSidesAgree) {
  auto a = Pake::start(secret_of(1), 42);
  auto b = Pake::start(secret_of(1), 42);
  EXPECT_EQ(a.message[0], 0x53);
  // Secret and session are equal, so the difference comes from fresh randomness on each start.
  EXPECT_NE(a.message, b.message);
  // finish takes the state as an rvalue: a state serves one exchange and is not used again.
  auto ka = std::move(a.state).finish(b.message);
  auto kb = std::move(b.state).finish(a.message);
  EXPECT_EQ(ka, kb);
}

TEST(Pake, MismatchGivesDifferentKeys) {
  struct Case {
    const char* name;
    uint8_t secret_b;
    uint64_t session_b;
  } cases[] = {{"secret", 2, 42}, {"session", 1, 43}};
  for (const auto& c : cases) {
    auto a = Pake::start(secret_of(1), 42);
    auto b = Pake::start(secret_of(c.secret_b), c.session_b);
    // A wrong password or session raises no error here. Both sides get a key, and only the
    // confirmation below reveals that the keys differ.
    auto ka = std::move(a.state).finish(b.message);
    auto kb = std::move(b.state).finish(a.message);
    EXPECT_NE(ka, kb) << c.name;
    Bytes data{9, 9, 9};
    EXPECT_FALSE(verify_mac(kb, data, "controller", confirm_mac(ka, data, "controller"))) << c.name;
  }
}

TEST(Pake, FinishRejectsBadMessages) {
  auto good = Pake::start(secret_of(1), 1).message;
  // m34 starts as a full copy of 33 bytes and gets its extra byte on the next line.
  Bytes m32(good.begin(), good.end() - 1), m34(good.begin(), good.end());
  m34.push_back(0);
  Bytes side_a(good.begin(), good.end());
  // Replaces the leading 0x53 that every message of ours carries; the point behind it stays valid,
  // so only the side byte can be the reason for the refusal.
  side_a[0] = 0x41;
  Bytes not_point(33, 0);
  not_point[0] = 0x53;
  for (size_t i = 1; i < 33; ++i) not_point[i] = 0xff;  // y >= p: no canonical point
  Bytes identity(33, 0);
  identity[0] = 0x53;
  identity[1] = 1;  // the neutral element
  Bytes small_order = identity;
  small_order[1] = 0;  // y = 0: a point of order 4
  const Bytes* cases[] = {&m32, &m34, &side_a, &not_point, &identity, &small_order};
  for (const Bytes* m : cases) {
    // Each message needs a new state, because finish uses it up.
    auto p = Pake::start(secret_of(1), 1);
    EXPECT_THROW(std::move(p.state).finish(*m), mavu_base::Error);
  }
  // The secret has to be 32 bytes long, and start is where that is enforced.
  EXPECT_THROW(Pake::start(Bytes(31), 1), mavu_base::Error);
}

TEST(Pake, KnownAnswer) {
  // Frozen from python3-spake2 (symmetric side, identity "mavu-pake-v1:42"),
  // fed the same 64 entropy bytes in reversed order (it reads them big-endian).
  auto a = Pake::start_with_entropy(secret_of(5), 42, entropy_of(1));
  auto b = Pake::start_with_entropy(secret_of(5), 42, entropy_of(2));
  EXPECT_EQ(to_hex(a.message), "5389038f4f99032f39d1779944c8d76c4895f2c4e6188e00ab0fc046fd67d6013a");
  EXPECT_EQ(to_hex(b.message), "53fc2613c937ba26d9aa47dc0320c33b0b23cd41f48bd5e75c9ef0564feb094a39");
  const std::string key = "77a595fddc555e26c2774e2f7f2e0ae112207bf0f73fa60705448158bfaf23b2";
  EXPECT_EQ(to_hex(std::move(a.state).finish(b.message)), key);
  EXPECT_EQ(to_hex(std::move(b.state).finish(a.message)), key);
}

TEST(Pake, MatchesPythonSpake2BothDirections) {
  if (!Python::available()) GTEST_SKIP() << "python3-spake2 not installed";
  auto secret = secret_of(5);
  // The largest 64-bit value: the session enters the identity in decimal, and a signed conversion
  // would turn it into -1.
  const uint64_t session = 18446744073709551615ull;
  const std::string ident = "mavu-pake-v1:18446744073709551615";
  auto ours_e = entropy_of(1), theirs_e = entropy_of(2);
  auto ours = Pake::start_with_entropy(secret, session, ours_e);

  // python-spake2 reads its 64 entropy bytes big-endian, our scalar is
  // little-endian: reversed bytes give the same scalar and so the same message.
  auto reversed = [](std::array<uint8_t, 64> e) {
    std::reverse(e.begin(), e.end());
    return to_hex(e);
  };
  // Without a peer message the script prints only its own message; with one, as below, it prints
  // the message and then the key.
  auto same = Python::run("spake2 " + to_hex(secret) + " " + ident + " " + reversed(ours_e));
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0], to_hex(ours.message));

  // Our side against theirs, each finishing with the other's message.
  auto theirs_msg = Python::run("spake2 " + to_hex(secret) + " " + ident + " " + reversed(theirs_e));
  ASSERT_EQ(theirs_msg.size(), 1u);
  auto theirs = Python::run("spake2 " + to_hex(secret) + " " + ident + " " + reversed(theirs_e) + " " +
                            to_hex(ours.message));
  ASSERT_EQ(theirs.size(), 2u);
  Secret32 our_key = std::move(ours.state).finish(unhex(theirs_msg[0]));
  EXPECT_EQ(to_hex(our_key), theirs[1]);

  // Reverse roles: our second side with the other entropy, theirs with ours.
  auto ours2 = Pake::start_with_entropy(secret, session, theirs_e);
  EXPECT_EQ(to_hex(ours2.message), theirs_msg[0]);
  auto theirs2 = Python::run("spake2 " + to_hex(secret) + " " + ident + " " + reversed(ours_e) + " " +
                             to_hex(ours2.message));
  ASSERT_EQ(theirs2.size(), 2u);
  EXPECT_EQ(to_hex(std::move(ours2.state).finish(unhex(theirs2[0]))), theirs2[1]);
  // The two sides have swapped entropy, yet the key is the same. It must not depend on which side
  // sent which message.
  EXPECT_EQ(theirs2[1], theirs[1]);

  // A different password on their side: keys differ.
  auto wrong = Python::run("spake2 " + to_hex(secret_of(6)) + " " + ident + " " + reversed(theirs_e) + " " +
                           to_hex(ours.message));
  ASSERT_EQ(wrong.size(), 2u);
  EXPECT_NE(wrong[1], theirs[1]);
}

TEST(ConfirmMac, RolesKeysAndData) {
  auto key = secret_of(3);
  Bytes data{1, 2, 3, 4};
  auto tag = confirm_mac(key, data, "controller");
  EXPECT_TRUE(verify_mac(key, data, "controller", tag));
  EXPECT_FALSE(verify_mac(key, data, "host", tag));
  EXPECT_FALSE(verify_mac(secret_of(4), data, "controller", tag));
  // Data shortened by one byte must not verify under the tag of the full data.
  EXPECT_FALSE(verify_mac(key, Bytes{1, 2, 3}, "controller", tag));
  auto flipped = tag;
  // Changes the last byte, so a comparison that stopped early would be caught.
  flipped[31] ^= 0x80;
  EXPECT_FALSE(verify_mac(key, data, "controller", flipped));
  // A tag cut to 31 bytes is refused even though all of its bytes match.
  EXPECT_FALSE(verify_mac(key, data, "controller", ByteView(tag).first(31)));
  // HMAC-SHA256(key, "mavu-confirm-v1" || role || data), by OpenSSL.
  for (std::string_view role : {"host", "controller"}) {
    Bytes msg;
    // The parts are joined without separators or lengths, exactly as the formula above reads.
    for (std::string_view part : {std::string_view("mavu-confirm-v1"), role}) msg.insert(msg.end(), part.begin(), part.end());
    msg.insert(msg.end(), data.begin(), data.end());
    uint8_t expect[32];
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), 32, msg.data(), msg.size(), expect, &len);
    ASSERT_EQ(len, 32u);
    EXPECT_EQ(to_hex(confirm_mac(key, data, role)), to_hex(ByteView(expect, 32))) << role;
  }
}

TEST(SasCode, Format) {
  for (int i = 0; i < 200; ++i) {
    Bytes data = random_bytes(32);
    std::string code = sas_code(data);
    ASSERT_EQ(code.size(), 7u);
    for (int k : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(code[k] >= '0' && code[k] <= '9') << code;
    EXPECT_EQ(code[3], ' ');
    EXPECT_EQ(sas_code(data), code);
  }
  // Known answers (Python's hashlib), zero padding in both groups included.
  struct Known {
    Bytes data;
    const char* code;
  } known[] = {{{}, "526 165"}, {Bytes(32, 0), "781 523"}, {{0, 0, 0x2b, 0xfd}, "000 047"}, {{0, 0, 3, 0x66}, "027 008"}};
  for (const auto& k : known) EXPECT_EQ(sas_code(k.data), k.code) << to_hex(k.data);
  // The reference value from its definition.
  Bytes data{0xde, 0xad};
  Bytes msg{'m', 'a', 'v', 'u', '-', 's', 'a', 's', '-', 'v', '1', 0xde, 0xad};
  Key32 h = sha256(msg);
  // The first four digest bytes form a big-endian number, and its last six decimal digits make the
  // code. If they are 027008 the code is "027 008".
  uint32_t n = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
  char expect[8];
  // n % 1000 needs no reduction to six digits first, because 1000 divides 1000000. The buffer
  // holds seven characters and the terminator.
  std::snprintf(expect, sizeof expect, "%03u %03u", (n % 1000000) / 1000, n % 1000);
  EXPECT_EQ(sas_code(data), expect);
}

TEST(TempPassword, AlphabetAndReach) {
  EXPECT_EQ(kTempPasswordAlphabet.size(), 32u);
  // These characters are easily confused in print. Without them, 26 letters and 10 digits leave
  // exactly 32 entries.
  EXPECT_EQ(kTempPasswordAlphabet.find_first_of("lo01"), std::string_view::npos);
  std::set<char> seen;
  for (int i = 0; i < 400; ++i) {
    std::string pw = generate_temp_password();
    // Eight characters from 32 entries make 2^40 possible passwords.
    ASSERT_EQ(pw.size(), 8u);
    for (char c : pw) {
      ASSERT_NE(kTempPasswordAlphabet.find(c), std::string_view::npos) << pw;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 32u);  // 3200 draws: missing an entry has odds below 1e-40
}

}  // namespace
}  // namespace mavu_crypto
