// Starting the main app: the argument, the screen-lock test, locating and starting it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_ui/herald.hpp"

namespace {

using namespace mavu_ui;
namespace fs = std::filesystem;
using mavu_proto::ipc::SessionInfo;

// Only `via` varies between these sessions, because the launch argument is chosen from it.
SessionInfo via(std::string v) {
  SessionInfo s;
  s.peer_id = "P";
  s.via = std::move(v);
  return s;
}

// One password session anywhere in the list is enough to raise. The text is matched exactly, so
// "Temporary password" with a capital hides, and so does an empty list.
TEST(LaunchArg, PasswordsRaiseEverythingElseHides) {
  EXPECT_EQ(launch_arg({via("temporary password"), via("account")}), "--host-raise");
  EXPECT_EQ(launch_arg({via("fixed password")}), "--host-raise");
  EXPECT_EQ(launch_arg({via("permanent password")}), "--host-raise");
  EXPECT_EQ(launch_arg({via("account"), via("Temporary password"), via("")}), "--hidden");
  EXPECT_EQ(launch_arg({}), "--hidden");
}

// A Contents/Helpers pair above the program leads to the MacOS directory of that same Contents: in
// the first case the outer bundle's, not the panel's own. Without the pair the candidate is the
// sibling named mavu. The last case has the two names in the wrong order and so falls back to the
// sibling.
TEST(MainAppCandidate, WalksToContentsHelpers) {
  struct Case {
    const char* exe;
    const char* candidate;
  };
  for (auto c : {Case{"/Applications/Mavu.app/Contents/Helpers/Mavu Remote Panel.app/Contents/MacOS/mavu-ui",
                      "/Applications/Mavu.app/Contents/MacOS/mavu"},
                 Case{"/opt/x/Contents/Helpers/mavu-ui", "/opt/x/Contents/MacOS/mavu"},
                 Case{"/opt/bin/mavu-ui", "/opt/bin/mavu"},
                 Case{"/Contents/Helpers/mavu-ui", "/Contents/MacOS/mavu"},
                 Case{"/a/Helpers/Contents/mavu-ui", "/a/Helpers/Contents/mavu"}})
    EXPECT_EQ(main_app_candidate(c.exe), fs::path(c.candidate)) << c.exe;
}

// Counts its reads, so a test can tell whether the session was consulted at all.
class FakeProbe : public LockProbe {
 public:
  // Unset and set to "no dictionary" look the same to the caller: read() returns nullopt for both.
  std::optional<std::optional<SessionDict>> answer;
  int reads = 0;
  std::optional<SessionDict> read() override {
    ++reads;
    return answer.value_or(std::nullopt);
  }
};

// The override states whether the screen is locked: false launches and true blocks, both without a
// read of the probe. Otherwise a missing dictionary blocks, as do a locked screen and a session
// off the console. A dictionary with both fields unset launches, so an unknown field does not hold
// the start back.
TEST(LaunchAllowed, OverrideFirstThenTheSessionDictionary) {
  struct Case {
    std::optional<bool> override_;
    std::optional<SessionDict> dict;
    bool launch;
    bool asked;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, true, false},
      {true, SessionDict{false, true}, false, false},
      {std::nullopt, std::nullopt, false, true},
      {std::nullopt, SessionDict{true, true}, false, true},
      {std::nullopt, SessionDict{false, true}, true, true},
      {std::nullopt, SessionDict{std::nullopt, std::nullopt}, true, true},
      {std::nullopt, SessionDict{false, false}, false, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    FakeProbe p;
    p.answer = cases[i].dict;
    EXPECT_EQ(launch_allowed(cases[i].override_, p), cases[i].launch) << i;
    EXPECT_EQ(p.reads > 0, cases[i].asked) << i;
  }
}

TEST(Loginctl, ShowSessionOfTheCurrentSession) {
  auto d = parse_loginctl("LockedHint=yes\nActive=no\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->screen_locked, true);
  EXPECT_EQ(d->on_console, false);
  // A property absent from the output stays nullopt, which launch_allowed treats differently from
  // having no dictionary at all.
  d = parse_loginctl("Active=yes\n");
  EXPECT_EQ(d->screen_locked, std::nullopt);
  EXPECT_EQ(d->on_console, true);

  mavu_testing::FakeTools tools;
  tools.add("loginctl", {.out = "LockedHint=no\nActive=yes\n"});
  // XDG_SESSION_ID becomes the session argument; without it the call asks for "self", as checked
  // further down.
  auto probe = LockProbe::create(tools.runner(), mavu_base::Env::table({{"XDG_SESSION_ID", "c7"}}));
  d = probe->read();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->screen_locked, false);
  auto calls = tools.calls("loginctl");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"show-session", "c7", "-p", "LockedHint", "-p", "Active"}));

  // No session: no dictionary, so the launch waits.
  mavu_testing::FakeTools none;
  none.add("loginctl", {.err = "Failed to get session: No session\n", .exit_code = 1});
  auto p2 = LockProbe::create(none.runner(), mavu_base::Env::table({}));
  EXPECT_FALSE(p2->read());
  EXPECT_EQ(none.calls("loginctl").at(0).args.at(1), "self");
  mavu_testing::FakeTools missing;
  // With no loginctl to run, read() gives nullopt instead of throwing.
  EXPECT_FALSE(LockProbe::create(missing.runner(), mavu_base::Env::table({}))->read());
}

