// Device id text, sign-in transcript and signalling URL.
#include "mavu_proto/device_id.hpp"

#include "mavu_base/gcc_warnings.hpp"
#include "mavu_base/utf8.hpp"

#include <cstdio>
#include <vector>

namespace mavu_proto {

namespace {

// The code points of UTF-8 text with their byte ranges; nullopt when the
// text is not UTF-8.
struct CodePoint {
  char32_t cp;
  std::size_t begin, end;
};

// Stops at the first malformed sequence, which utf8::decode reports as length 0. Empty text gives
// an empty vector, not nullopt.
std::optional<std::vector<CodePoint>> decode(std::string_view s) {
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t n = mavu_base::utf8::decode(s, i, cp);
    if (n == 0) return std::nullopt;
    out.push_back({cp, i, i + n});
    i += n;
  }
  return out;
}

}  // namespace

bool is_unicode_space(char32_t cp) { return mavu_base::utf8::is_white_space(cp); }

std::string format_device_id(uint64_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%09llu", static_cast<unsigned long long>(id));
  // The format pads with zeros to nine digits, so 1234567 becomes "001 234 567". Exactly nine
  // characters are copied, so id must be below 1000000000 for parse_device_id to give it back.
  std::string d(buf, 9);
  return d.substr(0, 3) + " " + d.substr(3, 3) + " " + d.substr(6, 3);
}

std::optional<uint64_t> parse_device_id(std::string_view text) {
  auto cps = decode(text);
  if (!cps) return std::nullopt;
  uint64_t id = 0;
  int digits = 0;
  for (const CodePoint& c : *cps) {
    if (is_unicode_space(c.cp)) continue;
    // The count rises only for a digit, because || stops at the first true test. Refusing the
    // tenth digit here also keeps id far from overflow.
    if (c.cp < '0' || c.cp > '9' || ++digits > 9) return std::nullopt;
    id = id * 10 + static_cast<uint64_t>(c.cp - '0');
  }
  // Leading zeros have to be typed: "1234567" is refused, "001 234 567" gives 1234567.
  if (digits != 9) return std::nullopt;
  return id;
}

// Label, nonce and key are joined in this order with nothing between them. Another order would
// give different bytes for the same sign-in.
Bytes hello_transcript(std::span<const uint8_t> nonce, const std::array<uint8_t, 32>& pubkey) {
  Bytes out;
  out.reserve(kHelloLabel.size() + nonce.size() + pubkey.size());
  // g++ 12 misreads vector range insert's reallocation path as overflowing.
  MAVU_GCC_IGNORE_BEGIN("-Wstringop-overflow")
  out.insert(out.end(), kHelloLabel.begin(), kHelloLabel.end());
  MAVU_GCC_IGNORE_END
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), pubkey.begin(), pubkey.end());
  return out;
}

std::optional<std::string> signal_url(std::string_view setting) {
  auto cps = decode(setting);
  if (!cps) return std::nullopt;
  std::size_t first = 0, last = cps->size();
  while (first < last && is_unicode_space((*cps)[first].cp)) ++first;
  while (last > first && is_unicode_space((*cps)[last - 1].cp)) --last;
  if (first == last) return std::nullopt;
  for (std::size_t i = first; i < last; ++i)
    if (is_unicode_space((*cps)[i].cp)) return std::nullopt;
  // first and last count code points while substr needs bytes. After one leading U+3000, first is
  // 1 but its begin is 3.
  std::string_view s = setting.substr((*cps)[first].begin, (*cps)[last - 1].end - (*cps)[first].begin);
  if (s.starts_with("ws://") || s.starts_with("wss://")) return std::string(s);
  // A full ws or wss URL has already been returned unchanged, so what still holds "://" has
  // another scheme and is refused.
  if (s.find("://") != std::string_view::npos) return std::nullopt;
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return "wss://" + std::string(s) + "/v1/signal";
}

}  // namespace mavu_proto
