// The strict JSON reader on any bytes: it either refuses them with a
// positioned fault or yields a tree whose written form reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mavu_base/json.hpp"

namespace json = mavu_base::json;

namespace {

void poke(const json::Value& v) {
  // Typed reads must refuse cleanly, never crash.
  try { (void)json::get_u64(v); } catch (const json::ParseError&) {}
  try { (void)json::get_i64(v); } catch (const json::ParseError&) {}
  try { (void)json::get_u8(v, json::Where::unplaced); } catch (const json::ParseError&) {}
  try { (void)json::get<std::vector<std::string>>(v); } catch (const json::ParseError&) {}
  try { (void)json::get<std::array<std::uint8_t, 4>>(v); } catch (const json::ParseError&) {}
  std::uint64_t t = 0;
  std::optional<std::string> s;
  bool b = false;
  try {
    json::read_members(v, "struct X", {json::field("t", t), json::field("s", s), json::field("b", b, true)});
  } catch (const json::ParseError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto dups : {json::Duplicates::refuse, json::Duplicates::keep}) {
    try {
      json::Value v = json::parse(text, dups);
      poke(v);
      std::string once = json::write(v.to_json());
      std::string twice = json::write(json::parse(once).to_json());
      if (once != twice) __builtin_trap();
    } catch (const json::ParseError& e) {
      if (!e.position().known()) __builtin_trap();  // syntax faults always have a place
    }
  }
  // The member-by-member steps over the same bytes.
  try {
    json::Reader r(text, json::Duplicates::keep);
    r.begin_object("struct X");
    while (auto key = r.next_key()) {
      if (key->size() % 2) r.skip_value();
      else (void)r.read_member_value(*key);
    }
    r.end_object();
    r.finish();
  } catch (const json::ParseError&) {
  }
  return 0;
}
