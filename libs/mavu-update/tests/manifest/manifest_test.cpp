/*
 * Pins down the update manifest: the text its signature covers, its JSON form, and the order in
 * which verification reports problems. It also covers what that rests on, namely strict base64,
 * the release key and version ordering. Most manifest tests take the shared example, change one
 * field and, where a later check is to be reached, sign it again with a test key. Failures come as
 * mavu_base::Error and are compared by message. The release key setting is shared by the whole
 * process, so the test that changes it puts the default back at the end.
 */
#include <gtest/gtest.h>

#include <functional>

#include "mavu_base/error.hpp"
#include "mavu_update/manifest.hpp"
#include "mavu_update/semver.hpp"
#include "update_support.hpp"

using mavu_update::Manifest;
using mavu_update::Version;
using update_support::example;
using update_support::TestKey;

namespace {

// Gives the error's full text, context and causes together, or an empty string when nothing was
// thrown.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const mavu_base::Error& e) {
    return e.to_string();
  }
  return "";
}

// Gives only the outermost message of the error chain, so a test can name the failed check without
// depending on the wording of its cause.
std::string outer(const std::function<void()>& f) {
  try {
    f();
  } catch (const mavu_base::Error& e) {
    return e.chain().front().message;
  }
  return "";
}

TEST(Manifest, SignedTextOfTheExample) {
  // The digest is lower case here although the example holds it in upper case. The notes come
  // last, with no line break after them.
  EXPECT_EQ(example().signed_bytes(),
            "mavu-update-v1\nmavu\nmacos-arm64\nstable\n1.0.4\n/p/x.zip\n1234\n"
            "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789\nFixes");
  Manifest m = example();
  m.notes.clear();
  // Empty notes still leave the line break after the digest, so the number of separators does not
  // change.
  EXPECT_TRUE(m.signed_bytes().ends_with("456789\n"));
}

TEST(Manifest, WritesCompactInOrderAndReadsBack) {
  Manifest m = example();
  m.sig = "c2ln";
  const std::string text = m.to_json();
  // The JSON keeps the digest in the case it was given; only the signed text lowers it.
  EXPECT_EQ(text,
            R"({"product":"mavu","platform":"macos-arm64","channel":"stable","version":"1.0.4","url":"/p/x.zip",)"
            R"("size":1234,"sha256":"ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789",)"
            R"("notes":"Fixes","sig":"c2ln"})");
  EXPECT_EQ(Manifest::parse(text), m);
}

TEST(Manifest, ReadingDropsUnknownKeysAndDefaultsTheOptionalOnes) {
  Manifest m = Manifest::parse(
      R"({"extra":{"a":[1]},"product":"mavu","platform":"p","channel":"c","version":"1.0.4","url":"/u","size":7,"sha256":"x"})");
  EXPECT_EQ(m.notes, "");
  EXPECT_EQ(m.sig, "");
  EXPECT_EQ(m.to_json().find("extra"), std::string::npos);
  // A missing signature reads as an empty one. That is valid base64 for zero bytes, so the length
  // check is what refuses it.
  EXPECT_EQ(failure([&] { m.verify_with(TestKey().verifying()); }), "bad signature length");
}

TEST(Manifest, ReadingRefusesBrokenDocuments) {
  // Each text breaks one rule: a missing field, a size that is negative, fractional or 2^64 (one
  // more than 64 bits hold), a repeated key, a wrong type, or a document that is not an object.
  const char* bad[] = {
      R"({"product":"mavu","platform":"p","channel":"c","version":"1","url":"/u","size":7})",  // no sha256
      R"({"product":"mavu","platform":"p","channel":"c","version":"1","url":"/u","size":-7,"sha256":"x"})",
      R"({"product":"mavu","platform":"p","channel":"c","version":"1","url":"/u","size":7.5,"sha256":"x"})",
      R"({"product":"mavu","platform":"p","channel":"c","version":"1","url":"/u","size":18446744073709551616,"sha256":"x"})",
      R"({"product":"mavu","product":"mavu","platform":"p","channel":"c","version":"1","url":"/u","size":7,"sha256":"x"})",
      R"({"product":1,"platform":"p","channel":"c","version":"1","url":"/u","size":7,"sha256":"x"})",
      R"([])",
  };
  for (const char* text : bad) EXPECT_THROW(Manifest::parse(text), mavu_base::Error) << text;
}

