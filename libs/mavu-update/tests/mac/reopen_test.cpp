// The main app's processes: real processes run from copies of sleep placed
// inside bundle trees, so the process table names them by bundle path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "mac_support.hpp"

namespace fs = std::filesystem;
namespace mac = mavu_update::mac;
using mac_support::ClockMover;
using mac_support::Machine;
using mavu_testing::Behaviour;

namespace {

// A main app "mavu" in a bundle: a copy of sleep, started by the test.
struct App {
  fs::path bundle;
  pid_t pid = -1;
  App(const fs::path& bundle_path, bool ignore_term = false) : bundle(bundle_path) {
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file("/bin/sleep", bundle / "Contents/MacOS/mavu", fs::copy_options::overwrite_existing);
    pid = ::fork();
    if (pid == 0) {
      if (ignore_term) ::signal(SIGTERM, SIG_IGN);  // kept across exec
      const std::string exe = (bundle / "Contents/MacOS/mavu").string();
      ::execl(exe.c_str(), "mavu", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // exec done once /proc names the copy
    for (int i = 0; i < 2000 && mac::process_exe(static_cast<uint32_t>(pid)) != exe(); ++i) ::usleep(1000);
  }
  std::string exe() const { return (bundle / "Contents/MacOS/mavu").string(); }
  // Reaps the child once it has ended (a zombie still answers kill -0).
  bool ended() {
    if (pid < 0) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) pid = -1;
    return pid < 0;
  }
  ~App() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// A fake pgrep that lists the given pids.
void pgrep_lists(Machine& m, const std::vector<pid_t>& pids) {
  std::string out;
  for (pid_t p : pids) out += std::to_string(p) + "\n";
  m.tools.add("pgrep", Behaviour{.out = out + "junk\n"});
}

TEST(Reopen, RecordReadsWithOrWithoutExe) {
  mavu_testing::TempDir dir;
  mac::write(dir.path(), mac::Reopen{"1.0.4", "/A/Mavu Remote.app", {7, 8}, std::nullopt});
  std::ifstream in(dir.path() / "reopen.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"version":"1.0.4","app":"/A/Mavu Remote.app","pids":[7,8],"exe":null})");
  EXPECT_EQ(mac::read_reopen(dir.path()), (mac::Reopen{"1.0.4", "/A/Mavu Remote.app", {7, 8}, std::nullopt}));
  EXPECT_EQ(mac::parse_reopen(R"({"version":"1","app":"/a","pids":[1],"x":2})"), (mac::Reopen{"1", "/a", {1}, std::nullopt}));
  EXPECT_EQ(mac::parse_reopen(R"({"version":"1","app":"/a"})"), std::nullopt);
}

TEST(Reopen, AppPidsKeepsOnlyThisBundlesMainApp) {
  Machine m;
  mavu_testing::TempDir apps;
  App ours(apps.path() / "Mavu Remote.app");
  App other(apps.path() / "Other.app");
  pgrep_lists(m, {other.pid, ours.pid});
  EXPECT_EQ(mac::app_pids(ours.bundle, m.sys()), (std::vector<uint32_t>{static_cast<uint32_t>(ours.pid)}));
}

TEST(Reopen, KillNowEndsQuickly) {
  Machine m;
  mavu_testing::TempDir apps;
  App app(apps.path() / "Mavu Remote.app");
  const auto start = m.clock->now();
  std::thread reaper([&] {
    while (!app.ended()) ::usleep(1000);
  });
  {
    ClockMover mover(*m.clock, std::chrono::milliseconds(1));
    mac::kill_now({static_cast<uint32_t>(app.pid)}, m.sys());
  }
  reaper.join();
  EXPECT_LT(m.clock->now() - start, std::chrono::seconds(1));  // did not wait the full second
}

TEST(Reopen, NothingRecordedStillRunsStartsNothing) {
  Machine m;
  m.tools.add("open");
  mavu_testing::TempDir apps;
  EXPECT_EQ(mac::reopen_app(mac::Reopen{"1.0.4", apps.path() / "Mavu Remote.app", {4'000'000'000u}, std::nullopt},
                            std::nullopt, m.sys()),
            std::nullopt);
  EXPECT_TRUE(m.tools.calls("open").empty());
}

TEST(Reopen, AnAppIgnoringTermIsKilledAndStartedAgain) {
  Machine m;
  mavu_testing::TempDir apps;
  App app(apps.path() / "Mavu Remote.app", /*ignore_term=*/true);
  std::thread reaper([&] {
    while (!app.ended()) ::usleep(1000);
  });
  // "open" starts a new main app the way the system would.
  auto started = std::make_shared<std::unique_ptr<App>>();
  const std::string marker = (apps.path() / "opened").string();
  m.tools.add("open", Behaviour{.script = ": > '" + marker + "'"});
  // pgrep lists the old app until it ended, then the one that open started.
  m.tools.add("pgrep", Behaviour{.script = "[ -f '" + marker + "' ] && cat '" + marker + ".pid'; exit 0"});
  std::thread opener([&] {
    while (!fs::exists(marker)) ::usleep(1000);
    *started = std::make_unique<App>(apps.path() / "Mavu Remote.app");
    std::ofstream(marker + ".pid") << (*started)->pid << "\n";
  });
  std::optional<mac::Opened> out;
  const auto start = m.clock->now();
  {
    ClockMover mover(*m.clock, std::chrono::milliseconds(50));
    out = mac::reopen_app(mac::Reopen{"1.0.4", app.bundle, {static_cast<uint32_t>(app.pid)}, std::nullopt}, std::nullopt,
                          m.sys());
  }
  opener.join();
  reaper.join();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ok);
  EXPECT_EQ(out->text, "open");
  EXPECT_GE(m.clock->now() - start, std::chrono::milliseconds(5300));  // 5 s of TERM, then 300 ms
  EXPECT_EQ(m.tools.calls("open").size(), 1u);
}

TEST(Reopen, OpenControllerTriesEveryWay) {
  Machine m;
  mavu_testing::TempDir apps;
  m.tools.add("pgrep");  // nothing ever shows up
  m.tools.add("open", Behaviour{.exit_code = 0});
  const fs::path bundle = apps.path() / "Mavu Remote.app";  // no executable: the direct start fails
  mac::Opened o;
  {
    ClockMover mover(*m.clock, std::chrono::milliseconds(250));
    o = mac::open_controller(bundle, m.sys());
  }
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text, "open: no controller process; open -n: no controller process; direct: No such file or directory");
  auto calls = m.tools.calls("open");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-n", bundle.string()}));

  // Already running: open is not run.
  App app(bundle);
  pgrep_lists(m, {app.pid});
  EXPECT_EQ(mac::open_controller(bundle, m.sys()).text, "already running");
  EXPECT_EQ(m.tools.calls("open").size(), 2u);
}

}  // namespace
