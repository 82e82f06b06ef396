/*
 * Checks the UTF-8 helpers on literal byte strings: strict validation, an append and decode round
 * trip, white-space trimming and lossy repair. The tests share no state, and the last one feeds
 * repaired text back to the validator.
 */
#include <gtest/gtest.h>

#include "mavu_base/utf8.hpp"

namespace utf8 = mavu_base::utf8;

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string_view bytes;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain ascii, longer than eight bytes", true},
      {"gr\xC3\xBC\xC3\x9F" "e \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80", true},
      {"\xC0\x80", false},              // overlong NUL
      {"\xE0\x80\xAF", false},          // overlong slash
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"abcdefgh\xC3", false},          // cut after the fast path
      {"\xC3\x28", false},              // bad continuation
      {"\x80", false},                  // stray continuation
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::valid(c.bytes), c.ok) << testing::PrintToString(std::string(c.bytes));
}

TEST(Utf8, AppendRoundTrips) {
  // Covers each encoded length from one to four bytes, plus the highest code point, U+10FFFF.
  for (char32_t cp : {U'\x41', U'\xE9', U'\x4F60', U'\x1F600', U'\x10FFFF'}) {
    std::string s;
    utf8::append(s, cp);
    char32_t back = 0;
    // The length decode returns must span all that append wrote; otherwise `back` is not worth
    // comparing.
    ASSERT_EQ(utf8::decode(s, 0, back), s.size());
    EXPECT_EQ(back, cp);
  }
}

TEST(Utf8, TrimsEveryWhiteSpaceCharacter) {
  // U+3000, U+00A0 and U+2028 go from the ends along with the ASCII ones; the space between a and
  // b stays.
  EXPECT_EQ(utf8::trim_white_space("\t\xE3\x80\x80 a b\xC2\xA0\xE2\x80\xA8\n"), "a b");
  EXPECT_EQ(utf8::trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not White_Space
  // A malformed byte counts as content: trimming stops at it and keeps it.
  EXPECT_EQ(utf8::trim_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(utf8::trim_white_space("\xE1\x9A\x80\xC2\x85"), "");
}

TEST(Utf8, LossyReplacesEachByteThatStartsNoSequence) {
  EXPECT_EQ(utf8::lossy("plain \xC3\xA9"), "plain \xC3\xA9");
  // The literal is split because \xFF would otherwise take the b as another hex digit.
  EXPECT_EQ(utf8::lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A cut sequence: each of its bytes starts no valid sequence.
  EXPECT_EQ(utf8::lossy("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8::lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong slash
  EXPECT_TRUE(utf8::valid(utf8::lossy("\xED\xA0\x80\xF4\x90\x80\x80")));
}
