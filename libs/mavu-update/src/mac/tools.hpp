#pragma once
// Small helpers shared by the bundle operations: running a tool of the
// system and reading its answer.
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

inline mavu_base::tool::Result run(const System& sys, std::string program, std::vector<std::string> args) {
  return sys.runner.run(mavu_base::tool::Request{.program = std::move(program), .args = std::move(args)});
}

}  // namespace mavu_update::mac::detail
