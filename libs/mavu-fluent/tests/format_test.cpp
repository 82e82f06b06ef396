/*
 * Checks the text that formatting a message yields: plural choice by language, selector matching,
 * fallbacks for missing arguments and references, the writing of numbers, bounded work and use
 * from several threads. A test builds its own bundle from inline source with bundle_of, which also
 * fails the test on a syntax error, then passes a message id and arguments to the format helper
 * and compares the result. The number tests call format_number directly as well. No bundle is
 * shared between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "helpers.hpp"

namespace mavu_fluent {
namespace {

using testing::bundle_of;
using testing::format;
using testing::num;
using testing::str;

// Each variant writes its category in front of the number, so a result such as "few:2" shows both
// which variant was chosen and how the number was printed.
constexpr const char* kCount =
    "items = { $n ->\n"
    "    [one] one:{ $n }\n"
    "    [two] two:{ $n }\n"
    "    [few] few:{ $n }\n"
    "    [many] many:{ $n }\n"
    "   *[other] other:{ $n }\n"
    "}\n";

TEST(FluentFormat, PluralCategoriesFollowTheBundleLanguage) {
  struct Case {
    const char* lang;
    double n;
    const char* expected;
  };
  // Russian goes by the last digits: 21 counts like 1 and 22 like 2, yet 11 is many. French and
  // Brazilian Portuguese put 0 under one, where English puts it under other. Languages without a
  // plural form, such as Japanese, give other even for 1. For -1 the category comes from the
  // absolute value, while the text keeps the sign.
  const Case cases[] = {
      {"ru", 1, "one:1"},   {"ru", 2, "few:2"},     {"ru", 5, "many:5"},   {"ru", 21, "one:21"},
      {"ru", 11, "many:11"}, {"ru", 22, "few:22"},  {"fr", 0, "one:0"},    {"fr", 1, "one:1"},
      {"fr", 2, "other:2"}, {"pt-BR", 0, "one:0"},  {"en", 0, "other:0"},  {"en", 1, "one:1"},
      {"en", 2, "other:2"}, {"ja", 1, "other:1"},   {"ja", 2, "other:2"},  {"zh-Hans", 1, "other:1"},
      {"zh-Hant", 1, "other:1"}, {"ko", 1, "other:1"}, {"vi", 1, "other:1"}, {"id", 1, "other:1"},
      {"de", 1, "one:1"},   {"es", 1, "one:1"},     {"ru", -1, "one:-1"},
  };
  for (const Case& c : cases) {
    Bundle b = bundle_of(c.lang, kCount);
    EXPECT_EQ(format(b, "items", {num("n", c.n)}), c.expected) << c.lang << " " << c.n;
  }
}

TEST(FluentFormat, LanguageWithoutPluralVariants) {
  Bundle b = bundle_of("ja", "items = { $n } 件\n");
  EXPECT_EQ(format(b, "items", {num("n", 1)}), "1 件");
  EXPECT_EQ(format(b, "items", {num("n", 25)}), "25 件");
}

TEST(FluentFormat, ExactNumbersAndWrittenOrder) {
  // Variants are tried as written and an exact number has no precedence over a category. With n =
  // 1, first-wins stops at [one] before it reaches [1], while exact-first meets [1] first.
  Bundle b = bundle_of("en",
                       "month = { $m ->\n"
                       "    [1] Jan\n"
                       "    [2] Feb\n"
                       "   *[12] Dec\n"
                       "}\n"
                       "first-wins = { $n ->\n"
                       "    [one] category\n"
                       "    [1] exact\n"
                       "   *[other] other\n"
                       "}\n"
                       "exact-first = { $n ->\n"
                       "    [1] exact\n"
                       "   *[other] { $n } devices\n"
                       "    [one] category\n"
                       "}\n");
  EXPECT_EQ(format(b, "month", {num("m", 2)}), "Feb");
  EXPECT_EQ(format(b, "month", {num("m", 12)}), "Dec");
  // No key equals 13, so the default is taken; its own key, 12, does not have to match.
  EXPECT_EQ(format(b, "month", {num("m", 13)}), "Dec");
  EXPECT_EQ(format(b, "month", {num("m", 0)}), "Dec");
  EXPECT_EQ(format(b, "first-wins", {num("n", 1)}), "category");
  // The default variant need not come last.
  EXPECT_EQ(format(b, "exact-first", {num("n", 1)}), "exact");
  // 3 falls in the English category other, so the middle variant applies although [one] is written
  // after it.
  EXPECT_EQ(format(b, "exact-first", {num("n", 3)}), "3 devices");
}

TEST(FluentFormat, StringSelectorsAndNestedSelects) {
  // The inner select reads $this by itself, whichever outer variant was chosen from $kind, so the
  // two choices combine freely.
  Bundle b = bundle_of("en",
                       "title = { $kind ->\n"
                       "   *[control] “{ $name }” wants to control { $this ->\n"
                       "        [mac] this Mac\n"
                       "       *[pc] this computer\n"
                       "    }\n"
                       "    [view] “{ $name }” wants to view { $this ->\n"
                       "        [mac] this Mac\n"
                       "       *[pc] this computer\n"
                       "    }\n"
                       "}\n");
  EXPECT_EQ(format(b, "title", {str("kind", "view"), str("name", "Ann"), str("this", "mac")}),
            "“Ann” wants to view this Mac");
  // "bogus" matches neither outer key and falls to the default, control, while the inner select
  // still matches "pc" by name.
  EXPECT_EQ(format(b, "title", {str("kind", "bogus"), str("name", "Ann"), str("this", "pc")}),
            "“Ann” wants to control this computer");
  // A number never matches a string key, a string never an exact number key.
  EXPECT_EQ(format(b, "title", {num("kind", 1), str("name", "A"), str("this", "x")}),
            "“A” wants to control this computer");
}

TEST(FluentFormat, StringPassedToANumberSelectorTakesTheDefault) {
  Bundle b = bundle_of("en",
                       "tries = Too many attempts, try again in { $seconds ->\n"
                       "        [one] { $seconds } second\n"
                       "        [1] exact\n"
                       "       *[other] { $seconds } seconds\n"
                       "    }\n");
  EXPECT_EQ(format(b, "tries", {num("seconds", 1)}), "Too many attempts, try again in 1 second");
  // The type of the argument decides, not its text: the string "1" matches neither the category
  // [one] nor the exact key [1], so the default gives "1 seconds".
  EXPECT_EQ(format(b, "tries", {str("seconds", "1")}), "Too many attempts, try again in 1 seconds");
}

TEST(FluentFormat, MissingArgumentsAndUnknownReferences) {
  Bundle b = bundle_of("en",
                       "a = Hello { $name }!\n"
                       "b = { $n ->\n"
                       "    [one] one\n"
                       "   *[other] other\n"
                       "}\n"
                       "c = see { nowhere }\n"
                       "d = { \"lit\" } { 42 } { -7 } { 1.50 }\n"
                       "e = { e-two }\n"
                       "e-two = { e }\n"
                       "attrs =\n"
                       "    .title = T\n"
                       "f = { attrs }\n");
  std::vector<std::string> errors;
  // A missing argument does not stop formatting: its reference stays in the text in braces, and
  // one error is reported.
  EXPECT_EQ(format(b, "a", {}, &errors), "Hello {$name}!");
  EXPECT_EQ(errors.size(), 1u);
  // Without its argument a selector has nothing to match, so the default variant is used.
  EXPECT_EQ(format(b, "b"), "other");
  EXPECT_EQ(format(b, "c"), "see {nowhere}");
  // Number literals keep their written form: 1.50 does not lose its last zero.
  EXPECT_EQ(format(b, "d"), "lit 42 -7 1.50");
  // The two messages refer to each other. Formatting e enters e-two, whose reference leads back to
  // e; that one is written as {e} instead of being followed, which would recurse without end.
  EXPECT_EQ(format(b, "e"), "{e}");
  // The message exists but has only an attribute, so a reference to it falls back just as one to
  // an unknown id does.
  EXPECT_EQ(format(b, "f"), "{attrs}");
}

TEST(FluentFormat, MessageReferencesAndNoIsolationMarks) {
  Bundle b = bundle_of("en",
                       "brand = Mavu Remote\n"
                       "usb-helper = { brand } enhancements\n"
                       "usb-setup-title = { usb-helper }\n"
                       "error-cause = { $context }: { $cause }\n"
                       "sep = { \", \" }\n");
  EXPECT_EQ(format(b, "usb-setup-title"), "Mavu Remote enhancements");
  std::string s = format(b, "error-cause", {str("context", "ctx"), str("cause", "why")});
  EXPECT_EQ(s, "ctx: why");
  // U+2068 opens a bidirectional isolate, which Fluent implementations commonly put around
  // inserted values. Callers here get the bare text.
  EXPECT_EQ(s.find("\u2068"), std::string::npos);
  EXPECT_EQ(format(b, "sep"), ", ");
}

TEST(FluentFormat, Numbers) {
  EXPECT_EQ(format_number(8080), "8080");
  EXPECT_EQ(format_number(-5), "-5");
  EXPECT_EQ(format_number(0), "0");
  // Large values are written out in full, without an exponent.
  EXPECT_EQ(format_number(1e21), "1000000000000000000000");
  // 2^53 + 1 has no exact double, so the cast already rounds it to 9007199254740992, and that is
  // what must be printed.
  EXPECT_EQ(format_number(static_cast<double>(9007199254740993LL)), "9007199254740992");
  EXPECT_EQ(format_number(2.5), "2.5");
  // The second argument pads the fraction with zeros: 2.5 with 2 becomes "2.50", and 3 with 1
  // becomes "3.0".
  EXPECT_EQ(format_number(2.5, 2), "2.50");
  EXPECT_EQ(format_number(3, 1), "3.0");

  Bundle b = bundle_of("de", "port = Port { $port }\n");
  EXPECT_EQ(format(b, "port", {num("port", 8080)}), "Port 8080");  // no grouping in any language
  EXPECT_EQ(format(b, "port", {num("port", 1234567)}), "Port 1234567");
}

TEST(FluentFormat, LaterArgumentOfTheSameNameCounts) {
  Bundle b = bundle_of("en", "a = { $x }\n");
  EXPECT_EQ(format(b, "a", {str("x", "first"), str("x", "second")}), "second");
}

TEST(FluentFormat, WorkIsBoundedOnFanOut) {
  std::string src = "l0 = x\n";
  // g++ 12 misreads the insert at 0 behind "literal" + string as overlapping.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  // Each level refers to the previous one twice, so the text doubles each time: l1 is "xx", l2 is
  // "xxxx", and l30 would be 2^30, over a billion characters. The source itself stays small, so a
  // limit on its size would not help.
  for (int i = 1; i <= 30; ++i) {
    std::string prev = "l" + std::to_string(i - 1);
    src += "l" + std::to_string(i) + " = { " + prev + " }{ " + prev + " }\n";
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  Bundle b = bundle_of("en", src);
  std::vector<std::string> errors;
  std::string out = format(b, "l30", {}, &errors);
  // The formatter has to give up early and say so: a short result without an error would pass off
  // cut text as the whole message.
  EXPECT_LE(out.size(), 200u);
  EXPECT_FALSE(errors.empty());
}

TEST(FluentFormat, ConcurrentFormattingOnOneBundle) {
  Bundle b = bundle_of("ru", kCount);
  std::vector<std::thread> threads;
  // The threads count mismatches here, and the one assertion is made after they have ended.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (format(b, "items", {num("n", 5)}) != "many:5") ++wrong;
        if (format(b, "items", {num("n", 2)}) != "few:2") ++wrong;
      }
    });
  }
  // The threads hold references to b and wrong, so they must be joined before the count is read
  // and before these locals go out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace mavu_fluent
