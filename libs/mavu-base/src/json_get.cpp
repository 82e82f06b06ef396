// Typed reads of a parsed tree, with serde_json's fault texts.
#include <vector>

#include "mavu_base/json.hpp"

namespace mavu_base::json {

// Only Where::placed hands the position on; otherwise the error is thrown with a default Position.
void fail_at(Position p, std::string description, Where w) {
  throw ParseError(std::move(description), w == Where::placed ? p : Position{});
}

void fail_at(const Value& v, std::string description, Where w) {
  fail_at(v.fault_position(), std::move(description), w);
}

namespace {

// An unsigned integer of at most `max`, named `name` in faults ("u32").
std::uint64_t unsigned_up_to(const Value& v, std::uint64_t max, std::string_view name, Where w) {
  // Relies on fail_at throwing, since the faulting cases have no return of their own.
  switch (v.kind()) {
    case Kind::u64:
      if (v.u64() > max) fail_at(v, fault::invalid_value(v.unexpected(), name), w);
      return v.u64();
    case Kind::i64:
      // The reader stores only negative integers as i64, so the type fits and the value does not:
      // -1 read as u8 is an invalid value, while 1.0 is an invalid type.
      fail_at(v, fault::invalid_value(v.unexpected(), name), w);
    default:
      fail_at(v, fault::invalid_type(v.unexpected(), name), w);
  }
}

}  // namespace

std::uint64_t get_u64(const Value& v, Where w) {
  return unsigned_up_to(v, std::numeric_limits<std::uint64_t>::max(), "u64", w);
}
std::uint32_t get_u32(const Value& v, Where w) {
  return static_cast<std::uint32_t>(unsigned_up_to(v, std::numeric_limits<std::uint32_t>::max(), "u32", w));
}
std::uint16_t get_u16(const Value& v, Where w) {
  return static_cast<std::uint16_t>(unsigned_up_to(v, std::numeric_limits<std::uint16_t>::max(), "u16", w));
}
std::uint8_t get_u8(const Value& v, Where w) {
  return static_cast<std::uint8_t>(unsigned_up_to(v, std::numeric_limits<std::uint8_t>::max(), "u8", w));
}

std::int64_t get_i64(const Value& v, Where w) {
  switch (v.kind()) {
    case Kind::u64:
      // Integers without a minus sign arrive as u64, so 9223372036854775808 must be refused before
      // the cast could wrap it to a negative number.
      if (v.u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        fail_at(v, fault::invalid_value(v.unexpected(), "i64"), w);
      return static_cast<std::int64_t>(v.u64());
    case Kind::i64:
      return v.i64();
    default:
      fail_at(v, fault::invalid_type(v.unexpected(), "i64"), w);
  }
}

double get_f64(const Value& v, Where w) {
  switch (v.kind()) {
    // Integers count as floats too, but beyond 2^53 the conversion may round.
    case Kind::u64: return static_cast<double>(v.u64());
    case Kind::i64: return static_cast<double>(v.i64());
    case Kind::f64: return v.f64();
    default: fail_at(v, fault::invalid_type(v.unexpected(), "f64"), w);
  }
}

bool get_bool(const Value& v, Where w) {
  if (v.kind() != Kind::boolean) fail_at(v, fault::invalid_type(v.unexpected(), "a boolean"), w);
  return v.boolean();
}

std::string get_string(const Value& v, Where w) {
  if (!v.is_string()) fail_at(v, fault::invalid_type(v.unexpected(), "a string"), w);
  return v.string();
}

// Returns the index of the exact match in names, so the caller's meaning of the result depends on
// the order of that list.
std::size_t get_variant(const Value& v, std::span<const std::string_view> names, Where w,
                        std::string_view expected) {
  if (!v.is_string()) fail_at(v, fault::invalid_type(v.unexpected(), expected), w);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == v.string()) return i;
  fail_at(v, fault::unknown_variant(v.string(), names), w);
}

// Checks only the count; the elements may be of any type.
void check_byte_array_length(const Value& v, std::size_t n, Where w) {
  std::string expected = "an array of length " + std::to_string(n);
  if (!v.is_array()) fail_at(v, fault::invalid_type(v.unexpected(), expected), w);
  std::size_t len = v.array().size();
  if (len < n) fail_at(v.end(), fault::invalid_length(len, expected), w);
  if (len > n) {
    // Like serde_json: the array is read as far as it needs and the rest
    // counts as characters after the value, reported at the first extra one.
    Position at = v.array()[n].begin();
    // begin() lies before the element's first byte. In [1,2,3] with n = 2 the extra 3 begins at
    // column 5, and the fault names column 6.
    ++at.column;
    fail_at(at, "trailing characters", w);
  }
}

void read_members(std::span<const Member> members, Position end, std::initializer_list<Field> fields,
                  Where w) {
  // One flag per field, at the same index as in fields.
  std::vector<std::uint8_t> seen(fields.size(), 0);
  for (const Member& m : members) {
    std::size_t i = 0;
    const Field* f = nullptr;
    for (const Field& candidate : fields) {
      if (candidate.name == m.key) {
        f = &candidate;
        break;
      }
      ++i;
    }
    if (!f) continue;  // unknown members are skipped
    // Tested before the second value is read, so a repeated field is reported even if that value
    // is of the wrong type.
    if (seen[i]) fail_at(m.key_end, fault::duplicate_field(m.key), w);
    seen[i] = 1;
    f->read(m.value, w);
  }
  std::size_t i = 0;
  for (const Field& f : fields) {
    // Missing fields are looked for only after all members have been read, so a bad value is
    // reported first; of several missing fields, the first in the order of fields is named.
    if (f.required && !seen[i]) fail_at(end, fault::missing_field(f.name), w);
    ++i;
  }
}

void read_members(const Value& object, std::string_view expected, std::initializer_list<Field> fields,
                  Where w) {
  if (!object.is_object()) fail_at(object, fault::invalid_type(object.unexpected(), expected), w);
  read_members(object.members(), object.end(), fields, w);
}

}  // namespace mavu_base::json
