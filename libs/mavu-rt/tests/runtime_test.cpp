/*
 * Tests the life of a task on the runtime: how its result or exception reaches the joiner, what an
 * abort does before, during and after its run, and what becomes of it when its owner goes away.
 * Owners are TaskGuard, JoinSet and the Runtime itself; blocking work on the runtime's pool is
 * covered too. Many tests first poll Notify::waiting() until the task is parked, because an abort
 * that comes earlier takes a different path. Outcomes are then read through join() or result(),
 * which rethrow what ended the task.
 */
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace {

bool is_aborted(const boost::system::system_error& e) { return e.code() == boost::asio::error::operation_aborted; }

// Waits on `n`, recording whether the wait ended by cancellation.
rt::awaitable<void> wait_recording(rt::Notify& n, std::atomic<bool>& cancelled) {
  try {
    co_await n.notified();
  } catch (const boost::system::system_error& e) {
    cancelled = is_aborted(e);
    // Rethrown so that the task ends as aborted; one that swallows the cancellation finishes
    // normally and keeps its result.
    throw;
  }
}

TEST_F(RtTest, JoinReturnsTheResultOrRethrows) {
  EXPECT_EQ(run([]() -> rt::awaitable<int> {
              auto h = rt::spawn([]() -> rt::awaitable<int> { co_return 42; }());
              co_return co_await h.join();
            }()),
            42);
  EXPECT_EQ(run([]() -> rt::awaitable<std::string> {
              auto h = rt::spawn([]() -> rt::awaitable<std::string> {
                throw mavu_base::Error("handshake failed");
                // Not reached, but needed: without a co_return the lambda would be a plain
                // function and would throw while being called, before spawn() has a task.
                co_return std::string();
              }());
              try {
                co_await h.join();
              } catch (const mavu_base::Error& e) {
                co_return e.to_string();
              }
              co_return std::string("no error");
            }()),
            "handshake failed");
  // block_on carries exceptions to the blocked thread as well.
  EXPECT_THROW(run([]() -> rt::awaitable<void> {
                 throw std::runtime_error("x");
                 co_return;
               }()),
               std::runtime_error);
  // Tasks run on the runtime that spawned them.
  EXPECT_EQ(run([]() -> rt::awaitable<rt::Runtime*> { co_return rt::Runtime::current(); }()), &runtime);
}

TEST_F(RtTest, AbortCancelsWhatTheTaskAwaits) {
  rt::Notify n;
  std::atomic<bool> cancelled{false};
  auto h = runtime.spawn(wait_recording(n, cancelled));
  // Aborted before its first run, the task would never enter its handler and cancelled would stay
  // false.
  ASSERT_TRUE(eventually([&] { return n.waiting() == 1; }));
  h.abort();
  EXPECT_THROW(run(h.join()), rt::TaskAborted);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(n.waiting(), 0u);

  // An Asio operation is cancelled the same way.
  auto sleeper = runtime.spawn(rt::sleep(1h));
  // There is no wait for the sleep to begin: whether the abort lands before or during it, join()
  // must report TaskAborted.
  sleeper.abort();
  EXPECT_THROW(run(sleeper.join()), rt::TaskAborted);
}

TEST_F(RtTest, AbortedTaskThatFinishesAnywayKeepsItsResult) {
  rt::Notify n;
  auto h = runtime.spawn([](rt::Notify& n) -> rt::awaitable<int> {
    try {
      co_await n.notified();
    } catch (const boost::system::system_error&) {
      co_return 7;  // swallows the cancellation
    }
    co_return 0;
  }(n));
  ASSERT_TRUE(eventually([&] { return n.waiting() == 1; }));
  h.abort();
  EXPECT_EQ(run(h.join()), 7);
}

TEST(Runtime, AbortBeforeTheFirstRunKeepsTheTaskFromRunning) {
  // With a single worker, held by the blocker, the second task cannot start until the release.
  rt::Runtime runtime(rt::RuntimeOptions{.threads = 1});
  std::promise<void> release;
  auto blocker = runtime.spawn([](std::shared_future<void> f) -> rt::awaitable<void> {
    f.wait();  // holds the only worker thread
    co_return;
  }(release.get_future().share()));
  std::atomic<bool> ran{false};
  auto h = runtime.spawn([](std::atomic<bool>& ran) -> rt::awaitable<void> {
    ran = true;
    co_return;
  }(ran));
  // The abort has to come before the release; the other way round the worker could reach the task
  // first and set ran.
  h.abort();
  release.set_value();
  EXPECT_THROW(runtime.block_on(h.join()), rt::TaskAborted);
  EXPECT_FALSE(ran);
}

TEST_F(RtTest, GuardAbortsOnDestructionAndLeavesFinishedTasksAlone) {
  rt::Notify n;
  std::atomic<bool> cancelled{false};
  auto h = runtime.spawn(wait_recording(n, cancelled));
  {
    // The guard is made from h without taking it away, so the task can still be joined after the
    // guard has aborted it.
    rt::TaskGuard guard(h);
    ASSERT_TRUE(eventually([&] { return n.waiting() == 1; }));
    EXPECT_FALSE(guard.is_finished());
  }
  EXPECT_THROW(run(h.join()), rt::TaskAborted);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(n.waiting(), 0u);

  // A task that ended on its own keeps its own outcome: the guard's
  // destruction does not turn it into an abort.
  auto failing = runtime.spawn([]() -> rt::awaitable<void> {
    throw mavu_base::Error("own failure");
    co_return;
  }());
  {
    rt::TaskGuard guard(failing);
    // The task must have ended before the guard goes out of scope, or the guard would rightly
    // abort it.
    ASSERT_TRUE(eventually([&] { return guard.is_finished(); }));
  }
  try {
    // The task is known to be finished, so result() can be read at once, without a join.
    failing.result();
    ADD_FAILURE() << "no error";
  } catch (const rt::TaskAborted&) {
    ADD_FAILURE() << "finished task was marked aborted";
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.to_string(), "own failure");
  }

  // Assigning a new task to a guard aborts the one it held; detach lets go.
  std::atomic<bool> first_cancelled{false}, second_cancelled{false};
  rt::Notify n2;
  auto first = runtime.spawn(wait_recording(n2, first_cancelled));
  rt::TaskGuard g(first);
  auto second = runtime.spawn(wait_recording(n2, second_cancelled));
  g = rt::TaskGuard(second);
  // The first task may be aborted before it ever runs, so only its outcome is checked and not
  // first_cancelled.
  EXPECT_THROW(run(first.join()), rt::TaskAborted);
  g.detach();
  // The first task has been joined, so a count of 1 means that the second one is parked and the
  // notification below has a waiter to reach.
  ASSERT_TRUE(eventually([&] { return n2.waiting() == 1; }));
  EXPECT_FALSE(second.is_finished());
  n2.notify_waiters();
  run(second.join());
  EXPECT_FALSE(second_cancelled);
}

