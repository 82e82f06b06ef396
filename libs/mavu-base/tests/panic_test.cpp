/*
 * Follows a call to mavu_base::panic to its end. The hook runs first, with the message and
 * location, and then a Panic is thrown that a handler for std::exception does not take. A panic
 * that nobody catches, or one raised inside the hook, ends the process with SIGABRT after a
 * report, so those cases run in child processes. The hook is one setting for the whole process,
 * which is why the fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mavu_base/panic.hpp"

using mavu_base::Panic;
using mavu_base::PanicInfo;

namespace {

class PanicHook : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Hooks set by the tests capture locals by reference, so one left installed would refer to dead
  // variables in the next test.
  void TearDown() override { mavu_base::set_hook({}); }
};
using PanicHookDeathTest = PanicHook;

unsigned report_line = 0;

// Panics and catches it; returns what the default hook wrote.
std::string default_report(const std::function<void()>& on_thread_start = {}) {
  testing::internal::CaptureStderr();
  std::thread t([&] {
    if (on_thread_start) on_thread_start();
    try {
      // Has to stay directly above the panic call, since it records the number of the next line.
      // The test reads it after the thread has joined.
      report_line = __LINE__ + 1;
      mavu_base::panic("boom");
    } catch (const Panic&) {
    }
  });
  t.join();
  return testing::internal::GetCapturedStderr();
}

TEST_F(PanicHook, RunsTheHookThenUnwindsPastStdExceptionHandlers) {
  std::vector<std::string> messages;
  std::vector<unsigned> lines;
  mavu_base::set_hook([&](const PanicInfo& info) {
    messages.emplace_back(info.message);
    lines.push_back(info.location ? info.location->line() : 0);
    EXPECT_TRUE(mavu_base::panicking());
  });
  bool as_std = false;
  std::string caught;
  unsigned line = 0;
  try {
    // If Panic derived from std::exception, the inner handler would take it and as_std would
    // become true.
    try {
      line = __LINE__ + 1;
      mavu_base::panic("invariant broken: " + std::to_string(3));
    } catch (const std::exception&) {
      as_std = true;
    }
  } catch (const Panic& p) {
    caught = p.message();
    EXPECT_EQ(p.location().line(), line);
    EXPECT_FALSE(mavu_base::panicking());
  }
  EXPECT_FALSE(as_std);
  EXPECT_EQ(caught, "invariant broken: 3");
  EXPECT_EQ(messages, std::vector<std::string>{"invariant broken: 3"});
  EXPECT_EQ(lines, std::vector<unsigned>{line});

  try {
    mavu_base::panic("x");
  } catch (...) {
    EXPECT_TRUE(mavu_base::is_panic(std::current_exception()));
  }
  EXPECT_FALSE(mavu_base::is_panic(std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_FALSE(mavu_base::is_panic(nullptr));
}

TEST_F(PanicHook, DefaultHookNamesThreadAndLocation) {
  std::string named = default_report([] { pthread_setname_np(pthread_self(), "mavu-named"); });
  const std::string head = std::string("thread 'mavu-named' panicked at ") + __FILE__ + ":";
  EXPECT_EQ(named.rfind(head, 0), 0u) << named;
  EXPECT_TRUE(named.ends_with(":\nboom\n")) << named;
  // Between them: the line and column of the panic call.
  std::string mid = named.substr(head.size(), named.size() - head.size() - 7);
  // mid holds line:column. The head is cut from the front and the 7 characters of ":\nboom\n" from
  // the back, so what stands before the first colon is the line.
  EXPECT_EQ(mid.substr(0, mid.find(':')), std::to_string(report_line)) << named;

  EXPECT_EQ(default_report().rfind("thread '<unnamed>' panicked at ", 0), 0u);

  testing::internal::CaptureStderr();
  try {
    mavu_base::panic("on main");
  } catch (const Panic&) {
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("thread 'main' panicked at ", 0), 0u);
}

TEST_F(PanicHook, TakeHookHandsOverAndRestoresTheDefault) {
  int calls = 0;
  mavu_base::set_hook([&](const PanicInfo&) { ++calls; });
  mavu_base::PanicHook taken = mavu_base::take_hook();
  // A taken hook still works as a plain callable. The panic that follows must leave calls at 1,
  // because the default has taken its place.
  taken(PanicInfo{"direct", std::nullopt});
  EXPECT_EQ(calls, 1);
  testing::internal::CaptureStderr();
  try {
    mavu_base::panic("after take");
  } catch (const Panic&) {
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("panicked at"), std::string::npos);
  EXPECT_EQ(calls, 1);
  // The default hook comes out of take_hook as a callable too.
  testing::internal::CaptureStderr();
  mavu_base::take_hook()(PanicInfo{"plain", std::nullopt});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("panicked:\nplain\n"), std::string::npos);
}

// Chains built by many threads at once lose no link, while panics run the
// hooks of the moment.
TEST_F(PanicHook, UpdateHookChainsAtomically) {
  std::atomic<int> links{0};
  // A silent innermost hook: if the chain ended in the default, the busy panics would fill stderr
  // with reports.
  mavu_base::set_hook([](const PanicInfo&) {});
  std::atomic<bool> stop{false};
  std::thread panicker([&] {
    while (!stop) {
      try {
        mavu_base::panic("busy");
      } catch (const Panic&) {
      }
    }
  });
  std::vector<std::thread> installers;
  for (int t = 0; t < 4; ++t) {
    installers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Reading the old hook and storing the new one is a single step here. With separate take
        // and set calls another thread could come in between, and its link would vanish.
        mavu_base::update_hook([&](mavu_base::PanicHook prev) -> mavu_base::PanicHook {
          return [&links, prev = std::move(prev)](const PanicInfo& info) {
            if (info.message == "count") ++links;
            prev(info);
          };
        });
      }
    });
  }
  for (auto& t : installers) t.join();
  stop = true;
  panicker.join();
  try {
    mavu_base::panic("count");
  } catch (const Panic&) {
  }
  // One "count" panic passes through the whole chain, and 4 threads times 50 links is 200. The
  // busy panics run the same links but add nothing.
  EXPECT_EQ(links.load(), 200);
}

TEST_F(PanicHookDeathTest, APanicInsideTheHookAborts) {
  // If the nested panic could be caught, the child would reach _Exit(0) and miss the expected
  // SIGABRT.
  EXPECT_EXIT(
      {
        mavu_base::set_hook([](const PanicInfo&) { mavu_base::panic("again"); });
        try {
          mavu_base::panic("first");
        } catch (const Panic&) {
        }
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGABRT), "thread panicked while processing a panic: again");
}

TEST_F(PanicHookDeathTest, TheHookCannotChangeFromAPanickingThread) {
  EXPECT_EXIT(
      {
        mavu_base::set_hook([](const PanicInfo&) { mavu_base::set_hook({}); });
        try {
          mavu_base::panic("first");
        } catch (const Panic&) {
        }
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGABRT), "the panic hook cannot be changed from a panicking thread");
}

// A panic nobody catches ends a plain thread by ending the process, after
// its report.
TEST_F(PanicHookDeathTest, AnUncaughtPanicOnAThreadAborts) {
  // An exception that leaves a thread's function calls std::terminate, so the child does not get
  // to _Exit(0). The closing $ demands that the report is the last output, so terminate must not
  // add a second one.
  EXPECT_EXIT(
      {
        std::thread t([] {
          pthread_setname_np(pthread_self(), "mavu-lost");
          mavu_base::panic("nobody catches this");
        });
        t.join();
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGABRT), "thread 'mavu-lost' panicked at [^\n]*:\nnobody catches this\n$");
}

// Any other exception that reaches std::terminate is reported through the hook.
TEST_F(PanicHookDeathTest, AnUncaughtExceptionGoesThroughTheHook) {
  // The message carries the type name and the what() text. There is no location, since the
  // exception did not come from a panic call.
  EXPECT_EXIT(
      {
        mavu_base::set_hook([](const PanicInfo& info) {
          std::fprintf(stderr, "hook: %.*s (%s)\n", static_cast<int>(info.message.size()), info.message.data(),
                       info.location ? "located" : "no location");
        });
        std::thread t([] { throw std::runtime_error("disk gone"); });
        t.join();
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGABRT), "hook: uncaught exception of type std::runtime_error: disk gone \\(no location\\)");
  // With no exception in flight there is no type or text to give, so a fixed message goes through
  // the same hook.
  EXPECT_EXIT(
      {
        mavu_base::set_hook([](const PanicInfo& info) {
          std::fprintf(stderr, "hook: %.*s\n", static_cast<int>(info.message.size()), info.message.data());
        });
        std::terminate();
      },
      testing::KilledBySignal(SIGABRT), "hook: terminate called without an active exception");
}

}  // namespace
