#pragma once
// The waiting core every primitive of the kit is built on.
//
// A wait is a loop over a *branch*: the branch polls its source; when nothing
// is ready it leaves a Registration with the source (under the source's own
// mutex) and the coroutine suspends on a Waker until the source wakes it, then
// polls again. A poll only ever takes the event it returns, so a wait that is
// cancelled, or that loses in a select, loses no item; destroying a branch
// removes its registration, so cancelled waits leave nothing behind.
//
// A branch is a movable type with
//   using result_type = R;
//   std::optional<R> poll(PollCx&);   // ready: the event; else registers
// and optionally `bool stop()` / `bool running() const` when it runs a child
// operation that must be cancelled and awaited before the wait returns.
// Branches are moved only before their first poll.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>

#include "mavu_rt/common.hpp"

namespace mavu_rt::detail {

// The suspension point of one wait. wake() may come from any thread, before or
// during the suspension; a wake that arrives while nobody is suspended is kept
// until consume() or the next wait() takes it.
class Waker {
 public:
  static std::shared_ptr<Waker> make();
  virtual ~Waker() = default;
  // Thread-safe; never blocks and never runs the waiting coroutine inline.
  virtual void wake() noexcept = 0;
  // Takes a kept wake; true when there was one.
  virtual bool consume() noexcept = 0;
  // Suspends until woken. With `cancellable`, cancellation of the awaiting
  // coroutine ends the wait with operation_aborted.
  virtual awaitable<void> wait(bool cancellable = true) = 0;
};

enum class Wake : unsigned char {
  none,
  one,  // by a wake-one: passed on to the next waiter when not used
  all,
};

// A branch's place in a source's wait list. Every field is guarded by the
// mutex of the source it is linked to.
struct Registration {
  Registration() = default;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  Registration* prev = nullptr;
  Registration* next = nullptr;
  Waker* waker = nullptr;
  bool linked = false;
  Wake woken = Wake::none;
};

// An intrusive FIFO of registrations, guarded by its owner's mutex. Waking
// unlinks, so a registration is woken at most once per link.
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  bool empty() const noexcept { return head_ == nullptr; }
  std::size_t size() const noexcept { return size_; }

  void push(Registration& r, Waker& w) noexcept {
    r.waker = &w;
    r.woken = Wake::none;
    r.linked = true;
    r.next = nullptr;
    r.prev = tail_;
    if (tail_)
      tail_->next = &r;
    else
      head_ = &r;
    tail_ = &r;
    ++size_;
  }

  void erase(Registration& r) noexcept {
    if (!r.linked) return;
    (r.prev ? r.prev->next : head_) = r.next;
    (r.next ? r.next->prev : tail_) = r.prev;
    r.prev = r.next = nullptr;
    r.linked = false;
    --size_;
  }

  bool wake_one() noexcept {
    Registration* r = head_;
    if (!r) return false;
    erase(*r);
    r->woken = Wake::one;
    r->waker->wake();
    return true;
  }

  void wake_all() noexcept {
    while (Registration* r = head_) {
      erase(*r);
      r->woken = Wake::all;
      r->waker->wake();
    }
  }

 private:
  Registration* head_ = nullptr;
  Registration* tail_ = nullptr;
  std::size_t size_ = 0;
};

struct PollCx {
  Waker& waker;
  const std::shared_ptr<Waker>& waker_ref;  // for wakes that may outlive the wait
  const asio::any_io_executor& executor;    // the waiting coroutine's executor
};

template <class B>
concept Branch = std::move_constructible<B> && requires(B b, PollCx& cx) {
  typename B::result_type;
  { b.poll(cx) } -> std::same_as<std::optional<typename B::result_type>>;
};

// Waits for one branch.
template <Branch B>
awaitable<typename B::result_type> wait_for(B b) {
  std::shared_ptr<Waker> waker = Waker::make();
  // Declared after the waker so that it goes first: its registration may
  // point at the waker until it is destroyed.
  B branch(std::move(b));
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  PollCx cx{*waker, waker, ex};
  std::optional<typename B::result_type> r;
  for (;;) {
    r = branch.poll(cx);
    if (r) break;
    if (!waker->consume()) co_await waker->wait(true);
  }
  co_return std::move(*r);
}

// A uniformly distributed number below n (n > 0), from a per-thread generator.
std::size_t random_below(std::size_t n) noexcept;

}  // namespace mavu_rt::detail
