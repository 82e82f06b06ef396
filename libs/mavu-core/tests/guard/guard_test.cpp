/*
 * Checks that a panic, which normally ends just its own task or thread, aborts the whole process
 * once the guard is installed. Two helpers raise and catch a panic, one on a named thread and one
 * in a runtime task, and both return normally without the guard. The death tests run them in a
 * child process and match the signal and the text on stderr. The panic hook is shared by the whole
 * process, so it is reset after each test.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "mavu_base/panic.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_core/guard.hpp"

namespace rt = mavu_rt;
using mavu_base::Panic;

namespace {

class Guard : public ::testing::Test {
 protected:
  // The threadsafe style runs the death test in a freshly executed process instead of a bare fork,
  // which matters as these tests start threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // The first test's hook refers to a local string, so it must not outlive the test.
  void TearDown() override { mavu_base::set_hook({}); }
};
using GuardDeathTest = Guard;

// A thread that contains its own panic; under the guard it never gets there.
void contained_panic_on_thread() {
  std::thread t([] {
    pthread_setname_np(pthread_self(), "mavu-media");
    try {
      mavu_base::panic("decoder state broken");
    } catch (const Panic&) {
    }
  });
  t.join();
}

// The co_return makes this a coroutine, so the panic is raised when the task runs and not at the
// call.
rt::awaitable<int> panicking_task() {
  mavu_base::panic("task lost its way");
  co_return 0;
}

// Runs a task that panics; returns normally when the panic stayed in the task.
void task_panic() {
  rt::Runtime runtime(rt::RuntimeOptions{.threads = 2, .name = "guard-rt"});
  try {
    runtime.block_on(panicking_task());
  } catch (const Panic&) {
  }
  // A second task must still give its result, which shows that the runtime outlived the panic.
  if (runtime.block_on([]() -> rt::awaitable<int> { co_return 5; }()) != 5) std::abort();
}

TEST_F(Guard, WithoutItAPanicEndsOnlyItsTaskOrThread) {
  std::string seen;
  mavu_base::set_hook([&](const mavu_base::PanicInfo& info) { seen += std::string(info.message) + ";"; });
  contained_panic_on_thread();
  task_panic();
  EXPECT_EQ(seen, "decoder state broken;task lost its way;");
}

TEST_F(GuardDeathTest, APanicOnAThreadAbortsAfterTheReport) {
  // Reaching _Exit(0) means that the process survived, and an ordinary exit does not satisfy
  // KilledBySignal.
  EXPECT_EXIT(
      {
        mavu_core::guard::abort_on_panic();
        contained_panic_on_thread();
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGABRT), "thread 'mavu-media' panicked at [^\n]*guard_test.cpp:[0-9]+:[0-9]+:\ndecoder state broken");
}

TEST_F(GuardDeathTest, APanicInATaskAbortsAfterTheReport) {
  EXPECT_EXIT(
      {
        mavu_core::guard::abort_on_panic();
        task_panic();
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGABRT), "thread 'guard-rt-[0-9]' panicked at [^\n]*guard_test.cpp:[0-9]+:[0-9]+:\ntask lost its way");
}

TEST_F(GuardDeathTest, ChainsToTheHookBeforeItAndEndsLaterChains) {
  EXPECT_EXIT(
      {
        mavu_base::set_hook([](const mavu_base::PanicInfo& info) {
          std::fprintf(stderr, "earlier hook: %.*s\n", static_cast<int>(info.message.size()), info.message.data());
        });
        mavu_core::guard::abort_on_panic();
        mavu_base::PanicHook guard = mavu_base::take_hook();
        mavu_base::set_hook([guard](const mavu_base::PanicInfo& info) {
          // The anchored pattern demands this line, then the earlier hook's, and nothing after:
          // the guard aborts before it can return here.
          std::fprintf(stderr, "later hook\n");
          guard(info);
          std::fprintf(stderr, "after the guard\n");
        });
        contained_panic_on_thread();
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGABRT), "^later hook\nearlier hook: decoder state broken\n$");
}

TEST_F(GuardDeathTest, InstallingItFromAPanickingThreadIsRefused) {
  EXPECT_EXIT(
      {
        mavu_base::set_hook([](const mavu_base::PanicInfo&) { mavu_core::guard::abort_on_panic(); });
        try {
          mavu_base::panic("first");
        } catch (const Panic&) {
        }
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGABRT), "the panic hook cannot be changed from a panicking thread");
}

}  // namespace
