#include "mavu_core/files.hpp"

#include <sys/stat.h>

#include <cassert>
#include <cstddef>

#include "mavu_base/utf8.hpp"

namespace mavu_core::files {
namespace {

namespace utf8 = mavu_base::utf8;

constexpr std::size_t kMaxName = 180;
constexpr std::size_t kMaxKeptExtension = 16;  // the full stop included

bool is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

bool is_reserved(char32_t c) {
  switch (c) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'/':
    case U'\\':
    case U'|':
    case U'?':
    case U'*':
      return true;
    default:
      return c < 0x20;
  }
}

// The scalar values of `s`; each byte that starts no valid sequence is one U+FFFD.
std::u32string decode_lossy(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = utf8::decode(s, i, cp);
    if (n == 0) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8::append(out, c);
  return out;
}

char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }

bool is_device_name(std::u32string_view stem) {
  auto is = [&](std::u32string_view word) {
    if (stem.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (ascii_upper(stem[i]) != word[i]) return false;
    return true;
  };
  if (stem.size() == 3) return is(U"CON") || is(U"PRN") || is(U"AUX") || is(U"NUL");
  if (stem.size() == 4) return (is(U"COM") || is(U"LPT")) && stem[3] >= U'0' && stem[3] <= U'9';
  return false;
}

bool exists_no_follow(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string sanitize(std::string_view raw) {
  std::u32string name = decode_lossy(raw);

  // 1. The part after the last separator.
  for (std::size_t i = name.size(); i > 0; --i) {
    if (is_separator(name[i - 1])) {
      name.erase(0, i);
      break;
    }
  }
  // 2. Reserved and control characters.
  for (char32_t& c : name)
    if (is_reserved(c)) c = U'_';
  // 3. Trailing full stops and spaces, then leading white space.
  std::size_t end = name.size();
  while (end > 0 && (name[end - 1] == U'.' || name[end - 1] == U' ')) --end;
  name.resize(end);
  std::size_t begin = 0;
  while (begin < name.size() && utf8::is_white_space(name[begin])) ++begin;
  name.erase(0, begin);
  // 4.
  if (name.empty()) return "file";
  // 5. Device names, judged on the part before the first full stop.
  if (is_device_name(std::u32string_view(name).substr(0, name.find(U'.')))) name.insert(name.begin(), U'_');
  // 6. Length, keeping a short extension.
  if (name.size() > kMaxName) {
    std::u32string_view kept;
    std::size_t dot = name.rfind(U'.');
    if (dot != std::u32string::npos && dot != 0 && name.size() - dot <= kMaxKeptExtension)
      kept = std::u32string_view(name).substr(dot);
    std::u32string shortened = name.substr(0, kMaxName - kept.size());
    shortened.append(kept);
    name = std::move(shortened);
  }
  return encode(name);
}

std::vector<std::string> sanitize_rel(std::string_view path) {
  std::vector<std::string> out;
  // Slash and backslash are single bytes that never occur inside a UTF-8 sequence.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == "." || part == "..") continue;
    out.push_back(sanitize(part));
  }
  return out;
}

std::filesystem::path unique_path(const std::filesystem::path& dir, std::string_view name) {
  return unique_path_with(dir, name, exists_no_follow);
}

std::filesystem::path unique_path_with(const std::filesystem::path& dir, std::string_view name,
                                       const std::function<bool(const std::filesystem::path&)>& taken) {
  // Joining a name with a separator (or an absolute one) would leave `dir`.
  assert(name.find('/') == std::string_view::npos && "unique_path takes a single file name");
  std::filesystem::path plain = dir / std::filesystem::path(std::string(name));
  if (!taken(plain)) return plain;

  // The extension follows the last full stop unless that one starts the name
  // (.profile is all stem).
  std::string_view stem = name;
  std::string_view ext;
  bool has_ext = false;
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
    has_ext = true;
  }
  for (unsigned long long n = 1;; ++n) {
    std::string candidate(stem);
    candidate += " (" + std::to_string(n) + ")";
    if (has_ext) {
      candidate += '.';
      candidate += ext;
    }
    std::filesystem::path p = dir / std::filesystem::path(std::move(candidate));
    if (!taken(p)) return p;
  }
}

}  // namespace mavu_core::files
