// Whether the agent the demo runs has the test hooks, read from the program
// file: a name found across two reads still counts, half a name does not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hooks.hpp"

namespace {

namespace fs = std::filesystem;

TEST(DemoHooks, FindsTheTextWhereverTheReadsSplitIt) {
  const std::string needle = "MAVU_TEST_";
  for (std::size_t chunk = 1; chunk <= 12; ++chunk) {
    for (std::size_t at = 0; at <= 13; ++at) {
      std::istringstream in(std::string(at, '\0') + needle + "\x01rest");
      EXPECT_TRUE(mavu_demo::contains(in, needle, chunk)) << "chunk " << chunk << ", at " << at;
    }
    using namespace std::string_literals;
    for (const std::string& text : {""s, "MAVU_TEST"s, "AVU_TEST_"s, "MAVU_TEsT_"s, "xxMAVU_TES\0T_x"s}) {
      std::istringstream in(text);
      EXPECT_FALSE(mavu_demo::contains(in, needle, chunk)) << "chunk " << chunk << ", \"" << text << "\"";
    }
  }
}

TEST(DemoHooks, AnAgentHasThemOnlyWithBothNames) {
  const fs::path dir = fs::temp_directory_path() / ("mavu-demo-hooks-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // As an optimiser leaves them: the first 16 bytes, the rest elsewhere.
  const std::string tls = std::string("MAVU_TEST_TLS_RO") + "\x1e\0\0" + "OTS";
  const std::string issuers = std::string("MAVU_TEST_ISSUER") + "\xc8\x8d" + "S";
  const std::pair<std::string, bool> cases[] = {
      {"\x7f" "ELF" + std::string(40, '\0') + tls + std::string(100, 'x') + issuers, true},
      {"MAVU_TEST_TLS_ROOTS MAVU_TEST_ISSUERS", true},
      {"\x7f" "ELF" + tls, false},
      {"\x7f" "ELF" + issuers + "MAVU_TEST_UPDATE", false},
      {"\x7f" "ELF mavu-agent", false},
  };
  int i = 0;
  for (const auto& [bytes, hooks] : cases) {
    const fs::path p = dir / ("agent" + std::to_string(i++));
    std::ofstream(p, std::ios::binary) << bytes;
    EXPECT_EQ(mavu_demo::agent_has_test_hooks(p), hooks) << p;
  }
  EXPECT_FALSE(mavu_demo::agent_has_test_hooks(dir / "missing"));
  fs::remove_all(dir);
}

}  // namespace
