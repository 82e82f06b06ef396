#pragma once
// Strict JSON shared by every JSON channel (signalling, IPC, stored files).
//
// Writing: `write` turns an nlohmann `ordered_json` into compact text: no white
// space, members in the order the code inserted them, strings in UTF-8 with
// only '"', '\\' and control characters escaped.
//
// Reading: a recursive-descent reader of our own. Its fault texts and
// positions are those of the serde_json library our peers use ("EOF while
// parsing a value at line 1 column 0"), because some of them travel verbatim
// to clients. It produces a `Value` tree rather than an `ordered_json`: every
// node remembers where it stood, so a message reader can still raise a
// positioned fault after parsing; integers keep their kind (u64, negative
// i64, float) exactly; and members stay in input order, repeated ones
// included when asked, so the reader of an internally tagged message decides
// itself how a repeated member is reported.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavu_base/error.hpp"

namespace mavu_base::json {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------- writing

// Compact text of `value`. Floats are written in their shortest round-trip
// form ("1.0", "1e100"); non-finite floats as null. Invalid UTF-8 in a string
// is written as U+FFFD, so writing never fails. Binary values are written as
// arrays of byte values, the form byte sequences take on our channels.
std::string write(const Json& value);
// The same values laid out for people: each member and element on its own
// line, indented by `indent` blanks per level, `"key": value`, empty objects
// and arrays as {} and [], no line break after the last bracket.
std::string write_pretty(const Json& value, std::size_t indent = 2);

// A member value that is null when absent.
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// An array of strings.
inline Json string_array(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}
void write_to(std::string& out, const Json& value);
// Appends the JSON string literal of `s` (quotes included).
void write_string(std::string& out, std::string_view s);
// Shortest round-trip text of a finite double, always with a '.' or an
// exponent: 1.0 -> "1.0", 100 -> "100.0", 1e16 -> "1e16", 1e-7 -> "1e-7".
std::string format_float(double v);

// ------------------------------------------------------ positions, faults

// A place in a text: `line` counts from 1 and `column` is the number of bytes
// of that line consumed. Line 0 means "no position" (a fault found after the
// text was read).
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  bool known() const { return line != 0; }
  friend bool operator==(const Position&, const Position&) = default;
};

// The position after the first `index` bytes of `text`.
Position position_of(std::string_view text, std::size_t index);

// A JSON fault: its description and, when known, " at line L column C".
class ParseError : public Error {
 public:
  explicit ParseError(std::string description, Position at = {});
  const std::string& description() const { return description_; }
  Position position() const { return at_; }

 private:
  std::string description_;
  Position at_;
};

// The generic fault texts, worded as serde_json words them.
namespace fault {
std::string missing_field(std::string_view name);    // missing field `name`
std::string duplicate_field(std::string_view name);  // duplicate field `name`
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// `one of `a`, `b``, `a` or `b``, or `a``: the list in unknown-name texts.
std::string one_of(std::span<const std::string_view> names);
// A string as the "unexpected" part of a text: string "a\"b".
std::string quoted(std::string_view s);
}  // namespace fault

// Whether faults found in a tree carry a position. The fields of an
// internally tagged message are checked after the whole text was read and
// are reported without one.
enum class Where : bool { unplaced, placed };

// ------------------------------------------------------------- the tree

enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

struct Member;

