// Notify, watch and one-shot.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"

namespace {

// Exercises the runtime's wake primitives from the test thread, with waiters either spawned as
// tasks on the shared runtime or probed in place through ready_now. A probe that finds a permit or
// a change also takes it, so a second probe shows whether anything was left. Tests that depend on
// parked waiters first poll waiting() until the expected number is there. The channel tests then
// end one side and check what the other side still receives.
TEST_F(RtTest, NotifyOneKeepsASinglePermitWhenNobodyWaits) {
  rt::Notify n;
  n.notify_one();
  n.notify_one();  // permits do not add up
  EXPECT_TRUE(run(ready_now(rt::on::notified(n))));
  EXPECT_FALSE(run(ready_now(rt::on::notified(n))));
  // notify_waiters keeps nothing for a later wait.
  n.notify_waiters();
  EXPECT_FALSE(run(ready_now(rt::on::notified(n))));
  EXPECT_EQ(n.waiting(), 0u);
}

TEST_F(RtTest, NotifyWaitersWakesEveryCurrentWaiterAndNotifyOneWakesOne) {
  rt::Notify n;
  std::atomic<int> woken{0};
  auto waiter = [](rt::Notify& n, std::atomic<int>& woken) -> rt::awaitable<void> {
    co_await n.notified();
    ++woken;
  };
  std::vector<rt::JoinHandle<>> hs;
  for (int i = 0; i < 5; ++i) hs.push_back(runtime.spawn(waiter(n, woken)));
  // All five must be parked before the wake: notify_waiters stores nothing, so a task arriving
  // later would wait forever and its join would hang.
  ASSERT_TRUE(eventually([&] { return n.waiting() == 5; }));
  n.notify_waiters();
  for (auto& h : hs) run(h.join());
  EXPECT_EQ(woken, 5);
  EXPECT_FALSE(run(ready_now(rt::on::notified(n))));

  // The first five handles are already joined; without the clear, the last loop would join them
  // again.
  hs.clear();
  for (int i = 0; i < 3; ++i) hs.push_back(runtime.spawn(waiter(n, woken)));
  ASSERT_TRUE(eventually([&] { return n.waiting() == 3; }));
  n.notify_one();
  ASSERT_TRUE(eventually([&] { return woken == 6; }));
  EXPECT_EQ(n.waiting(), 2u);  // no permit was stored while others wait
  // Two waiters are still parked, so each call wakes a different one and woken goes from 6 to 8.
  // If both calls went to the same waiter, a join below would hang.
  n.notify_one();
  n.notify_one();
  for (auto& h : hs) run(h.join());
  EXPECT_EQ(woken, 8);
  EXPECT_FALSE(run(ready_now(rt::on::notified(n))));
}

TEST_F(RtTest, UnusedWakeOfNotifyOneIsPassedOn) {
  rt::Notify n;
  run([](rt::Notify& n) -> rt::awaitable<void> {
    // A wait woken by notify_one that ends without taking the wake (a select
    // that chose another branch, a cancelled wait) hands it on.
    {
      auto b = rt::on::notified(n);
      auto waker = rt::detail::Waker::make();
      const auto ex = co_await boost::asio::this_coro::executor;
      rt::detail::PollCx cx{*waker, waker, ex};
      // Polled by hand so the test decides when the wake is taken. With no permit stored, the
      // first poll registers the wait.
      EXPECT_FALSE(b.poll(cx).has_value());
      EXPECT_EQ(n.waiting(), 1u);
      n.notify_one();
      // The wake reached this waiter, but b is not polled again, so it is still untaken when the
      // scope ends.
      EXPECT_TRUE(waker->consume());
    }
    EXPECT_TRUE(co_await ready_now(rt::on::notified(n)));
  }(n));
  // A cancelled wait leaves nothing behind.
  EXPECT_THROW(run(rt::timeout(2ms, n.notified())), rt::TimedOut);
  EXPECT_EQ(n.waiting(), 0u);
}

// Ping-pong through permits: a lost wake would hang the test.
TEST_F(RtTest, StressNotifyOnePingPong) {
  constexpr int kPairs = 4, kRounds = 1000;
  std::vector<std::unique_ptr<rt::Notify>> ping, pong;
  std::vector<rt::JoinHandle<>> hs;
  for (int p = 0; p < kPairs; ++p) {
    // The tasks keep references to these objects, so each has its own allocation that stays put
    // when the vectors grow.
    ping.push_back(std::make_unique<rt::Notify>());
    pong.push_back(std::make_unique<rt::Notify>());
    hs.push_back(runtime.spawn([](rt::Notify& a, rt::Notify& b) -> rt::awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        // One stored permit is enough here: this side notifies b again only after a was signalled,
        // which the partner does after taking the previous wake.
        b.notify_one();
        co_await a.notified();
      }
    }(*ping[p], *pong[p])));
    hs.push_back(runtime.spawn([](rt::Notify& a, rt::Notify& b) -> rt::awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        co_await b.notified();
        a.notify_one();
      }
    }(*ping[p], *pong[p])));
  }
  for (auto& h : hs) run(h.join());
}

