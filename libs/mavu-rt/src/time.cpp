#include "mavu_base/rt/time.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

namespace mavu_base::rt {
namespace detail {

struct SleepBranch::Timer {
  explicit Timer(const asio::any_io_executor& ex, std::chrono::steady_clock::time_point t) : timer(ex, t) {}
  asio::steady_timer timer;
};

SleepBranch::SleepBranch(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}
SleepBranch::SleepBranch(SleepBranch&& o) noexcept : deadline_(o.deadline_), timer_(std::move(o.timer_)) {}
// Destroying the timer cancels its wait; the handler then only drops its waker.
SleepBranch::~SleepBranch() = default;

std::optional<std::monostate> SleepBranch::poll(PollCx& cx) {
  if (std::chrono::steady_clock::now() >= deadline_) return std::monostate{};
  if (!timer_) {
    timer_ = std::make_unique<Timer>(cx.executor, deadline_);
    timer_->timer.async_wait([w = cx.waker_ref](const boost::system::error_code& ec) {
      if (!ec) w->wake();
    });
  }
  return std::nullopt;
}

void ChildBase::finish(std::exception_ptr e) noexcept {
  std::shared_ptr<Waker> w;
  {
    std::lock_guard lk(mu);
    done = true;
    if (e) error = std::move(e);
    w = waker;
  }
  if (w) w->wake();
}

void launch_child(const asio::any_io_executor& ex, std::shared_ptr<ChildBase> child, awaitable<void> body) {
  auto& signal = child->signal;
  asio::co_spawn(ex, std::move(body),
                 asio::bind_cancellation_slot(signal.slot(), [child = std::move(child)](std::exception_ptr e) {
                   child->finish(std::move(e));
                 }));
}

}  // namespace detail

awaitable<void> sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer t(co_await asio::this_coro::executor, deadline);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace mavu_base::rt