class Value {
 public:
  Value() = default;

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_object() const { return kind() == Kind::object; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_string() const { return kind() == Kind::string; }

  // Checked accessors: calling one for another kind is a programming error.
  bool boolean() const { return std::get<bool>(data_); }
  std::uint64_t u64() const { return std::get<std::uint64_t>(data_); }  // integers >= 0
  std::int64_t i64() const { return std::get<std::int64_t>(data_); }    // integers < 0
  double f64() const { return std::get<double>(data_); }  // fractions, exponents, huge integers, -0
  const std::string& string() const { return std::get<std::string>(data_); }
  const std::vector<Value>& array() const { return std::get<std::vector<Value>>(data_); }
  const std::vector<Member>& members() const { return std::get<std::vector<Member>>(data_); }

  // The first member named `key` of an object; null for other kinds.
  const Value* find(std::string_view key) const;

  // Where the value's first byte stands, and the position after its last.
  Position begin() const { return begin_; }
  Position end() const { return end_; }
  // Where a fault about this value is reported: after a scalar, at the
  // opening bracket of an array or object.
  Position fault_position() const;

  // What a type fault says was found: "integer `5`", "string \"x\"", "null",
  // "boolean `true`", "floating point `1.5`", "sequence", "map".
  std::string unexpected() const;

  Json to_json() const;

 private:
  friend class Reader;
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                            std::vector<Value>, std::vector<Member>>;
  Data data_;
  Position begin_, end_;
};

struct Member {
  std::string key;
  // After the key and any white space before the colon: where a fault about
  // the member's name (a repeated member) is reported.
  Position key_end;
  Value value;
};

// ------------------------------------------------------------ the reader

inline constexpr std::size_t kMaxDepth = 128;  // nested arrays and objects

enum class Duplicates : bool {
  refuse,  // a repeated member name in any object is "duplicate field `x`"
  keep,    // members are kept as given; the caller decides
};

// Reads one text step by step. `parse` covers the common case; a message
// reader that must see members as they come (to report a fault in the tag
// member before faults further on) drives the object steps itself. Those
// steps hand over every member, repeated ones included; `duplicates` governs
// the subtrees that read_value builds.
//
//   Reader r(line, Duplicates::keep);
//   r.begin_object("internally tagged enum IpcRequest");
//   while (auto key = r.next_key()) {
//     if (*key == "cmd") { ... r.read_value() ... } else members.push_back(r.read_member_value(*key));
//   }
//   r.end_object();
//   if (!tag) r.fail(fault::missing_field("cmd"));   // placed after the '}'
//   r.finish();
class Reader {
 public:
  explicit Reader(std::string_view text, Duplicates duplicates = Duplicates::refuse,
                  std::size_t max_depth = kMaxDepth);

  // One whole value of any kind, as a tree.
  Value read_value();
  // One whole value, checked and dropped.
  void skip_value();
  // Only white space may follow ("trailing characters" otherwise).
  void finish();

  // Member by member: `begin_object` faults with "invalid type: ..., expected
  // <expected>" when the next value is not an object; `next_key` returns the
  // next member name, or nullopt at the closing brace; the member's value
  // must then be read (read_value, skip_value, begin_object) before the next
  // key. `end_object` consumes the closing brace.
  void begin_object(std::string_view expected);
  std::optional<std::string> next_key();
  void end_object();
  // The value of the member whose name `next_key` just returned, as a Member.
  Member read_member_value(std::string key);

  // The position after the bytes consumed so far.
  Position position();
  std::size_t offset() const { return idx_; }
  std::string_view text() const { return text_; }

  // Raises `description` at the current position.
  [[noreturn]] void fail(std::string description);
  // Raises a fault found while going through the members of the object being
  // read, where serde_json reports such faults: after any white space and,
  // when it comes next, the object's closing brace.
  [[noreturn]] void fail_in_object(std::string description);

 private:
  int peek() const { return idx_ < text_.size() ? static_cast<unsigned char>(text_[idx_]) : -1; }
  int skip_ws();
  Position pos_at(std::size_t index);
  [[noreturn]] void error_at(std::size_t index, std::string description);
  [[noreturn]] void error(std::string description) { error_at(idx_, std::move(description)); }
  [[noreturn]] void peek_error(std::string description);
  void colon_if_pending();
  void enter();
  void parse_ident(std::string_view rest);
  void parse_number(Value& v, bool positive);
  std::string parse_string();
  // After `{` or a member: the separator and the next key, or nullopt at `}`.
  std::optional<std::string> object_key(std::uint8_t& first);
  void parse_escape(std::string& out);
  std::uint16_t hex4();
  void parse_array(Value& v);
  void parse_object(Value& v);
  void read_into(Value& v);

