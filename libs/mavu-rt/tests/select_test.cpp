/*
 * Tests select, select_biased and timeout over queues, notifications, timers and child tasks. Two
 * rules run through the cases: a branch that loses must leave no registration behind and consume
 * no value, and a child task that loses must be cancelled and fully unwound before the call
 * returns. The second rule is why flags and waiter counts are checked directly after a select or
 * timeout, without polling. The last test puts the same rules under load from many threads.
 */
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <atomic>
#include <vector>

#include "fixture.hpp"

namespace {

TEST_F(RtTest, SelectStartsFromARandomBranchSoNoReadyBranchStarves) {
  // The lower bound of 120 at the end lies more than six standard deviations below the expected
  // 200, so chance alone practically never fails the test.
  constexpr int kRounds = 600;
  const auto counts = run([]() -> rt::awaitable<std::array<int, 3>> {
    auto [t0, r0] = rt::mpsc::unbounded_channel<int>();
    auto [t1, r1] = rt::mpsc::unbounded_channel<int>();
    auto [t2, r2] = rt::mpsc::unbounded_channel<int>();
    // Each queue gets as many values as there are rounds, so none can run dry and all three
    // branches are ready every time. Of the 1800 values, 1800 - 600 = 1200 must remain.
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(t0.send(i));
      EXPECT_TRUE(t1.send(i));
      EXPECT_TRUE(t2.send(i));
    }
    std::array<int, 3> counts{};
    for (int i = 0; i < kRounds; ++i) {
      auto r = co_await rt::select(rt::on::recv(r0), rt::on::recv(r1), rt::on::recv(r2));
      ++counts[r.index()];
    }
    // The losers lost nothing: everything not chosen is still queued.
    EXPECT_EQ(r0.size() + r1.size() + r2.size(), std::size_t{2 * kRounds});
    // select_biased always takes the first ready branch.
    for (int i = 0; i < 20; ++i) {
      // Some 400 values should be left in each queue, far more than the 20 taken here, so the
      // second branch is ready as well and still must not be chosen.
      auto r = co_await rt::select_biased(rt::on::recv(r0), rt::on::recv(r1));
      EXPECT_EQ(r.index(), 0u);
    }
    co_return counts;
  }());
  // Each branch expects 200 picks (standard deviation about 12).
  for (int c : counts) EXPECT_GT(c, 120);
}

TEST_F(RtTest, SelectReturnsTheFirstEventToArrive) {
  rt::Notify stop;
  auto [tx, rx] = rt::mpsc::unbounded_channel<int>();
  auto h = runtime.spawn([](rt::Notify& stop, rt::mpsc::Receiver<int>& rx) -> rt::awaitable<std::size_t> {
    auto r = co_await rt::select(rt::on::recv(rx), rt::on::notified(stop), rt::on::sleep(1h));
    co_return r.index();
  }(stop, rx));
  // Once the task is registered on stop, the notification has a waiter to reach; index 1 is the
  // position of that branch.
  ASSERT_TRUE(eventually([&] { return stop.waiting() == 1; }));
  stop.notify_waiters();
  EXPECT_EQ(run(h.join()), 1u);
  // The registrations of the branches that lost are gone.
  EXPECT_EQ(stop.waiting(), 0u);
  EXPECT_EQ(run([]() -> rt::awaitable<std::size_t> {
              // The shorter sleep is placed second, so that winning by position cannot pass for
              // winning by time.
              auto r = co_await rt::select(rt::on::sleep(1h), rt::on::sleep(1ms));
              co_return r.index();
            }()),
            1u);
}

// A coroutine that records whether it was cancelled, and when it had finished unwinding.
rt::awaitable<int> slow_op(rt::Notify& never, std::atomic<bool>& cancelled) {
  try {
    co_await never.notified();
  } catch (const boost::system::system_error& e) {
    cancelled = e.code() == boost::asio::error::operation_aborted;
    // Rethrown so that the operation ends as cancelled and not with a value.
    throw;
  }
  co_return 1;
}

TEST_F(RtTest, TimeoutCancelsTheInnerOperationBeforeItReturns) {
  rt::Notify never;
  std::atomic<bool> cancelled{false};
  run([](rt::Notify& never, std::atomic<bool>& cancelled) -> rt::awaitable<void> {
    EXPECT_THROW(co_await rt::timeout(5ms, slow_op(never, cancelled)), rt::TimedOut);
    // Already unwound when timeout() threw.
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(never.waiting(), 0u);
  }(never, cancelled));

  // A result that comes in time is returned, and errors pass through.
  EXPECT_EQ(run(rt::timeout(1s, []() -> rt::awaitable<int> { co_return 5; }())), 5);
  // A task that returns nothing completes too.
  EXPECT_NO_THROW(run(rt::timeout(1s, []() -> rt::awaitable<void> { co_return; }())));
  // The error comes well within the limit and must arrive as it is, not as TimedOut.
  EXPECT_THROW(run(rt::timeout(1s,
                               []() -> rt::awaitable<int> {
                                 throw mavu_base::Error("refused");
                                 co_return 0;
                               }())),
               mavu_base::Error);
  // With a branch, a ready event wins even against a zero limit.
  auto [tx, rx] = rt::mpsc::unbounded_channel<int>();
  ASSERT_TRUE(tx.send(8));
  EXPECT_EQ(run(rt::timeout(0ms, rt::on::recv(rx))), 8);
  // The value has been taken and tx is still alive, so the queue is empty but not ended and the
  // zero limit applies.
  EXPECT_THROW(run(rt::timeout(0ms, rt::on::recv(rx))), rt::TimedOut);
}

