#pragma once
// Waiting for the first of several events.
//
//   auto r = co_await mavu_rt::select(mavu_rt::on::recv(rx), mavu_rt::on::notified(stop),
//                                mavu_rt::on::sleep(100ms));
//   switch (r.index()) { case 0: ... std::get<0>(r) ... }
//
// select() returns a std::variant whose index is the branch that fired. Each
// round of polling starts at a randomly chosen branch, so a branch that is
// always ready cannot starve the others; select_biased() polls in the order
// given. Branches of the kit's own primitives never lose an event they did
// not return. on::task(awaitable) runs any coroutine as a branch: it starts
// on the first poll, and when another branch wins it is cancelled and awaited
// before select returns (whatever it had produced by then is dropped).
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/cancellation_signal.hpp>

#include "mavu_base/clock.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/wait.hpp"

namespace mavu_rt {

// The clock of the calling thread's runtime (RuntimeOptions::clock), else the
// system clock. The kit's timers that are given no clock run on it.
std::shared_ptr<mavu_base::Clock> current_clock();

namespace detail {

// Wakes at a deadline of a clock: a real clock through an Asio timer, a manual
// one when it is advanced past the deadline.
class SleepBranch {
 public:
  using result_type = std::monostate;
  SleepBranch(std::shared_ptr<mavu_base::Clock> clock, mavu_base::Clock::Instant deadline);
  SleepBranch(SleepBranch&& o) noexcept;
  SleepBranch& operator=(SleepBranch&&) = delete;
  ~SleepBranch();
  std::optional<std::monostate> poll(PollCx& cx);

 private:
  struct Timer;
  std::shared_ptr<mavu_base::Clock> clock_;
  mavu_base::Clock::Instant deadline_;
  std::shared_ptr<void> watch_;  // a manual clock's watch, once armed
  std::unique_ptr<Timer> timer_;  // a real clock's timer, once armed
};

struct ChildBase {
  std::mutex mu;
  bool done = false;                 // guarded by mu
  std::exception_ptr error;          // guarded by mu
  std::shared_ptr<Waker> waker;      // set before launch
  asio::cancellation_signal signal;  // emitted on the executor the child runs on
  void finish(std::exception_ptr e) noexcept;
};

template <class T>
struct ChildState final : ChildBase {
  std::optional<Stored<T>> value;  // guarded by mu
};

// Runs `body` on `ex` (the waiting coroutine's executor) with its cancellation
// slot tied to `child->signal`.
void launch_child(const asio::any_io_executor& ex, std::shared_ptr<ChildBase> child, awaitable<void> body);

template <class T>
awaitable<void> child_body(std::shared_ptr<ChildState<T>> st, awaitable<T> work) {
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      std::lock_guard lk(st->mu);
      st->value.emplace();
    } else {
      T v = co_await std::move(work);
      std::lock_guard lk(st->mu);
      st->value.emplace(std::move(v));
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Outside the catch block, so that only the waiting side releases it.
  if (error) {
    std::lock_guard lk(st->mu);
    st->error = std::move(error);
  }
}

template <class T>
class TaskBranch {
 public:
  using result_type = Stored<T>;
  explicit TaskBranch(awaitable<T> work) : work_(std::move(work)) {}
  TaskBranch(TaskBranch&&) noexcept = default;
  TaskBranch& operator=(TaskBranch&&) = delete;

  std::optional<result_type> poll(PollCx& cx) {
    if (!st_) {
      st_ = std::make_shared<ChildState<T>>();
      st_->waker = cx.waker_ref;
      launch_child(cx.executor, st_, child_body<T>(st_, std::move(work_)));
      return std::nullopt;
    }
    std::unique_lock lk(st_->mu);
    if (!st_->done) return std::nullopt;
    if (st_->error) std::rethrow_exception(std::exchange(st_->error, nullptr));
    return std::move(st_->value);
  }
  // Cancels a running child; true when it must still be awaited.
  bool stop() {
    if (!running()) return false;
    st_->signal.emit(asio::cancellation_type::terminal);
    return true;
  }
  bool running() const {
    if (!st_) return false;
    std::lock_guard lk(st_->mu);
    return !st_->done;
  }

