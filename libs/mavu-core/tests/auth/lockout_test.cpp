#include "mavu_core/auth/lockout.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace mavu_core::auth {
namespace {

using namespace std::chrono_literals;

PeerKey key_of(uint32_t n) {
  PeerKey k{};
  for (int i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>(n >> (8 * i));
  return k;
}

class LockoutTest : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  Lockout lockout{clock};
  const PeerKey a = key_of(1);

  void fail(const PeerKey& k, int times) {
    for (int i = 0; i < times; ++i) lockout.failure(k);
  }
  // The whole lock length: a lock that just started reads one second more.
  uint32_t lock_len(const PeerKey& k) { return lockout.retry_after(k) - 1; }
};

TEST_F(LockoutTest, FifthFailureLocksAndLocksGrow) {
  fail(a, 4);
  EXPECT_EQ(lockout.retry_after(a), 0u);
  lockout.failure(a);
  EXPECT_EQ(lockout.retry_after(a), 11u);  // exactly 10 s left
  clock->advance(1ms);
  EXPECT_EQ(lockout.retry_after(a), 10u);
  clock->advance(700ms);
  EXPECT_EQ(lockout.retry_after(a), 10u);  // 9.3 s left
  clock->advance(9300ms - 1ms);
  EXPECT_EQ(lockout.retry_after(a), 0u);   // the lock has ended

  const uint32_t expected[] = {20, 40, 80, 160, 320, 600, 600, 600, 600, 600, 600, 600, 600, 600, 600};
  for (uint32_t want : expected) {  // failures 6 to 20
    lockout.failure(a);
    EXPECT_EQ(lock_len(a), want);
    clock->advance(std::chrono::seconds(want));
    EXPECT_EQ(lockout.retry_after(a), 0u);
  }
}

TEST_F(LockoutTest, FailureDuringLockReplacesIt) {
  fail(a, 6);  // 20 s
  clock->advance(15s);
  lockout.failure(a);  // 7th: 40 s from now, not 40 s on top of the rest
  EXPECT_EQ(lock_len(a), 40u);
}

TEST_F(LockoutTest, SuccessResetsCountButCountNeverDecays) {
  fail(a, 7);
  lockout.success(a);
  EXPECT_EQ(lockout.retry_after(a), 0u);
  lockout.failure(a);
  EXPECT_EQ(lockout.retry_after(a), 0u);

  const PeerKey b = key_of(2);
  fail(b, 7);
  clock->advance(1h);
  lockout.failure(b);
  EXPECT_EQ(lock_len(b), 80u);
}

TEST_F(LockoutTest, ThirtyFailuresLockEverybodyOnce) {
  for (uint32_t i = 0; i < 30; ++i) {
    if (i > 0) clock->advance(10s);  // 290 s in all, inside the window
    lockout.failure(key_of(100 + i));
  }
  EXPECT_EQ(lockout.retry_after(key_of(999)), 61u);  // a key that never failed
  EXPECT_EQ(lockout.retry_after(key_of(100)), 61u);
  lockout.failure(key_of(5));  // the 30 are forgotten: no extension
  clock->advance(30s);
  EXPECT_EQ(lockout.retry_after(key_of(999)), 31u);
  clock->advance(30s);
  EXPECT_EQ(lockout.retry_after(key_of(999)), 0u);
}

TEST_F(LockoutTest, OldFailuresLeaveTheWindow) {
  for (uint32_t i = 0; i < 29; ++i) lockout.failure(key_of(200 + i));
  clock->advance(600s);
  lockout.failure(key_of(300));  // exactly 600 s later: the 29 still count
  EXPECT_EQ(lockout.retry_after(key_of(999)), 61u);

  Lockout other{clock};
  for (uint32_t i = 0; i < 29; ++i) other.failure(key_of(200 + i));
  clock->advance(600s + 1ns);
  other.failure(key_of(300));  // now they are too old
  EXPECT_EQ(other.retry_after(key_of(999)), 0u);
}

TEST_F(LockoutTest, PruningKeepsLockedKeys) {
  LockoutTimings t;
  t.prune_above = 20;
  t.global_failures = 1000;
  Lockout small{clock, t};
  const PeerKey expired = key_of(3);
  for (int i = 0; i < 5; ++i) small.failure(expired);  // locked for 10 s
  clock->advance(11s);
  for (int i = 0; i < 5; ++i) small.failure(a);  // locked for 10 s from now
  for (uint32_t i = 0; i < 19; ++i) small.failure(key_of(1000 + i));
  EXPECT_EQ(small.tracked_keys(), 21u);
  small.failure(key_of(5000));  // more than 20 stored: unlocked and expired ones go first
  EXPECT_EQ(small.tracked_keys(), 2u);
  EXPECT_EQ(small.retry_after(a), 11u);
  small.failure(a);  // the 6th: its count survived
  EXPECT_EQ(small.retry_after(a), 21u);
  small.failure(expired);  // counted from zero again
  EXPECT_EQ(small.retry_after(expired), 0u);

  // With exactly the threshold stored nothing is pruned.
  Lockout edge{clock, t};
  for (uint32_t i = 0; i < 20; ++i) edge.failure(key_of(i));
  edge.failure(key_of(100));
  EXPECT_EQ(edge.tracked_keys(), 21u);
}

TEST_F(LockoutTest, ConcurrentUse) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto k = key_of(static_cast<uint32_t>(t * 1000 + i % 10));
        lockout.failure(k);
        (void)lockout.retry_after(k);
        if (i % 7 == 0) lockout.success(k);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(lockout.tracked_keys(), 40u);
}

}  // namespace
}  // namespace mavu_core::auth