TEST_F(RtTest, SelectCancelsAndAwaitsTheTaskBranchesThatLose) {
  rt::Notify never;
  std::atomic<bool> cancelled{false};
  auto [tx, rx] = rt::mpsc::unbounded_channel<int>();
  // Queued beforehand, so the receive branch is ready as soon as the select looks at it.
  ASSERT_TRUE(tx.send(1));
  run([](rt::Notify& never, std::atomic<bool>& cancelled, rt::mpsc::Receiver<int>& rx) -> rt::awaitable<void> {
    // Biased, so that the task branch is started before the ready one wins.
    auto r = co_await rt::select_biased(rt::on::task(slow_op(never, cancelled)), rt::on::recv(rx));
    EXPECT_EQ(r.index(), 1u);
    // Checked without polling: the select has to wait until slow_op() has unwound before it
    // returns.
    EXPECT_TRUE(cancelled);
  }(never, cancelled, rx));
}

TEST_F(RtTest, AbortingATaskInASelectCancelsEveryBranch) {
  rt::Notify stop, never;
  std::atomic<bool> child_cancelled{false};
  auto [tx, rx] = rt::mpsc::unbounded_channel<int>();
  auto h = runtime.spawn(
      [](rt::Notify& stop, rt::Notify& never, std::atomic<bool>& c, rt::mpsc::Receiver<int>& rx) -> rt::awaitable<void> {
        co_await rt::select(rt::on::notified(stop), rt::on::recv(rx), rt::on::task(slow_op(never, c)),
                            rt::on::sleep(1h));
      }(stop, never, child_cancelled, rx));
  // The count on never shows that the child task has started and is parked; before that, an abort
  // might leave child_cancelled unset.
  ASSERT_TRUE(eventually([&] { return stop.waiting() == 1 && never.waiting() == 1; }));
  h.abort();
  EXPECT_THROW(run(h.join()), rt::TaskAborted);
  EXPECT_TRUE(child_cancelled);
  EXPECT_EQ(stop.waiting(), 0u);
  EXPECT_EQ(never.waiting(), 0u);
  // The receiver is free for the next wait, and the value sent now reaches it.
  ASSERT_TRUE(tx.send(3));
  // A receive registration left over from the aborted select could have swallowed this value.
  EXPECT_EQ(run(rx.recv()), 3);
}

// Several sources fed from many threads; every item arrives exactly once.
TEST_F(RtTest, StressSelectOverSourcesFedFromManyThreads) {
  constexpr int kPerProducer = 1500;
  // The small capacity makes these producers wait for room, while those on the unbounded queue
  // below are not held back.
  auto [ta, ra] = rt::mpsc::channel<int>(8);
  auto [tb, rb] = rt::mpsc::unbounded_channel<int>();
  auto [tw, rw] = rt::watch::channel<int>(0);
  rt::Notify ping;
  std::vector<rt::JoinHandle<>> producers;
  for (int p = 0; p < 3; ++p)
    producers.push_back(runtime.spawn([](rt::mpsc::Sender<int> tx) -> rt::awaitable<void> {
      for (int i = 0; i < kPerProducer; ++i) EXPECT_TRUE(co_await tx.send(1));
    }(ta)));
  for (int p = 0; p < 3; ++p)
    producers.push_back(runtime.spawn([](rt::mpsc::UnboundedSender<int> tx) -> rt::awaitable<void> {
      for (int i = 0; i < kPerProducer; ++i) {
        EXPECT_TRUE(tx.send(1));
        if (i % 100 == 0) co_await rt::sleep(0ms);
      }
    }(tb)));
  producers.push_back(runtime.spawn([](rt::watch::Sender<int>& tw, rt::Notify& ping) -> rt::awaitable<void> {
    for (int i = 1; i <= 500; ++i) {
      tw.send_replace(i);
      ping.notify_one();
      co_await rt::sleep(0ms);
    }
  }(tw, ping)));
  {
    // Drops the test's own senders, so that each queue ends with its last producer; otherwise the
    // receive loop would not stop.
    auto g1 = std::move(ta);
    auto g2 = std::move(tb);
  }
  const auto [a, b] = run([](rt::mpsc::Receiver<int>& ra, rt::mpsc::Receiver<int>& rb, rt::watch::Receiver<int>& rw,
                              rt::Notify& ping) -> rt::awaitable<std::pair<long, long>> {
    long a = 0, b = 0;
    bool a_open = true, b_open = true;
    while (a_open || b_open) {
      // An ended queue is ready with nullopt every time, so its branch is left out from then on;
      // the loop goes on with the other queue alone.
      if (a_open && b_open) {
        // The last two branches only compete with the queues: when one of them wins, neither
        // counter moves and the loop goes round again.
        auto r = co_await rt::select(rt::on::recv(ra), rt::on::recv(rb), rt::on::changed(rw), rt::on::notified(ping));
        // An empty optional marks the end of the queue. The comma expression clears the flag and
        // yields a, so that both arms have the same type.
        if (r.index() == 0) (std::get<0>(r) ? ++a : (a_open = false, a));
        if (r.index() == 1) (std::get<1>(r) ? ++b : (b_open = false, b));
      } else if (a_open) {
        (co_await ra.recv()) ? ++a : (a_open = false, a);
      } else {
        (co_await rb.recv()) ? ++b : (b_open = false, b);
      }
    }
    co_return std::pair<long, long>(a, b);
  }(ra, rb, rw, ping));
  // 3 * 1500 = 4500: a lower count means that a losing receive dropped a value, a higher one that
  // a value came twice.
  EXPECT_EQ(a, 3L * kPerProducer);
  EXPECT_EQ(b, 3L * kPerProducer);
  // One producer refers to tw and ping, so all are joined before these go out of scope.
  for (auto& p : producers) run(p.join());
}

}  // namespace
