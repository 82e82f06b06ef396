// The JSON form of texts.
#include "mavu_proto/text_json.hpp"

namespace mavu_proto::text {

// Gives {"key":...,"args":[[name,{kind:value}],...]}. Arguments are pairs in an array rather than
// members of an object, so their order and repeated names survive; a nested text recurses.
nlohmann::ordered_json to_json_value(const Text& t) {
  nlohmann::ordered_json args = nlohmann::ordered_json::array();
  for (const auto& [name, arg] : t.args) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    switch (arg.kind()) {
      case Arg::kStr: v["Str"] = *arg.as_str(); break;
      case Arg::kNum: v["Num"] = *arg.as_num(); break;
      case Arg::kText: v["Text"] = to_json_value(*arg.as_text()); break;
    }
    args.push_back(nlohmann::ordered_json::array({name, std::move(v)}));
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["key"] = t.key;
  j["args"] = std::move(args);
  return j;
}

std::string to_json_string(const Text& t) {
  // Invalid UTF-8 from outside bytes is written as U+FFFD: writing a text never fails.
  return mavu_base::json::write(to_json_value(t));
}

// The nlohmann library finds this overload by argument-dependent lookup, so a Text can be assigned
// to a JSON value directly.
void to_json(nlohmann::ordered_json& j, const Text& t) { j = to_json_value(t); }

namespace {

namespace mj = mavu_base::json;

// Named in the fault for an unknown kind, so it must list the same names read_arg_value compares
// with.
constexpr std::string_view kArgKinds[] = {"Str", "Num", "Text"};

Arg read_arg_value(const mj::Value& v, mj::Where w) {
  if (!v.is_object()) mj::fail_at(v, mj::fault::invalid_type(v.unexpected(), "enum Arg"), w);
  const auto& ms = v.members();
  // The single key is the kind, so {} and {"Str":"a","Num":1} are both refused; the check also
  // makes front() valid.
  if (ms.size() != 1) mj::fail_at(v, mj::fault::invalid_length(ms.size(), "enum Arg with one member"), w);
  const mj::Member& m = ms.front();
  if (m.key == "Str") return Arg(mj::get_string(m.value, w));
  if (m.key == "Num") return Arg(mj::get_i64(m.value, w));
  if (m.key == "Text") return Arg(text_from_json(m.value, w));
  // No return follows because fail_at never returns.
  mj::fail_at(m.key_end, mj::fault::unknown_variant(m.key, kArgKinds), w);
}

std::vector<NamedArg> read_args(const mj::Value& a, mj::Where w) {
  if (!a.is_array()) mj::fail_at(a, mj::fault::invalid_type(a.unexpected(), "a sequence"), w);
  std::vector<NamedArg> out;
  out.reserve(a.array().size());
  for (const mj::Value& e : a.array()) {
    if (!e.is_array()) mj::fail_at(e, mj::fault::invalid_type(e.unexpected(), "a tuple of size 2"), w);
    // Must come before the two elements are indexed below.
    if (e.array().size() != 2) mj::fail_at(e, mj::fault::invalid_length(e.array().size(), "a tuple of size 2"), w);
    out.emplace_back(mj::get_string(e.array()[0], w), read_arg_value(e.array()[1], w));
  }
  return out;
}

}  // namespace

Text text_from_json(const mj::Value& v, mj::Where w) {
  Text t;
  // Two forms are read: [key, args] by position, and an object with both members. to_json_value
  // writes the object form.
  if (v.is_array()) {
    const auto& a = v.array();
    if (a.size() != 2) mj::fail_at(v, mj::fault::invalid_length(a.size(), "struct Text with 2 elements"), w);
    t.key = mj::get_string(a[0], w);
    t.args = read_args(a[1], w);
    return t;
  }
  // The member args goes through field_by so that read_args builds the list.
  mj::read_members(v, "struct Text",
                   {mj::field("key", t.key),
                    mj::field_by("args", [&](const mj::Value& a, mj::Where ww) { t.args = read_args(a, ww); })},
                   w);
  return t;
}

std::optional<Text> optional_text_from_json(const mj::Value& v, mj::Where w) {
  // Null alone means no text; anything else must be a valid Text.
  if (v.is_null()) return std::nullopt;
  return text_from_json(v, w);
}

Text text_from_json_string(std::string_view json) { return text_from_json(mj::parse(json)); }

}  // namespace mavu_proto::text
