// The strict JSON reader. Each step follows serde_json's deserializer closely
// (which byte a fault is reported after, which check comes first), because
// the resulting texts reach clients that compare them.
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "mavu_base/json.hpp"
#include "mavu_base/utf8.hpp"

namespace mavu_base::json {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

// Takes an int because peek() is negative at the end of the text, which then counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) { utf8::append(out, cp); }



bool valid_utf8(std::string_view s) { return utf8::valid(s); }

}  // namespace

// ------------------------------------------------------------ positions

Position position_of(std::string_view text, std::size_t index) {
  if (index > text.size()) index = text.size();
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return Position{line, index - start};
}

// The base is initialized first, so the full text is built from description before the member
// takes it by move.
ParseError::ParseError(std::string description, Position at)
    : Error(at.known() ? description + " at line " + std::to_string(at.line) + " column " +
                             std::to_string(at.column)
                       : description),
      description_(std::move(description)),
      at_(at) {}

// ---------------------------------------------------------------- Reader

Reader::Reader(std::string_view text, Duplicates duplicates, std::size_t max_depth)
    : text_(text), duplicates_(duplicates), max_depth_(max_depth) {}

// Counts lines step by step: line_ and line_start_ hold for the furthest byte scanned so far,
// tracked_, so calls with growing indexes scan each newline once. An index between line_start_ and
// tracked_ is on the current line and needs no scan; one before line_start_ is counted again from
// the start.
Position Reader::pos_at(std::size_t index) {
  if (index > text_.size()) index = text_.size();
  if (index < line_start_) return position_of(text_, index);  // only on the way to a fault
  if (index > tracked_) {
    const char* base = text_.data();
    const char* p = base + tracked_;
    const char* stop = base + index;
    while (p < stop) {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
      if (!nl) break;
      ++line_;
      p = static_cast<const char*>(nl) + 1;
      line_start_ = static_cast<std::size_t>(p - base);
    }
    tracked_ = index;
  }
  return Position{line_, index - line_start_};
}

Position Reader::position() { return pos_at(idx_); }

void Reader::error_at(std::size_t index, std::string description) {
  throw ParseError(std::move(description), pos_at(index));
}

// A fault about the next byte is reported as if that byte were consumed.
void Reader::peek_error(std::string description) {
  error_at(std::min(text_.size(), idx_ + 1), std::move(description));
}

void Reader::fail(std::string description) { error(std::move(description)); }

// Steps over a closing brace that comes next, so that the fault is reported after it.
void Reader::fail_in_object(std::string description) {
  if (skip_ws() == '}') ++idx_;
  error(std::move(description));
}

int Reader::skip_ws() {
  while (idx_ < text_.size()) {
    char c = text_[idx_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++idx_;
  }
  return peek();
}

void Reader::enter() {
  // Checked before the bracket is consumed, since peek_error adds one itself: with a limit of 2,
  // "[[[" fails at column 3. Whoever calls enter() must lower depth_ again when the container
  // closes.
  if (depth_ >= max_depth_) peek_error("recursion limit exceeded");
  ++depth_;
  ++idx_;
}

void Reader::colon_if_pending() {
  // The flag is set once a key has been read. Each read of a value passes here first, so callers
  // of next_key need not consume the colon.
  if (!pending_colon_) return;
  pending_colon_ = false;
  int c = skip_ws();
  if (c == ':') {
    ++idx_;
    return;
  }
  peek_error(c < 0 ? kEofObject : "expected `:`");
}

void Reader::finish() {
  if (skip_ws() >= 0) peek_error("trailing characters");
}

Value Reader::read_value() {
  colon_if_pending();
  Value v;
  read_into(v);
  return v;
}

// The value is parsed in full and dropped, so a fault inside a skipped value still throws.
void Reader::skip_value() { (void)read_value(); }

void Reader::read_into(Value& v) {
  int c = skip_ws();
  if (c < 0) peek_error(kEofValue);
  v.begin_ = pos_at(idx_);
  switch (c) {
    case 'n':
      ++idx_;
      parse_ident("ull");
      v.data_ = std::monostate{};
      break;
    case 't':
      ++idx_;
      parse_ident("rue");
      v.data_ = true;
      break;
    case 'f':
      ++idx_;
      parse_ident("alse");
      v.data_ = false;
      break;
    case '-':
      ++idx_;
      parse_number(v, false);
      break;
    case '"':
      ++idx_;
      v.data_ = parse_string();
      break;
    case '[':
      parse_array(v);
      break;
    case '{':
      parse_object(v);
      break;
    default:
      if (is_digit(c)) {
        parse_number(v, true);
        break;
      }
      peek_error("expected value");
  }
  v.end_ = pos_at(idx_);
}

void Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (idx_ >= text_.size()) error(kEofValue);
    char got = text_[idx_++];
    if (got != expected) error("expected ident");
  }
}

