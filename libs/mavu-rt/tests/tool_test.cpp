#include "mavu_rt/tool.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "mavu_testing/fake_tools.hpp"

namespace {

namespace tool = mavu_base::tool;
using mavu_testing::FakeTools;

bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return true;
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class RunToolTest : public RtTest {
 protected:
  FakeTools fakes;
};

TEST_F(RunToolTest, AwaitsTheResult) {
  fakes.add("plutil", {.out = "<plist/>", .err = "note", .exit_code = 1});
  auto r = run([](const FakeTools& f) -> rt::awaitable<tool::Result> {
    // The runner is gone before the wait starts: run_tool keeps its own copy.
    auto pending = rt::run_tool(f.runner(), {.program = "/usr/bin/plutil", .args = {"-convert", "xml1", "a b"}});
    co_return co_await std::move(pending);
  }(fakes));
  EXPECT_EQ(r.outcome, tool::Outcome::Exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "<plist/>");
  EXPECT_EQ(r.err, "note");
  ASSERT_EQ(fakes.calls("plutil").size(), 1u);
  EXPECT_EQ(fakes.calls("plutil")[0].args, (std::vector<std::string>{"-convert", "xml1", "a b"}));

  auto missing = run(rt::run_tool(fakes.runner(), {.program = "ditto"}));
  EXPECT_EQ(missing.outcome, tool::Outcome::NotFound);
}

// Several tools at once on the pool, each task getting its own result.
TEST_F(RunToolTest, ConcurrentRuns) {
  fakes.add("echo", {.script = "printf '%s:' \"$1\"; cat", .record_input = false});
  auto outs = run([](const FakeTools& f) -> rt::awaitable<std::vector<std::string>> {
    tool::Runner runner = f.runner();
    std::vector<rt::JoinHandle<tool::Result>> handles;
    for (int i = 0; i < 16; ++i)
      handles.push_back(rt::spawn(rt::run_tool(runner, {.program = "echo", .args = {std::to_string(i)},
                                                        .input = std::string(1000 * i, 'x')})));
    std::vector<std::string> outs;
    for (auto& h : handles) outs.push_back((co_await h.join()).out);
    co_return outs;
  }(fakes));
  ASSERT_EQ(outs.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(outs[i], std::to_string(i) + ":" + std::string(1000 * i, 'x'));
}

// A task that stops waiting takes the tool down with it: no time limit is
// needed for an aborted wait to end the child.
TEST_F(RunToolTest, AbortKillsTheTool) {
  fakes.add("hang", {.hang = true});
  auto h = runtime.spawn(rt::run_tool(fakes.runner(), {.program = "hang"}));
  ASSERT_TRUE(eventually([&] {
    auto c = fakes.calls("hang");
    return !c.empty() && c[0].pid != 0;
  }));
  const pid_t pid = fakes.calls("hang")[0].pid;
  h.abort();
  EXPECT_THROW(run(h.join()), rt::TaskAborted);
  EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
  // Reaped by the runner on the pool, not left as a zombie of this process.
  EXPECT_TRUE(eventually([] {
    int status;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
  }));
}

TEST_F(RunToolTest, TimeLimitOnTheRuntime) {
  fakes.add("hang", {.hang = true});
  auto r = run(rt::run_tool(fakes.runner(), {.program = "hang", .time_limit = 100ms}));
  EXPECT_EQ(r.outcome, tool::Outcome::TimedOut);
  EXPECT_EQ(r.signal, SIGKILL);
}

}  // namespace
