/*
 * Decodes, checks, encodes and repairs UTF-8 text one character at a time. Strict decoding is the
 * base: validation, trimming and lossy copying step through their input by the length decode
 * returns, and each gives its own meaning to the 0 that marks malformed bytes. Encoding stands
 * apart from this and does no checking.
 */
#include "mavu_base/utf8.hpp"

#include <cstring>

namespace mavu_base::utf8 {

// Returns the character's length in bytes, or 0 when malformed; cp means nothing then. The caller
// must keep i below s.size(), as the first byte is read unchecked.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n;
  // C0 and C1 could only begin overlong two-byte forms, so the range check below needs no case for
  // n == 2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // E0 80 80 has the right shape but yields 0 from three bytes, so it is overlong; ED A0 80 yields
  // the surrogate 0xD800.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

bool valid(const std::uint8_t* p, std::size_t n) {
  std::string_view s(reinterpret_cast<const char*>(p), n);
  std::size_t i = 0;
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    // The fast path may have used up the input, and decode must not be called at the end.
    if (i >= n) break;
    char32_t cp;
    std::size_t len = decode(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  // Length of the character at i, and whether it is White_Space.
  auto step = [&](std::size_t i, bool& space) {
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    space = n != 0 && is_white_space(cp);
    // A malformed byte counts as one non-space character, so trimming keeps it.
    return n ? n : 1;
  };
  std::size_t start = 0;
  while (start < s.size()) {
    bool space;
    std::size_t n = step(start, space);
    if (!space) break;
    start += n;
  }
  std::size_t end = start, last = start;
  while (end < s.size()) {
    bool space;
    end += step(end, space);
    if (!space) last = end;
  }
  return s.substr(start, last - start);
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      // One U+FFFD for each bad byte: a cut-off E2 82 becomes two.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace mavu_base::utf8