void Reader::parse_number(Value& v, bool positive) {
  // The caller has consumed a minus sign, and from_chars needs it, so the range starts one byte
  // earlier.
  const std::size_t start = positive ? idx_ : idx_ - 1;
  if (idx_ >= text_.size()) error(kEofValue);
  int c = static_cast<unsigned char>(text_[idx_++]);
  bool nonzero = false;    // any mantissa digit other than 0
  bool overflow = false;   // integer part beyond u64
  std::uint64_t mag = 0;
  std::int64_t int_digits = 0;    // digits of a nonzero integer part
  std::int64_t frac_zeros = 0;    // zeros after the point before the first other digit
  if (c == '0') {
    // A leading zero must stand alone: 01 is refused, 0.1 goes on.
    if (is_digit(peek())) peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    nonzero = true;
    int_digits = 1;
    mag = static_cast<std::uint64_t>(c - '0');
    while (is_digit(peek())) {
      auto d = static_cast<std::uint64_t>(peek() - '0');
      // Tests mag * 10 + d without computing it. At mag = 1844674407370955161 a next digit 5 still
      // fits, as (max - 5) / 10 is equal to mag, but 6 does not.
      if (!overflow && mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) mag = mag * 10 + d;
      ++idx_;
      ++int_digits;
    }
  } else {
    error("invalid number");
  }
  // An integer too large for u64 is not a fault; it is read as a double instead.
  bool is_float = overflow;
  if (peek() == '.') {
    ++idx_;
    std::size_t digits = 0;
    while (is_digit(peek())) {
      if (peek() != '0') {
        nonzero = true;
      } else if (!nonzero) {
        // Only zeros ahead of the first nonzero digit count, so 0.0012 gives 2 and 1.001 gives 0.
        ++frac_zeros;
      }
      ++idx_;
      ++digits;
    }
    if (digits == 0) peek_error(peek() < 0 ? kEofValue : "invalid number");
    is_float = true;
  }
  std::int64_t exp = 0;  // signed; saturates once beyond i32
  if (peek() == 'e' || peek() == 'E') {
    ++idx_;
    bool positive_exp = true;
    if (peek() == '+') {
      ++idx_;
    } else if (peek() == '-') {
      positive_exp = false;
      ++idx_;
    }
    if (idx_ >= text_.size()) error(kEofValue);
    int d = static_cast<unsigned char>(text_[idx_++]);
    if (!is_digit(d)) error("invalid number");
    exp = d - '0';
    bool exp_overflow = false;
    while (is_digit(peek())) {
      int digit = peek() - '0';
      ++idx_;
      // The remaining digits are consumed but no longer change exp, so the number still ends where
      // its digits do.
      if (exp_overflow) continue;
      if (exp * 10 + digit > std::numeric_limits<std::int32_t>::max()) {
        // An exponent beyond i32 is refused at once unless the value is 0.
        if (nonzero && positive_exp) error("number out of range");
        exp_overflow = true;
      } else {
        exp = exp * 10 + digit;
      }
    }
    if (!positive_exp) exp = -exp;
    is_float = true;
  }
  if (!is_float) {
    if (positive) {
      v.data_ = mag;
    } else if (mag == 0) {
      // No integer type can hold a negative zero, so -0 becomes a double.
      v.data_ = -0.0;
    } else if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      // The bound is 2^63, one more than the largest i64. The subtraction wraps in unsigned
      // arithmetic, so a magnitude of 9223372036854775808 turns into the smallest i64; larger ones
      // become doubles below.
      v.data_ = static_cast<std::int64_t>(0 - mag);
    } else {
      v.data_ = -static_cast<double>(mag);
    }
    return;
  }
  // from_chars rounds correctly and ignores the locale.
  double f = 0;
  auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + idx_, f);
  (void)ptr;
  // from_chars gives this one code for both too large and too small, and leaves f as it was.
  if (ec == std::errc::result_out_of_range) {
    if (!nonzero) {
      f = 0;
    } else {
      // The power of ten of the first nonzero digit tells the two apart: 12e400 gives 1 + 400 =
      // 401 and is refused, 0.001e-400 gives -3 - 400 = -403 and becomes zero.
      std::int64_t scale = (int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1)) + exp;
      if (scale > 0) error("number out of range");
      f = 0;  // below the smallest double
    }
    // Only the values set here lack the sign; otherwise from_chars has read it from the text.
    if (!positive) f = -f;
  }
  if (std::isinf(f)) error("number out of range");
  v.data_ = f;
}