TEST(Manifest, VerificationChecksInOrder) {
  TestKey key;
  Manifest good = example();
  key.sign(good);
  EXPECT_NO_THROW(good.verify_with(key.verifying()));

  struct Case {
    std::function<void(Manifest&)> change;
    std::string outermost;
  };
  // Nothing is signed again after these changes. White space around the signature is trimmed, but
  // a line break within it is an error. Four base64 characters give only three bytes, hence the
  // length message. Both spellings of the digest pass, because the signed text uses lower case.
  const Case cases[] = {
      {[](Manifest& m) { m.sig = "  " + m.sig + "\n"; }, ""},
      {[](Manifest& m) { m.sig = m.sig.substr(0, 20) + "\n" + m.sig.substr(20); }, "signature is not base64"},
      {[](Manifest& m) { m.sig = "AAAA"; }, "bad signature length"},
      {[](Manifest& m) { m.sig.clear(); }, "bad signature length"},
      {[](Manifest& m) { m.notes += "!"; }, "signature does not match"},
      {[](Manifest& m) { m.product = "Mavu"; }, "signature does not match"},
      {[](Manifest& m) { m.size += 1; }, "signature does not match"},
      // A broken version or digest behind a broken signature reports the signature.
      {[](Manifest& m) { m.version = "1.0"; }, "signature does not match"},
      {[](Manifest& m) { m.sha256 = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"; }, ""},
      {[](Manifest& m) { m.sha256 = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"; }, ""},
  };
  for (const Case& c : cases) {
    Manifest m = good;
    c.change(m);
    EXPECT_EQ(outer([&] { m.verify_with(key.verifying()); }), c.outermost) << m.to_json();
  }

  // Fields that fail only after the signature passed.
  struct Late {
    std::function<void(Manifest&)> change;
    std::string outermost;
  };
  // The digest must be exactly 64 hex digits: 63 and 65 are refused, and so are 64 characters
  // ending in g.
  const Late late[] = {
      {[](Manifest& m) { m.version = "1.0"; }, "bad version"},
      {[](Manifest& m) { m.sha256 = std::string(63, 'a'); }, "bad sha256"},
      {[](Manifest& m) { m.sha256 = std::string(65, 'a'); }, "bad sha256"},
      {[](Manifest& m) { m.sha256 = std::string(63, 'a') + "g"; }, "bad sha256"},
  };
  for (const Late& c : late) {
    Manifest m = good;
    c.change(m);
    // Without a new signature each of these would stop at the signature check and never reach the
    // field's own check.
    key.sign(m);
    EXPECT_EQ(outer([&] { m.verify_with(key.verifying()); }), c.outermost) << m.to_json();
  }
  // The version's cause stays under its context.
  Manifest m = good;
  m.version = "1.0";
  key.sign(m);
  EXPECT_TRUE(failure([&] { m.verify_with(key.verifying()); }).starts_with("bad version: "));
}

TEST(Manifest, PackageUrl) {
  Manifest m = example();
  EXPECT_EQ(m.package_url("https://u.example"), "https://u.example/p/x.zip");
  // All slashes at the end of the base are dropped, since the manifest's path brings its own.
  EXPECT_EQ(m.package_url("https://u.example///"), "https://u.example/p/x.zip");
  m.url = "https://cdn.example/p.zip";
  // A full address in the manifest is used as it stands, and the base is ignored.
  EXPECT_EQ(m.package_url("https://u.example/"), "https://cdn.example/p.zip");
  m.url.clear();
  EXPECT_EQ(m.package_url("https://u.example"), "");
}

TEST(Base64, CanonicalOnly) {
  EXPECT_EQ(mavu_update::base64_decode("YWJj"), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(mavu_update::base64_decode("YQ=="), (std::vector<uint8_t>{'a'}));
  // YR== would give the same byte as YQ==, but R is 17 where Q is 16, so a bit that belongs to no
  // byte is set. The final line break is refused as well, which is why verification has to trim
  // the signature before decoding it.
  for (const char* bad : {"YQ", "YQ=", "YQ===", "YR==", "YW J", "YW-j", "Y===", "YWJj\n"})
    EXPECT_THROW(mavu_update::base64_decode(bad), mavu_base::Error) << bad;
}

TEST(ReleaseKey, DefaultDecodesAndBrokenSettingsFail) {
  // Has to come before the settings below, while the default key is still in use.
  EXPECT_NO_THROW(mavu_update::release_key());
  struct Case {
    const char* text;
    const char* outermost;
  };
  // 32 bytes that decode to no curve point: y = 2 has no x.
  const std::string not_a_point = mavu_update::base64_encode(std::vector<uint8_t>{
      2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // One row for each stage: text that does not decode, three bytes where a key needs 32, and 32
  // bytes that are no point on the curve.
  const Case cases[] = {{"not base64!", "release key"}, {"YWJj", "release key length"}, {not_a_point.c_str(), "release key invalid"}};
  for (const Case& c : cases) {
    // Setting a key does not check it; the error appears when the key is read.
    mavu_update::set_release_key(c.text);
    EXPECT_EQ(outer([] { (void)mavu_update::release_key(); }), c.outermost) << c.text;
  }
  mavu_update::set_release_key(TestKey().public_base64());
  EXPECT_EQ(mavu_update::release_key(), TestKey().verifying());
  // An empty setting brings back the default, so tests that run later in this process do not see
  // the test key.
  mavu_update::set_release_key("");
  EXPECT_EQ(mavu_update::release_key_text(), mavu_update::kDefaultReleaseKey);
}

TEST(Version, Order) {
  // Numeric parts compare as numbers, so beta.2 comes before beta.11, and a number comes before a
  // word. Build metadata counts too, unlike in semver's own precedence: 1.0.0 is below
  // 1.0.0+build.2, which is below 1.0.0+build.10.
  const char* ascending[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.0+build.2",    "1.0.0+build.10", "1.0.3",           "1.0.3+2",
                             "1.0.4-beta.1",     "1.0.4",          "1.2.0",           "2.0.0"};
  // Comparing neighbours is enough for the whole list as long as the order is transitive.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_LT(Version::parse(ascending[i]), Version::parse(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  EXPECT_EQ(Version::parse("1.0.3"), Version::parse("1.0.3"));
  EXPECT_EQ(Version::parse("1.0.4-beta.1+x.7").to_string(), "1.0.4-beta.1+x.7");
}

TEST(Version, RefusesWhatIsNotSemver) {
  // The last entry has the right form, but its 20 nines do not fit in 64 bits.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b", "v1.0.0",
                          "1.0.0-a_b", " 1.0.0", "1.0.x", "99999999999999999999.0.0"})
    EXPECT_THROW(Version::parse(bad), mavu_base::Error) << bad;
  // Leading zeros are refused in a pre-release number such as 1.0.0-01 but allowed in build
  // metadata.
  EXPECT_NO_THROW(Version::parse("1.0.0+001"));
}

}  // namespace
