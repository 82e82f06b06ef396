/*
 * Exercises the budget that punching traffic draws on, with time moved by hand. Flows taken in
 * bulk and single probe slots are limited to 3000 a minute, and slots are also spaced 10 ms apart.
 * Windows roll when the budget is next used, not when the clock moves, so the tests advance the
 * clock and then make a call to see the effect. The slot tests run coroutines on a runtime sharing
 * that clock and wait for them to park before each step.
 */
#include "mavu_net/pace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_testing/eventually.hpp"

namespace mavu_net::pace {
namespace {

namespace rt = mavu_rt;
using namespace std::chrono_literals;
using mavu_base::ManualClock;

size_t count_lines(const mavu_base::log::Capture& cap, std::string_view msg) {
  size_t n = 0;
  for (const auto& r : cap.records())
    if (r.message == msg) ++n;
  return n;
}

TEST(Pace, TakeFlowsGrantsWhatIsLeftOfTheMinute) {
  auto clock = std::make_shared<ManualClock>();
  Budget b(clock);
  EXPECT_EQ(b.take_flows(2990), 2990u);
  // Grants are partial: 64 were asked for, but only 3000 - 2990 = 10 were left.
  EXPECT_EQ(b.take_flows(64), 10u);
  EXPECT_EQ(b.take_flows(1), 0u);
  EXPECT_EQ(b.state().busiest_second, 3000u);
  clock->advance(59'999ms);
  EXPECT_EQ(b.take_flows(5), 0u);
  mavu_base::log::Capture cap("info");
  clock->advance(1ms);
  EXPECT_EQ(b.take_flows(5), 5u);
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].message, "punching traffic in the last minute");
  // The line reports the minute that ended, so the 5 flows just granted are not in it.
  EXPECT_EQ(recs[0].field("new_flows"), "3000");
  EXPECT_EQ(recs[0].field("busiest_second"), "3000");
}

TEST(Pace, AnEmptyMinuteLogsNothingWhenItRolls) {
  auto clock = std::make_shared<ManualClock>();
  Budget b(clock);
  mavu_base::log::Capture cap("info");
  EXPECT_EQ(b.take_flows(0), 0u);
  clock->advance(61s);
  EXPECT_EQ(b.take_flows(0), 0u);
  clock->advance(61s);
  EXPECT_EQ(b.take_flows(3), 3u);
  EXPECT_EQ(cap.records().size(), 0u);
}

TEST(Pace, BusiestSecondFollowsTheSecondWindow) {
  auto clock = std::make_shared<ManualClock>();
  Budget b(clock);
  b.take_flows(5);
  clock->advance(999ms);
  b.take_flows(5);  // same second: 10
  clock->advance(1ms);
  b.take_flows(3);  // a new second
  auto s = b.state();
  // The second window restarts at 1000 ms and holds only the 3, while the busiest second keeps 5 +
  // 5 = 10 and the minute adds up to 13.
  EXPECT_EQ(s.second_flows, 3u);
  EXPECT_EQ(s.busiest_second, 10u);
  EXPECT_EQ(s.minute_flows, 13u);
}

class PaceSlots : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "pace-test", .clock = clock}};
};

TEST_F(PaceSlots, TheMinutesBudgetRunsOutAfter3000Probes) {
  Budget b;  // reads the runtime's clock
  std::mutex mu;
  std::vector<Instant> done;
  auto t0 = clock->now();
  auto body = [&]() -> rt::awaitable<void> {
    for (int i = 0; i < 3001; ++i) {
      co_await b.probe_slot();
      std::lock_guard lk(mu);
      done.push_back(clock->now());
    }
  };
  mavu_base::log::Capture cap("info");
  auto task = runtime.spawn(body());
  auto count = [&] {
    std::lock_guard lk(mu);
    return done.size();
  };
  for (size_t k = 1; k <= 3000; ++k) {
    ASSERT_TRUE(mavu_testing::eventually([&] { return count() >= k; })) << k;
    // No step after the 3000th probe, so the clock stands at 2999 * 10 ms = 29,990 ms when the
    // budget runs out.
    if (k < 3000) clock->advance(10ms);
  }
  ASSERT_TRUE(mavu_testing::eventually([&] { return count_lines(cap, "punching budget for this minute used up: probes wait") == 1; }));
  EXPECT_EQ(count(), 3000u);
  for (size_t i = 0; i < 3000; ++i) ASSERT_EQ(done[i], t0 + i * 10ms) << i;
  clock->advance(60s - 29'990ms - 1ms);  // one millisecond short of the new minute
  // A real pause, so a probe released too early would have time to show up.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count(), 3000u);
  clock->advance(1ms);
  ASSERT_TRUE(mavu_testing::eventually([&] { return count() == 3001; }));
  EXPECT_EQ(done.back(), t0 + 60s);
  runtime.block_on(task.join());
}

TEST_F(PaceSlots, ConcurrentCallersGetSlotsTenMillisecondsApart) {
  Budget b(clock);
  std::mutex mu;
  std::vector<Instant> done;
  auto one = [&]() -> rt::awaitable<void> {
    co_await b.probe_slot();
    std::lock_guard lk(mu);
    done.push_back(clock->now());
  };
  auto t0 = clock->now();
  auto a = runtime.spawn(one());
  auto c = runtime.spawn(one());
  // Both callers are counted as soon as they reserve a slot, although the second is still waiting
  // for its time.
  ASSERT_TRUE(mavu_testing::eventually([&] { return b.state().minute_flows == 2; }));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(done.size(), 1u);
  }
  clock->advance(10ms);
  runtime.block_on(a.join());
  runtime.block_on(c.join());
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0], t0);
  EXPECT_EQ(done[1], t0 + 10ms);
  EXPECT_EQ(*b.state().next_slot, t0 + 20ms);
}

}  // namespace
}  // namespace mavu_net::pace
