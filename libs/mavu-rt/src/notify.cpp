/*
 * Coroutines wait here for a signal that notify_one hands to a queued waiter or keeps as a permit.
 * Notify and its branches share one NotifyState, whose mutex covers permit and waiter list. A
 * branch's poll takes the permit or queues its registration, where a later poll finds the wake.
 */
#include "mavu_rt/notify.hpp"

#include <cassert>
#include <mutex>

namespace mavu_rt {
namespace detail {

struct NotifyState {
  std::mutex mu;
  bool permit = false;  // guarded by mu
  WaitList waiters;     // guarded by mu

  // Under mu.
  void notify_one_locked() {
    // A flag, not a count: three calls with nobody queued let one later poll through.
    if (!waiters.wake_one()) permit = true;
  }
};

NotifiedBranch::NotifiedBranch(std::shared_ptr<NotifyState> st) : st_(std::move(st)) {}

NotifiedBranch::NotifiedBranch(NotifiedBranch&& o) noexcept : st_(std::move(o.st_)), taken_(o.taken_) {
  // The registration is not carried over, so a branch may move only before it is queued or woken.
  assert(!o.reg_.linked && o.reg_.woken == Wake::none);
}

NotifiedBranch::~NotifiedBranch() {
  if (!st_) return;
  std::lock_guard lk(st_->mu);
  if (reg_.linked) {
    st_->waiters.erase(reg_);
  } else if (reg_.woken == Wake::one && !taken_) {
    st_->notify_one_locked();  // not used here: pass it on
  }
}

std::optional<std::monostate> NotifiedBranch::poll(PollCx& cx) {
  std::lock_guard lk(st_->mu);
  if (taken_) return std::monostate{};
  if (!reg_.linked) {
    // A recorded wake is tested first, so a woken branch leaves a stored permit for another.
    if (reg_.woken != Wake::none || std::exchange(st_->permit, false)) {
      taken_ = true;
      return std::monostate{};
    }
    st_->waiters.push(reg_, cx.waker);
  }
  return std::nullopt;
}

}  // namespace detail

Notify::Notify() : st_(std::make_shared<detail::NotifyState>()) {}
Notify::~Notify() = default;

void Notify::notify_one() {
  std::lock_guard lk(st_->mu);
  st_->notify_one_locked();
}

void Notify::notify_waiters() {
  std::lock_guard lk(st_->mu);
  st_->waiters.wake_all();
}

void Notify::notify_all() {
  std::lock_guard lk(st_->mu);
  if (st_->waiters.empty())
    st_->permit = true;
  else
    st_->waiters.wake_all();
}

awaitable<void> Notify::notified() { co_await detail::wait_for(branch()); }

std::size_t Notify::waiting() const {
  std::lock_guard lk(st_->mu);
  return st_->waiters.size();
}

}  // namespace mavu_rt
