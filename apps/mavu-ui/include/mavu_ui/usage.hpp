#pragma once
// The panel's command line: it takes no arguments but --help.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mavu_ui {

// The feeds and the environment, for --help and usage errors.
std::string usage();

// Answers the command line when it asks for anything but a panel: the exit
// status (0 for --help, 2 for a usage error) after writing to `out` or
// `err`; none to run the panel.
std::optional<int> command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace mavu_ui
