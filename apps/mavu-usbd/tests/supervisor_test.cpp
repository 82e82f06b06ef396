#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mavu_base/log_setup.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_usbd/helper.hpp"

namespace mavu_usbd::helper {
namespace {

using namespace std::chrono_literals;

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
    std::filesystem::permissions(worker_exe, std::filesystem::perms::owner_all);
    auto con = root.write("dev/console", "");
    ASSERT_EQ(::chown(con.c_str(), 4242, 0), 0);
  }
  std::size_t started(const mavu_base::log::Capture& logs) const {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.message == "worker started";
    return n;
  }
  // Passes until the running worker's exit is noticed.
  void notice_exit(Supervisor& s, mavu_base::log::Capture& logs) {
    std::size_t before = 0;
    for (const auto& r : logs.records()) before += r.message == "worker exited";
    ASSERT_TRUE(mavu_testing::eventually([&] {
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
      EXPECT_EQ(r.field("status"), "\"exit status: 3\"");
    }
  }
  s.pass();
  EXPECT_EQ(started(logs), 1u);
  clock->advance(9s);
  s.pass();
  EXPECT_EQ(started(logs), 1u);
  clock->advance(1s);
  s.pass();
  EXPECT_EQ(started(logs), 2u);
  // One that lived 30 s is restarted by the pass that notices its end.
  clock->advance(30s);
  notice_exit(s, logs);
  EXPECT_EQ(started(logs), 3u);
  std::ifstream in(root / "worker.calls");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "worker --uid 4242");
}

TEST_F(SupervisorPasses, ALogFilterGoesToTheNextWorker) {
  worker_exe = root.write("worker.sh", "#!/bin/sh\necho \"$MAVU_USBD_LOG\" >> " + (root / "worker.env").string() +
                                           "\nexec sleep 100\n");
  std::filesystem::permissions(worker_exe, std::filesystem::perms::owner_all);
  Supervisor s(ctx, worker_exe.string(), keeper, [](int) {});
  s.pass();
  {
    std::lock_guard lk(s.state()->mu);
    s.state()->filter = "info,mavu_usbd=debug";
    s.state()->stop_worker(ctx);
  }
  s.pass();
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
  auto con = root.write("dev/console", "");
  ASSERT_EQ(::chown(con.c_str(), 0, 0), 0);
  s.pass();
  EXPECT_FALSE(s.state()->worker);
  EXPECT_FALSE(std::filesystem::exists(ctx.root.path(CONTROL_SOCKET)));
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
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat(ctx.root.path(LAUNCH_DAEMON).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::ifstream in(ctx.root.path(LAUNCH_DAEMON));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), launch_daemon_plist());
  auto calls = tools.calls("launchctl");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"bootout", "system/com.mavuremote.usbd"}));
  EXPECT_EQ(calls[1].args,
            (std::vector<std::string>{"bootstrap", "system", "/Library/LaunchDaemons/com.mavuremote.usbd.plist"}));
  tools.add("launchctl", {.err = "  Bootstrap failed: 5: Input/output error\n", .exit_code = 5});
  try {
    install(ctx, MAVU_USBD_EXE);
    ADD_FAILURE();
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.to_string(), "launchctl bootstrap: Bootstrap failed: 5: Input/output error");
  }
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
  EXPECT_EQ(calls.back().args, (std::vector<std::string>{"enable", "--now", "com.mavuremote.usbd.service"}));
}

}  // namespace
}  // namespace mavu_usbd::helper