  std::string_view text_;
  std::size_t idx_ = 0;
  Duplicates duplicates_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool pending_colon_ = false;
  std::vector<std::uint8_t> first_;  // per object opened by begin_object: no member yet
  // Line tracking: newlines before `tracked_` are counted in `line_`, and
  // `line_start_` is the offset after the last of them.
  std::size_t tracked_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

// The whole `text` as one value (white space around it allowed).
Value parse(std::string_view text, Duplicates duplicates = Duplicates::refuse,
            std::size_t max_depth = kMaxDepth);

// ------------------------------------------------ typed reads of a tree

// Scalar reads with exact range checks and serde_json's texts: a u64 refuses
// -1 ("invalid value: integer `-1`, expected u64") and 1.0 ("invalid type:
// floating point `1.0`, expected u64").
std::uint64_t get_u64(const Value& v, Where w = Where::placed);
std::int64_t get_i64(const Value& v, Where w = Where::placed);
std::uint32_t get_u32(const Value& v, Where w = Where::placed);
std::uint16_t get_u16(const Value& v, Where w = Where::placed);
std::uint8_t get_u8(const Value& v, Where w = Where::placed);
double get_f64(const Value& v, Where w = Where::placed);
bool get_bool(const Value& v, Where w = Where::placed);
std::string get_string(const Value& v, Where w = Where::placed);
// The index of a member-less enumeration value given by name; an unknown
// name is "unknown variant `x`, expected one of ...".
std::size_t get_variant(const Value& v, std::span<const std::string_view> names,
                        Where w = Where::placed, std::string_view expected = "variant identifier");
// A fault about `v`, at its fault position when `w` is placed.
[[noreturn]] void fail_at(const Value& v, std::string description, Where w = Where::placed);
[[noreturn]] void fail_at(Position p, std::string description, Where w = Where::placed);

template <class T>
struct Get;  // get<T> for: the scalars above, std::optional<T> (null -> nullopt),
             // std::vector<T>, std::array<std::uint8_t, N>, Value.

template <class T>
T get(const Value& v, Where w = Where::placed) {
  return Get<T>::read(v, w);
}

template <> struct Get<std::uint64_t> { static std::uint64_t read(const Value& v, Where w) { return get_u64(v, w); } };
template <> struct Get<std::int64_t> { static std::int64_t read(const Value& v, Where w) { return get_i64(v, w); } };
template <> struct Get<std::uint32_t> { static std::uint32_t read(const Value& v, Where w) { return get_u32(v, w); } };
template <> struct Get<std::uint16_t> { static std::uint16_t read(const Value& v, Where w) { return get_u16(v, w); } };
template <> struct Get<std::uint8_t> { static std::uint8_t read(const Value& v, Where w) { return get_u8(v, w); } };
template <> struct Get<double> { static double read(const Value& v, Where w) { return get_f64(v, w); } };
template <> struct Get<bool> { static bool read(const Value& v, Where w) { return get_bool(v, w); } };
template <> struct Get<std::string> { static std::string read(const Value& v, Where w) { return get_string(v, w); } };
template <> struct Get<Value> { static Value read(const Value& v, Where) { return v; } };

template <class T>
struct Get<std::optional<T>> {
  static std::optional<T> read(const Value& v, Where w) {
    if (v.is_null()) return std::nullopt;
    return get<T>(v, w);
  }
};

template <class T>
struct Get<std::vector<T>> {
  static std::vector<T> read(const Value& v, Where w) {
    if (!v.is_array()) fail_at(v, fault::invalid_type(v.unexpected(), "a sequence"), w);
    std::vector<T> out;
    out.reserve(v.array().size());
    for (const Value& item : v.array()) out.push_back(get<T>(item, w));
    return out;
  }
};

// Fixed-length byte arrays (keys, tokens): exactly N integers 0 to 255.
void check_byte_array_length(const Value& v, std::size_t n, Where w);
template <std::size_t N>
struct Get<std::array<std::uint8_t, N>> {
  static std::array<std::uint8_t, N> read(const Value& v, Where w) {
    check_byte_array_length(v, N, w);
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = get_u8(v.array()[i], w);
    return out;
  }
};

// ------------------------------------------- reading an object's members

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

// One member a reader knows: its name, how its value is read, and whether it
// must be present.
struct Field {
  std::string_view name;
  std::function<void(const Value&, Where)> read;
  bool required = true;
};

// A member read into `out`; required unless T is a std::optional (missing
// reads as nullopt, like null).
template <class T>
Field field(std::string_view name, T& out) {
  return Field{name, [&out](const Value& v, Where w) { out = get<T>(v, w); }, !is_optional<T>::value};
}
// A member that takes `fallback` when missing.
template <class T, class D>
Field field(std::string_view name, T& out, D&& fallback) {
  out = std::forward<D>(fallback);
  return Field{name, [&out](const Value& v, Where w) { out = get<T>(v, w); }, false};
}
// A member read by `read` (nested records, enumerations, custom checks).
inline Field field_by(std::string_view name, std::function<void(const Value&, Where)> read,
                      bool required = true) {
  return Field{name, std::move(read), required};
}

// Goes through `members` in input order: a known member is read as it comes
// (a second one is "duplicate field `x`"), an unknown one is skipped; then
// the first required member that was missing, in the order of `fields`, is
// "missing field `x`", placed at `end` (the position after the object).
void read_members(std::span<const Member> members, Position end, std::initializer_list<Field> fields,
                  Where w = Where::placed);
// The same for an object value; anything else is "invalid type: ...,
// expected <expected>" (for example "struct Pong").
void read_members(const Value& object, std::string_view expected, std::initializer_list<Field> fields,
                  Where w = Where::placed);

}  // namespace mavu_base::json
