#pragma once
// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) and
// the Unicode White_Space property, shared by every reader of outside text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mavu_base::utf8 {

// Decodes the sequence at s[i]: returns its length (1 to 4) and sets cp, or
// returns 0 when the bytes there are not valid UTF-8.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp);

bool valid(const std::uint8_t* p, std::size_t n);
inline bool valid(std::string_view s) {
  return valid(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// `s` as valid UTF-8: each byte that starts no valid sequence becomes U+FFFD.
std::string lossy(std::string_view s);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// `s` without leading and trailing White_Space characters; a byte that is
// not valid UTF-8 counts as a non-space character.
std::string_view trim_white_space(std::string_view s);

}  // namespace mavu_base::utf8