TEST_F(RtTest, WatchWakesOnChangeAndShowsTheLatestValue) {
  auto [tx, rx] = rt::watch::channel<int>(0);
  EXPECT_FALSE(rx.has_changed());
  auto h = runtime.spawn([](rt::watch::Receiver<int> rx) -> rt::awaitable<int> {
    EXPECT_TRUE(co_await rx.changed());
    co_return rx.borrow();
  }(rx));
  // The send may come before the task waits; its copy of rx has not seen 5, so changed() still
  // reports it.
  ASSERT_TRUE(tx.send(5));
  EXPECT_EQ(run(h.join()), 5);
  // Several sends before a wait collapse into one change: the latest value.
  ASSERT_TRUE(tx.send(6));
  ASSERT_TRUE(tx.send(7));
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(run(ready_now(rt::on::changed(rx))));
  EXPECT_EQ(rx.borrow(), 7);
  EXPECT_FALSE(run(ready_now(rt::on::changed(rx))));
  // A new receiver has seen the current value.
  auto rx2 = tx.subscribe();
  EXPECT_FALSE(rx2.has_changed());
  // Counts rx and rx2; the copy given to the finished task is gone.
  EXPECT_EQ(tx.receiver_count(), 2u);
  // wait_for returns the first value that passes.
  auto until = runtime.spawn([](rt::watch::Receiver<int> rx) -> rt::awaitable<std::optional<int>> {
    co_return co_await rx.wait_for([](int v) { return v >= 10; });
  }(rx2));
  // The sends do not wait for the task, which may skip values and see 10, 11 or 12 first, hence
  // the check for at least 10.
  for (int v = 8; v <= 12; ++v) ASSERT_TRUE(tx.send(v));
  const auto reached = run(until.join());
  ASSERT_TRUE(reached.has_value());
  EXPECT_GE(*reached, 10);
}

// Moving an end into a scoped local destroys it at the closing brace, which is how these tests
// drop a sender or receiver.
TEST_F(RtTest, WatchEndsWhenTheSenderGoes) {
  auto [tx, rx] = rt::watch::channel<std::string>("a");
  auto parked = runtime.spawn([](rt::watch::Receiver<std::string> rx) -> rt::awaitable<bool> {
    co_return co_await rx.changed();
  }(tx.subscribe()));
  tx.send_replace("b");
  { auto gone = std::move(tx); }
  EXPECT_TRUE(run(parked.join()));  // "b" was new to it, parked or not
  // An unseen last value is still reported before the end.
  EXPECT_TRUE(run(rx.changed()));
  EXPECT_EQ(rx.borrow(), "b");
  EXPECT_FALSE(run(rx.changed()));
  EXPECT_FALSE(rx.sender_alive());
}

TEST(Watch, SendWithoutReceiverStoresNothingUnlessReplaced) {
  rt::watch::Sender<int> tx(1);
  auto r = tx.send(2);
  ASSERT_FALSE(r);
  // A refused send hands the value back, and the stored 1 stays.
  EXPECT_EQ(r.value(), 2);
  EXPECT_EQ(tx.borrow(), 1);
  EXPECT_EQ(tx.send_replace(3), 1);
  EXPECT_EQ(tx.subscribe().borrow(), 3);
  tx.send_modify([](int& v) { v += 1; });
  EXPECT_EQ(tx.borrow(), 4);
  EXPECT_FALSE(tx.send_if_modified([](int&) { return false; }));
}

TEST_F(RtTest, OneShotDeliversOnceOrReportsTheDroppedSender) {
  {
    auto [tx, rx] = rt::oneshot::channel<std::string>();
    auto h = runtime.spawn([](rt::oneshot::Receiver<std::string> rx) -> rt::awaitable<std::string> {
      co_return co_await rx.recv();
    }(std::move(rx)));
    ASSERT_TRUE(tx.send("yes"));
    EXPECT_EQ(run(h.join()), "yes");
  }
  {
    auto [tx, rx] = rt::oneshot::channel<int>();
    auto h = runtime.spawn([](rt::oneshot::Receiver<int> rx) -> rt::awaitable<int> {
      co_return co_await rx.recv();
    }(std::move(rx)));
    { auto gone = std::move(tx); }
    EXPECT_THROW(run(h.join()), rt::ChannelClosed);
  }
  {
    auto [tx, rx] = rt::oneshot::channel<int>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    auto r = tx.send(9);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.value(), 9);
  }
  {
    // In a select the dropped sender shows as nullopt.
    auto [tx, rx] = rt::oneshot::channel<int>();
    { auto gone = std::move(tx); }
    auto r = run([](rt::oneshot::Receiver<int>& rx) -> rt::awaitable<std::optional<int>> {
      // rx is taken by reference so the test can still query it afterwards. Index 0 is the receive
      // branch, and the long sleep is there only as the branch that should lose.
      auto v = co_await rt::select(rt::on::recv(rx), rt::on::sleep(1h));
      co_return std::get<0>(v);
    }(rx));
    EXPECT_EQ(r, std::nullopt);
    EXPECT_TRUE(rx.is_closed());
  }
}

}  // namespace
