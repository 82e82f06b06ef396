/*
 * Pins the JSON reader down to its exact fault texts and positions, from syntax, depth and
 * repeated keys to typed reads, structs and tagged messages. A text goes through parse or a
 * Reader, usually on to a typed getter, and the test compares either the value or the message of
 * the ParseError, which small helpers turn into a plain string. Lines count from 1, while a column
 * is the number of bytes taken on that line, so column 0 is the start of a line. Typed reads can
 * also be asked for faults without a position.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "mavu_base/json.hpp"

namespace json = mavu_base::json;
using json::Kind;
using json::Position;
using json::Value;
using json::Where;

namespace {

// The text of the fault that parsing `text` raises ("" when it parses).
std::string parse_fault(std::string_view text) {
  // Only a ParseError becomes text; any other exception escapes and fails the test.
  try {
    json::parse(text);
  } catch (const json::ParseError& e) {
    return e.what();
  }
  return "";
}

// Takes a callable instead of a text, so that a typed read's fault is caught as well as the
// parser's own. An empty string means nothing was thrown, so a read that wrongly succeeds shows up
// as a mismatch.
template <class F>
std::string fault_of(F&& f) {
  try {
    f();
  } catch (const json::ParseError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// An unexpected byte is counted in its own column, so the `]` of "[1,]" gives 4; at end of input
// the column is the number of bytes there were, so "[1,2" also gives 4.
TEST(JsonRead, SyntaxFaultTextsAndPositions) {
  struct Case {
    std::string text;
    const char* fault;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"Pong\":{\"t\":1}} x", "trailing characters at line 1 column 18"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[,1]", "expected value at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"{\"Pong\":{\"t\":1,\"t\":2}}", "duplicate field `t` at line 1 column 18"},
      {"{\n  \"a\": 1,\n  \"a\" : 2\n}", "duplicate field `a` at line 3 column 6"},
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rest.
  for (const Case& c : cases) EXPECT_EQ(parse_fault(c.text), c.fault) << "input: " << c.text;
}

TEST(JsonRead, AcceptsValidTextsWithTheirKinds) {
  Value v = json::parse(" {\"a\" : [1, -2, 3.5, \"x\\u00e9\\ud83d\\ude00\", true, null, {}], \"b\":\"\"}\r\n");
  ASSERT_EQ(v.kind(), Kind::object);
  ASSERT_EQ(v.members().size(), 2u);
  EXPECT_EQ(v.members()[0].key, "a");
  const auto& a = v.members()[0].value.array();
  ASSERT_EQ(a.size(), 7u);
  // The kind follows from how the number is written: no sign gives u64, a minus sign gives i64,
  // and a fraction gives f64.
  EXPECT_EQ(a[0].kind(), Kind::u64);
  EXPECT_EQ(a[1].kind(), Kind::i64);
  EXPECT_EQ(a[1].i64(), -2);
  EXPECT_EQ(a[2].kind(), Kind::f64);
  EXPECT_EQ(a[3].string(), "x\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE(a[4].boolean());
  EXPECT_TRUE(a[5].is_null());
  EXPECT_TRUE(a[6].is_object());
  EXPECT_EQ(v.find("b")->string(), "");
  // An absent key gives a null pointer, not a fault, so callers must test the result before using
  // it.
  EXPECT_EQ(v.find("c"), nullptr);
  // A value of "-0" and integers beyond u64 are floats, as serde_json reads them.
  EXPECT_EQ(json::parse("-0").kind(), Kind::f64);
  // This is 2^64, one past the largest u64.
  EXPECT_EQ(json::parse("18446744073709551616").kind(), Kind::f64);
  // A number too small for a double becomes zero, whereas one too large is a fault. With a zero
  // mantissa even a huge exponent is harmless, though 1e99999999999 is refused.
  EXPECT_EQ(json::parse("1e-400").f64(), 0.0);
  EXPECT_EQ(json::parse("0e99999999999").f64(), 0.0);
}

TEST(JsonRead, DepthLimitIs128) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // Exactly 128 open containers are allowed; the 129th opening bracket is the one refused, hence
  // column 129 below.
  EXPECT_NO_THROW(json::parse(nested(128)));
  EXPECT_EQ(parse_fault(nested(129)), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_NO_THROW(json::parse(objects + "1" + std::string(128, '}')));
  // Objects and arrays share one depth count. Each object opening is five bytes, so 128 of them
  // fill 640 bytes and the `[` that goes one level too deep is byte 641.
  EXPECT_EQ(parse_fault(objects + "[]" + std::string(128, '}')),
            "recursion limit exceeded at line 1 column " + std::to_string(128 * 5 + 1));
  // Deep nesting far past the limit fails cleanly instead of exhausting the stack.
  EXPECT_EQ(parse_fault(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonRead, DuplicatesRefusedAnywhereUnlessKept) {
  EXPECT_EQ(parse_fault("{\"x\":{\"a\":1,\"b\":2,\"a\":3}}"), "duplicate field `a` at line 1 column 21");
  // Objects large enough to switch to the hashed check.
  std::string big = "{";
  // Leaves the object open after k0 to k39 and a comma, so that each check below can append its
  // own last member.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  EXPECT_NO_THROW(json::parse(big + "\"z\":0}"));
  // The quoted key "k7" is four bytes long, and the fault is placed right after it.
  EXPECT_EQ(parse_fault(big + "\"k7\":0}"), "duplicate field `k7` at line 1 column " + std::to_string(big.size() + 4));
  Value kept = json::parse("{\"a\":1,\"a\":2}", json::Duplicates::keep);
  // With keep, both members stay in the order they were written, so index 1 is the later one.
  ASSERT_EQ(kept.members().size(), 2u);
  EXPECT_EQ(kept.members()[1].value.u64(), 2u);
}

TEST(JsonRead, IntegerRangesAreExact) {
  struct Case {
    const char* text;
    // A plain function pointer is enough because the lambdas below capture nothing.
    std::string (*read)(const Value&);
    const char* result;  // the value read, or the fault
  };
  auto u64 = [](const Value& v) { return std::to_string(json::get_u64(v)); };
  auto i64 = [](const Value& v) { return std::to_string(json::get_i64(v)); };
  auto u32 = [](const Value& v) { return std::to_string(json::get_u32(v)); };
  auto u16 = [](const Value& v) { return std::to_string(json::get_u16(v)); };
  auto u8 = [](const Value& v) { return std::to_string(json::get_u8(v)); };
  // Formatted as a float, so an integer read as f64 shows its new type: -3 becomes -3.0.
  auto f64 = [](const Value& v) { return json::format_float(json::get_f64(v)); };
  // Rows sit on both sides of each limit. The parsed kind decides the wording: 9223372036854775808
  // is still a u64, so i64 calls it an invalid value, but -9223372036854775809 fits neither
  // integer kind, has become a float and is an invalid type. Scalars are placed at their last
  // byte, while a sequence or map is placed before its opening bracket, so " [1]" gives column 1
  // and "{}" column 0.
  const std::vector<Case> cases = {
      {"18446744073709551615", u64, "18446744073709551615"},
      {"0", u64, "0"},
      {"-1", u64, "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"1.0", u64, "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
      {"1e2", u64, "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
      {"-0", u64, "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"18446744073709551616", u64,
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"\"5\"", u64, "invalid type: string \"5\", expected u64 at line 1 column 3"},
      {"true", u64, "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"null", u64, "invalid type: null, expected u64 at line 1 column 4"},
      {" [1]", u64, "invalid type: sequence, expected u64 at line 1 column 1"},
      {"{}", u64, "invalid type: map, expected u64 at line 1 column 0"},
      {"-9223372036854775808", i64, "-9223372036854775808"},
      {"9223372036854775807", i64, "9223372036854775807"},
      {"9223372036854775808", i64,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-9223372036854775809", i64,
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
      {"4294967295", u32, "4294967295"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-5", u32, "invalid value: integer `-5`, expected u32 at line 1 column 2"},
      {"65535", u16, "65535"},
      {"65536", u16, "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"255", u8, "255"},
      {"256", u8, "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-3", f64, "-3.0"},
      {"2.5e-3", f64, "0.0025"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      // Parsing and reading share the try, so a fault from either one ends up in got.
      got = c.read(json::parse(c.text));
    } catch (const json::ParseError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << "input: " << c.text;
  }
}

TEST(JsonRead, OtherScalarsAndContainers) {
  EXPECT_TRUE(json::get_bool(json::parse("true")));
  // Numbers are not taken as booleans, not even 1.
  EXPECT_EQ(fault_of([] { json::get_bool(json::parse("1")); }),
            "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(json::get_string(json::parse("\"a\\\"b\"")), "a\"b");
  EXPECT_EQ(fault_of([] { json::get_string(json::parse("null")); }),
            "invalid type: null, expected a string at line 1 column 4");
  EXPECT_EQ(fault_of([] { json::get_string(json::parse("\"\"", json::Duplicates::refuse), Where::placed); }), "");
  // Columns count source bytes, not decoded characters: the second string fills bytes 6 to 16 as
  // written, which puts the 3 at byte 18. The fault is the element's own, not the array's.
  EXPECT_EQ(fault_of([] { json::get<std::vector<std::string>>(json::parse("[\"a\",\"b\\n\\u0001\",3]")); }),
            "invalid type: integer `3`, expected a string at line 1 column 18");
  EXPECT_EQ(fault_of([] { json::get_u64(json::parse("\"a\\n\\u0001\\\"\"")); }),
            "invalid type: string \"a\\n\\u{1}\\\"\", expected u64 at line 1 column 13");
  // For an optional, null is the empty value; without the optional, the same null is an invalid
  // type.
  EXPECT_EQ(json::get<std::optional<std::uint32_t>>(json::parse("null")), std::nullopt);
  EXPECT_EQ(json::get<std::optional<std::uint32_t>>(json::parse("7")), 7u);

  using Key = std::array<std::uint8_t, 4>;
  EXPECT_EQ(json::get<Key>(json::parse("[1,2,3,255]")), (Key{1, 2, 3, 255}));
  // Too few elements are reported at the closing bracket, byte 7. One too many is reported
  // differently, as trailing characters at the first surplus element, which is the 5 at byte 10.
  EXPECT_EQ(fault_of([] { json::get<Key>(json::parse("[1,2,3]")); }),
            "invalid length 3, expected an array of length 4 at line 1 column 7");
  EXPECT_EQ(fault_of([] { json::get<Key>(json::parse("[1,2,3,4,5]")); }),
            "trailing characters at line 1 column 10");
  EXPECT_EQ(fault_of([] { json::get<Key>(json::parse("[1,2,3,256]")); }),
            "invalid value: integer `256`, expected u8 at line 1 column 10");

  const std::array<std::string_view, 3> kinds = {"Host", "ServerReflexive", "Relayed"};
  // The result is the name's index in the list, so callers depend on the order of the names.
  EXPECT_EQ(json::get_variant(json::parse("\"Relayed\""), kinds), 2u);
  // Names are matched by exact case: "host" is not "Host".
  EXPECT_EQ(fault_of([&] { json::get_variant(json::parse("\"host\""), kinds); }),
            "unknown variant `host`, expected one of `Host`, `ServerReflexive`, `Relayed` at line 1 column 6");
  // Two names are worded with "or", unlike the "one of" list for the three above.
  const std::array<std::string_view, 2> two = {"Ok", "Err"};
  EXPECT_EQ(fault_of([&] { json::get_variant(json::parse("\"x\""), two); }),
            "unknown variant `x`, expected `Ok` or `Err` at line 1 column 3");
  EXPECT_EQ(fault_of([&] { json::get_variant(json::parse("5"), two); }),
            "invalid type: integer `5`, expected variant identifier at line 1 column 1");
}

namespace {

// Target of the struct tests, mixing a required member, an optional one and two that may be left
// out.
struct Pong {
  std::uint64_t t = 0;
  std::optional<std::string> code;
  // Starts as true, the opposite of the fallback given to its field, so the test can tell that the
  // fallback was really stored.
  bool warm = true;
  std::vector<std::uint64_t> ids;
};

// Binds each member name to a place in p. Leaving out t is a fault, code may be absent because it
// is an optional, and warm falls back to false. The string "struct Pong" is what a fault names as
// expected when v is not an object.
Pong read_pong(const Value& v, Where w = Where::placed) {
  Pong p;
  json::read_members(v, "struct Pong",
                     {json::field("t", p.t), json::field("code", p.code), json::field("warm", p.warm, false),
                      json::field_by("ids", [&](const Value& x, Where w2) {
                        // The callback is handed the placement to use and must pass it on, or
                        // faults inside ids would not match those of the other members.
                        p.ids = json::get<std::vector<std::uint64_t>>(x, w2);
                      }, false)},
                     w);
  return p;
}

}  // namespace

TEST(JsonRead, MembersInAnyOrderUnknownSkippedMissingAndRepeatedRefused) {
  // The members come in another order than the field list, and the unknown one holds nested
  // containers that must be skipped whole.
  Pong p = read_pong(json::parse("{\"extra\":[1,{\"a\":2}],\"ids\":[3,4],\"t\":18446744073709551615}"));
  EXPECT_EQ(p.t, 18446744073709551615u);
  EXPECT_EQ(p.code, std::nullopt);
  EXPECT_FALSE(p.warm);  // the fallback
  EXPECT_EQ(p.ids, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(read_pong(json::parse("{\"t\":1,\"code\":null,\"warm\":true}")).warm, true);
  EXPECT_EQ(read_pong(json::parse("{\"t\":1,\"code\":\"x\"}")).code, "x");

  // Keeping duplicates lets a repeated key past the parser, so it is the member reader that has to
  // refuse it; otherwise parse would throw first.
  auto placed = [](std::string_view text) {
    return fault_of([&] { read_pong(json::parse(text, json::Duplicates::keep)); });
  };
  auto unplaced = [](std::string_view text) {
    return fault_of([&] { read_pong(json::parse(text, json::Duplicates::keep), Where::unplaced); });
  };
  // A missing member is known only once the object has ended, so the column is that of the closing
  // brace, byte 12.
  EXPECT_EQ(placed("{\"code\":\"x\"}"), "missing field `t` at line 1 column 12");
  EXPECT_EQ(unplaced("{\"code\":\"x\"}"), "missing field `t`");
  EXPECT_EQ(placed("{\"t\":1,\"t\":2}"), "duplicate field `t` at line 1 column 10");
  EXPECT_EQ(unplaced("{\"t\":1,\"t\":2}"), "duplicate field `t`");
  // Repeated unknown members are skipped like any unknown member.
  EXPECT_EQ(placed("{\"t\":1,\"x\":1,\"x\":2}"), "");
  // Faults come in input order: the first bad member wins over a later one.
  EXPECT_EQ(placed("{\"warm\":1,\"t\":\"x\"}"), "invalid type: integer `1`, expected a boolean at line 1 column 9");
  // The same two bad members the other way round: the winner changes with the input although the
  // field list stays the same.
  EXPECT_EQ(placed("{\"t\":\"x\",\"warm\":1}"), "invalid type: string \"x\", expected u64 at line 1 column 8");
  EXPECT_EQ(unplaced("{\"t\":-1}"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(placed("{\"t\":1,\"code\":5}"), "invalid type: integer `5`, expected a string at line 1 column 15");
  EXPECT_EQ(placed("[1]"), "invalid type: sequence, expected struct Pong at line 1 column 0");
  EXPECT_EQ(placed("\"Pong\""), "invalid type: string \"Pong\", expected struct Pong at line 1 column 6");
}

// An internally tagged message read the way serde_json reads one: the tag
// member is found while the text is read (its faults carry a position), the
// other members are buffered and checked afterwards (their faults do not).
namespace {

// The position of a name is the value kept in cmd below. Index 0, status, is the one command read
// without a request number, so reordering the names would change which one that is.
constexpr std::array<std::string_view, 3> kCommands = {"status", "approve", "deny"};

// Returns the command and its request number, or the fault text. The tag is decoded as soon as it
// is met and other members are set aside, then the object's end and the end of the text are
// checked, and only then are the buffered members read. That order decides which fault wins when a
// line has several.
std::string read_request(std::string_view line) {
  try {
    // With keep, the repeats are refused further down: a second cmd in the loop, a second request
    // by read_members.
    json::Reader r(line, json::Duplicates::keep);
    r.begin_object("internally tagged enum IpcRequest");
    std::optional<std::size_t> cmd;
    std::vector<json::Member> rest;
    while (auto key = r.next_key()) {
      if (*key == "cmd") {
        // Checked before the value is read, so the column is the end of the second key, byte 21 in
        // the test.
        if (cmd) r.fail_in_object(json::fault::duplicate_field("cmd"));
        Value v = r.read_value();
        cmd = json::get_variant(v, kCommands);
      } else {
        // Buffered without looking at the type, so a wrong request value is not noticed until the
        // whole line has been read.
        rest.push_back(r.read_member_value(std::move(*key)));
      }
    }
    r.end_object();
    // Comes after the object is closed, so the brace is counted: {"request":5} gives column 13,
    // and a space before the brace makes it 14.
    if (!cmd) r.fail(json::fault::missing_field("cmd"));
    // Refuses anything after the object, and does so before the request member is examined.
    r.finish();
    std::uint64_t request = 0;
    // A status command skips this step, so its other members are dropped unexamined and it prints
    // 0. For the others request is required and its faults carry no position.
    if (*cmd != 0) json::read_members(rest, {}, {json::field("request", request)}, Where::unplaced);
    return std::string(kCommands[*cmd]) + " " + std::to_string(request);
  } catch (const json::ParseError& e) {
    return e.what();
  }
}

}  // namespace

TEST(JsonRead, TaggedMessageFaultsPlacedOnlyForTheTag) {
  EXPECT_EQ(read_request("{\"request\":5,\"cmd\":\"deny\"}"), "deny 5");
  EXPECT_EQ(read_request("{\"cmd\":\"status\",\"extra\":1}"), "status 0");
  EXPECT_EQ(read_request("{\"cmd\":\"approve\",\"request\":18446744073709551615}"), "approve 18446744073709551615");
  EXPECT_EQ(read_request(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(read_request("{\"cmd\":\"approve\"}"), "missing field `request`");
  EXPECT_EQ(read_request("{\"cmd\":\"approve\",\"request\":1,\"request\":2}"), "duplicate field `request`");
  EXPECT_EQ(read_request("{\"cmd\":\"approve\",\"request\":-1}"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_request("{\"request\":5}"), "missing field `cmd` at line 1 column 13");
  EXPECT_EQ(read_request("{\"request\":5 }"), "missing field `cmd` at line 1 column 14");
  EXPECT_EQ(read_request("{\"cmd\":\"restart\"}"),
            "unknown variant `restart`, expected one of `status`, `approve`, `deny` at line 1 column 16");
  EXPECT_EQ(read_request("{\"cmd\":\"status\",\"cmd\":\"deny\"}"), "duplicate field `cmd` at line 1 column 21");
  // The second object is trailing text, not a second message: the first one ends at byte 16.
  EXPECT_EQ(read_request("{\"cmd\":\"status\"}{\"cmd\":\"status\"}"), "trailing characters at line 1 column 17");
  // The tag's fault comes before anything wrong later in the text.
  EXPECT_EQ(read_request("{\"cmd\":\"restart\",\"x\":]"),
            "unknown variant `restart`, expected one of `status`, `approve`, `deny` at line 1 column 16");
  EXPECT_EQ(read_request("\"status\""),
            "invalid type: string \"status\", expected internally tagged enum IpcRequest at line 1 column 8");
  EXPECT_EQ(read_request("{\"cmd\":\"status\""), "EOF while parsing an object at line 1 column 15");
}

TEST(JsonRead, PositionsOfNodesAndTexts) {
  EXPECT_EQ(json::position_of("ab\ncd\n", 0), (Position{1, 0}));
  EXPECT_EQ(json::position_of("ab\ncd\n", 2), (Position{1, 2}));
  EXPECT_EQ(json::position_of("ab\ncd\n", 3), (Position{2, 0}));
  EXPECT_EQ(json::position_of("ab\ncd\n", 6), (Position{3, 0}));
  Value v = json::parse("{\n \"a\": [1,\n  22]}");
  const Value& a = v.find("a")->array()[1];
  // A node begins before its first byte and ends after its last: two spaces precede the 22, giving
  // columns 2 and 4. The closing `]` and `}` bring the outer object's end to 6.
  EXPECT_EQ(a.begin(), (Position{3, 2}));
  EXPECT_EQ(a.end(), (Position{3, 4}));
  EXPECT_EQ(v.end(), (Position{3, 6}));
  // A caller's own positioned fault.
  EXPECT_EQ(fault_of([&] { json::fail_at(a, "too big"); }), "too big at line 3 column 4");
  EXPECT_EQ(fault_of([&] { json::fail_at(a, "too big", Where::unplaced); }), "too big");
  json::ParseError e("missing field `cmd`", Position{1, 23});
  EXPECT_STREQ(e.what(), "missing field `cmd` at line 1 column 23");
  // The description leaves out the position that what() appends.
  EXPECT_EQ(e.description(), "missing field `cmd`");
  // A parse fault is an Error and takes context like any other.
  try {
    mavu_base::with_context("reading agent.json", [] { json::parse("{"); });
  } catch (const mavu_base::Error& err) {
    // Context goes in front of the message, while the position stays with the parse fault at the
    // end.
    EXPECT_EQ(err.to_string(), "reading agent.json: EOF while parsing an object at line 1 column 1");
  }
}

TEST(JsonRead, TreeConvertsToOrderedJson) {
  // The keys are out of alphabetical order and the text has no spare spaces, so the comparison
  // fails if the conversion sorts members or the writer adds spacing.
  std::string text = "{\"z\":1,\"a\":[-1,2.5,\"x\",null,true],\"m\":{}}";
  EXPECT_EQ(json::write(json::parse(text).to_json()), text);
}
