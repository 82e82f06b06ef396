/*
 * Carries events from the threads that produce them to the loop that drains them, through one
 * mutex-guarded state behind st_.
 */
#include "mavu_ui/user_ev.hpp"

namespace mavu_ui {

void EventProxy::set_wake(std::function<void()> wake) {
  std::lock_guard lk(st_->mu);
  st_->wake = std::move(wake);
}

bool EventProxy::post(UserEv ev) const {
  std::function<void()> wake;
  {
    std::lock_guard lk(st_->mu);
    if (st_->closed) return false;
    st_->queue.push_back(std::move(ev));
    wake = st_->wake;
  }
  st_->cv.notify_all();
  // Called on a copy after the lock is released, so a wake function that uses the proxy again
  // cannot deadlock.
  if (wake) wake();
  return true;
}

std::deque<UserEv> EventProxy::take_all() const {
  std::lock_guard lk(st_->mu);
  return std::exchange(st_->queue, {});
}

bool EventProxy::wait(std::chrono::milliseconds d) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, d, [&] { return !st_->queue.empty(); });
}

void EventProxy::close() const {
  std::lock_guard lk(st_->mu);
  st_->closed = true;
  st_->queue.clear();
}

}  // namespace mavu_ui
