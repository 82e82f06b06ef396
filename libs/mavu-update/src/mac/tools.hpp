#pragma once
// Small helpers shared by the bundle operations: running a tool of the
// system and reading its answer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/utf8.hpp"
#include "mavu_update/mac.hpp"

namespace mavu_update::mac::detail {

// ASCII white space removed at both ends.
inline std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A tool's output as text: invalid UTF-8 replaced, then trimmed.
inline std::string answer(const std::string& raw) { return trim(mavu_base::utf8::lossy(raw)); }

// `plutil -extract KEY raw -o - FILE`: the value as text, or none. Where
// plutil does not exist, the XML property list is read here instead ("KEY"
// names a string, "KEY.N" the Nth string of an array).
std::optional<std::string> plist_extract(const mavu_base::tool::Runner& runner, const std::string& key,
                                         const std::filesystem::path& file);
// The reading itself, of a property list's text.
std::optional<std::string> plist_value(std::string_view xml, std::string_view key);

inline mavu_base::tool::Result run(const System& sys, std::string program, std::vector<std::string> args) {
  return sys.runner.run(mavu_base::tool::Request{.program = std::move(program), .args = std::move(args)});
}

}  // namespace mavu_update::mac::detail
