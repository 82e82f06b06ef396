#pragma once
// A notification without payload, with both wake modes:
//   notify_waiters(): wakes every task waiting at that moment; nothing is kept,
//                     so a wait that starts later does not see it;
//   notify_one():     wakes the longest-waiting task, or, when nobody waits,
//                     keeps one permit so that the next wait returns at once
//                     (several notify_one calls keep a single permit);
//   notify_all():     wakes every task waiting at that moment, or, when nobody
//                     waits, keeps the permit: for a loop that checks shared
//                     state and then waits, so that a change signalled between
//                     the check and the wait is never lost.
// A wait woken by notify_one that ends without taking it (cancelled, or beaten
// by another branch of a select) passes the wake on to the next waiter.
#include <memory>

#include "mavu_rt/common.hpp"
#include "mavu_rt/wait.hpp"

namespace mavu_rt {

class Notify;

namespace detail {

struct NotifyState;

class NotifiedBranch {
 public:
  using result_type = std::monostate;
  explicit NotifiedBranch(std::shared_ptr<NotifyState> st);
  NotifiedBranch(NotifiedBranch&& o) noexcept;
  NotifiedBranch& operator=(NotifiedBranch&&) = delete;
  ~NotifiedBranch();
  std::optional<std::monostate> poll(PollCx& cx);

 private:
  std::shared_ptr<NotifyState> st_;
  Registration reg_;
  bool taken_ = false;
};

}  // namespace detail

class Notify {
 public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  void notify_waiters();
  void notify_all();
  // Waits for a notification (see above).
  awaitable<void> notified();

  // Tasks waiting right now.
  std::size_t waiting() const;

  detail::NotifiedBranch branch() const { return detail::NotifiedBranch(st_); }

 private:
  std::shared_ptr<detail::NotifyState> st_;
};

namespace on {
inline detail::NotifiedBranch notified(const Notify& n) { return n.branch(); }
}  // namespace on

}  // namespace mavu_rt
