#pragma once
// The JSON form of translatable texts, apart from text.hpp so that users of
// texts do not compile nlohmann JSON.
//
//   std::string s = to_json_string(t);   // {"key":"k","args":[["n",{"Num":3}]]}
//   Text back = text_from_json_string(s);
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mavu_base/json.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_proto::text {

// {"key":...,"args":[[name,{"Str"|"Num"|"Text":...}],...]}
nlohmann::ordered_json to_json_value(const Text& t);
// The same as compact text: no white space, non-ASCII as UTF-8.
std::string to_json_string(const Text& t);
// nlohmann ADL hook, so `j["reason"] = text` works when building documents.
void to_json(nlohmann::ordered_json& j, const Text& t);

// Strict reading of a parsed value: members in any order, unknown ones
// skipped, "key" and "args" exactly once; the two-element array [key, args]
// is accepted too; "Num" only in the signed 64-bit range. Faults are
// mavu_base::json::ParseError.
Text text_from_json(const mavu_base::json::Value& v, mavu_base::json::Where w = mavu_base::json::Where::placed);
// null or a Text.
std::optional<Text> optional_text_from_json(const mavu_base::json::Value& v,
                                            mavu_base::json::Where w = mavu_base::json::Where::placed);
// Parses a whole document holding one Text.
Text text_from_json_string(std::string_view json);

}  // namespace mavu_proto::text

// So that `mavu_base::json::get<Text>` and `field("reason", optional_text)` read texts.
template <>
struct mavu_base::json::Get<mavu_proto::text::Text> {
  static mavu_proto::text::Text read(const Value& v, Where w) { return mavu_proto::text::text_from_json(v, w); }
};
