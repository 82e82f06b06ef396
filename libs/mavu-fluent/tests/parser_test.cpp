/*
 * Checks what parse makes of source text: what it refuses and with which message, where it resumes
 * after an error, how it treats whitespace and indents, and which references a value holds. A
 * Resource carries messages and errors side by side, so a test looks at the errors first, then
 * reads the messages or moves the resource into a Bundle and formats it. Two tests run tables of
 * cases through one loop and print the case name on failure.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace mavu_fluent {
namespace {

using testing::bundle_of;
using testing::errors_of;
using testing::format;

struct BadCase {
  const char* name;
  const char* source;
  const char* error;  // part of the message
};

// Every source here must fail strictly: the build refuses such a catalogue.
TEST(FluentParser, RefusesWhatTheSubsetDoesNotHave) {
  const BadCase cases[] = {
      {"unclosed placeable", "a = x { $v\nb = y\n", "expected \"}\""},
      {"unclosed at end", "a = x { $v", "unclosed placeable"},
      {"stray closing brace", "a = x } y\n", "unbalanced closing brace"},
      {"no default variant", "a = { $n ->\n    [one] x\n    [other] y\n}\n", "exactly one default"},
      {"two default variants", "a = { $n ->\n   *[one] x\n   *[other] y\n}\n", "exactly one default"},
      {"no variants", "a = { $n ->\n}\n", "at least one variant"},
      {"variants on the selector's line", "a = { $n -> *[other] x }\n", "following lines"},
      {"closing brace after variant text", "a = { $n ->\n   *[other] x }\n", "unbalanced"},
      {"empty variant", "a = { $n ->\n   *[other]\n}\n", "value for the variant"},
      {"term definition", "-brand = Mavu\n", "terms"},
      {"term reference", "a = { -brand }\n", "terms"},
      {"function", "a = { NUMBER($n) }\n", "functions"},
      {"attribute reference", "a = { b.title }\n", "attribute references"},
      {"message reference as selector", "a = { b ->\n   *[x] y\n}\n", "selector"},
      {"missing equals", "a x\n", "\"=\""},
      {"no value", "a =\n", "value for \"a\""},
      {"indented line at top level", "  a = b\n", "indented"},
      {"tab-indented continuation", "a = b\n\tc\n", "expected a message"},
      {"comment without space", "#comment\n", "space after"},
      {"four hashes", "#### x\n", "one to three"},
      {"unterminated string", "a = { \"x }\n", "unterminated"},
      {"unknown escape", "a = { \"\\q\" }\n", "escape"},
      {"surrogate escape", "a = { \"\\uD800\" }\n", "Unicode"},
      {"bad variant key", "a = { $n ->\n   *[o ther] x\n}\n", "\"]\""},
      {"junk after the expression", "a = { $n 5 }\n", "expected \"}\""},
      {"digit-first id", "1a = b\n", "expected a message"},
  };
  for (const BadCase& c : cases) {
    Resource r = parse(c.source);
    // Stops the test on a source that parsed, since errors[0] below needs at least one entry.
    ASSERT_FALSE(r.errors.empty()) << c.name;
    // Just the first error is compared; further ones that follow from resuming after it do not
    // matter.
    EXPECT_NE(r.errors[0].message.find(c.error), std::string::npos)
        << c.name << ": " << errors_of(r);
  }
}

TEST(FluentParser, NestingIsBounded) {
  std::string deep = "a = ";
  // The braces balance, so depth is the one thing wrong with this source. It must give a single
  // error, not one for each of the 40 levels.
  for (int i = 0; i < 40; ++i) deep += "{ ";
  deep += "$x";
  for (int i = 0; i < 40; ++i) deep += " }";
  Resource r = parse(deep);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].message.find("nested too deeply"), std::string::npos);

  // A depth that a catalogue could use is fine.
  std::string ok = "a = { { { $x } } }\n";
  EXPECT_TRUE(parse(ok).errors.empty());
}

// At run time the entries that parse are kept and the rest is skipped, up to
// the next line that can start an entry.
TEST(FluentParser, KeepsTheEntriesThatParse) {
  Resource r = parse(
      "## Group\n"
      "good-one = One\n"
      "broken = { $n ->\n"
      "    [one] x\n"
      "    [other] y\n"
      "}\n"
      "good-two = Two\n"
      "# a comment ends the value\n"
      "   stray\n"
      "# explains good-three\n"
      "good-three = Three\n");
  // The first error costs the whole of broken, though its variants are well formed, and parsing
  // resumes at good-two. The comment in column one then ends good-two, so the indented "stray" is
  // not a continuation of it but a second error.
  ASSERT_EQ(r.errors.size(), 2u) << errors_of(r);
  EXPECT_EQ(r.errors[0].line, 6u);  // the closing brace, where the default was due
  EXPECT_EQ(r.errors[1].line, 9u);
  // Columns count from 1: three spaces stand before "stray", so it begins at 4.
  EXPECT_EQ(r.errors[1].column, 4u);
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[0].id, "good-one");
  EXPECT_EQ(r.messages[1].id, "good-two");
  EXPECT_EQ(r.messages[1].line, 7u);
  EXPECT_EQ(r.messages[2].id, "good-three");
}

TEST(FluentParser, FirstDefinitionOfAnIdWins) {
  Bundle b("en");
  // add_resource returns the ids it turned down because they were taken, whether earlier in the
  // same resource, like a here, or by a resource added before, like b below.
  EXPECT_TRUE(b.add_resource(parse("a = first\nb = bee\na = second\n")) == std::vector<std::string>{"a"});
  EXPECT_TRUE(b.add_resource(parse("b = again\n")) == std::vector<std::string>{"b"});
  EXPECT_EQ(format(b, "a"), "first");
  EXPECT_EQ(format(b, "b"), "bee");
}

TEST(FluentParser, AttributesOnlyMessageHasNoValue) {
  Resource r = parse("a =\n    .title = Title\nb = Bee\n    .tip = Tip\n");
  ASSERT_TRUE(r.errors.empty()) << errors_of(r);
  ASSERT_EQ(r.messages.size(), 2u);
  // Having no value is not a syntax error when there are attributes, so code that reads a value
  // must test for it first.
  EXPECT_FALSE(r.messages[0].value.has_value());
  EXPECT_EQ(r.messages[0].attributes, std::vector<std::string>{"title"});
  ASSERT_TRUE(r.messages[1].value.has_value());
}

struct WsCase {
  const char* name;
  const char* source;
  const char* expected;
};

TEST(FluentParser, MultiLineValuesAndWhitespace) {
  const WsCase cases[] = {
      {"trailing spaces dropped", "a = Hello   \n", "Hello"},
      {"continuation joins with a newline", "a = one\n    two\n", "one\ntwo"},
      {"value on the next line", "a =\n    one\n    two\n", "one\ntwo"},
      {"common indent removed, extra kept", "a =\n    one\n      two\n", "one\n  two"},
      {"blank line inside kept", "a = one\n\n    two\n", "one\n\ntwo"},
      {"trailing blank lines dropped", "a = one\n    two\n\n\nb = x\n", "one\ntwo"},
      {"CRLF line ends", "a = one\r\n    two\r\n", "one\ntwo"},
      {"block placeable without indent", "a = one\n{ \"two\" }\n", "one\ntwo"},
      {"spaces inside text kept", "a = x  y\n", "x  y"},
      {"comment after value ends it", "a = one\n# note\nb = x\n", "one"},
      {"string literal separator", "a = x{ \", \" }y\n", "x, y"},
      {"escapes", "a = { \"q\\\"b\\\\s\\u00E9\\U01F600\" }\n", "q\"b\\s\xC3\xA9\xF0\x9F\x98\x80"},
      {"literal braces", "a = {\"{\"}x{\"}\"}\n", "{x}"},
  };
  for (const WsCase& c : cases) {
    Resource r = parse(c.source);
    // Done by hand rather than with bundle_of, whose failure would not name the case.
    ASSERT_TRUE(r.errors.empty()) << c.name << ": " << errors_of(r);
    Bundle b("en");
    b.add_resource(std::move(r));
    EXPECT_EQ(format(b, "a"), c.expected) << c.name;
  }
}

TEST(FluentParser, VariantValuesOnTheirOwnLines) {
  // Indents are removed per variant: both lines of [one] have 8 spaces and lose them. The line
  // break before the next key or the closing brace is not part of the value.
  Bundle b = bundle_of("en",
                       "a = { $n ->\n"
                       "    [one]\n"
                       "        single\n"
                       "        line two\n"
                       "   *[other] many { $n }\n"
                       "        and more\n"
                       "}\n");
  EXPECT_EQ(format(b, "a", {testing::num("n", 1)}), "single\nline two");
  EXPECT_EQ(format(b, "a", {testing::num("n", 4)}), "many 4\nand more");
}

TEST(FluentParser, CollectsReferences) {
  Resource r = parse(
      "a = { brand } { $x } { $n ->\n"
      "    [one] { $y }\n"
      "   *[other] { other-msg } { { $z } }\n"
      "}\n");
  ASSERT_TRUE(r.errors.empty()) << errors_of(r);
  std::set<std::string> vars, msgs;
  // The walk covers the selector, the variants whether or not they would be chosen, and nested
  // placeables: n comes from the selector, y from [one] and z from the double braces. The message
  // ids are collected by name alone; neither brand nor other-msg is defined in this source.
  collect_references(*r.messages[0].value, &vars, &msgs);
  EXPECT_EQ(vars, (std::set<std::string>{"x", "n", "y", "z"}));
  EXPECT_EQ(msgs, (std::set<std::string>{"brand", "other-msg"}));
}

}  // namespace
}  // namespace mavu_fluent
