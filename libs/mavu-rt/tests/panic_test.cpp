/*
 * Raises panics in tasks, blocking jobs and join-set members and checks that each reaches whoever
 * collects the result, as a mavu_base::Panic, while the runtime goes on. The fixture replaces the
 * panic hook with one that stores the messages, so a test can compare what was reported with what
 * the joiner caught.
 */
#include <boost/system/system_error.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "mavu_base/panic.hpp"

namespace {

// Records panic messages instead of writing them; puts the default hook back.
class PanicTest : public RtTest {
 protected:
  void SetUp() override {
    mavu_base::set_hook([this](const mavu_base::PanicInfo& info) {
      std::lock_guard lk(mu);
      seen.emplace_back(info.message);
    });
  }
  // The hook captures this, so it has to be replaced before the fixture's members are destroyed.
  void TearDown() override { mavu_base::set_hook({}); }
  // Returns a copy made under the lock, because the hook may append from a worker thread.
  std::vector<std::string> reported() {
    std::lock_guard lk(mu);
    return seen;
  }

  std::mutex mu;
  std::vector<std::string> seen;
  rt::Notify notify;
};

// Joins h and turns its outcome into text: the panic's message, or a fixed string for any other
// exception or a normal end.
template <class T>
rt::awaitable<std::string> panic_of(rt::JoinHandle<T> h) {
  try {
    co_await h.join();
  } catch (const mavu_base::Panic& p) {
    co_return p.message();
  } catch (...) {
    co_return "another error";
  }
  co_return "no panic";
}

TEST_F(PanicTest, APanicEndsOnlyItsTask) {
  // Still unfinished when the other task panics, so its later 42 shows that it was not taken down
  // as well.
  auto calm = runtime.spawn([](rt::Notify& n) -> rt::awaitable<int> {
    co_await n.notified();
    co_return 42;
  }(notify));
  auto failing = runtime.spawn([]() -> rt::awaitable<int> {
    mavu_base::panic("index out of range");
    co_return 0;
  }());
  EXPECT_EQ(run(panic_of(std::move(failing))), "index out of range");
  EXPECT_EQ(reported(), std::vector<std::string>{"index out of range"});
  // The runtime and its other tasks go on.
  notify.notify_one();
  EXPECT_EQ(run(calm.join()), 42);
  EXPECT_EQ(run([]() -> rt::awaitable<int> { co_return 7; }()), 7);
  // A panic that a std::exception handler of the joiner would meet passes it by.
  EXPECT_THROW(run([]() -> rt::awaitable<void> {
                 auto h = rt::spawn([]() -> rt::awaitable<void> {
                   mavu_base::panic("bad state");
                   co_return;
                 }());
                 try {
                   co_await h.join();
                 } catch (const std::exception&) {
                 }
               }()),
               mavu_base::Panic);
}

TEST_F(PanicTest, BlockingWorkAndJoinSetsReportPanics) {
  EXPECT_EQ(run([]() -> rt::awaitable<std::string> {
              try {
                co_await rt::spawn_blocking([] { mavu_base::panic("blocking job failed"); });
              } catch (const mavu_base::Panic& p) {
                co_return p.message();
              }
              co_return "no panic";
            }()),
            "blocking job failed");
  EXPECT_TRUE(run([]() -> rt::awaitable<bool> {
    rt::JoinSet<> set;
    set.spawn([]() -> rt::awaitable<void> {
      mavu_base::panic("member failed");
      co_return;
    }());
    // join_next() is outside the try block: it must hand back the failed member without throwing,
    // and the panic comes out of result().
    auto h = co_await set.join_next();
    try {
      h->result();
    } catch (const mavu_base::Panic&) {
      co_return true;
    }
    co_return false;
  }()));
}

// An abort that comes while the task is already failing does not hide the panic.
TEST_F(PanicTest, APanicAfterAnAbortIsStillAPanic) {
  auto h = runtime.spawn([](rt::Notify& n) -> rt::awaitable<void> {
    try {
      co_await n.notified();
    } catch (const boost::system::system_error&) {
      mavu_base::panic("cleanup found a broken invariant");
    }
  }(notify));
  // The task has to be parked first. An abort before its first run would keep the handler, and so
  // the panic, from running at all.
  ASSERT_TRUE(eventually([&] { return notify.waiting() == 1; }));
  h.abort();
  EXPECT_EQ(run(panic_of(std::move(h))), "cleanup found a broken invariant");
}

}  // namespace