std::uint16_t Reader::hex4() {
  if (text_.size() - idx_ < 4) {
    idx_ = text_.size();
    error(kEofString);
  }
  std::uint16_t n = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(static_cast<unsigned char>(text_[idx_ + k]));
    if (h < 0) ok = false;
    n = static_cast<std::uint16_t>((n << 4) | (h < 0 ? 0 : h));
  }
  // All four bytes are consumed before a bad digit is reported, so the fault falls after the whole
  // group.
  idx_ += 4;
  if (!ok) error("invalid escape");
  return n;
}

void Reader::parse_escape(std::string& out) {
  if (idx_ >= text_.size()) error(kEofString);
  char c = text_[idx_++];
  switch (c) {
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case '/': out.push_back('/'); return;
    case 'b': out.push_back('\b'); return;
    case 'f': out.push_back('\f'); return;
    case 'n': out.push_back('\n'); return;
    case 'r': out.push_back('\r'); return;
    case 't': out.push_back('\t'); return;
    case 'u': break;
    default: error("invalid escape");
  }
  std::uint16_t n = hex4();
  // A trailing surrogate has to come second, so one that opens the escape is refused before the
  // range test below lets other values through as single characters.
  if (n >= 0xDC00 && n <= 0xDFFF) error("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(out, n);
    return;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (idx_ >= text_.size()) error(kEofString);
  if (text_[idx_++] != '\\') error("unexpected end of hex escape");
  if (idx_ >= text_.size()) error(kEofString);
  if (text_[idx_++] != 'u') error("unexpected end of hex escape");
  std::uint16_t n2 = hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF) error("lone leading surrogate in hex escape");
  // Each half gives ten bits: D83D and DE00 leave 0x3D and 0x200, which join to 0xF600, and adding
  // 0x10000 gives U+1F600.
  push_utf8(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
}

std::string Reader::parse_string() {
  std::string out;
  std::size_t run = idx_;  // first byte not yet copied
  for (;;) {
    while (idx_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[idx_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++idx_;
    }
    if (idx_ >= text_.size()) error(kEofString);
    char c = text_[idx_];
    // Plain bytes are copied in one run; an escape ends the run, and the next one starts after it.
    out.append(text_.data() + run, idx_ - run);
    ++idx_;
    if (c == '"') break;
    if (c == '\\') {
      parse_escape(out);
      run = idx_;
      continue;
    }
    error("control character (\\u0000-\\u001F) found while parsing a string");
  }
  // Checked once over the decoded string, so bad bytes are reported only after the closing quote.
  if (!valid_utf8(out)) error("invalid unicode code point");
  return out;
}

void Reader::parse_array(Value& v) {
  enter();
  std::vector<Value> items;
  bool first = true;
  for (;;) {
    int c = skip_ws();
    if (c == ']') break;
    // A comma ahead of the first element does not match here; it goes on to read_into, which
    // refuses it with "expected value".
    if (c == ',' && !first) {
      ++idx_;
      c = skip_ws();
    } else if (c >= 0) {
      if (!first) peek_error("expected `,` or `]`");
      first = false;
    } else {
      peek_error(kEofList);
    }
    if (c == ']') peek_error("trailing comma");
    if (c < 0) peek_error(kEofValue);
    read_into(items.emplace_back());
  }
  ++idx_;  // ']'
  --depth_;
  v.data_ = std::move(items);
}

void Reader::parse_object(Value& v) {
  enter();
  std::vector<Member> members;
  std::unordered_set<std::string> seen;  // used once an object grows large
  std::uint8_t first = 1;
  for (;;) {
    std::optional<std::string> next = object_key(first);
    if (!next) break;
    std::string key = std::move(*next);
    if (duplicates_ == Duplicates::refuse) {
      bool repeated = false;
      if (members.size() < 16) {
        for (const Member& m : members) repeated = repeated || m.key == key;
      } else {
        // Below 16 members a scan is enough. The seventeenth key fills the set with the sixteen
        // before it, and from then on a failed insert means a repeat.
        if (seen.empty())
          for (const Member& m : members) seen.insert(m.key);
        repeated = !seen.insert(key).second;
      }
      if (repeated) fail_in_object(fault::duplicate_field(key));
    }
    skip_ws();
    Member& m = members.emplace_back();
    m.key = std::move(key);
    m.key_end = pos_at(idx_);
    pending_colon_ = true;
    colon_if_pending();
    read_into(m.value);
  }
  ++idx_;  // '}'
  --depth_;
  v.data_ = std::move(members);
}

void Reader::begin_object(std::string_view expected) {
  colon_if_pending();
  int c = skip_ws();
  if (c < 0) peek_error(kEofValue);
  if (c == '{') {
    enter();
    // One entry for each object open through begin_object; end_object pops it.
    first_.push_back(true);
    return;
  }
  if (c == '[') error(fault::invalid_type("sequence", expected));
  // A scalar is read first because the text quotes it, as in "invalid type: integer `5`"; a syntax
  // fault inside it therefore comes first. An array is refused unread.
  Value v;
  read_into(v);
  error(fault::invalid_type(v.unexpected(), expected));
}

// Call after begin_object and until it gives nullopt, then call end_object, which consumes the
// closing brace. A value the caller left unread is skipped here.
std::optional<std::string> Reader::next_key() {
  // The value of the previous member must have been read.
  if (pending_colon_) skip_value();
  assert(!first_.empty() && "next_key without begin_object");
  std::optional<std::string> key = object_key(first_.back());
  if (key) pending_colon_ = true;
  return key;
}

// A closing brace stays unread on nullopt, for the caller to consume. first tells whether a comma
// is due, and is cleared here at the first member.
std::optional<std::string> Reader::object_key(std::uint8_t& first) {
  int c = skip_ws();
  if (c == '}') return std::nullopt;
  if (c == ',' && !first) {
    ++idx_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) peek_error("expected `,` or `}`");
    first = 0;
  } else {
    peek_error(kEofObject);
  }
  if (c == '"') {
    ++idx_;
  } else if (c == '}') {
    peek_error("trailing comma");
  } else if (c < 0) {
    peek_error(kEofValue);
  } else {
    peek_error("key must be a string");
  }
  return parse_string();
}

// Meant for the key that next_key just returned, whose colon is still unread.
Member Reader::read_member_value(std::string key) {
  Member m;
  m.key = std::move(key);
  skip_ws();
  m.key_end = pos_at(idx_);
  colon_if_pending();
  read_into(m.value);
  return m;
}

void Reader::end_object() {
  // Only the last member's value is skipped; further members are a fault.
  if (pending_colon_) skip_value();
  int c = skip_ws();
  if (c == '}') {
    ++idx_;
    --depth_;
    first_.pop_back();
    return;
  }
  peek_error(c == ',' ? "trailing comma" : c < 0 ? kEofObject : "trailing characters");
}

Value parse(std::string_view text, Duplicates duplicates, std::size_t max_depth) {
  Reader r(text, duplicates, max_depth);
  Value v = r.read_value();
  r.finish();
  return v;
}

// ------------------------------------------------------------ the tree

const Value* Value::find(std::string_view key) const {
  // Scans in document order, so of repeated members the first is found; a value that is no object
  // gives null.
  if (!is_object()) return nullptr;
  for (const Member& m : members())
    if (m.key == key) return &m.value;
  return nullptr;
}

Position Value::fault_position() const {
  // Containers are blamed at their opening bracket, scalars after their last byte.
  return (is_array() || is_object()) ? begin_ : end_;
}

std::string Value::unexpected() const {
  switch (kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::u64: return "integer `" + std::to_string(u64()) + "`";
    case Kind::i64: return "integer `" + std::to_string(i64()) + "`";
    case Kind::f64:
      return "floating point `" + (std::isfinite(f64()) ? format_float(f64()) : std::string("inf")) + "`";
    case Kind::string: return "string " + fault::quoted(string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return {};
}

Json Value::to_json() const {
  switch (kind()) {
    case Kind::null: return nullptr;
    case Kind::boolean: return boolean();
    case Kind::u64: return u64();
    case Kind::i64: return i64();
    case Kind::f64: return f64();
    case Kind::string: return string();
    case Kind::array: {
      Json out = Json::array();
      for (const Value& item : array()) out.push_back(item.to_json());
      return out;
    }
    case Kind::object: {
      Json out = Json::object();
      // A repeated member (kept only on request) keeps its first value.
      for (const Member& m : members())
        if (!out.contains(m.key)) out[m.key] = m.value.to_json();
      return out;
    }
  }
  return nullptr;
}

}  // namespace mavu_base::json
