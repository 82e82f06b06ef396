// The kit's timers on the clock seam: a manual clock wakes its sleepers when
// it is advanced past their deadlines, and never before.
#include "fixture.hpp"

#include <atomic>

#include "mavu_base/clock.hpp"

namespace {

using mavu_base::Clock;
using mavu_base::ManualClock;

class ManualRt : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};
};

TEST_F(ManualRt, AdvancingTheClockWakesTheSleepersThatAreDue) {
  std::atomic<int> woke{0};
  auto sleeper = [](std::atomic<int>& woke, Clock::Instant until) -> rt::awaitable<void> {
    co_await rt::sleep_until(until);
    woke.fetch_add(1);
  };
  const auto start = clock->now();
  auto a = runtime.spawn(sleeper(woke, start + 10s));
  auto b = runtime.spawn(sleeper(woke, start + 1h));
  clock->advance(9s);
  EXPECT_FALSE(eventually([&] { return woke.load() > 0; }, 50ms));
  clock->advance(1s);
  runtime.block_on(a.join());
  EXPECT_EQ(woke.load(), 1);
  EXPECT_FALSE(b.is_finished());
  clock->advance(1h);
  runtime.block_on(b.join());
  EXPECT_EQ(woke.load(), 2);
}

// Advances the clock a second at a time until the task has ended.
template <class T>
T drive(rt::Runtime& runtime, ManualClock& clock, rt::JoinHandle<T>& h) {
  for (int i = 0; i < 100000 && !h.is_finished(); ++i) {
    clock.advance(1s);
    std::this_thread::sleep_for(100us);
  }
  return runtime.block_on(h.join());
}

TEST_F(ManualRt, TimeoutAndSelectRunOnTheRuntimeClock) {
  // Each task measures on the manual clock how long its wait lasted.
  auto limited = runtime.spawn([]() -> rt::awaitable<std::chrono::nanoseconds> {
    auto clock = rt::current_clock();
    const auto t0 = clock->now();
    rt::Notify n;
    try {
      co_await rt::timeout(30s, n.notified());
    } catch (const rt::TimedOut&) {
      co_return clock->now() - t0;
    }
    co_return std::chrono::nanoseconds(-1);
  }());
  auto selected = runtime.spawn([]() -> rt::awaitable<std::chrono::nanoseconds> {
    auto clock = rt::current_clock();
    const auto t0 = clock->now();
    rt::Notify n;
    auto r = co_await rt::select(rt::on::notified(n), rt::on::sleep(5s));
    if (r.index() != 1) co_return std::chrono::nanoseconds(-1);
    co_return clock->now() - t0;
  }());
  EXPECT_GE(drive(runtime, *clock, selected), 5s);
  EXPECT_GE(drive(runtime, *clock, limited), 30s);
  EXPECT_EQ(runtime.block_on([]() -> rt::awaitable<std::shared_ptr<Clock>> { co_return rt::current_clock(); }()),
            clock);
}

TEST(ClockForms, GivenClockOnAnyRuntimeAndTheDefaultOnTheSystemClock) {
  rt::Runtime runtime(rt::RuntimeOptions{.threads = 2});
  EXPECT_EQ(runtime.clock(), Clock::system());
  auto clock = std::make_shared<ManualClock>();
  std::atomic<bool> cancelled{false};
  const auto start = clock->now();
  auto t = runtime.spawn([](std::shared_ptr<ManualClock> clock, Clock::Instant start) -> rt::awaitable<void> {
    co_await rt::sleep_until(clock, start + 1h);
    co_await rt::timeout(clock, 1h, rt::sleep_until(clock, start + 1h + 1min));
  }(clock, start));
  // A sleeper whose wait is cancelled leaves no watcher that wakes it later.
  auto u = runtime.spawn([](std::shared_ptr<ManualClock> clock, std::atomic<bool>& c) -> rt::awaitable<void> {
    try {
      co_await rt::sleep(clock, 2h);
    } catch (...) {
      c = true;
      throw;
    }
  }(clock, cancelled));
  EXPECT_FALSE(eventually([&] { return t.is_finished(); }, 30ms));
  u.abort();
  EXPECT_THROW(runtime.block_on(u.join()), rt::TaskAborted);
  EXPECT_TRUE(cancelled.load());
  clock->advance(1h);
  EXPECT_FALSE(eventually([&] { return t.is_finished(); }, 30ms));
  clock->advance(1min);
  runtime.block_on(t.join());
  // The real clock still sleeps in real time.
  const auto real_start = std::chrono::steady_clock::now();
  runtime.block_on(rt::sleep(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - real_start, 20ms);
}

}  // namespace
