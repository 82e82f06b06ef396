/*
 * Checks that a blocking sleep follows a manual clock, by advancing the clock in one thread while
 * another sleeps on it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mavu_base/clock.hpp"

namespace {

TEST(SleepBlocking, EndsOnceTheManualClockHasMovedFarEnough) {
  mavu_base::ManualClock clock;
  std::atomic<bool> woke{false};
  std::atomic<int64_t> slept_ms{-1};
  std::thread sleeper([&] {
    const auto start = clock.now();
    mavu_base::sleep_blocking(clock, std::chrono::seconds(5));
    slept_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    woke = true;
  });
  // Small steps until it wakes: it must not wake before 5 s have passed on the clock.
  while (!woke) {
    clock.advance(std::chrono::milliseconds(250));
    std::this_thread::yield();
  }
  sleeper.join();
  // Only a lower bound holds, since the clock may move again between the wake and the second
  // reading.
  EXPECT_GE(slept_ms.load(), 5000);
}

TEST(SleepBlocking, NothingToWaitFor) {
  mavu_base::ManualClock clock;
  // No other thread advances this clock, so a wait here would hang the test.
  mavu_base::sleep_blocking(clock, std::chrono::seconds(0));
  mavu_base::sleep_blocking(clock, std::chrono::seconds(-3));
}

}  // namespace
