#include "mavu_base/tool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_tools.hpp"

namespace {

using namespace std::chrono_literals;
using mavu_base::Env;
using mavu_base::tool::Outcome;
using mavu_base::tool::Request;
using mavu_base::tool::Result;
using mavu_base::tool::Runner;
using mavu_testing::Behaviour;
using mavu_testing::FakeTools;

// No child of this process is left unreaped (the test binary starts no others).
bool no_zombie_children() {
  int status;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// The process is gone, or dead and waiting for its new parent to reap it.
bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return true;
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The pid a fake's script left in its call record.
pid_t recorded_pid(const mavu_testing::Call& call, const char* file) {
  std::ifstream in(call.dir / file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

using mavu_testing::eventually;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

class ToolTest : public ::testing::Test {
 protected:
  FakeTools fakes;
  Runner runner = fakes.runner();

  Result run(Request r) { return runner.run(r); }

  // Runs req and stops it once the latest call of `name` has left `file` in its record.
  Result run_until_file(const std::string& name, const char* file, Request req) {
    const std::size_t before = fakes.calls(name).size();
    std::stop_source stop;
    std::thread stopper([&] {
      eventually([&] {
        auto c = fakes.calls(name);
        return c.size() > before && std::filesystem::exists(c.back().dir / file);
      }, 60s);
      stop.request_stop();
    });
    auto r = runner.run(req, stop.get_token());
    stopper.join();
    return r;
  }
};

TEST_F(ToolTest, ArgumentsReachTheToolExactly) {
  fakes.add("echoargs");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", "", ""},
      {"two words", " lead", "trail "},
      {"'single'", "\"double\"", "it's", "\\", "\\n"},
      {"line1\nline2\n", "\n", "\t\r"},
      {"$HOME", "`id`", "$(id)", "*", "?", "~", ";", "|", "&", ">x", "<"},
      {"-n", "-e", "--", "-"},
      {"\xc3\xa9t\xc3\xa9", "\xff\xfe not utf-8"},
  };
  for (const auto& args : cases) {
    auto r = run({.program = "echoargs", .args = args});
    ASSERT_TRUE(r.ok()) << r.error;
  }
  auto calls = fakes.calls("echoargs");
  ASSERT_EQ(calls.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(calls[i].args, cases[i]) << "case " << i;
}

TEST_F(ToolTest, InputReachesTheTool) {
  fakes.add("reader");
  const std::string with_nul("a\0b\nc", 5);
  run({.program = "reader", .input = with_nul});
  run({.program = "reader", .input = std::string()});
  run({.program = "reader"});  // no input: /dev/null, so the tool sees end of file at once
  auto calls = fakes.calls("reader");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].input, with_nul);
  EXPECT_EQ(calls[1].input, "");
  EXPECT_EQ(calls[2].input, "");
}

// A tool that writes while it reads, and one that writes everything before it
// reads: the runner must take output while it feeds input, or both block.
TEST_F(ToolTest, LargeInputWhileLargeOutput) {
  const std::string input = pattern(4 << 20);
  fakes.add("copy", {.script = "cat", .record_input = false});
  auto r = run({.program = "copy", .input = input, .output_cap = 8 << 20, .time_limit = 60s});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.out_truncated);
  EXPECT_TRUE(r.out == input);

  fakes.add("talker", {.script = "head -c 4194304 /dev/zero; wc -c", .record_input = false});
  r = run({.program = "talker", .input = input, .output_cap = 8 << 20, .time_limit = 60s});
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_GT(r.out.size(), std::size_t{4 << 20});
  EXPECT_EQ(r.out.find_first_not_of('\0'), std::size_t{4 << 20});
  EXPECT_EQ(std::stoul(r.out.substr(4 << 20)), input.size());
}

// A tool that ends without reading its input: the runner's write fails with
// EPIPE, which must neither kill this process nor leave a SIGPIPE behind.
TEST_F(ToolTest, ToolThatIgnoresItsInput) {
  fakes.add("deaf", {.exit_code = 3, .record_input = false});
  auto r = run({.program = "deaf", .input = pattern(4 << 20)});
  EXPECT_EQ(r.outcome, Outcome::Exited);
  EXPECT_EQ(r.exit_code, 3);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(ToolTest, OutputCapsAndTruncation) {
  struct Case {
    std::size_t out_len, err_len, cap;
  };
  const Case cases[] = {
      {0, 0, 0}, {10, 0, 100}, {100, 100, 100}, {101, 5, 100}, {5, 101, 100}, {7, 7, 0}, {3 << 20, 2 << 20, 10},
  };
  for (const auto& c : cases) {
    const std::string out = pattern(c.out_len), err = std::string(c.err_len, 'e');
    fakes.add("loud", {.out = out, .err = err});
    auto r = run({.program = "loud", .output_cap = c.cap});
    SCOPED_TRACE(testing::Message() << c.out_len << "/" << c.err_len << " cap " << c.cap);
    // The tool is read to its end even past the cap, so it exits normally.
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.out, out.substr(0, c.cap));
    EXPECT_EQ(r.err, err.substr(0, c.cap));
    EXPECT_EQ(r.out_truncated, c.out_len > c.cap);
    EXPECT_EQ(r.err_truncated, c.err_len > c.cap);
  }
}

TEST_F(ToolTest, ExitCodesAndSignals) {
  for (int code : {0, 1, 2, 42, 126, 255}) {
    fakes.add("quit", {.exit_code = code});
    auto r = run({.program = "quit"});
    EXPECT_EQ(r.outcome, Outcome::Exited);
    EXPECT_EQ(r.exit_code, code);
    EXPECT_EQ(r.ok(), code == 0);
    EXPECT_TRUE(r.ran());
  }
  for (int sig : {SIGTERM, SIGSEGV, SIGKILL, SIGPIPE}) {
    fakes.add("die", {.out = "partial", .script = "kill -" + std::to_string(sig) + " $$"});
    auto r = run({.program = "die"});
    EXPECT_EQ(r.outcome, Outcome::Signalled) << sig;
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(r.out, "partial");
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.ran());
  }
  EXPECT_TRUE(no_zombie_children());
}