TEST_F(RtTest, GuardFinishedWaitsForTheEnd) {
  rt::Notify n;
  std::atomic<bool> cancelled{false};
  rt::TaskGuard guard(runtime.spawn(wait_recording(n, cancelled)));
  // Makes sure that the task is really suspended, so that finished() is tested on a task that has
  // yet to be resumed.
  ASSERT_TRUE(eventually([&] { return n.waiting() == 1; }));
  n.notify_one();
  run(guard.finished());
  EXPECT_TRUE(guard.is_finished());
  EXPECT_FALSE(cancelled);
}

TEST_F(RtTest, JoinSetHandsBackEveryTaskThenNothing) {
  const long total = run([]() -> rt::awaitable<long> {
    rt::JoinSet<int> set;
    for (int i = 1; i <= 200; ++i)
      set.spawn([](int i) -> rt::awaitable<int> {
        // Every third task sleeps, so tasks need not finish in the order they were spawned. The
        // sum does not depend on that order.
        if (i % 3 == 0) co_await rt::sleep(1ms);
        co_return i;
      }(i));
    long sum = 0;
    while (auto h = co_await set.join_next()) sum += h->result();
    EXPECT_TRUE(set.empty());
    // On an empty set join_next() gives nullopt instead of waiting for a task that may never come.
    EXPECT_FALSE(co_await set.join_next());
    co_return sum;
  }());
  // 1 + 2 + ... + 200 = 20100; a task lost or handed back twice would change the sum.
  EXPECT_EQ(total, 200 * 201 / 2);
}

