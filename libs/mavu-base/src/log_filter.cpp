/*
 * Turns a comma-separated filter text into a default level plus levels for single targets, and
 * answers which level applies to a target. The strict and lenient parsers share one implementation
 * and differ only in whether a bad directive throws or is skipped. Parsing ends by sorting the
 * targets longest first, and the lookup relies on that order because it returns the first match.
 */
#include <algorithm>

#include "mavu_base/gcc_warnings.hpp"
#include "mavu_base/log_filter.hpp"

namespace mavu_base::log {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n";
  std::size_t b = s.find_first_not_of(ws);
  // Without this, an all-blank text would pass npos to substr(), which throws.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Module paths: segments of letters, digits, '_' and '-' joined by "::".
bool valid_target(std::string_view t) {
  // "a::b" passes; "a:b" fails on the single colon, and "a::" fails because the segment after the
  // separator is empty.
  if (t.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = t.find("::", start);
    std::string_view seg = t.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (seg.empty()) return false;
    for (char c : seg) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '-';
      if (!ok) return false;
    }
    if (sep == std::string_view::npos) return true;
    start = sep + 2;
  }
}

std::string q(std::string_view s) {
  // g++ 12 misreads the insert at 0 behind "literal" + string as overlapping.
  MAVU_GCC_IGNORE_BEGIN("-Wrestrict")
  return "\"" + std::string(s) + "\"";
  MAVU_GCC_IGNORE_END
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::off: return "off";
    case Level::error: return "error";
    case Level::warn: return "warn";
    case Level::info: return "info";
    case Level::debug: return "debug";
    case Level::trace: return "trace";
  }
  return "off";
}

// Ignores ASCII case whatever the locale, so "WARN" matches. Surrounding blanks are not trimmed
// here; parse_impl() does that first.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  for (Level l : {Level::off, Level::error, Level::warn, Level::info, Level::debug, Level::trace})
    if (lower == level_name(l)) return l;
  return std::nullopt;
}

Filter Filter::parse(std::string_view spec) { return parse_impl(spec, true); }
Filter Filter::parse_lenient(std::string_view spec) { return parse_impl(spec, false); }

Filter Filter::parse_impl(std::string_view spec, bool strict) {
  Filter f;
  // Returns normally in lenient mode, so each caller must return right after it to leave the bad
  // directive out.
  auto refuse = [&](const std::string& why) {
    if (strict) throw Error("invalid log filter " + q(spec) + ": " + why);
  };
  if (trim(spec).empty()) {
    refuse("no directives");
    return f;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = spec.find(',', start);
    std::string_view d =
        trim(spec.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Wraps to 0 when no comma was found, but the loop then breaks before using it.
    start = comma + 1;
    // A lambda, so that a return ends just this directive and the loop goes on to the next.
    [&] {
      if (d.empty()) return refuse("empty directive");
      std::size_t eq = d.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(d);
        if (!level) return refuse("unknown level " + q(d));
        if (f.has_default_) return refuse("default level given twice");
        f.default_ = *level;
        f.has_default_ = true;
        return;
      }
      std::string_view target = trim(d.substr(0, eq));
      std::string_view level_text = trim(d.substr(eq + 1));
      auto level = parse_level(level_text);
      if (!level) return refuse("unknown level " + q(level_text) + " in " + q(d));
      if (!valid_target(target)) return refuse("malformed target " + q(target) + " in " + q(d));
      // In lenient mode the first level given for a target wins, as with the default level above.
      for (const auto& [t, l] : f.targets_)
        if (t == target) return refuse("target " + q(target) + " given twice");
      f.targets_.emplace_back(std::string(target), *level);
    }();
    if (comma == std::string_view::npos) break;
  }
  // Puts "net::tls" before "net", so that level_for() meets the most specific prefix first.
  std::stable_sort(f.targets_.begin(), f.targets_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return f;
}

Level Filter::level_for(std::string_view target) const {
  for (const auto& [prefix, level] : targets_) {
    if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0) continue;
    // A prefix counts only at a segment border: with net=debug, "net::http" gets debug, while
    // "network" goes on to the default.
    if (target.size() == prefix.size() || target.compare(prefix.size(), 2, "::") == 0) return level;
  }
  return default_;
}

// An upper bound over all targets, which publish() stores for the quick check in enabled().
Level Filter::max_level() const {
  Level m = default_;
  for (const auto& [t, l] : targets_) m = std::max(m, l);
  return m;
}

std::string Filter::to_string() const {
  std::vector<std::string> parts;
  for (const auto& [t, l] : targets_) parts.push_back(t + "=" + std::string(level_name(l)));
  // Sorted by text, with the default placed in front, so the result does not depend on directive
  // order: "net=debug,WARN" gives "warn,net=debug".
  std::sort(parts.begin(), parts.end());
  if (has_default_) parts.insert(parts.begin(), std::string(level_name(default_)));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

}  // namespace mavu_base::log