 private:
  awaitable<T> work_;
  std::shared_ptr<ChildState<T>> st_;
};

template <class B>
bool stop_branch(B& b) {
  if constexpr (requires { b.stop(); })
    return b.stop();
  else
    return false;
}

template <class B>
bool branch_running(const B& b) {
  if constexpr (requires { b.running(); })
    return b.running();
  else
    return false;
}

template <std::size_t I, class Tuple, class Result>
void poll_nth(Tuple& t, PollCx& cx, std::optional<Result>& out) {
  if (auto r = std::get<I>(t).poll(cx)) out.emplace(std::in_place_index<I>, std::move(*r));
}

template <class Tuple, class Result, std::size_t... I>
void poll_index(Tuple& t, std::size_t i, PollCx& cx, std::optional<Result>& out, std::index_sequence<I...>) {
  ((i == I ? poll_nth<I>(t, cx, out) : void()), ...);
}

template <bool Biased, class... B>
awaitable<std::variant<typename B::result_type...>> select_impl(B... bs) {
  using Result = std::variant<typename B::result_type...>;
  constexpr std::size_t N = sizeof...(B);
  auto waker = Waker::make();
  // After the waker, so destroyed before it (registrations point at it).
  std::tuple<B...> branches(std::move(bs)...);
  const auto ex = co_await asio::this_coro::executor;
  PollCx cx{*waker, waker, ex};
  std::optional<Result> result;
  std::exception_ptr failure;
  try {
    for (;;) {
      const std::size_t start = Biased ? 0 : random_below(N);
      for (std::size_t k = 0; k < N && !result; ++k)
        poll_index(branches, (start + k) % N, cx, result, std::index_sequence_for<B...>{});
      if (result) break;
      if (!waker->consume()) co_await waker->wait();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Children of the branches that lost are cancelled and awaited: they may
  // refer to what the caller owns.
  const bool draining = std::apply([](auto&... b) { return (stop_branch(b) | ... | false); }, branches);
  if (draining) {
    const bool throws = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    while (std::apply([](const auto&... b) { return (branch_running(b) || ...); }, branches))
      if (!waker->consume()) co_await waker->wait(false);
    co_await asio::this_coro::throw_if_cancelled(throws);
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

}  // namespace detail

template <detail::Branch... B>
  requires(sizeof...(B) > 0)
awaitable<std::variant<typename B::result_type...>> select(B... branches) {
  return detail::select_impl<false>(std::move(branches)...);
}

template <detail::Branch... B>
  requires(sizeof...(B) > 0)
awaitable<std::variant<typename B::result_type...>> select_biased(B... branches) {
  return detail::select_impl<true>(std::move(branches)...);
}

namespace on {

// On the calling thread's clock (current_clock()).
inline detail::SleepBranch sleep_until(mavu_base::Clock::Instant deadline) {
  return detail::SleepBranch(current_clock(), deadline);
}
inline detail::SleepBranch sleep(std::chrono::steady_clock::duration d) {
  auto clock = current_clock();
  const auto deadline = clock->now() + d;
  return detail::SleepBranch(std::move(clock), deadline);
}
// On a given clock.
inline detail::SleepBranch sleep_until(std::shared_ptr<mavu_base::Clock> clock, mavu_base::Clock::Instant deadline) {
  return detail::SleepBranch(std::move(clock), deadline);
}
inline detail::SleepBranch sleep(std::shared_ptr<mavu_base::Clock> clock, std::chrono::steady_clock::duration d) {
  const auto deadline = clock->now() + d;
  return detail::SleepBranch(std::move(clock), deadline);
}
template <class T>
detail::TaskBranch<T> task(awaitable<T> work) {
  return detail::TaskBranch<T>(std::move(work));
}

}  // namespace on
}  // namespace mavu_rt