TEST_F(RtTest, JoinSetAbortsItsTasksWhenDestroyed) {
  rt::Notify n;
  std::atomic<bool> cancelled[3] = {false, false, false};
  {
    rt::JoinSet<> set;
    for (auto& c : cancelled) set.spawn(wait_recording(n, c));
    ASSERT_TRUE(eventually([&] { return n.waiting() == 3; }));
    EXPECT_EQ(set.size(), 3u);
  }
  // Polled, because the tasks may still be unwinding on worker threads when the set is gone. The
  // count can reach 0 before a task's handler has run, so the flags below get a wait of their own.
  ASSERT_TRUE(eventually([&] { return n.waiting() == 0; }));
  for (auto& c : cancelled) EXPECT_TRUE(eventually([&] { return c.load(); }));

  // shutdown() aborts and waits; an aborted task's result() says so.
  run([](rt::Notify& n) -> rt::awaitable<void> {
    rt::JoinSet<> set;
    set.spawn(n.notified());
    set.abort_all();
    // abort_all() leaves the members in the set, so the aborted task is still handed back here.
    auto h = co_await set.join_next();
    EXPECT_TRUE(h.has_value());
    EXPECT_THROW(h->result(), rt::TaskAborted);
    set.spawn(n.notified());
    // Unlike abort_all(), shutdown() leaves nothing to collect: the set is empty afterwards.
    co_await set.shutdown();
    EXPECT_TRUE(set.empty());
  }(n));
}

TEST(Runtime, BlockingWorkDoesNotHoldTheRuntimeThreads) {
  // One runtime thread: if the blocking call ran on it, the task that
  // releases the call could never run.
  rt::Runtime runtime(rt::RuntimeOptions{.threads = 1});
  const int v = runtime.block_on([]() -> rt::awaitable<int> {
    std::promise<int> p;
    auto f = p.get_future();
    auto releaser = rt::spawn([](std::promise<int>& p) -> rt::awaitable<void> {
      co_await rt::sleep(1ms);
      p.set_value(5);
    }(p));
    // get() blocks the pool thread until the releaser sets 5, and the job returns 5 * 2 = 10.
    const int got = co_await rt::spawn_blocking([&f] { return f.get() * 2; });
    // The releaser refers to p, which lives in this coroutine's frame, so it has to end before the
    // frame does.
    co_await releaser.join();
    co_return got;
  }());
  EXPECT_EQ(v, 10);
}

TEST_F(RtTest, BlockingWorkCarriesExceptionsAndCanBeAbandoned) {
  run([]() -> rt::awaitable<void> {
    auto fails = [](const char* what) -> int { throw mavu_base::Error(what); };
    try {
      // Arguments after the callable are passed on to it.
      co_await rt::spawn_blocking(fails, "disk full");
      ADD_FAILURE() << "no error";
    } catch (const mavu_base::Error& e) {
      EXPECT_EQ(e.to_string(), "disk full");
    }
    // The pool belongs to the runtime of the task that uses it.
    auto where = [] { return rt::Runtime::current(); };
    EXPECT_EQ(co_await rt::spawn_blocking(where), rt::Runtime::current());
  }());

  // Waiting for blocking work can be cut short; the work runs on regardless.
  std::latch release(1);
  std::atomic<bool> finished{false};
  run([](std::latch& release, std::atomic<bool>& finished) -> rt::awaitable<void> {
    // The job outlives this coroutine, but what it captures by reference, release and finished,
    // belongs to the test body, which waits for the job to end.
    auto work = [&] {
      release.wait();
      finished = true;
    };
    EXPECT_THROW(co_await rt::timeout(5ms, rt::spawn_blocking(work)), rt::TimedOut);
  }(release, finished));
  // This cannot race: the job is held by the latch until the count_down() below.
  EXPECT_FALSE(finished);
  release.count_down();
  EXPECT_TRUE(eventually([&] { return finished.load(); }));
}

