#pragma once
// Semantic versions (SemVer 2.0) and their order.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mavu_update {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, dot-separated in the text
  std::vector<std::string> build;  // build-metadata identifiers

  // Strict SemVer 2.0: three numbers without leading zeros, then an optional
  // "-pre" and "+build" part of non-empty [0-9A-Za-z-] identifiers (numeric
  // pre-release identifiers without leading zeros). Throws mavu_base::Error.
  static Version parse(std::string_view text);
  std::string to_string() const;

  // Major, minor, patch; then pre-release (none ranks above any); then build
  // metadata as a last tie-break: none ranks below any, and two build parts
  // compare identifier by identifier like pre-release parts (numbers
  // numerically and below words, words in ASCII order, a shorter list of
  // equal leading identifiers lower).
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace mavu_update
