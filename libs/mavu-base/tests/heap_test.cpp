#include "mavu_base/heap.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "mavu_testing/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using mavu_base::ManualClock;
using mavu_base::heap::Trimmer;

// Counts the trims; a test may hold the next one back until it lets it go.
struct Trims {
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  bool hold = false;
  bool in_trim = false;

  std::function<void()> fn() {
    return [this] {
      std::unique_lock lk(mu);
      in_trim = true;
      cv.notify_all();
      cv.wait(lk, [&] { return !hold; });
      in_trim = false;
      ++done;
      cv.notify_all();
    };
  }
  bool wait_done(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return done >= n; });
  }
  bool wait_in_trim() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return in_trim; });
  }
  void release() {
    std::lock_guard lk(mu);
    hold = false;
    cv.notify_all();
  }
  int count() {
    std::lock_guard lk(mu);
    return done;
  }
};

struct TrimmerTest : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Trims trims;
  std::unique_ptr<Trimmer> trimmer =
      std::make_unique<Trimmer>(Trimmer::Options{clock, 1000ms, 10000ms, trims.fn()});

  // Its thread waits on the clock: a move from here on is seen.
  void waiting() { ASSERT_TRUE(mavu_testing::eventually([&] { return clock->watchers() > 0; })); }
};

TEST_F(TrimmerTest, ABurstOfRequestsIsTrimmedOnceItHasBeenQuietAndNeverOnTheCallersThread) {
  trimmer->request();
  waiting();
  // Requests closer than the quiet time keep moving the trim.
  for (int i = 0; i < 5; ++i) {
    clock->advance(600ms);
    trimmer->request();
  }
  clock->advance(999ms);
  EXPECT_EQ(trims.count(), 0);
  EXPECT_TRUE(trimmer->pending());
  clock->advance(1ms);
  ASSERT_TRUE(trims.wait_done(1));
  // Done: the thread ends until the next burst.
  EXPECT_TRUE(mavu_testing::eventually([&] { return !trimmer->pending(); }));
  EXPECT_EQ(trimmer->trims(), 1u);
  clock->advance(5s);
  EXPECT_EQ(trims.count(), 1);

  // The next burst gets its own trim.
  trimmer->request();
  waiting();
  clock->advance(1s);
  ASSERT_TRUE(trims.wait_done(2));
}

TEST_F(TrimmerTest, RequestsThatNeverStopAreTrimmedAtTheLongestWaitAfterTheFirst) {
  trimmer->request();
  waiting();
  for (int i = 0; i < 19; ++i) {
    clock->advance(500ms);
    trimmer->request();
  }
  EXPECT_EQ(trims.count(), 0);  // 9.5 s after the first
  clock->advance(500ms);
  ASSERT_TRUE(trims.wait_done(1));
}

TEST_F(TrimmerTest, ARequestDuringATrimIsTrimmedAgainAfterItsOwnQuietTime) {
  trims.hold = true;
  trimmer->request();
  waiting();
  clock->advance(1s);
  ASSERT_TRUE(trims.wait_in_trim());
  // Freed after the trim looked: it needs a trim of its own.
  trimmer->request();
  trims.release();
  ASSERT_TRUE(trims.wait_done(1));
  clock->advance(999ms);
  EXPECT_EQ(trims.count(), 1);
  EXPECT_TRUE(trimmer->pending());
  clock->advance(1ms);
  ASSERT_TRUE(trims.wait_done(2));
}

TEST_F(TrimmerTest, DestroyingDropsATrimNotYetBegun) {
  trimmer->request();
  waiting();
  clock->advance(500ms);
  trimmer.reset();  // returns without waiting for the quiet time
  EXPECT_EQ(trims.count(), 0);
}

}  // namespace
