/*
 * Checks one message type along four paths: the compact binary form, the JSON form, rendering to a
 * string, and use inside errors. Each codec is compared with exact output, then read back and
 * compared with the starting value, and malformed input must raise that codec's own error. The
 * rendering and error tests expect the built-in fallback output, so no renderer may be registered
 * in this process before they run. The Ui flag belongs to the running thread and must be false
 * again when its test ends.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <sstream>
#include <thread>

#include "mavu_proto/text.hpp"
#include "mavu_proto/text_json.hpp"

using namespace mavu_proto;
using namespace mavu_proto::text;

namespace {

// Takes ints so that numbers and character literals can share one list; a value above 255 would
// keep only its low eight bits.
Bytes hex(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Adds no length prefix, so callers put the length byte in front themselves.
Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

Text too_many() { return Text("auth-too-many-tries", {{"seconds", 30}}); }

}  // namespace

TEST(Text, CompactVectors) {
  // Byte by byte: key length 0, one argument, name length 4 and "text", variant 0 for a string,
  // length 2 and "ok". A plain text is thus an empty key with a single string argument.
  EXPECT_EQ(encode_value(Text::plain("ok")), hex({0x00, 0x01, 0x04, 0x74, 0x65, 0x78, 0x74, 0x00, 0x02, 0x6f, 0x6b}));
  // 0x13 is the key length 19, and 0x3c is 60, the zigzag form of 30. The total is 1 + 19 + 2 + 7
  // + 2 = 31 bytes.
  Bytes expect = concat({hex({0x13}), ascii("auth-too-many-tries"), hex({0x01, 0x07}), ascii("seconds"), hex({0x01, 0x3c})});
  ASSERT_EQ(expect.size(), 31u);
  EXPECT_EQ(encode_value(too_many()), expect);
  EXPECT_EQ(decode<Text>(expect), too_many());
  // A nested Text is Arg variant 2, a negative Num is zigzagged.
  Bytes nested = hex({0x01, 'k', 0x02, 0x01, 't', 0x02, 0x01, 'x', 0x00, 0x01, 'n', 0x01, 0x01});
  // The inner text follows its variant byte directly, with no byte count around it: key length 1,
  // 'x', zero arguments. The last byte is -1 zigzagged to 1.
  Text with_nested("k", {{"t", Text("x")}, {"n", -1}});
  EXPECT_EQ(encode_value(with_nested), nested);
  EXPECT_EQ(decode<Text>(nested), with_nested);
}

TEST(Text, CompactRoundTripAndStrictness) {
  Text nested("error-cause", {{"context", Text("host-ended")}, {"cause", Text::plain("grüße")}});
  // The two extremes need all 64 bits after zigzag, so a narrower or signed shift would show up
  // here.
  Text t("k", {{"min", std::numeric_limits<int64_t>::min()},
               {"max", std::numeric_limits<int64_t>::max()},
               {"n", nested},
               {"s", ""}});
  EXPECT_EQ(decode<Text>(encode_value(t)), t);
  std::vector<std::optional<Text>> list{std::nullopt, t, Text::plain("x")};
  EXPECT_EQ(decode<std::vector<std::optional<Text>>>(encode_value(list)), list);

  auto kind = [](const Bytes& b) {
    try {
      (void)decode<Text>(b);
    } catch (const DecodeError& e) {
      return e.kind();
    }
    // ADD_FAILURE records the failure without leaving the lambda, so a value must still be
    // returned. That value equals what some callers expect, so only the recorded failure exposes
    // an unwanted success.
    ADD_FAILURE() << "decoded";
    return DecodeErrorKind::EndOfData;
  };
  // Arg index 3 does not exist.
  EXPECT_EQ(kind(hex({0x00, 0x01, 0x01, 'a', 0x03})), DecodeErrorKind::InvalidValue);
  // The length byte 1 is fine, but 0xFF can't occur in UTF-8.
  EXPECT_EQ(kind(hex({0x01, 0xFF, 0x00})), DecodeErrorKind::InvalidUtf8);
  // The input stops after the number variant byte, before its value.
  EXPECT_EQ(kind(hex({0x00, 0x01, 0x01, 'a', 0x01})), DecodeErrorKind::EndOfData);
  EXPECT_EQ(kind({}), DecodeErrorKind::EndOfData);
}

TEST(Text, EqualityIsOrderedAndDeep) {
  EXPECT_EQ(too_many(), Text("auth-too-many-tries").with("seconds", 30));
  EXPECT_NE(too_many(), Text("auth-too-many-tries", {{"seconds", "30"}}));
  EXPECT_NE(Text("k", {{"a", 1}, {"b", 2}}), Text("k", {{"b", 2}, {"a", 1}}));
  // Repeated argument names are kept and counted, not merged.
  EXPECT_NE(Text("k", {{"a", 1}}), Text("k", {{"a", 1}, {"a", 1}}));
  EXPECT_NE(Text("k", {{"t", Text("x")}}), Text("k", {{"t", Text("y")}}));
  EXPECT_EQ(Text("k", {{"t", Text("x", {{"n", -1}})}}), Text("k", {{"t", Text("x", {{"n", -1}})}}));
}

// Runs before any renderer is registered in this process (the slot is set once).
TEST(TextRender, BuiltInFallback) {
  ASSERT_FALSE(has_renderer());
  EXPECT_EQ(render(Text(""), Lang::English), "");
  // With an empty key only the first argument matters: it is a number here, so the result is empty
  // even though a string named "text" follows.
  EXPECT_EQ(render(Text("", {{"n", 5}, {"text", "later"}}), Lang::English), "");
  EXPECT_EQ(render(Text("", {{"whatever", "shown"}, {"x", "y"}}), Lang::Ui), "shown");
  EXPECT_EQ(render(Text("host-ended"), Lang::English), "host-ended");
  EXPECT_EQ(render(too_many(), Lang::Peer), "auth-too-many-tries seconds=30");
  // The argument named "fallback" is left out of the built-in form.
  EXPECT_EQ(render(Text("k", {{"fallback", "Something"}, {"n", -5}}), Lang::English), "k n=-5");
  // Nested texts are written in place without quotes or brackets, so this form is for display and
  // can't be parsed back.
  EXPECT_EQ(render(Text("outer", {{"inner", Text("in", {{"p", "a b"}})}, {"q", Text::plain("plain")}}), Lang::English),
            "outer inner=in p=a b q=plain");
  EXPECT_EQ(render(Text("k", {{"min", std::numeric_limits<int64_t>::min()}}), Lang::English),
            "k min=-9223372036854775808");
}

TEST(TextRender, DisplayFormIgnoresWidthAndFollowsThreadFlag) {
  EXPECT_EQ(fmt::format("[{:>30}]", too_many()), "[auth-too-many-tries seconds=30]");
  // Normal formatting would give "***ok****"; the width and fill are accepted but have no effect.
  EXPECT_EQ(fmt::format("{:*^9}", Text::plain("ok")), "ok");
  std::ostringstream os;
  os.width(20);
  os << Text::plain("ok") << 5;
  EXPECT_EQ(os.str(), "ok5");  // the width is consumed, not left for the next value

  EXPECT_FALSE(ui_flag());
  EXPECT_EQ(current_lang(), Lang::English);
  int r = in_ui([] {
    EXPECT_TRUE(ui_flag());
    in_ui([] { EXPECT_EQ(current_lang(), Lang::Ui); });
    EXPECT_TRUE(ui_flag());  // the inner call restored the outer value
    // Starts as true so that the false checked below must have come from the other thread.
    bool other = true;
    std::thread([&] { other = ui_flag(); }).join();
    EXPECT_FALSE(other);  // another thread is not affected
    return 7;
  });
  EXPECT_EQ(r, 7);
  EXPECT_FALSE(ui_flag());
  // The flag must also be restored when the callable throws.
  EXPECT_THROW(in_ui([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_FALSE(ui_flag());
}

TEST(TextJson, WritesExactBytes) {
  EXPECT_EQ(to_json_string(Text::plain("ok")), R"({"key":"","args":[["text",{"Str":"ok"}]]})");
  EXPECT_EQ(to_json_string(too_many()), R"({"key":"auth-too-many-tries","args":[["seconds",{"Num":30}]]})");
  Text cause("error-cause", {{"context", Text("host-ended")}, {"cause", Text("error-internal")}});
  EXPECT_EQ(to_json_string(cause),
            R"({"key":"error-cause","args":[["context",{"Text":{"key":"host-ended","args":[]}}],["cause",{"Text":{"key":"error-internal","args":[]}}]]})");
  EXPECT_EQ(to_json_string(Text::plain("é\"\n")), "{\"key\":\"\",\"args\":[[\"text\",{\"Str\":\"é\\\"\\n\"}]]}");
  // An ordered object keeps "key" before "args"; the default nlohmann object would sort them the
  // other way round.
  nlohmann::ordered_json j = too_many();
  EXPECT_EQ(j.dump(), to_json_string(too_many()));
}

TEST(TextJson, ReadsStrictly) {
  auto read = [](const char* s) { return text_from_json_string(s); };
  EXPECT_EQ(read(R"({"args":[["seconds",{"Num":30}]],"key":"auth-too-many-tries"})"), too_many());
  EXPECT_EQ(read(R"({"x":1,"key":"auth-too-many-tries","args":[["seconds",{"Num":30}]],"y":[]})"), too_many());
  // The positional array form is accepted too, key first and then arguments.
  EXPECT_EQ(read(R"(["auth-too-many-tries",[["seconds",{"Num":30}]]])"), too_many());
  EXPECT_EQ(read(R"({"key":"k","args":[["n",{"Num":-9223372036854775808}],["m",{"Num":9223372036854775807}]]})"),
            Text("k", {{"n", std::numeric_limits<int64_t>::min()}, {"m", std::numeric_limits<int64_t>::max()}}));
  Text nested("error-cause", {{"context", Text("host-ended")}, {"cause", Text::plain("x")}});
  EXPECT_EQ(read(to_json_string(nested).c_str()), nested);

  // Each entry breaks one rule. Integers one past either end of the int64 range fail, and so does
  // 1.0, although its value is whole.
  const char* bad[] = {
      R"({"key":"k"})",
      R"({"args":[]})",
      R"({"key":"k","key":"k","args":[]})",
      R"({"key":1,"args":[]})",
      R"({"key":"k","args":{}})",
      R"({"key":"k","args":[["n"]]})",
      R"({"key":"k","args":[[1,{"Num":1}]]})",
      R"({"key":"k","args":[["n",{"Num":9223372036854775808}]]})",
      R"({"key":"k","args":[["n",{"Num":-9223372036854775809}]]})",
      R"({"key":"k","args":[["n",{"Num":1.5}]]})",
      R"({"key":"k","args":[["n",{"Num":1.0}]]})",
      R"({"key":"k","args":[["n",{"Num":"1"}]]})",
      R"({"key":"k","args":[["n",{"Str":"a","Num":1}]]})",
      R"({"key":"k","args":[["n",{}]]})",
      R"({"key":"k","args":[["n",{"Float":1}]]})",
      R"({"key":"k","args":[["n",{"Text":{"key":"x"}}]]})",
      R"(["k"])",
      R"("k")",
      R"(null)",
  };
  for (const char* s : bad) EXPECT_THROW(read(s), mavu_base::json::ParseError) << s;
  try {
    read("{\n\"key\":\"k\"}");
    FAIL();
  } catch (const mavu_base::json::ParseError& e) {
    EXPECT_EQ(e.description(), "missing field `args`");
    EXPECT_TRUE(e.position().known());
  }

  // Inside a larger document, through the shared typed reads.
  auto doc = mavu_base::json::parse(R"({"result":null,"error":{"key":"host-ended","args":[]}})");
  // A null member leaves its optional empty, while an object fills it.
  std::optional<Text> result, error;
  mavu_base::json::read_members(doc, "struct Doc",
                                {mavu_base::json::field("result", result), mavu_base::json::field("error", error)});
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(error, Text("host-ended"));
  EXPECT_EQ(optional_text_from_json(mavu_base::json::parse("null")), std::nullopt);
}

TEST(TextError, RootAndContext) {
  TextError e(too_many());
  EXPECT_EQ(e.text(), too_many());
  EXPECT_STREQ(e.what(), "auth-too-many-tries seconds=30");
  // Context goes in front of the message, while text() still returns the root.
  e.context("while signing in");
  EXPECT_EQ(e.to_string(), "while signing in: auth-too-many-tries seconds=30");
  EXPECT_EQ(e.text(), too_many());

  mavu_base::Error io("connection reset");
  add_context(io, Text("host-ended"));
  // The newest context comes first in the chain and the original error last; that one carries no
  // text, so its lookup gives null.
  ASSERT_EQ(io.chain().size(), 2u);
  ASSERT_NE(text_of(io.chain()[0]), nullptr);
  EXPECT_EQ(*text_of(io.chain()[0]), Text("host-ended"));
  EXPECT_EQ(text_of(io.chain()[1]), nullptr);

  try {
    // The explicit int return type is needed because a body that only throws would deduce void.
    // The standard exception comes out as a mavu_base::Error with its message kept behind the
    // context.
    with_text_context(Text("files-failed"), []() -> int { throw std::runtime_error("disk full"); });
    FAIL();
  } catch (const mavu_base::Error& e2) {
    EXPECT_EQ(e2.to_string(), "files-failed: disk full");
  }
}
