// The token bucket and the bulk byte counter of a gate.
#include <gtest/gtest.h>

#include "fake.hpp"

namespace bulk_test {
namespace {

using mavu_net::bulk::State;

TEST(BulkLimits, BurstChunkAndAheadLimitFollowTheAllowance) {
  struct Case {
    double allowance;
    uint64_t burst;
    double ahead;
  };
  for (auto k : std::vector<Case>{{1'000'000, 10'000, 256'000},
                                  {100'000, 4096, 256'000},
                                  {50'000'000, 262'144, 5'000'000},
                                  {32'000, 4096, 256'000},
                                  {1'000'000'000, 262'144, 8'000'000},
                                  {1'234'567, 12'345, 256'000}}) {
    EXPECT_EQ(mavu_net::bulk::burst_for(k.allowance), k.burst) << k.allowance;
    EXPECT_EQ(mavu_net::bulk::ahead_limit(k.allowance, true), k.ahead) << k.allowance;
  }
  EXPECT_EQ(mavu_net::bulk::ahead_limit(1'000'000, false), 8'000'000);
}

State limited_state(double allowance, Instant now) {
  State s;
  s.limited = true;
  s.allowance = allowance;
  s.active_until = now + 3s;
  return s;
}

TEST(BulkState, TakeNeverWaitsUnlessLimitedAndActive) {
  mavu_base::ManualClock clock;
  const Instant now = clock.now();
  State never;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(never.take(1'000'000, false, now), std::nullopt);
  EXPECT_EQ(never.tokens, 0);
  EXPECT_EQ(never.recent(now), 10'000'000);

  // Limited, but the last report is 3 s old: no limit, and the bucket resets.
  State lapsed = limited_state(100'000, now - 3s);
  lapsed.tokens = -5000;
  lapsed.refilled_at = now - 1s;
  EXPECT_EQ(lapsed.take(50'000, false, now), std::nullopt);
  EXPECT_EQ(lapsed.tokens, 0);
  EXPECT_EQ(lapsed.refilled_at, std::nullopt);
}

TEST(BulkState, FirstTakeGoesThroughThenDebtWaitsClamped) {
  mavu_base::ManualClock clock;
  const Instant t0 = clock.now();
  State s = limited_state(1'000'000, t0);  // burst 10,000

  EXPECT_EQ(s.take(10'000, false, t0), std::nullopt);
  EXPECT_EQ(s.tokens, -10'000);
  EXPECT_EQ(s.recent(t0), 20'000);

  // Still in debt: wait -tokens / allowance, nothing counted.
  EXPECT_EQ(s.take(1000, false, t0), Duration(10ms));
  EXPECT_EQ(s.recent(t0), 20'000);

  // 10 ms later the bucket is back at 0 and the write goes.
  EXPECT_EQ(s.take(1000, false, t0 + 10ms), std::nullopt);
  EXPECT_DOUBLE_EQ(s.tokens, -1000);

  // Forced writes go even in debt, but the debt stops at -2 x burst.
  EXPECT_EQ(s.take(1'000'000, true, t0 + 10ms), std::nullopt);
  EXPECT_EQ(s.tokens, -20'000);
  EXPECT_EQ(s.take(1, false, t0 + 10ms), Duration(20ms));

  // A long idle refills only up to the burst.
  EXPECT_EQ(s.take(1, false, t0 + 2s), std::nullopt);
  EXPECT_EQ(s.tokens, 10'000 - 1);
}

TEST(BulkState, DebtWaitStaysBetweenOneAndFiftyMilliseconds) {
  mavu_base::ManualClock clock;
  const Instant t0 = clock.now();
  State slow = limited_state(32'000, t0);  // burst 4096, floor -8192
  EXPECT_EQ(slow.take(100'000, false, t0), std::nullopt);
  EXPECT_EQ(slow.tokens, -8192);
  EXPECT_EQ(slow.take(1, false, t0), Duration(50ms));

  State fast = limited_state(10'000'000, t0);
  EXPECT_EQ(fast.take(1000, false, t0), std::nullopt);
  EXPECT_EQ(fast.take(1000, false, t0), Duration(1ms));  // 0.1 ms of debt

  // A clock that went back refills nothing.
  EXPECT_EQ(fast.take(1000, false, t0 - 1s), Duration(1ms));
}

TEST(BulkState, CountsInHundredMillisecondBucketsForOneSecond) {
  mavu_base::ManualClock clock;
  const Instant t = clock.now();
  State s;
  s.count(100, t);
  s.count(50, t + 99ms);  // same bucket
  s.count(10, t + 100ms);  // a new one
  ASSERT_EQ(s.samples.size(), 2u);
  EXPECT_EQ(s.samples[0].second, 150u);
  EXPECT_EQ(s.recent(t + 100ms), 320);
  // The first bucket leaves the 0.5 s window, the second is still in it.
  EXPECT_EQ(s.recent(t + 500ms), 20);
  EXPECT_EQ(s.recent(t + 600ms), 0);

  // A sample dated after now counts in the window and takes more bytes.
  State future;
  future.count(40, t + 1s);
  future.count(2, t);
  EXPECT_EQ(future.samples.size(), 1u);
  EXPECT_EQ(future.recent(t), 84);

  // Buckets more than 1 s old are dropped at the next count.
  s.count(1, t + 1100ms);
  ASSERT_EQ(s.samples.size(), 2u);
  EXPECT_EQ(s.samples.front().first, t + 100ms);
  s.count(1, t + 2200ms);
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples.front().first, t + 2200ms);
}

}  // namespace
}  // namespace bulk_test
