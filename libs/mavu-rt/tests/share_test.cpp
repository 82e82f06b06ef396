// Shares of the blocking pool: a bound on one share's running jobs, its own
// queue in order, withdrawal of what nobody waits for, and the state's end.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "fixture.hpp"

namespace {

// Blocking jobs that hold until the test opens the gate; counts how many
// hold at once and in which order they started.
class Gate {
 public:
  int pass(int tag) {
    std::unique_lock lk(mu_);
    order_.push_back(tag);
    most_ = std::max(most_, ++holding_);
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_; });
    --holding_;
    cv_.notify_all();
    return tag;
  }
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits (bounded) until exactly n jobs hold.
  bool holding(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return holding_ == n; });
  }
  int most() {
    std::lock_guard lk(mu_);
    return most_;
  }
  std::vector<int> order() {
    std::lock_guard lk(mu_);
    return order_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int holding_ = 0, most_ = 0;
  std::vector<int> order_;
};

class Shares : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 6, .name = "share-test"}};
  template <class T>
  T run(rt::awaitable<T> a) {
    return runtime.block_on(std::move(a));
  }
};

// Five jobs through a share of two on a pool of six: two run, three wait in
// the share's queue, and the pool still serves work outside the share.
TEST_F(Shares, AShareRunsAtMostItsJobsAndThePoolStaysForOthers) {
  Gate gate;
  rt::BlockingShare share(2);
  // Submitted in order from one task, awaited later.
  auto submit_all = [](rt::BlockingShare s, Gate& g) -> rt::awaitable<std::vector<int>> {
    auto job = [&g](int t) { return g.pass(t); };
    std::vector<rt::awaitable<int>> waiting;
    for (int i = 0; i < 5; ++i) waiting.push_back(rt::spawn_blocking_in(s, job, i));
    std::vector<int> got;
    for (auto& w : waiting) got.push_back(co_await std::move(w));
    co_return got;
  };
  auto all = runtime.spawn(submit_all(share, gate));
  ASSERT_TRUE(gate.holding(2));
  EXPECT_TRUE(eventually([&] { return share.queued() == 3; }));
  EXPECT_EQ(share.running(), 2u);

  // Four threads are left for everyone else, and they are not the share's.
  auto others = []() -> rt::awaitable<int> {
    auto job = [] { return 7; };
    int sum = 0;
    for (int i = 0; i < 8; ++i) sum += co_await rt::spawn_blocking(job);
    co_return sum;
  };
  EXPECT_EQ(run(others()), 56);
  EXPECT_EQ(share.running(), 2u);

  gate.open();
  EXPECT_EQ(run(all.join()), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(gate.most(), 2);
  auto order = gate.order();
  ASSERT_EQ(order.size(), 5u);
  std::sort(order.begin(), order.begin() + 2);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 2), (std::vector<int>{0, 1})) << "the first come first";
  EXPECT_TRUE(eventually([&] { return share.running() == 0 && share.queued() == 0; }));
}

// One at a time, the queue is served in the order of submission.
TEST_F(Shares, AShareOfOneRunsItsQueueInOrder) {
  Gate gate;
  rt::BlockingShare share(1);
  auto submit_all = [](rt::BlockingShare s, Gate& g) -> rt::awaitable<void> {
    auto job = [&g](int t) { return g.pass(t); };
    std::vector<rt::awaitable<int>> waiting;
    for (int i = 0; i < 6; ++i) waiting.push_back(rt::spawn_blocking_in(s, job, i));
    for (auto& w : waiting) (void)co_await std::move(w);
  };
  auto all = runtime.spawn(submit_all(share, gate));
  ASSERT_TRUE(gate.holding(1));
  gate.open();
  run(all.join());
  EXPECT_EQ(gate.order(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(gate.most(), 1);
}

// A wait given up (or dropped) while its job is queued takes the job out:
// it never runs.
// One given up after its job started leaves the job running, and counting
// against the share, until it returns.
TEST_F(Shares, AWaitGivenUpWithdrawsAQueuedJobButNotARunningOne) {
  Gate gate;
  rt::BlockingShare share(1);
  std::atomic<int> ran{0};
  auto give_up = [](rt::BlockingShare s, Gate& g, std::atomic<int>& ran, int tag) -> rt::awaitable<bool> {
    auto job = [&g, &ran](int t) {
      ++ran;
      return g.pass(t);
    };
    auto waiting = rt::spawn_blocking_in(s, job, tag);
    try {
      co_await rt::timeout(5ms, std::move(waiting));
    } catch (const rt::TimedOut&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(run(give_up(share, gate, ran, 1))) << "the first job holds";
  ASSERT_TRUE(gate.holding(1));
  EXPECT_TRUE(run(give_up(share, gate, ran, 2))) << "the second waits behind it";
  EXPECT_EQ(share.queued(), 0u) << "and was withdrawn with its wait";
  EXPECT_EQ(share.running(), 1u) << "the abandoned running job still counts";

  // A wait dropped without being awaited takes its queued job back too.
  {
    auto job = [&ran] { ++ran; };
    auto dropped = rt::spawn_blocking_in(share, job);
    EXPECT_EQ(share.queued(), 1u);
  }
  EXPECT_EQ(share.queued(), 0u);

  // The same through a ticket: a queued job once, a finished one never.
  auto queued = share.submit(rt::detail::Job([&] { ++ran; }));
  EXPECT_TRUE(share.withdraw(queued)) << "queued behind the held job";
  EXPECT_FALSE(share.withdraw(queued)) << "once only";

  gate.open();
  EXPECT_TRUE(eventually([&] { return share.running() == 0; }));
  auto after = share.submit(rt::detail::Job([&] { ++ran; }));
  EXPECT_TRUE(eventually([&] { return ran.load() == 2; }));
  EXPECT_FALSE(share.withdraw(after)) << "a finished job";
  EXPECT_EQ(ran.load(), 2) << "neither withdrawn job ran";
}

// The state lives while a copy or a running job holds it, and says when it
// is gone.
TEST_F(Shares, TheStateEndsWithItsLastCopyAndItsLastRunningJob) {
  Gate gate;
  std::atomic<int> gone{0};
  rt::BlockingShare::Weak weak;
  {
    rt::BlockingShare share(2, [&] { ++gone; });
    weak = share.weak();
    (void)share.submit(rt::detail::Job([&] { gate.pass(0); }));
    ASSERT_TRUE(gate.holding(1));
  }
  auto held = rt::BlockingShare::lock(weak);
  ASSERT_TRUE(held) << "a running job keeps its share";
  EXPECT_EQ(held->running(), 1u);
  held.reset();
  EXPECT_EQ(gone.load(), 0);
  gate.open();
  EXPECT_TRUE(eventually([&] { return gone.load() == 1; }));
  EXPECT_FALSE(rt::BlockingShare::lock(weak));
}

}  // namespace