TEST(Runtime, DestructionReleasesSuspendedTasks) {
  // Each task that gets the token holds a copy in its coroutine frame, so a count of 1 at the end
  // means that all those frames were destroyed.
  auto token = std::make_shared<int>(0);
  std::promise<void> never;
  // Declared outside the block so that they are still there when the runtime is gone.
  rt::JoinHandle<> outliving;
  rt::TaskGuard outliving_guard;
  {
    rt::Runtime runtime(rt::RuntimeOptions{.threads = 4});
    rt::Notify n;
    outliving = runtime.spawn(rt::sleep(1h));
    outliving_guard = rt::TaskGuard(runtime.spawn(rt::sleep(1h)));
    auto [tx, rx] = rt::mpsc::channel<std::shared_ptr<int>>(1);
    auto btx = rt::broadcast::Sender<int>(4);
    // Parked on every kind of wait, some holding guards of other tasks.
    runtime.spawn([](std::shared_ptr<int> /*token*/, rt::Notify& n) -> rt::awaitable<void> { co_await n.notified(); }(token, n));
    runtime.spawn([](std::shared_ptr<int> /*token*/, rt::mpsc::Receiver<std::shared_ptr<int>> rx) -> rt::awaitable<void> {
      co_await rx.recv();
    }(token, std::move(rx)));
    runtime.spawn([](std::shared_ptr<int> /*token*/, rt::broadcast::Receiver<int> rx) -> rt::awaitable<void> {
      co_await rx.recv();
    }(token, btx.subscribe()));
    runtime.spawn([](std::shared_ptr<int> /*token*/) -> rt::awaitable<void> { co_await rt::sleep(1h); }(token));
    runtime.spawn([](std::shared_ptr<int> t, rt::Notify& n) -> rt::awaitable<void> {
      // The inner task has its own copy of the token, so the final count also covers a task whose
      // guard sits in a frame that is itself being destroyed.
      rt::TaskGuard inner(rt::spawn([](std::shared_ptr<int> /*token*/, rt::Notify& n) -> rt::awaitable<void> {
        co_await rt::select(rt::on::notified(n), rt::on::task(rt::sleep(1h)));
      }(t, n)));
      co_await inner.finished();
    }(token, n));
    runtime.spawn([](std::shared_ptr<int> /*token*/, std::shared_future<void> f) -> rt::awaitable<void> {
      // The promise is not fulfilled, so the job ends by its 10ms limit. Depending on timing, the
      // runtime goes away while the task waits for the job or while it sleeps.
      co_await rt::spawn_blocking([](std::shared_future<void> f) { f.wait_for(10ms); }, f);
      co_await rt::sleep(1h);
    }(token, never.get_future().share()));
    // The two waiters are the first task and the select inside the guarded one. The other tasks
    // are not waited for and may be at any point when the runtime is destroyed.
    ASSERT_TRUE(eventually([&] { return n.waiting() == 2; }));
  }
  EXPECT_EQ(token.use_count(), 1);
  // Handles that outlive their runtime see their tasks as aborted, and
  // aborting them does nothing.
  EXPECT_TRUE(outliving.is_finished());
  EXPECT_THROW(outliving.result(), rt::TaskAborted);
  outliving.abort();
  EXPECT_TRUE(outliving_guard.is_finished());
}

}  // namespace