TEST_F(ToolTest, HangIsKilledAtItsLimitAndReaped) {
  fakes.add("hang", {.hang = true});
  // A hang ends only by the limit: the outcome and the kill signal say it came.
  auto r = run({.program = "hang", .time_limit = 200ms});
  EXPECT_EQ(r.outcome, Outcome::TimedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_TRUE(no_zombie_children());
  auto calls = fakes.calls("hang");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(process_ended(calls[0].pid));
}

// Descendants that inherit the output pipes: the limit still ends the run,
// and the whole process group goes with the tool.
TEST_F(ToolTest, GrandchildHoldingThePipesDoesNotHoldTheRunner) {
  const std::string make_grandchild = "sleep 100000 &\necho $! > \"$CALL_DIR/gc.tmp\"; mv \"$CALL_DIR/gc.tmp\" \"$CALL_DIR/gc\"";
  fakes.add("forker", {.hang = true, .script = make_grandchild});
  // Returning at all shows the pipes held by the grandchild were not waited for.
  auto r = run({.program = "forker", .time_limit = 300ms});
  EXPECT_EQ(r.outcome, Outcome::TimedOut);

  // Stopped once the grandchild exists (so the order is known): it dies with the group.
  r = run_until_file("forker", "gc", {.program = "forker"});
  EXPECT_EQ(r.outcome, Outcome::Cancelled);
  pid_t grandchild = recorded_pid(fakes.calls("forker").back(), "gc");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually([&] { return process_ended(grandchild); }));

  // In a session of its own, out of the group's reach: the runner returns
  // all the same, without waiting for the pipes to close.
  fakes.add("escaper", {.hang = true,
                        .script = "setsid sh -c 'echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; exec sleep 100000' "
                                  "sh \"$CALL_DIR/gc\" &"});
  r = run_until_file("escaper", "gc", {.program = "escaper", .time_limit = 60s});
  EXPECT_EQ(r.outcome, Outcome::Cancelled);
  grandchild = recorded_pid(fakes.calls("escaper")[0], "gc");
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(process_ended(grandchild));
  ::kill(grandchild, SIGKILL);

  // A tool that ends while a descendant keeps the pipes: the run ends with
  // the tool, with what it wrote, even without a limit.
  fakes.add("daemonizer", {.out = "done\n", .script = make_grandchild});
  r = run({.program = "daemonizer"});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "done\n");
  ASSERT_EQ(fakes.calls("daemonizer").size(), 1u);
  grandchild = recorded_pid(fakes.calls("daemonizer")[0], "gc");
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(no_zombie_children());
}

TEST_F(ToolTest, NotFoundIsToldApartFromCouldNotStart) {
  auto r = run({.program = "missing"});
  EXPECT_EQ(r.outcome, Outcome::NotFound);
  EXPECT_FALSE(r.ran());
  EXPECT_NE(r.error.find("missing"), std::string::npos);

  // A file that is not executable, and one the kernel cannot run.
  std::ofstream(fakes.bin() / "plain") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(fakes.bin() / "plain", std::filesystem::perms(0644));
  std::ofstream(fakes.bin() / "garbage") << "\x01\x02\x03 not a program\n";
  std::filesystem::permissions(fakes.bin() / "garbage", std::filesystem::perms(0755));
  std::filesystem::create_directory(fakes.bin() / "folder");
  for (const char* name : {"plain", "garbage"}) {
    r = run({.program = name});
    EXPECT_EQ(r.outcome, Outcome::CouldNotStart) << name;
    EXPECT_FALSE(r.ran());
    EXPECT_NE(r.error.find(name), std::string::npos) << r.error;
  }
  EXPECT_EQ(run({.program = "folder"}).outcome, Outcome::NotFound);
  for (const char* name : {"", ".", "..", "/", "/usr/bin/"}) EXPECT_EQ(run({.program = name}).outcome, Outcome::NotFound);
  EXPECT_EQ(Runner({}).run({.program = "sh"}).outcome, Outcome::NotFound);
  EXPECT_TRUE(no_zombie_children());  // a start that failed leaves nothing behind
}

