// The real program's process behaviour: the parent watcher, the feeds it
// chooses, the scripted demo and the start of the main app.
#include <gtest/gtest.h>

#include "mavu_base/tool.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/xvfb.hpp"
#include "mavu_ui/usage.hpp"
#include "panel_process.hpp"

namespace {

using mavu_ui_test::PanelProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the panel against one Xvfb shared by the suite, as starting a display per test would be
// slow. The directory that serves as HOME is new for each test, so settings and error files do not
// carry over.
class Process : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (mavu_testing::Xvfb::binary()) xvfb = new mavu_testing::Xvfb();
  }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so env() may use xvfb without a check.
    if (!xvfb) GTEST_SKIP() << "no Xvfb";
  }
  // Values in `extra` replace the defaults of the same name.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra) const {
    std::map<std::string, std::string> e = {
        {"DISPLAY", mavu_ui_test::display_name(xvfb->number())}, {"HOME", dir.path().string()}, {"LANG", "en_US.UTF-8"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  static mavu_testing::Xvfb* xvfb;
  mavu_testing::TempDir dir{"mavu-ui-proc"};
};
mavu_testing::Xvfb* Process::xvfb = nullptr;

// The command line is answered before anything of a panel starts: no display needed.
TEST(ProgramCommandLine, HelpAndUsageErrors) {
  // The runner looks programs up by name in the directories it is given, so the path is split into
  // directory and file name.
  mavu_base::tool::Runner r({fs::path(MAVU_UI_EXE).parent_path().string()});
  auto run = [&](std::vector<std::string> args) {
    return r.run({.program = fs::path(MAVU_UI_EXE).filename().string(), .args = std::move(args), .time_limit = 10s});
  };
  auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, mavu_ui::usage());
  auto bad = run({"--agent-data"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: unknown argument --agent-data\n\n" + mavu_ui::usage());
}

// The order matters: the removal of panel.json proves that the panel is up and has chosen the
// agent feed, the short wait that it stays up while the pipe is open, and only then is the pipe
// closed.
TEST_F(Process, ClosingStandardInputEndsAPanelStartedByTheAgent) {
  const auto settings = dir.write("Library/Application Support/Mavu/panel.json", "{}");
  // Present but empty: the watcher runs, and the socket is "agent.sock" here (absent).
  PanelProcess p(MAVU_UI_EXE, env({{"MAVU_AGENT_DATA", ""}}), dir / "err");
  ASSERT_TRUE(mavu_testing::eventually([&] { return !fs::exists(settings); })) << "the agent feed removes panel.json";
  EXPECT_EQ(p.wait(300ms), std::nullopt) << p.err();
  p.close_stdin();
  // A death by signal would come back as 128 plus its number, so 0 means that the panel ended by
  // itself.
  EXPECT_EQ(p.wait(20s), 0) << p.err();
}

// "approv" names no card but still selects the fixed feed over the script. That nothing happens
// can only be seen by waiting, hence the 1.5s in which the panel must neither exit nor remove its
// settings.
TEST_F(Process, StartedByHandEndOfInputChangesNothing) {
  const auto settings = dir.write("Library/Application Support/Mavu/panel.json", "{}");
  PanelProcess p(MAVU_UI_EXE, env({{"MAVU_UI_DEMO", "approv"}, {"MAVU_HOST_DEMO_SCRIPT", "+A@0"}}), dir / "err");
  p.close_stdin();
  EXPECT_EQ(p.wait(1500ms), std::nullopt) << p.err();
  EXPECT_TRUE(fs::exists(settings)) << "a demo feed leaves panel.json";
  EXPECT_EQ(p.err().find("demo: "), std::string::npos) << "the fixed feed wins: no script";
}

// Lines of `text` that start with `prefix`.
std::vector<std::string> lines(const std::string& text) {
  // Keeps just the demo and new-peer lines in their order, so other messages on standard error do
  // not disturb the exact comparison.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("demo: ", 0) == 0 || l.rfind("new peer: ", 0) == 0) out.push_back(l);
  return out;
}

// Both peers arrive while the screen is locked, so one start after the unlock covers them, with
// --host-raise because A came in by password. The departure of A at 3s marks the end: it leaves
// 2.1s after the unlock in which a second start would show up as an extra line.
TEST_F(Process, ScriptedDemoInDryModeStartsOnceAfterTheUnlock) {
  PanelProcess p(MAVU_UI_EXE,
                 env({{"MAVU_UI_DRY", "1"},
                      {"MAVU_HOST_DEMO_SCRIPT",
                       "lock@0, +A/temporary password@0.3, +B/account/view@0.6, unlock@0.9, -A@3"}}),
                 dir / "err");
  ASSERT_TRUE(mavu_testing::eventually([&] { return p.err().find("demo: -A\n") != std::string::npos; }, 30s))
      << p.err();
  EXPECT_EQ(lines(p.err()), (std::vector<std::string>{"demo: lock", "demo: +A/temporary password",
                                                     "demo: +B/account/view", "demo: unlock",
                                                     "new peer: mavu --host-raise", "demo: -A"}));
}

TEST_F(Process, StartsTheMainAppOfItsBundle) {
  const auto contents = dir / "Mavu.app/Contents";
  const auto panel = contents / "Helpers/Mavu Remote Panel.app/Contents/MacOS/mavu-ui";
  fs::create_directories(panel.parent_path());
  // A copy, not a link: the app is looked up from the resolved path, and a link would lead back to
  // the build directory.
  fs::copy_file(MAVU_UI_EXE, panel);
  const auto args = dir / "args";
  dir.write("Mavu.app/Contents/MacOS/mavu", "#!/bin/sh\necho \"$@\" > '" + args.string() + ".tmp'; mv '" +
                                                 args.string() + ".tmp' '" + args.string() + "'\n");
  fs::permissions(contents / "MacOS/mavu", fs::perms::owner_all);
  PanelProcess p(panel, env({{"MAVU_HOST_DEMO_SCRIPT", "lock@0,+A/temporary password@0.1,unlock@0.3"}}),
                 dir / "err");
  // The renamed file appears only when the stub has finished writing, so the line read below is
  // complete.
  ASSERT_TRUE(mavu_testing::eventually([&] { return fs::exists(args); }, 30s)) << p.err();
  std::ifstream in(args);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "--host-raise");
  // Without MAVU_UI_DRY the same line is written as well as the app being started.
  EXPECT_NE(p.err().find("new peer: mavu --host-raise\n"), std::string::npos);
}

}  // namespace
