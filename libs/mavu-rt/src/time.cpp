/*
 * Turns deadlines into wake-ups for polled waits, and reports the end of child coroutines to
 * whoever polls them. A sleep first asks its clock for a watch and falls back to an asio timer if
 * it gets none; both only wake the waker, and the next poll decides by reading the clock again.
 * The awaitable sleeps at the end wrap such branches in wait_for.
 */
#include "mavu_rt/time.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mavu_rt/runtime.hpp"

namespace mavu_rt {
namespace detail {

struct SleepBranch::Timer {
  explicit Timer(const asio::any_io_executor& ex, std::chrono::steady_clock::time_point t) : timer(ex, t) {}
  asio::steady_timer timer;
};

SleepBranch::SleepBranch(std::shared_ptr<mavu_base::Clock> clock, mavu_base::Clock::Instant deadline)
    : clock_(std::move(clock)), deadline_(deadline) {}
SleepBranch::SleepBranch(SleepBranch&& o) noexcept
    : clock_(std::move(o.clock_)), deadline_(o.deadline_), watch_(std::move(o.watch_)), timer_(std::move(o.timer_)) {}
// Destroying the timer cancels its wait; the handler then only drops its
// waker. Dropping the watch token stops the clock's calls.
SleepBranch::~SleepBranch() = default;

std::optional<std::monostate> SleepBranch::poll(PollCx& cx) {
  if (clock_->now() >= deadline_) return std::monostate{};
  // Already armed by an earlier poll, so a repeated poll adds no second watch or timer.
  if (watch_ || timer_) return std::nullopt;
  // The callback captures values rather than the branch, which may be moved; clock_ travels with
  // the watch and keeps this raw pointer valid.
  const mavu_base::Clock* clock = clock_.get();
  watch_ = clock_->watch([clock, deadline = deadline_, w = cx.waker_ref] {
    if (clock->now() >= deadline) w->wake();
  });
  if (watch_) {
    // A move between the check above and the watch would be missed.
    if (clock_->now() >= deadline_) return std::monostate{};
    return std::nullopt;
  }
  // A real clock: the same span on the steady clock the timer runs on.
  const auto left = deadline_ - clock_->now();
  // If the deadline has passed since the first check, the span is zero or negative and the timer
  // completes at once.
  timer_ = std::make_unique<Timer>(cx.executor, std::chrono::steady_clock::now() + left);
  timer_->timer.async_wait([w = cx.waker_ref](const boost::system::error_code& ec) {
    if (!ec) w->wake();
  });
  return std::nullopt;
}

void ChildBase::finish(std::exception_ptr e) noexcept {
  std::shared_ptr<Waker> w;
  {
    std::lock_guard lk(mu);
    done = true;
    if (e) error = std::move(e);
    // Copied under the lock and woken after it, so the woken side can take mu and find done set.
    // With no waker yet, done alone records the end.
    w = waker;
  }
  if (w) w->wake();
}

void launch_child(const asio::any_io_executor& ex, std::shared_ptr<ChildBase> child, awaitable<void> body) {
  // Bound before the call because the handler's capture empties child, in no fixed order relative
  // to the slot argument. The handler then owns the child, and with it the signal.
  auto& signal = child->signal;
  asio::co_spawn(ex, std::move(body),
                 asio::bind_cancellation_slot(signal.slot(), [child = std::move(child)](std::exception_ptr e) {
                   child->finish(std::move(e));
                 }));
}

}  // namespace detail

// Looks at the calling thread's runtime, so a thread that belongs to none gets the system clock.
std::shared_ptr<mavu_base::Clock> current_clock() {
  if (Runtime* r = Runtime::current()) return r->clock();
  return mavu_base::Clock::system();
}

awaitable<void> sleep(std::chrono::steady_clock::duration d) { co_await detail::wait_for(on::sleep(d)); }

awaitable<void> sleep_until(mavu_base::Clock::Instant deadline) { co_await detail::wait_for(on::sleep_until(deadline)); }

awaitable<void> sleep(std::shared_ptr<mavu_base::Clock> clock, std::chrono::steady_clock::duration d) {
  co_await detail::wait_for(on::sleep(std::move(clock), d));
}

awaitable<void> sleep_until(std::shared_ptr<mavu_base::Clock> clock, mavu_base::Clock::Instant deadline) {
  co_await detail::wait_for(on::sleep_until(std::move(clock), deadline));
}

}  // namespace mavu_rt
