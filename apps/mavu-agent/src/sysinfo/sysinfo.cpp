/*
 * Gathers facts about the host through imp::collect, adds the agent's version and prints the
 * result as indented JSON. The overloads without Sources use a default-constructed one, and
 * print_command runs collect, then pretty, then flushes. The other functions turn raw text and
 * numbers into the form the fields need, with nullopt for input that cannot be used.
 */
#include "mavu_agent/sysinfo.hpp"

#include <limits>
#include <ostream>

#include "mavu_agent/version.hpp"

namespace mavu_agent::sysinfo {

mavu_account::HostInfo collect() { return collect(Sources{}); }

mavu_account::HostInfo collect(const Sources& sources) {
  mavu_account::HostInfo info = imp::collect(sources);
  info.version = std::string(mavu_agent::version());
  return info;
}

std::string pretty(const mavu_account::HostInfo& info) {
  return mavu_base::json::write_pretty(mavu_account::to_json(info), 2) + "\n";
}

int print_command(std::ostream& out) { return print_command(out, Sources{}); }

int print_command(std::ostream& out, const Sources& sources) {
  out << pretty(collect(sources));
  out.flush();
  return 0;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Checks the length only, not the digits or colons: "aa:bb:cc:dd:ee:ff" has 17 characters.
std::optional<std::string> hardware_address(std::string_view word) {
  if (word.size() != 17 || word == "02:00:00:00:00:00") return std::nullopt;
  return std::string(word);
}

std::optional<std::string> join_chipsets(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  std::string out;
  const std::string* last = nullptr;
  for (const std::string& n : names) {
    // Only neighbouring repeats are merged: i915, i915, nouveau gives "i915 / nouveau".
    if (last && *last == n) continue;
    if (last) out += " / ";
    out += n;
    last = &n;
  }
  return out;
}

std::string screen_entry(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "\u00d7" + std::to_string(height);
}

}  // namespace mavu_agent::sysinfo
