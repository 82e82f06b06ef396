// scripts/check_user_programs, which refuses programs built for people that
// carry a test hook: it finds every name the sources read under a hook,
// wherever a program holds it, even split as an optimised build splits long
// literals, and nothing in a program without them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "mavu_base/tool.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// In the blocks of the hook macros, the names read from the environment and
// the literals that name a test file.
std::set<std::string> hook_names() {
  static const std::regex opens(R"(^\s*#\s*if(def)?\b.*\b(MAVU_TEST_HOOKS|MAVU_USBD_TEST_HOOKS|MAVU_TLS_TEST_HOOK)\b)");
  static const std::regex any_if(R"(^\s*#\s*if)"), ends(R"(^\s*#\s*endif)"), other(R"(^\s*#\s*(else|elif))");
  static const std::regex read(R"re(\.get\("([^" ]+)"\))re"), test_file(R"re("([^" ]*[Tt][Ee][Ss][Tt][^" ]*)")re");
  std::set<std::string> names;
  for (const char* top : {"apps", "libs"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(MAVU_SOURCE_DIR) / top)) {
      const auto rel = e.path().string();
      if (!e.is_regular_file() || rel.find("/tests/") != std::string::npos || rel.find("/fuzz/") != std::string::npos)
        continue;
      if (e.path().extension() != ".cpp" && e.path().extension() != ".hpp") continue;
      std::ifstream in(e.path());
      int depth = 0, hook_at = 0;  // hook_at: the depth of the hook block we are in, 0 outside
      for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, any_if)) {
          ++depth;
          if (!hook_at && std::regex_search(line, opens)) hook_at = depth;
        } else if (std::regex_search(line, ends)) {
          if (depth == hook_at) hook_at = 0;
          --depth;
        } else if (hook_at == depth && std::regex_search(line, other)) {
          hook_at = 0;
        } else if (hook_at) {
          for (const auto* re : {&read, &test_file})
            for (std::sregex_iterator m(line.begin(), line.end(), *re), end; m != end; ++m) names.insert((*m)[1]);
        }
      }
    }
  }
  return names;
}

mavu_base::tool::Result check(const fs::path& build) {
  mavu_base::tool::Runner r({"/usr/bin", "/bin"});
  return r.run({.program = "bash",
                .args = {(fs::path(MAVU_SOURCE_DIR) / "scripts/check_user_programs").string(), build.string()}});
}

TEST(UserPrograms, TheCheckFindsEveryNameTheHooksRead) {
  const auto names = hook_names();
  // The scan sees the hooks of the agent's updater and of the USB helper.
  for (const char* known : {"MAVU_TEST_TLS_ROOTS", "mavu-test-version", "MAVU_USBD_FAKE_USB", "MAVU_USBD_TEST_ROOT"})
    EXPECT_TRUE(names.count(known)) << known;
  mavu_testing::TempDir build{"mavu-user-programs"};
  // The names a program for people holds, and halves of hook names.
  const std::string clean = "MAVU_AGENT_DATA\nMAVU_USBD_LOG\nMAVU_USBD_ADDR\nMAVU_TES\nmavu-test\n";
  const fs::path usbd = build.write("apps/mavu-usbd/mavu-usbd", clean);
  build.write("apps/mavu-ui/mavu-ui", clean);
  auto ok = check(build.path());
  EXPECT_TRUE(ok.ok()) << ok.err;
  for (const auto& name : names) {
    // An optimised build may keep only the first 16 bytes together.
    std::string held = clean + name.substr(0, 16);
    if (name.size() > 16) held += std::string("\x48\xb8", 2) + name.substr(16);
    std::ofstream(usbd, std::ios::binary | std::ios::trunc) << held;
    auto r = check(build.path());
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_NE(r.err.find("apps/mavu-usbd/mavu-usbd contains test hooks"), std::string::npos) << name << ": " << r.err;
  }
  // The test support linked in shows in its symbols and type names.
  std::ofstream(usbd, std::ios::binary | std::ios::trunc) << clean << "N12mavu_testing4usbd7FakeUsbE";
  EXPECT_EQ(check(build.path()).exit_code, 1);
}

}  // namespace
