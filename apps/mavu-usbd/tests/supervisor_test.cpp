/*
 * Checks the supervisor's passes, the lookup of the console user and the installation within the
 * test process, using a temporary root, fake command-line tools and a manual clock for restarts.
 * Supervisor tests call pass() by hand and judge it by captured logs, socket paths and what the
 * worker script wrote. Console tests script the answers of loginctl, and install tests compare the
 * written files and the recorded tool calls. ctx.runner is a plain pointer, so each test keeps its
 * Runner alive for as long as ctx is used.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mavu_base/log_setup.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_usbd/helper.hpp"
#include "fake_logind.hpp"

namespace mavu_usbd::helper {
namespace {

using namespace std::chrono_literals;

// Lets a Keeper be built without an interface: the link reads as down and unmarked, and changes to
// it are dropped.
struct NullLink : awdl::Link {
  void set(bool) override {}
  void mark(bool) override {}
  bool is_up() override { return false; }
  bool marked() override { return false; }
  void wait() override {}
};

struct SupervisorPasses : ::testing::Test {
  mavu_testing::TempDir root{"mavu-sup"};
  mavu_testing::FakeTools tools;
  mavu_base::tool::Runner runner = tools.runner();
  fake::FakeLogind logind{tools, root.path()};
  // Shared by ctx and the keeper, so one advance() moves time for both.
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  Context ctx;
  awdl::Keeper keeper{std::make_shared<NullLink>(), clock, Timings{}};
  std::filesystem::path worker_exe;
  void SetUp() override {
    ctx.root = mavu_base::Root(root.path());
    ctx.runner = &runner;  // no launchctl: the worker starts directly
    ctx.clock = clock;
    ctx.root_user = true;
    std::filesystem::create_directories(root / "var/run");
    std::filesystem::create_directories(root / "Library/Logs/Mavu");
    // A worker that records its arguments and ends at once.
    worker_exe = root.write("worker.sh", "#!/bin/sh\necho \"$@\" >> " + (root / "worker.calls").string() + "\nexit 3\n");
    // The script is executed directly, so it needs the execute bit.
    std::filesystem::permissions(worker_exe, std::filesystem::perms::owner_all);
    logind.log_in(4242);
  }
  // Counts from captured records, so the Capture has to exist before the first pass. The
  // comparison adds 1 for a match and 0 otherwise.
  std::size_t started(const mavu_base::log::Capture& logs) const {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.message == "worker started";
    return n;
  }
  // Passes until the running worker's exit is noticed.
  void notice_exit(Supervisor& s, mavu_base::log::Capture& logs) {
    // Exits already logged are counted first, so that a second call waits for a new one instead of
    // being satisfied by the old record.
    std::size_t before = 0;
    for (const auto& r : logs.records()) before += r.message == "worker exited";
    ASSERT_TRUE(mavu_testing::eventually([&] {
      // The process ends in real time while the manual clock stands still, so repeating the pass
      // does not age the worker or use up its back-off.
      s.pass();
      std::size_t n = 0;
      for (const auto& r : logs.records()) n += r.message == "worker exited";
      return n > before;
    }));
  }
};

TEST_F(SupervisorPasses, AShortLivedWorkerIsRestartedAfterTheBackOff) {
  mavu_base::log::Capture logs("info");
  Supervisor s(ctx, worker_exe.string(), keeper, [](int) {});
  s.pass();
  EXPECT_EQ(started(logs), 1u);
  EXPECT_TRUE(std::filesystem::exists(ctx.root.path(CONTROL_SOCKET)));
  notice_exit(s, logs);  // 0 s old: back-off
  for (const auto& r : logs.records()) {
    if (r.message == "worker exited") {
      // The field holds the value in its logged form, so the quotation marks are part of it.
      EXPECT_EQ(r.field("status"), "\"exit status: 3\"");
    }
  }
  s.pass();
  EXPECT_EQ(started(logs), 1u);
  // 9 s is still inside the back-off; the further second makes 10 s, and that pass starts the
  // second worker.
  clock->advance(9s);
  s.pass();
  EXPECT_EQ(started(logs), 1u);
  clock->advance(1s);
  s.pass();
  EXPECT_EQ(started(logs), 2u);
  // One that lived 30 s is restarted by the pass that notices its end.
  clock->advance(30s);
  // The script ended long before, but its age goes by the manual clock: started at 10 s and
  // noticed at 40 s, it counts as 30 s old. The same pass starts its successor, hence 3 without
  // another pass().
  notice_exit(s, logs);
  EXPECT_EQ(started(logs), 3u);
  std::ifstream in(root / "worker.calls");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "worker --uid 4242");
}

TEST_F(SupervisorPasses, ALogFilterGoesToTheNextWorker) {
  // Sleeps so that there is a running worker to stop. exec replaces the shell, so the stop reaches
  // the sleeping process and leaves no child behind.
  worker_exe = root.write("worker.sh", "#!/bin/sh\necho \"$MAVU_USBD_LOG\" >> " + (root / "worker.env").string() +
                                           "\nexec sleep 100\n");
  std::filesystem::permissions(worker_exe, std::filesystem::perms::owner_all);
  Supervisor s(ctx, worker_exe.string(), keeper, [](int) {});
  s.pass();
  {
    // The filter is set and the worker stopped under one lock, so no other user of the mutex sees
    // one without the other.
    std::lock_guard lk(s.state()->mu);
    s.state()->filter = "info,mavu_usbd=debug";
    s.state()->stop_worker(ctx);
  }
  s.pass();
  // The script writes from its own process, so its line may come some time after pass() returns.
  ASSERT_TRUE(mavu_testing::eventually([&] {
    // The first worker may be killed before it wrote its line.
    std::ifstream in(root / "worker.env");
    std::string line;
    while (std::getline(in, line)) {
      if (line == "info,mavu_usbd=debug") return true;
    }
    return false;
  }));
  // Logout stops it and removes both sockets.
  logind.log_out();
  s.pass();
  EXPECT_FALSE(s.state()->worker);
  EXPECT_FALSE(std::filesystem::exists(ctx.root.path(CONTROL_SOCKET)));
}

// /dev/console is root's on Linux whoever is logged in: the console user is
// the user of seat0's active graphical session, as loginctl tells.
struct ConsoleUser : ::testing::Test {
  mavu_testing::TempDir dir{"mavu-console"};
  mavu_testing::FakeTools tools;
  mavu_base::tool::Runner runner = tools.runner();
  Context ctx;
  void SetUp() override {
    ctx.root = mavu_base::Root(dir.path());
    ctx.runner = &runner;
    // What a real host shows, and must not count.
    auto con = dir.write("dev/console", "");
    // Changing the owner needs root. No case below expects 4242, so a lookup that went by the
    // owner of this file would show up as a wrong uid.
    ASSERT_EQ(::chown(con.c_str(), 4242, 0), 0);
  }
  // A loginctl answering show-seat with `seat` and show-session of session 7 with `session`.
  void answer(const std::string& seat, const std::string& session, int session_exit = 0) {
    // The answers go through files and cat, so their text needs no quoting inside the shell
    // script.
    auto s = dir.write("seat.out", seat), u = dir.write("session.out", session);
    tools.add("loginctl", {.script = "case \"$1\" in show-seat) cat '" + s.string() +
                                     "';; show-session) [ \"$2\" = 7 ] || exit 1; cat '" + u.string() + "'; exit " +
                                     std::to_string(session_exit) + ";; esac"});
  }
  std::size_t warnings(const mavu_base::log::Capture& logs) const {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.message.starts_with("loginctl show-seat: ");
    return n;
  }
};

TEST_F(ConsoleUser, IsTheUserOfSeat0sActiveGraphicalSession) {
  struct Case {
    std::string seat, session;
    std::optional<uint32_t> uid;
  };
  const std::string seat = "ActiveSession=7\n";
  // A uid is expected when the session is active, its type is x11, wayland or mir, and User is a
  // plain nonzero number. 4294967295 is the 32-bit form of -1, which Unix reserves for "no user",
  // and 99999999999 does not fit in 32 bits. "Users=1000" checks that the whole key is compared,
  // not just its beginning.
  const Case cases[] = {
      {seat, "User=1000\nType=x11\nActive=yes\n", 1000},
      {seat, "Type=wayland\nActive=yes\nUser=1001\n", 1001},  // logind's own order, not ours
      {seat, "User=1002\nType=mir\nActive=yes\n", 1002},
      {seat, "User=1000\nType=tty\nActive=yes\n", std::nullopt},
      {seat, "User=1000\nType=unspecified\nActive=yes\n", std::nullopt},
      {seat, "User=1000\nActive=yes\n", std::nullopt},
      {seat, "User=1000\nType=x11\nActive=no\n", std::nullopt},
      {seat, "User=1000\nType=x11\n", std::nullopt},
      {seat, "User=0\nType=x11\nActive=yes\n", std::nullopt},
      {seat, "User=\nType=x11\nActive=yes\n", std::nullopt},
      {seat, "User=10x\nType=x11\nActive=yes\n", std::nullopt},
      {seat, "User=4294967295\nType=x11\nActive=yes\n", std::nullopt},
      {seat, "User=99999999999\nType=x11\nActive=yes\n", std::nullopt},
      {seat, "Users=1000\nType=x11\nActive=yes\n", std::nullopt},
      {"ActiveSession=\n", "User=1000\nType=x11\nActive=yes\n", std::nullopt},  // nobody in front
      {"", "User=1000\nType=x11\nActive=yes\n", std::nullopt},
  };
  for (const auto& c : cases) {
    answer(c.seat, c.session);
    EXPECT_EQ(console_uid(ctx), c.uid) << c.seat << c.session;
  }
  auto calls = tools.calls("loginctl");
  // The first case makes two calls: the seat names session 7, then that session is asked for its
  // properties.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"show-seat", "seat0", "-p", "ActiveSession"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"show-session", "7", "-p", "User", "-p", "Type", "-p", "Active"}));
  // A session id that would read as an option is not passed on.
  answer("ActiveSession=-H\n", "User=1000\nType=x11\nActive=yes\n");
  std::size_t before = tools.calls("loginctl").size();
  EXPECT_EQ(console_uid(ctx), std::nullopt);
  // One more call, not two: the seat was asked, and the lookup stopped before show-session.
  EXPECT_EQ(tools.calls("loginctl").size(), before + 1);
  // The session ended between the two questions.
  answer(seat, "", 1);
  EXPECT_EQ(console_uid(ctx), std::nullopt);
}

TEST_F(ConsoleUser, AFailingLoginctlMeansNobodyAndIsLoggedOnce) {
  answer("ActiveSession=\n", "");
  EXPECT_EQ(console_uid(ctx), std::nullopt);  // answers: any earlier failure is forgotten
  mavu_base::log::Capture logs("info");
  tools.add("loginctl", {.err = "Failed to connect to bus: Host is down\n", .exit_code = 1});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(console_uid(ctx), std::nullopt);
  // Three failed lookups give one warning.
  ASSERT_EQ(warnings(logs), 1u);
  EXPECT_NE(logs.records().at(0).message.find("Host is down"), std::string::npos);
  // A lookup that works ends the run of failures, so the next one is logged again: 1 + 1 = 2
  // warnings at the end.
  answer("ActiveSession=7\n", "User=1000\nType=wayland\nActive=yes\n");
  EXPECT_EQ(console_uid(ctx), 1000u);
  // Missing altogether: nobody, and said once more after the recovery.
  mavu_testing::FakeTools empty;
  auto none = empty.runner();
  ctx.runner = &none;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(console_uid(ctx), std::nullopt);
  EXPECT_EQ(warnings(logs), 2u);
}

TEST(Install, CopiesWritesAndLoads) {
  mavu_testing::TempDir root{"mavu-install"};
  mavu_testing::FakeTools tools;
  tools.add("launchctl", {});
  auto runner = tools.runner();
  Context ctx;
  ctx.root = mavu_base::Root(root.path());
  ctx.runner = &runner;
  ctx.root_user = false;
  // Without root the installation has to stop before its first launchctl call, so a refused
  // attempt does not unload a running daemon.
  EXPECT_THROW(install(ctx, MAVU_USBD_EXE), mavu_base::Error);
  EXPECT_TRUE(tools.calls("launchctl").empty());  // nothing touched
  ctx.root_user = true;
  ::testing::internal::CaptureStdout();
  install(ctx, MAVU_USBD_EXE);
  install(ctx, ctx.root.path(INSTALLED_HELPER).string());  // from the installed program itself
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "installed /Library/PrivilegedHelperTools/com.mavuremote.usbd 1.0.3\n"
            "installed /Library/PrivilegedHelperTools/com.mavuremote.usbd 1.0.3\n");
  struct stat st{};
  ASSERT_EQ(::stat(ctx.root.path(INSTALLED_HELPER).c_str(), &st), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits, so this also shows that none of
  // them is set.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat(ctx.root.path(LAUNCH_DAEMON).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::ifstream in(ctx.root.path(LAUNCH_DAEMON));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), launch_daemon_plist());
  auto calls = tools.calls("launchctl");
  // Two installations with two calls each: the old daemon is booted out, then the new one is
  // bootstrapped.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"bootout", "system/com.mavuremote.usbd"}));
  EXPECT_EQ(calls[1].args,
            (std::vector<std::string>{"bootstrap", "system", "/Library/LaunchDaemons/com.mavuremote.usbd.plist"}));
  // The fake now fails for bootout too, yet the error below names bootstrap: a failed bootout, as
  // on a first installation, does not stop install. The message comes without its outer spaces and
  // newline.
  tools.add("launchctl", {.err = "  Bootstrap failed: 5: Input/output error\n", .exit_code = 5});
  try {
    install(ctx, MAVU_USBD_EXE);
    ADD_FAILURE();
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.to_string(), "launchctl bootstrap: Bootstrap failed: 5: Input/output error");
  }
}

TEST(Install, WithNeitherLaunchctlNorSystemctlItFails) {
  mavu_testing::TempDir root{"mavu-install"};
  mavu_testing::FakeTools tools;  // neither tool
  auto runner = tools.runner();
  Context ctx;
  ctx.root = mavu_base::Root(root.path());
  ctx.runner = &runner;
  ctx.root_user = true;
  ::testing::internal::CaptureStdout();
  try {
    install(ctx, MAVU_USBD_EXE);
    ADD_FAILURE() << "installed with nothing to load it";
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.to_string(), "neither launchctl nor systemctl found: the daemon cannot be loaded");
  }
  // The "installed" line must not appear when there is nothing to load the daemon.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Unloading needs neither: nothing was loaded.
  EXPECT_TRUE(launchctl(ctx, {"bootout", std::string(SERVICE_TARGET)}).ok());
}

TEST(Install, WithoutLaunchctlTheDaemonIsASystemUnit) {
  mavu_testing::TempDir root{"mavu-install"};
  mavu_testing::FakeTools tools;
  tools.add("systemctl", {});
  auto runner = tools.runner();
  Context ctx;
  ctx.root = mavu_base::Root(root.path());
  ctx.runner = &runner;
  ctx.root_user = true;
  ::testing::internal::CaptureStdout();
  install(ctx, MAVU_USBD_EXE);
  (void)::testing::internal::GetCapturedStdout();
  std::ifstream in(ctx.root.path("/etc/systemd/system/com.mavuremote.usbd.service"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), system_unit());
  auto calls = tools.calls("systemctl");
  ASSERT_FALSE(calls.empty());
  // Just the last call is pinned: the unit is enabled and started after whatever systemctl calls
  // came before.
  EXPECT_EQ(calls.back().args, (std::vector<std::string>{"enable", "--now", "com.mavuremote.usbd.service"}));
}

}  // namespace
}  // namespace mavu_usbd::helper