TEST_F(ToolTest, SearchOrderAndBaseNames) {
  mavu_testing::TempDir later;
  std::filesystem::create_directories(later / "bin");
  // Earlier directories win; a non-executable file there is passed over.
  fakes.add("tool", {.out = "fake"});
  std::ofstream(fakes.bin() / "other") << "not executable";
  std::filesystem::permissions(fakes.bin() / "other", std::filesystem::perms(0644));
  later.write("bin/tool", "#!/bin/sh\necho later\n");
  later.write("bin/other", "#!/bin/sh\nprintf later\n");
  std::filesystem::permissions(later / "bin/tool", std::filesystem::perms(0755));
  std::filesystem::permissions(later / "bin/other", std::filesystem::perms(0755));
  Runner both = fakes.runner_before({(later / "bin").string()});
  EXPECT_EQ(both.run({.program = "tool"}).out, "fake");
  EXPECT_EQ(both.run({.program = "other"}).out, "later");
  EXPECT_EQ(both.find("other"), (later / "bin/other").string());

  // The platform's absolute paths run by their base names.
  fakes.add("networksetup", {.out = "set"});
  auto r = run({.program = "/usr/sbin/networksetup", .args = {"-setairportpower", "en0", "off"}});
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, "set");
  ASSERT_EQ(fakes.calls("networksetup").size(), 1u);
  EXPECT_EQ(fakes.calls("networksetup")[0].args, (std::vector<std::string>{"-setairportpower", "en0", "off"}));
  EXPECT_EQ(runner.find("/System/Library/networksetup"), (fakes.bin() / "networksetup").string());
}

TEST(ToolRunner, SearchPathFromTheEnvironment) {
  EXPECT_EQ(Runner::from_env(Env::table({{"PATH", "/a:/b/c/:/a"}})).search_path(),
            (std::vector<std::string>{"/a", "/b/c/", "/a"}));
  // Empty and relative entries would search the working directory.
  EXPECT_EQ(Runner::from_env(Env::table({{"PATH", ":/x::rel:./bin:/y:"}})).search_path(),
            (std::vector<std::string>{"/x", "/y"}));
  EXPECT_TRUE(Runner::from_env(Env::table({{"PATH", ""}})).search_path().empty());
  auto fallback = Runner::from_env(Env::table({})).search_path();
  EXPECT_NE(std::find(fallback.begin(), fallback.end(), "/usr/bin"), fallback.end());

  FakeTools fakes;
  fakes.add("systemctl", {.out = "active\n"});
  auto r = Runner::from_env(Env::table({{"PATH", fakes.path_before("/usr/bin:/bin")}})).run({.program = "systemctl"});
  EXPECT_EQ(r.out, "active\n");
  EXPECT_EQ(fakes.path_before(""), fakes.bin().string());
}

// Descriptors this process opened without close-on-exec stay out of the tool,
// which gets the caller's environment as it is.
TEST_F(ToolTest, ChildGetsNoStrayDescriptors) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 57), 57);
  fakes.add("fds", {.script = "for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done"});
  auto r = run({.program = "fds"});
  ::close(57);
  ::close(fd);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out.find("57\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0\n"), std::string::npos) << r.out;
}

TEST_F(ToolTest, StopKillsTheTool) {
  fakes.add("hang", {.out = "started\n", .hang = true, .script = ": > \"$CALL_DIR/ready\""});
  auto r = run_until_file("hang", "ready", {.program = "hang"});
  EXPECT_EQ(r.outcome, Outcome::Cancelled);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "started\n");  // what came before the kill is kept
  EXPECT_TRUE(no_zombie_children());

  // A stop that came before the run: the tool is killed at once.
  std::stop_source stop;
  stop.request_stop();
  r = runner.run({.program = "hang"}, stop.get_token());
  EXPECT_EQ(r.outcome, Outcome::Cancelled);
  EXPECT_TRUE(no_zombie_children());
}

TEST_F(ToolTest, ManyThreadsAtOnce) {
  fakes.add("copy", {.script = "printf '%s:' \"$1\"; cat", .record_input = false});
  constexpr int kThreads = 8, kRuns = 10;
  std::vector<std::thread> threads;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        const std::string id = std::to_string(t) + "." + std::to_string(i);
        const std::string input = pattern(100000 + t * 1000 + i);
        auto r = runner.run({.program = "copy", .args = {id}, .input = input, .time_limit = 60s});
        if (!r.ok() || r.out != id + ":" + input) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(kThreads, 0));
  EXPECT_EQ(fakes.calls("copy").size(), std::size_t{kThreads * kRuns});
  EXPECT_TRUE(no_zombie_children());
}

}  // namespace
