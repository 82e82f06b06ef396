#pragma once
// The driver's command line.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "table.hpp"

namespace mavu_demo {

struct Options {
  std::filesystem::path agent;
  unsigned seconds = 10;
  std::filesystem::path png = "demo-last.png";
  std::string size = "1280x720";
  std::string text = "Hello from Mavu";
  std::string password;
  bool approval = false;
  std::vector<std::string> rows = capability_rows();
  bool keep = false;
  bool picked(const std::string& row) const;
};

// Reads argv[1..] into `o`; none to run, else the exit status after the help
// (0, on `out`) or a usage error (2, with what is wrong on `err`).
std::optional<int> parse_options(int argc, const char* const* argv, Options& o, std::ostream& out, std::ostream& err);

}  // namespace mavu_demo
