// The demo's temporary folder goes however its driver ends: an abort (as a
// corrupted heap ends it), a SIGKILL, an exit that runs no destructors, or
// an ordinary end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sweep.hpp"

namespace {

namespace fs = std::filesystem;

enum class End { Abort, Kill, QuickExit, Ordinary };

// Waits up to 10 s for the path to go; the sweeper acts on its own.
bool gone(const fs::path& p) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(p)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(DemoSweep, TheFolderGoesHoweverTheDriverEnds) {
  for (End how : {End::Abort, End::Kill, End::QuickExit, End::Ordinary}) {
    std::string tmpl = (fs::temp_directory_path() / "mavu-demo-sweep-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path folder = tmpl;
    std::ofstream(folder / "agent.log") << "still written";
    fs::create_directories(folder / "data/logs");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t driver = ::fork();
    ASSERT_GE(driver, 0);
    if (driver == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      {
        mavu_demo::Sweeper sweeper(folder);
        char b = 1;
        (void)!::write(ready[1], &b, 1);
        (void)!::read(go[0], &b, 1);
        if (how == End::Abort) std::abort();
        if (how == End::Kill) ::kill(::getpid(), SIGKILL);
        if (how == End::QuickExit) ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    // While the driver lives the folder stays.
    EXPECT_TRUE(fs::exists(folder / "agent.log"));
    ASSERT_EQ(::write(go[1], &b, 1), 1);
    int st = 0;
    ASSERT_EQ(::waitpid(driver, &st, 0), driver);
    EXPECT_TRUE(gone(folder)) << static_cast<int>(how);
    ::close(ready[0]);
    ::close(go[1]);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

}  // namespace
