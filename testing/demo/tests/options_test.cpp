// The driver's command line: help, and usage errors with the status 2 the
// agent gives them (not CLI11's own numbers).
#include <gtest/gtest.h>

#include <sstream>

#include "options.hpp"

namespace {

using Args = std::vector<std::string>;

TEST(DemoOptions, HelpAndUsageErrors) {
  // Any file that exists passes for the agent here.
  const std::string agent = "/bin/sh";
  struct Case {
    Args args;
    std::optional<int> code;
    std::string said;  // in the error
  };
  const Case cases[] = {
      {{"--agent", agent}, std::nullopt, ""},
      {{"--agent", agent, "--size", "10x10", "--only", "files,watch", "--seconds", "0"}, std::nullopt, ""},
      {{"--help"}, 0, ""},
      {{}, 2, "--agent is required"},
      {{"--agent", "/nonexistent/mavu-agent"}, 2, "/nonexistent/mavu-agent"},
      {{"--agent", agent, "--seconds", "3601"}, 2, "--seconds"},
      {{"--agent", agent, "--seconds", "ten"}, 2, "--seconds"},
      {{"--agent", agent, "--size", "1280"}, 2, "expected WIDTHxHEIGHT"},
      {{"--agent", agent, "--only", "files,nothing"}, 2, "rows: "},
      {{"--agent", agent, "--approve"}, 2, "--approve"},
      {{"--agent", agent, "extra"}, 2, "extra"},
  };
  for (const auto& c : cases) {
    Args argv{"mavu-demo"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<const char*> raw;
    for (const auto& a : argv) raw.push_back(a.c_str());
    mavu_demo::Options o;
    std::ostringstream out, err;
    const auto code = mavu_demo::parse_options(static_cast<int>(raw.size()), raw.data(), o, out, err);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(code, c.code) << what << "\n" << err.str();
    if (c.code == 0) {
      EXPECT_NE(out.str().find("--only"), std::string::npos) << what;
    } else if (c.code == 2) {
      EXPECT_NE(err.str().find(c.said), std::string::npos) << what << "\n" << err.str();
    }
  }
  mavu_demo::Options o;
  const char* argv[] = {"mavu-demo", "--agent", agent.c_str(), "--size", "10x10", "--only", "viewers,files"};
  std::ostringstream out, err;
  ASSERT_EQ(mavu_demo::parse_options(7, argv, o, out, err), std::nullopt);
  EXPECT_EQ(o.size, "10x10");
  EXPECT_EQ(o.rows, (Args{"files", "viewers"}));
  EXPECT_TRUE(o.picked("files"));
  EXPECT_FALSE(o.picked("watch"));
}

}  // namespace
