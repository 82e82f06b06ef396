// The fake launchd: jobs from property lists started, kept alive, restarted,
// booted out and described through the fake launchctl; and the fake plutil.
#include <signal.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_launchd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Builds the property list of a job that starts on load. The strings go in without escaping, so
// the caller passes text that is already valid XML.
std::string plist(const std::string& label, const std::vector<std::string>& args, bool keep_alive,
                  const std::string& err) {
  std::string a;
  for (const auto& s : args) a += "<string>" + s + "</string>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n  <key>Label</key><string>" +
         label + "</string>\n  <key>ProgramArguments</key><array>" + a +
         "</array>\n  <key>RunAtLoad</key><true/>\n  <key>KeepAlive</key>" + (keep_alive ? "<true/>" : "<false/>") +
         "\n  <key>StandardErrorPath</key><string>" + err + "</string>\n</dict>\n</plist>\n";
}

mavu_base::tool::Result launchctl(const mavu_testing::FakeTools& tools, std::vector<std::string> args) {
  return tools.runner().run(mavu_base::tool::Request{.program = "launchctl", .args = std::move(args)});
}

TEST(FakeLaunchd, RunsKeepsAliveRestartsAndBootsOut) {
  mavu_testing::FakeTools tools;
  mavu_testing::TempDir dir;
  mavu_testing::FakeLaunchd launchd(tools, {{"GREETING", "hello"}});
  const fs::path script = dir / "job.sh";
  // The temporary stream closes at the end of the statement, so the script is complete, and no
  // longer open for writing, when it is run. The exec gives sleep the shell's own pid, so killing
  // the job's pid leaves no child behind. The echoed line shows whether both the environment and
  // the arguments reached the job.
  std::ofstream(script) << "#!/bin/sh\necho \"$GREETING $1\" >&2\nexec sleep 1000\n";
  fs::permissions(script, fs::perms(0755));
  const fs::path file = dir / "job.plist";
  std::ofstream(file) << plist("t.job", {script.string(), "run"}, true, (dir / "err.log").string());

  ASSERT_TRUE(launchctl(tools, {"bootstrap", "gui/501", file.string()}).ok());
  EXPECT_EQ(launchctl(tools, {"bootstrap", "gui/501", file.string()}).exit_code, 5);  // loaded already
  // A loaded job may still have pid 0, so the pid is read only after this wait.
  ASSERT_TRUE(mavu_testing::eventually([&] { return launchd.job("t.job")->pid != 0; }));
  const pid_t first = launchd.job("t.job")->pid;
  auto print = launchctl(tools, {"print", "gui/501/t.job"});
  EXPECT_EQ(print.exit_code, 0);
  EXPECT_THAT(print.out, HasSubstr("\tprogram = " + script.string() + "\n"));
  EXPECT_THAT(print.out, HasSubstr("pid = " + std::to_string(first)));
  // The file may not exist yet or may still be empty; then l stays empty and the check is tried
  // again.
  ASSERT_TRUE(mavu_testing::eventually([&] {
    std::ifstream in(dir / "err.log");
    std::string l;
    std::getline(in, l);
    return l == "hello run";
  }));

  // KeepAlive: an ended process is started again.
  ::kill(first, SIGKILL);
  // Both conditions are needed: the old pid can still be reported just after the kill, and 0 can
  // show between the two processes.
  ASSERT_TRUE(mavu_testing::eventually([&] { auto j = launchd.job("t.job"); return j->pid != 0 && j->pid != first; }, 10s));
  // kickstart -k: ended and started at once.
  const pid_t second = launchd.job("t.job")->pid;
  ASSERT_TRUE(launchctl(tools, {"kickstart", "-k", "gui/501/t.job"}).ok());
  // Checked without waiting: the new process must be in place by the time kickstart returns.
  EXPECT_NE(launchd.job("t.job")->pid, second);
  // One start each from bootstrap, KeepAlive and kickstart.
  EXPECT_EQ(launchd.job("t.job")->starts, 3);

  const pid_t third = launchd.job("t.job")->pid;
  ASSERT_TRUE(launchctl(tools, {"bootout", "gui/501/t.job"}).ok());
  EXPECT_FALSE(launchd.job("t.job"));
  // Signal 0 sends nothing and only asks whether the pid exists. A process that has ended but was
  // not yet reaped would still count, so bootout must return only after the job is gone
  // completely.
  EXPECT_NE(::kill(third, 0), 0);
  // For a job that is not loaded, print and kickstart end with 113, but bootout ends with 3.
  EXPECT_EQ(launchctl(tools, {"print", "gui/501/t.job"}).exit_code, 113);
  EXPECT_EQ(launchctl(tools, {"bootout", "gui/501/t.job"}).exit_code, 3);
  EXPECT_EQ(launchctl(tools, {"kickstart", "-k", "gui/501/t.job"}).exit_code, 113);
}

TEST(FakeLaunchd, PlutilReadsPropertyLists) {
  mavu_testing::FakeTools tools;
  mavu_testing::TempDir dir;
  mavu_testing::add_fake_plutil(tools);
  std::ofstream(dir / "a.plist") << plist("t.job", {"/x &amp; &lt;y", "run"}, false, "/e");
  std::ofstream(dir / "Info.plist") << mavu_testing::info_plist("mavu-agent", "1.0.4");
  auto ask = [&](const std::string& key, const fs::path& f) {
    return tools.runner().run(
        mavu_base::tool::Request{.program = "plutil", .args = {"-extract", key, "raw", "-o", "-", f.string()}});
  };
  // The number after the dot picks the array element, and the entities come back decoded: "&amp;"
  // as "&" and "&lt;" as "<".
  EXPECT_EQ(ask("ProgramArguments.0", dir / "a.plist").out, "/x & <y\n");
  EXPECT_EQ(ask("ProgramArguments.1", dir / "a.plist").out, "run\n");
  EXPECT_EQ(ask("Label", dir / "a.plist").out, "t.job\n");
  EXPECT_EQ(ask("CFBundleShortVersionString", dir / "Info.plist").out, "1.0.4\n");
  EXPECT_EQ(ask("CFBundleExecutable", dir / "Info.plist").out, "mavu-agent\n");
  // A missing key and a missing file both give exit code 1.
  EXPECT_EQ(ask("Missing", dir / "Info.plist").exit_code, 1);
  EXPECT_EQ(ask("Label", dir / "none.plist").exit_code, 1);
}

}  // namespace
