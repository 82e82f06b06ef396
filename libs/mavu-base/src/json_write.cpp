// Compact JSON writing and the fault texts of the reader.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "mavu_base/gcc_warnings.hpp"
#include "mavu_base/json.hpp"
#include "mavu_base/utf8.hpp"

namespace mavu_base::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Gives the byte length of the character at i, or 0 where the bytes are not UTF-8; the callers
// must then step on by one byte themselves, or they would not advance.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  char32_t c = 0;
  std::size_t n = utf8::decode(s, i, c);
  cp = c;
  return n;
}

void write_value(std::string& out, const Json& v) {
  using T = Json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case T::number_float: {
      double d = v.get<double>();
      // JSON has no text for infinity or NaN, and format_float needs a finite value, so these
      // become null.
      out += std::isfinite(d) ? format_float(d) : "null";
      return;
    }
    case T::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case T::binary: {
      // Binary data becomes an array of byte values: 01 FF is written as [1,255].
      out.push_back('[');
      bool first = true;
      for (std::uint8_t b : v.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        out += std::to_string(b);
      }
      out.push_back(']');
      return;
    }
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, it.key());
        out.push_back(':');
        // Recurses once per level of nesting, so stack use grows with the depth of the tree.
        write_value(out, it.value());
      }
      out.push_back('}');
      return;
    }
  }
}

// Characters that a quoted string in a fault text shows as an escape: the
// control characters and the invisible format characters.
bool shown_escaped(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x300 && cp <= 0x36F) ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

}  // namespace

// Appends s in quotes. Valid UTF-8 beyond ASCII is copied as it is, not escaped; only quotes,
// backslashes and control characters below 0x20 are escaped.
void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::uint32_t cp;
      std::size_t n = decode_utf8(s, i, cp);
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
        // Only one byte is passed over, so a valid character right after a bad byte is kept.
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void write_to(std::string& out, const Json& value) { write_value(out, value); }

std::string write(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

namespace {
// The opening bracket or scalar goes where the caller left off; only members and closing brackets
// are padded here. depth is the level of the closing bracket and members stand one deeper, so with
// indent 2 the members of a container at depth 1 get four spaces.
void write_pretty_value(std::string& out, const Json& value, std::size_t depth, std::size_t indent) {
  const auto pad = [&](std::size_t d) { out.append(d * indent, ' '); };
  if (value.is_object() && !value.empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ",\n";
      first = false;
      pad(depth + 1);
      write_string(out, key);
      out += ": ";
      write_pretty_value(out, member, depth + 1, indent);
    }
    out += "\n";
    pad(depth);
    out += "}";
  } else if (value.is_array() && !value.empty()) {
    out += "[\n";
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ",\n";
      first = false;
      pad(depth + 1);
      write_pretty_value(out, item, depth + 1, indent);
    }
    out += "\n";
    pad(depth);
    out += "]";
  } else {
    // Scalars and empty containers take the compact form, so an empty array prints as [] on one
    // line.
    write_value(out, value);
  }
}
}  // namespace

std::string write_pretty(const Json& value, std::size_t indent) {
  std::string out;
  write_pretty_value(out, value, 0, indent);
  return out;
}

// The layout of the ryu library's shortest form, which serde_json uses both
// for writing floats and for showing them in fault texts.
std::string format_float(double v) {
  // -0.0 == 0 holds, so only signbit can tell the sign.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. v
  // must be finite: "inf" has no exponent for the steps below to find.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits.push_back(c);
  int e10 = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), e10);
  const int length = static_cast<int>(digits.size());
  const int kk = e10 + 1;  // 10^(kk-1) <= |v| < 10^kk
  // The number of zeros to add behind the digits; negative when the point falls inside or before
  // them.
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    // 1500 has digits 15 and kk = 4, so k = 2 zeros follow: 1500.0. The ".0" keeps the text
    // recognizable as a float.
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // 12.5 has digits 125 and kk = 2, so the point goes after the second digit.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00015 has digits 15 and kk = -3, so three zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // 1e16 has kk = 17 and is written as 1e16; 1.5e-7 has kk = -6 and keeps its point behind the
    // first digit.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

// ------------------------------------------------------------ fault texts

namespace fault {

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string one_of(std::span<const std::string_view> names) {
  auto tick = [](std::string_view n) {
    // g++ 12 misreads the insert at 0 behind "literal" + string as overlapping.
    MAVU_GCC_IGNORE_BEGIN("-Wrestrict")
    return "`" + std::string(n) + "`";
    MAVU_GCC_IGNORE_END
  };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  // An empty list would end as a bare "one of ", so the callers here test for it first.
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  std::string head = "unknown field `" + std::string(name) + "`, ";
  if (expected.empty()) return head + "there are no fields";
  return head + "expected " + one_of(expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string head = "unknown variant `" + std::string(name) + "`, ";
  if (expected.empty()) return head + "there are no variants";
  return head + "expected " + one_of(expected);
}

// unexpected is already a finished phrase such as Value::unexpected() gives, so it is not quoted
// here.
std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp;
    std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) {  // not UTF-8: shown as the replacement character
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (shown_escaped(cp)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s.data() + i, n);
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

}  // namespace fault

}  // namespace mavu_base::json
