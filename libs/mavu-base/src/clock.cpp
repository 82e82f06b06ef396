#include "mavu_base/clock.hpp"

#include <condition_variable>
#include <thread>

namespace mavu_base {

std::shared_ptr<Clock> Clock::system() {
  static std::shared_ptr<Clock> c = std::make_shared<SystemClock>();
  return c;
}

// Starts far from zero so code that subtracts durations from "now" never
// goes below the epoch of steady_clock.
ManualClock::ManualClock()
    : mono_(Instant{} + std::chrono::hours(24 * 365)),
      wall_(WallTime{} + std::chrono::seconds(1'700'000'000)) {}

Clock::Instant ManualClock::now() const {
  std::lock_guard lk(mu_);
  return mono_;
}
Clock::WallTime ManualClock::wall_now() const {
  std::lock_guard lk(mu_);
  return wall_;
}
void ManualClock::advance(std::chrono::nanoseconds d) {
  {
    std::lock_guard lk(mu_);
    mono_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  // Called unlocked: a watcher reads the clock, and may drop its own token.
  std::vector<std::shared_ptr<std::function<void()>>> live;
  {
    std::lock_guard lk(watch_mu_);
    std::erase_if(watchers_, [&](const std::weak_ptr<std::function<void()>>& w) {
      auto s = w.lock();
      if (!s) return true;
      live.push_back(std::move(s));
      return false;
    });
  }
  for (auto& f : live) (*f)();
}

std::shared_ptr<void> ManualClock::watch(std::function<void()> moved) const {
  auto token = std::make_shared<std::function<void()>>(std::move(moved));
  std::lock_guard lk(watch_mu_);
  std::erase_if(watchers_, [](const std::weak_ptr<std::function<void()>>& w) { return w.expired(); });
  watchers_.push_back(token);
  return token;
}
std::size_t ManualClock::watchers() const {
  std::lock_guard lk(watch_mu_);
  std::size_t n = 0;
  for (const auto& w : watchers_) n += !w.expired();
  return n;
}

void ManualClock::set_wall(WallTime t) {
  std::lock_guard lk(mu_);
  wall_ = t;
}

void sleep_blocking(const Clock& clock, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return;
  const Clock::Instant until = clock.now() + d;
  // Shared with the watcher: a move in progress may still call it after we returned.
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
  };
  auto wake = std::make_shared<Wake>();
  auto token = clock.watch([wake] {
    std::lock_guard lk(wake->mu);
    wake->cv.notify_all();
  });
  if (!token) {
    std::this_thread::sleep_for(d);
    return;
  }
  std::unique_lock lk(wake->mu);
  wake->cv.wait(lk, [&] { return clock.now() >= until; });
}

}  // namespace mavu_base
