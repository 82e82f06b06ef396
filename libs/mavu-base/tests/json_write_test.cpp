/*
 * Compares the text from json::write, write_to, write_pretty and format_float with exact strings,
 * so a change in spacing, member order, escaping or number form makes a test fail. Values are
 * built in memory as Json. One test also sends the text through json::parse and to_json and writes
 * it again, to see that nothing changes on the way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "mavu_base/json.hpp"

namespace json = mavu_base::json;
using json::Json;

TEST(JsonWrite, CompactInInsertionOrder) {
  Json msg;
  // The names go in as session, accept, candidates, net, which is not alphabetical, so a Json that
  // sorted its members would put accept first and fail.
  msg["Answer"]["session"] = 9;
  msg["Answer"]["accept"] = false;
  msg["Answer"]["candidates"] = Json::array();
  msg["Answer"]["net"] = nullptr;
  EXPECT_EQ(json::write(msg), "{\"Answer\":{\"session\":9,\"accept\":false,\"candidates\":[],\"net\":null}}");
  EXPECT_EQ(json::write(Json("GetIce")), "\"GetIce\"");
  EXPECT_EQ(json::write(Json::object()), "{}");

  // The first number is above the signed 64-bit range and the second is negative, so no single
  // 64-bit type holds both. A detour through double would turn the first into
  // 18446744073709551616.
  Json nums = Json::array({std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0,
                           -1});
  EXPECT_EQ(json::write(nums), "[18446744073709551615,-9223372036854775808,0,-1]");
  // Byte sequences travel as arrays of integers.
  EXPECT_EQ(json::write(Json::binary({0, 7, 255})), "[0,7,255]");

  std::string appended = "x";
  json::write_to(appended, Json::array({true}));
  EXPECT_EQ(appended, "x[true]");
}

TEST(JsonWrite, StringEscapingIsByteExact) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  EXPECT_EQ(json::write(Json(all_controls)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\"");
  // Quote and backslash escaped; slash, DEL and every non-ASCII character as they are.
  EXPECT_EQ(json::write(Json("a\"b\\c/d\x7f")), "\"a\\\"b\\\\c/d\x7f\"");
  const std::string utf8 = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE4\xB8\xAD";  // é € 😀 中
  EXPECT_EQ(json::write(Json(utf8)), "\"" + utf8 + "\"");
  // Member names are escaped the same way.
  Json obj = Json::object();
  obj["k\n\xC3\xA9"] = 1;
  EXPECT_EQ(json::write(obj), "{\"k\\n\xC3\xA9\":1}");
  // Bytes that are not UTF-8 become U+FFFD rather than failing the write.
  EXPECT_EQ(json::write(Json(std::string("a\xff" "b\xC3"))), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

TEST(JsonWrite, FloatsInShortestForm) {
  struct Case {
    double v;
    const char* text;
  };
  // Plain notation holds from 0.00001 to 1e15 and gives way to an exponent at 1e-6 and 1e16. Whole
  // values keep their .0, so 1.0 still reads as a float, and -0.0 keeps its sign.
  const Case cases[] = {
      {1.0, "1.0"},          {0.5, "0.5"},        {-2.25, "-2.25"},         {100.0, "100.0"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e16, "1.5e16"},      {0.001, "0.001"},
      {0.0001, "0.0001"},    {1e-5, "0.00001"},   {1e-6, "1e-6"},           {1.25e-7, "1.25e-7"},
      {1e100, "1e100"},      {-0.0, "-0.0"},      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::format_float(c.v), c.text);
    EXPECT_EQ(json::write(Json(c.v)), c.text);
  }
  EXPECT_EQ(json::write(Json(std::nan(""))), "null");
  EXPECT_EQ(json::write(Json(std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonWrite, WrittenTextReadsBack) {
  Json v = Json::object();
  v["s"] = std::string("\x01\"\\\xE2\x82\xAC", 6);
  // Had the last number come back as a double, the second write would not reproduce its twenty
  // digits.
  v["n"] = Json::array({1.5, -3, 18446744073709551615u});
  json::Value back = json::parse(json::write(v));
  EXPECT_EQ(json::get_string(*back.find("s")), v["s"].get<std::string>());
  EXPECT_EQ(json::write(back.to_json()), json::write(v));
}

TEST(JsonWrite, PrettyLayout) {
  Json doc;
  doc["a"] = nullptr;
  doc["b"] = "x\"y";
  doc["n"]["user_id"] = "u";
  doc["n"]["email"] = "e";
  doc["list"] = Json::array({1, true});
  doc["empty"] = Json::object();
  doc["none"] = Json::array();
  EXPECT_EQ(json::write_pretty(doc),
            "{\n"
            "  \"a\": null,\n"
            "  \"b\": \"x\\\"y\",\n"
            "  \"n\": {\n"
            "    \"user_id\": \"u\",\n"
            "    \"email\": \"e\"\n"
            "  },\n"
            "  \"list\": [\n"
            "    1,\n"
            "    true\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": []\n"
            "}");
  EXPECT_EQ(json::write_pretty(Json::object()), "{}");
}
