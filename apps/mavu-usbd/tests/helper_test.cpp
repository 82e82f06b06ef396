/*
 * Checks the parts that the supervisor and the worker rest on, without running either mode. The
 * first four tests compare plain values: versions, the --uid argument, the log filter and the
 * launchd text. The last two act on a real child process and a real socket below a temporary root.
 * Giving that socket to uid 4321 needs root.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mavu_base/log_setup.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_usbd/helper.hpp"

namespace mavu_usbd {
namespace {

TEST(Helper, VersionsAndTheirOrder) {
  using helper::older;
  using helper::parse_version;
  EXPECT_EQ(parse_version(" 1.0.3\n"), (std::vector<uint64_t>{1, 0, 3}));
  // Parsing stops at the first character that can't continue the number list, so a beta counts as
  // its release.
  EXPECT_EQ(parse_version("1.0.4-beta.2"), (std::vector<uint64_t>{1, 0, 4}));
  EXPECT_EQ(parse_version("2"), (std::vector<uint64_t>{2}));
  EXPECT_TRUE(parse_version("v1").empty());
  // An empty part ends the list; the 2 after it is dropped.
  EXPECT_EQ(parse_version("1..2"), (std::vector<uint64_t>{1}));
  const auto installed = parse_version("1.0.3");
  EXPECT_TRUE(older(parse_version("1.0.2"), installed));
  EXPECT_FALSE(older(parse_version("1.0.3"), installed));
  EXPECT_FALSE(older(parse_version("1.0.3.1"), installed));
  EXPECT_FALSE(older(parse_version("1.0.10"), installed));
  EXPECT_TRUE(older(parse_version("1.0"), installed));
  // An unreadable version gives an empty list, which is older than the installed one, so it can't
  // pass as an update.
  EXPECT_TRUE(older(parse_version("beta"), installed));
}

TEST(Helper, WorkerUid) {
  using mac::parse_uid;
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_uid(V{"worker", "--uid", "+501"}), 501u);
  // The largest 32-bit value still fits, and other words may stand before the option.
  EXPECT_EQ(parse_uid(V{"worker", "x", "--uid", "4294967295"}), 4294967295u);
  // 4294967296 is one too many for 32 bits; the others lack a number, hold a character that isn't
  // a digit or don't have the option as a word of its own.
  for (const V& bad : {V{"worker", "--uid"}, V{"worker", "--uid", "-5"}, V{"worker", "--uid", "4294967296"},
                       V{"worker"}, V{"worker", "--uid", "+"}, V{"worker", "--uid", ""}, V{"worker", "--uid", "5x"},
                       V{"worker", "--uid=5"}}) {
    EXPECT_FALSE(parse_uid(bad)) << bad.back();
  }
}

TEST(Helper, LogFilterFallsBackToInfo) {
  using mavu_base::log::Level;
  auto f = mac::log_filter(mavu_base::Env::table({{"MAVU_USBD_LOG", "info,mavu_usbd=debug"}}));
  EXPECT_EQ(f.level_for("mavu_usbd::usb"), Level::debug);
  auto bad = mac::log_filter(mavu_base::Env::table({{"MAVU_USBD_LOG", "loud;;"}}));
  EXPECT_EQ(bad.level_for("mavu_usbd::usb"), Level::info);
  EXPECT_EQ(mac::log_filter(mavu_base::Env::table({})).level_for("x"), Level::info);
}

TEST(Helper, LaunchDaemonText) {
  const std::string p = helper::launch_daemon_plist();
  EXPECT_TRUE(p.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC"));
  // Tabs and line ends are part of the match, which ties the key to its value.
  EXPECT_NE(p.find("\t<key>ThrottleInterval</key>\n\t<integer>5</integer>\n"), std::string::npos);
  EXPECT_NE(p.find("\t\t<string>/Library/PrivilegedHelperTools/com.mavuremote.usbd</string>\n\t\t<string>supervisor</string>\n"),
            std::string::npos);
  EXPECT_NE(p.find("launchctl asuser"), std::string::npos);
  EXPECT_NE(p.find("/var/run/com.mavuremote.usbd.sock"), std::string::npos);
  auto label = p.find("<key>Label</key>");
  auto stderr_path = p.find("<key>StandardErrorPath</key>");
  EXPECT_LT(label, stderr_path);
  EXPECT_EQ(p.find("StandardOutPath"), std::string::npos);
}

TEST(Helper, StopWorkerKillsReapsAndRemovesTheSocket) {
  mavu_testing::TempDir root{"mavu-state"};
  Context ctx;
  ctx.root = mavu_base::Root(root.path());
  auto sock = root.write("var/run/com.mavuremote.usbd.sock", "");
  helper::State st;
  mavu_base::log::Capture logs("info");
  st.stop_worker(ctx);  // no worker: the stale file goes, nothing logged
  EXPECT_FALSE(std::filesystem::exists(sock));
  EXPECT_TRUE(logs.records().empty());

  // The child only waits for a signal, so it is still alive when stop_worker gets to it.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  st.worker = helper::Worker{pid, ctx.clock->now(), 501, false};
  root.write("var/run/com.mavuremote.usbd.sock", "");
  st.stop_worker(ctx);
  EXPECT_FALSE(st.worker);
  // Signal 0 only asks whether the process exists. A killed child that nobody waited for would
  // still be found, so -1 proves it was reaped.
  EXPECT_EQ(::kill(pid, 0), -1);  // reaped: no such process
  EXPECT_EQ(logs.records().at(0).message, "stopping worker");
  EXPECT_EQ(logs.records().at(0).field("uid"), "501");
  EXPECT_FALSE(std::filesystem::exists(sock));
}

TEST(Helper, BindPrivateOwnerAndMode) {
  mavu_testing::TempDir root{"mavu-bind"};
  const std::string path = (root / "s.sock").string();
  // Binding to an existing path fails, so the stale file has to make way for the socket.
  root.write("s.sock", "stale");
  int fd = mac::bind_private(path, 4321);
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 0u);
  ::close(fd);
  // Nothing is left of the private folder.
  std::size_t n = 0;
  // Counts every entry but the socket, so a leftover of any name fails the test.
  for (auto& e : std::filesystem::directory_iterator(root.path())) n += e.path().filename() != "s.sock";
  EXPECT_EQ(n, 0u);
  // A Unix socket address holds 108 bytes on Linux. A name of 120 characters must be refused, not
  // cut to another path.
  try {
    (void)mac::bind_private((root / std::string(120, 'x')).string(), 0);
    ADD_FAILURE();
  } catch (const mavu_base::Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("bind "));
  }
}

}  // namespace
}  // namespace mavu_usbd
