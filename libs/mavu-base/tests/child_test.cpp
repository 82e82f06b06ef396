#include "mavu_base/child.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mavu_base/tool.hpp"
#include "mavu_testing/fd_limit.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace {

namespace child = mavu_base::child;

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program that could not be executed is told as the exec's own error,
// with nothing left to reap; one that runs gets the descriptors it was given.
TEST(Child, StartsOrSaysWhyNot) {
  mavu_testing::TempDir dir;
  const std::string text_file = (dir / "not-a-program").string();
  dir.write("not-a-program", "hello");
  struct Case {
    std::string program;
    int error;
  } cases[] = {{(dir / "missing").string(), ENOENT}, {text_file, EACCES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto got = child::start({.program = c.program, .args = {c.program}});
    EXPECT_EQ(got.pid, -1);
    EXPECT_EQ(got.error, c.error);
  }
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const auto got = child::start({.program = "/bin/sh",
                                 .args = {"sh", "-c", "read x; echo \"[$x]\"; echo err >&2"},
                                 .env = std::vector<std::string>{"PATH=/bin:/usr/bin"},
                                 .in = child::Stdio::null(),
                                 .out = child::Stdio::of(out[1]),
                                 .err = child::Stdio::null()});
  ::close(out[1]);
  ASSERT_EQ(got.error, 0);
  std::string said;
  char buf[64];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  EXPECT_EQ(wait_for(got.pid), 0);
  EXPECT_EQ(said, "[]\n");
}

// A program that raised its descriptor limit gives its children the one it
// started with: a shell, and what runs in it, expect the usual limit.
TEST(Child, ChildrenGetTheDescriptorLimitTheProgramStartedWith) {
  mavu_testing::RaisedFdLimit raised(300);
  if (!raised.active()) GTEST_SKIP() << "no room below the hard limit";
  EXPECT_EQ(raised.soft(), raised.hard());
  EXPECT_EQ(child::fd_limit_for_children(), 300u);
  // Through the tool runner, as every tool is run.
  mavu_base::tool::Runner runner({"/bin", "/usr/bin"});
  const auto r = runner.run({.program = "sh", .args = {"-c", "ulimit -n"}});
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  EXPECT_EQ(r.out, "300\n");
}

}  // namespace
