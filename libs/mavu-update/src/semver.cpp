/*
 * Parses, prints and orders semantic versions, reporting malformed text as mavu_base::Error.
 * Parsing cuts the text from the right, first build metadata, then pre-release, then the three
 * numbers, and checks each piece as it is cut. The ordering is total and also ranks build
 * metadata, so two versions compare equal only when their parts all match.
 */
#include "mavu_update/semver.hpp"

#include <charconv>

#include "mavu_base/error.hpp"

namespace mavu_update {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The checks run in this order so that each kind of bad input gets its own message; once they
// pass, from_chars can fail only by overflow.
uint64_t number(std::string_view s, std::string_view what) {
  if (s.empty()) throw mavu_base::Error("empty " + std::string(what) + " version number");
  if (!all_digits(s)) throw mavu_base::Error("unexpected character in " + std::string(what) + " version number");
  if (s.size() > 1 && s[0] == '0') throw mavu_base::Error("invalid leading zero in " + std::string(what) + " version number");
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{}) throw mavu_base::Error("value of " + std::string(what) + " version number exceeds u64::MAX");
  return v;
}

// Splits at dots and rejects empty segments, so "a..b", "a." and an empty string throw. With no
// dot left, the last segment is stored before the loop ends.
std::vector<std::string> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  const char* what = pre ? "pre-release" : "build metadata";
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) throw mavu_base::Error(std::string("empty identifier segment in ") + what);
    for (char c : id)
      if (!ident_char(c)) throw mavu_base::Error(std::string("unexpected character in ") + what);
    // Only pre-release numbers refuse leading zeros: "01" throws here but is accepted as build
    // metadata, while "0" and "0a" pass in both.
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0')
      throw mavu_base::Error("invalid leading zero in pre-release identifier");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Compares pairwise and stops at the first difference. Numbers of any length work because nothing
// is converted: without leading zeros the longer one is larger, so "9" sorts before "10", and
// equal lengths compare as text.
std::strong_ordering compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    if (an && bn) {
      // Build identifiers may carry leading zeros: compare by value, then text.
      std::string_view x = a[i], y = b[i];
      while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
      while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() <=> y.size();
      if (auto c = x.compare(y); c != 0) return c <=> 0;
      if (auto c = a[i].compare(b[i]); c != 0) return c <=> 0;
    } else if (an != bn) {
      // A numeric identifier sorts below one with letters or hyphens, so "1" comes before "alpha".
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]); c != 0) {
      return c <=> 0;
    }
  }
  // With a common start the shorter list is lower: alpha comes before alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

Version Version::parse(std::string_view text) {
  if (text.empty()) throw mavu_base::Error("empty string, expected a semver version");
  Version v;
  std::string_view rest = text;
  // The plus must be cut before the dash is searched for, since build metadata may contain dashes:
  // in "1.0.0+a-b" there is no pre-release.
  size_t plus = rest.find('+');
  std::string_view build;
  if (plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    v.build = identifiers(build, false);
  }
  size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    v.pre = identifiers(rest.substr(dash + 1), true);
    rest = rest.substr(0, dash);
  }
  size_t d1 = rest.find('.');
  if (d1 == std::string_view::npos) throw mavu_base::Error("unexpected end of input while parsing minor version number");
  size_t d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos) throw mavu_base::Error("unexpected end of input while parsing patch version number");
  v.major = number(rest.substr(0, d1), "major");
  v.minor = number(rest.substr(d1 + 1, d2 - d1 - 1), "minor");
  v.patch = number(rest.substr(d2 + 1), "patch");
  return v;
}

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases: 1.0.4-beta.1 is less than 1.0.4. Comparing the
  // lists alone would give the opposite, as an empty list is the shorter one.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_ids(a.pre, b.pre); c != 0) return c;
  // Build metadata works the other way round: 1.0.4 is less than 1.0.4+1.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_ids(a.build, b.build);
}

}  // namespace mavu_update