// Fills the pending list directly, so the start can be tested without passing statuses through the
// gate.
Herald pending(std::vector<SessionInfo> s) {
  Herald h;
  h.pending = std::move(s);
  return h;
}

// The account session comes first, yet the password one decides the argument. The path does not
// exist, but dry mode writes no second line about it, and the pending list is emptied as after a
// real start.
TEST(StartApp, DryModeOnlySaysWhatItWouldStart) {
  auto h = pending({via("account"), via("temporary password")});
  std::ostringstream err;
  start_app(h, mavu_base::Env::table({{"MAVU_UI_DRY", "1"}}), err, {.exe = "/nonexistent/mavu-ui"});
  EXPECT_EQ(err.str(), "new peer: mavu --host-raise\n");
  EXPECT_TRUE(h.pending.empty());
  // Only exactly "1" is dry.
  auto h2 = pending({via("account")});
  std::ostringstream err2;
  start_app(h2, mavu_base::Env::table({{"MAVU_UI_DRY", "yes"}}), err2, {.exe = "/nonexistent/mavu-ui"});
  EXPECT_EQ(err2.str(), "new peer: mavu --hidden\nthe main app is not beside this program\n");
  std::ostringstream err3;
  // h2 is used again here: the argument is --hidden even if the earlier call emptied its list,
  // since launch_arg gives that for no sessions too.
  start_app(h2, mavu_base::Env::table({}), err3, {});
  EXPECT_EQ(err3.str(), "new peer: mavu --hidden\nthe main app is not beside this program\n");
}

// The script writes its arguments to a .tmp file and then renames it, so once `out` exists its
// content is complete and a polling test cannot read half a line.
void write_stub(const fs::path& p, const fs::path& out) {
  fs::create_directories(p.parent_path());
  // The unnamed stream closes at the end of this statement, so the script is on disk before it is
  // made executable and started.
  std::ofstream(p) << "#!/bin/sh\necho \"$@\" > '" << out.string() << ".tmp'; mv '" << out.string() << ".tmp' '"
                   << out.string() << "'\n";
  fs::permissions(p, fs::perms::owner_all);
}

// Nothing above the link itself is named Contents or Helpers, so the app is found only if the link
// is resolved first.
TEST(StartApp, StartsTheOuterBundlesAppThroughASymlinkedPanel) {
  mavu_testing::TempDir dir;
  const auto outer = dir / "Mavu.app/Contents";
  const auto panel = outer / "Helpers/Mavu Remote Panel.app/Contents/MacOS/mavu-ui";
  fs::create_directories(panel.parent_path());
  // Never run; it only has to exist as the target of the link.
  std::ofstream(panel) << "";
  fs::create_symlink(panel, dir / "link-to-panel");
  write_stub(outer / "MacOS/mavu", dir / "args");
  auto h = pending({via("fixed password")});
  std::ostringstream err;
  start_app(h, mavu_base::Env::table({}), err, {.exe = dir / "link-to-panel"});
  EXPECT_EQ(err.str(), "new peer: mavu --host-raise\n");
  // The stub runs as a separate process, so its file may appear after start_app has returned.
  ASSERT_TRUE(mavu_testing::eventually([&] { return fs::exists(dir / "args"); }));
  std::ifstream in(dir / "args");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "--host-raise");
}

// The panel itself does not exist in either directory; its path only tells where to look for the
// sibling.
TEST(StartApp, SiblingOutsideABundleAndStartFailures) {
  mavu_testing::TempDir dir;
  write_stub(dir / "bin/mavu", dir / "args");
  auto h = pending({via("account")});
  std::ostringstream err;
  start_app(h, mavu_base::Env::table({}), err, {.exe = dir / "bin/mavu-ui"});
  EXPECT_EQ(err.str(), "new peer: mavu --hidden\n");
  ASSERT_TRUE(mavu_testing::eventually([&] { return fs::exists(dir / "args"); }));

  // Present but not executable.
  mavu_testing::TempDir d2;
  d2.write("bin/mavu", "not a program");
  // Readable but not executable: the app is found and the start itself fails, which gives another
  // message than an app that is not there.
  fs::permissions(d2 / "bin/mavu", fs::perms::owner_read);
  auto h2 = pending({via("account")});
  std::ostringstream err2;
  start_app(h2, mavu_base::Env::table({}), err2, {.exe = d2 / "bin/mavu-ui"});
  // rfind at position 0 tests for a prefix; the reason that follows comes from the system and is
  // left open.
  EXPECT_EQ(err2.str().rfind("new peer: mavu --hidden\nstarting the main app: ", 0), 0u) << err2.str();
}

}  // namespace
