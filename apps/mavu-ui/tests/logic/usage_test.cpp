/*
 * Checks the outcomes of command_line: no arguments give no exit code and no output, a lone --help
 * gives 0 with the usage on `out`, and the other cases give 2 with an error and the usage on
 * `err`.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "mavu_ui/usage.hpp"

namespace mavu_ui {
namespace {

TEST(CommandLine, OnlyHelpOrNothing) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> code;
    std::string named;  // the argument a usage error names
  };
  // An empty argument is still an argument and is refused. After a valid --help the extra word is
  // the one named.
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{"--help"}, 0, ""},
      {{"-h"}, 2, "-h"},
      {{"--version"}, 2, "--version"},
      {{""}, 2, ""},
      {{"--help", "extra"}, 2, "extra"},
      {{"approve", "--help"}, 2, "approve"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(command_line(c.args, out, err), c.code) << ::testing::PrintToString(c.args);
    // An empty optional compares unequal to 0, so the no-arguments case reaches the last branch.
    if (c.code == 0) {
      EXPECT_EQ(out.str(), usage());
      EXPECT_EQ(err.str(), "");
    } else if (c.code == 2) {
      EXPECT_EQ(out.str(), "");
      EXPECT_EQ(err.str(), "Error: unknown argument " + c.named + "\n\n" + usage());
    } else {
      EXPECT_EQ(out.str() + err.str(), "");
    }
  }
  // The usage names every feed and variable the panel reads.
  for (const char* name : {"MAVU_AGENT_DATA", "MAVU_UI_DEMO", "MAVU_HOST_DEMO_SCRIPT", "MAVU_THEME", "MAVU_UI_SNAPSHOT",
                           "MAVU_UI_SCALE", "MAVU_UI_DRY"})
    EXPECT_NE(usage().find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace mavu_ui
