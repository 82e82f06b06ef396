#pragma once
// A watch: one sender publishes the latest value, receivers read it and can
// wait until it changes. Each receiver remembers the version it has seen; a
// receiver made by channel() or subscribe() has seen the current value.
// changed() returns true once a newer value is there (marking it seen) and
// false when the sender is gone and nothing new is left to see.
//
// send() behaves like the broadcast's: with no receiver it fails and stores
// nothing. send_replace()/send_modify() store the value in any case, for
// values that later subscribers must see.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "mavu_rt/common.hpp"
#include "mavu_rt/wait.hpp"

namespace mavu_rt::watch {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct State {
  explicit State(T v) : value(std::move(v)) {}
  mutable std::mutex mu;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  mavu_rt::detail::WaitList waiters;

  void bump() {  // under mu
    ++version;
    waiters.wake_all();
  }
};

template <class T>
class ChangedBranch {
 public:
  using result_type = bool;
  explicit ChangedBranch(Receiver<T>& rx) : rx_(&rx), st_(rx.st_) { assert(st_ && "receiver was moved from"); }
  ChangedBranch(ChangedBranch&& o) noexcept : rx_(o.rx_), st_(std::move(o.st_)) { assert(!o.reg_.linked); }
  ChangedBranch& operator=(ChangedBranch&&) = delete;
  ~ChangedBranch() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    st_->waiters.erase(reg_);
  }
  std::optional<bool> poll(mavu_rt::detail::PollCx& cx) {
    std::lock_guard lk(st_->mu);
    if (st_->version != rx_->seen_) {
      rx_->seen_ = st_->version;
      return true;
    }
    if (!st_->sender_alive) return false;
    if (!reg_.linked) st_->waiters.push(reg_, cx.waker);
    return std::nullopt;
  }

 private:
  Receiver<T>* rx_;
  std::shared_ptr<State<T>> st_;
  mavu_rt::detail::Registration reg_;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(T initial) : st_(std::make_shared<detail::State<T>>(std::move(initial))) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  Sender(const Sender&) = delete;
  ~Sender() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    st_->sender_alive = false;
    st_->waiters.wake_all();
  }

  // Publishes a new value; with no receiver, fails and hands it back.
  SendResult<T> send(T value) {
    std::lock_guard lk(st_->mu);
    if (st_->receivers == 0) return SendResult<T>::failed(SendError::closed, std::move(value));
    st_->value = std::move(value);
    st_->bump();
    return SendResult<T>::sent(st_->receivers);
  }
  // Publishes a new value whether or not anyone receives; returns the old one.
  T send_replace(T value) {
    std::lock_guard lk(st_->mu);
    std::swap(st_->value, value);
    st_->bump();
    return value;
  }
  // Changes the value in place (under the channel's lock: keep f short) and
  // notifies the receivers.
  template <class F>
  void send_modify(F&& f) {
    std::lock_guard lk(st_->mu);
    std::forward<F>(f)(st_->value);
    st_->bump();
  }
  // As send_modify, notifying only when f returns true.
  template <class F>
  bool send_if_modified(F&& f) {
    std::lock_guard lk(st_->mu);
    if (!std::forward<F>(f)(st_->value)) return false;
    st_->bump();
    return true;
  }

  T borrow() const {
    std::lock_guard lk(st_->mu);
    return st_->value;
  }
  Receiver<T> subscribe() const {
    std::lock_guard lk(st_->mu);
    ++st_->receivers;
    return Receiver<T>(st_, st_->version);
  }
  std::size_t receiver_count() const {
    std::lock_guard lk(st_->mu);
    return st_->receivers;
  }

 private:
  std::shared_ptr<detail::State<T>> st_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver& o) : st_(o.st_), seen_(o.seen_) {
    if (st_) {
      std::lock_guard lk(st_->mu);
      ++st_->receivers;
    }
  }
  Receiver(Receiver&& o) noexcept : st_(std::move(o.st_)), seen_(o.seen_) {}
  Receiver& operator=(Receiver o) noexcept {
    std::swap(st_, o.st_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~Receiver() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    --st_->receivers;
  }

  // A copy of the current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lk(st_->mu);
    return st_->value;
  }
  // A copy of the current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lk(st_->mu);
    seen_ = st_->version;
    return st_->value;
  }
  bool has_changed() const {
    std::lock_guard lk(st_->mu);
    return st_->version != seen_;
  }
  bool sender_alive() const {
    std::lock_guard lk(st_->mu);
    return st_->sender_alive;
  }
  void mark_unchanged() {
    std::lock_guard lk(st_->mu);
    seen_ = st_->version;
  }

  // Waits for a value newer than the one seen (see above).
  awaitable<bool> changed() { co_return co_await mavu_rt::detail::wait_for(detail::ChangedBranch<T>(*this)); }

  // Waits until the value satisfies pred and returns it; nullopt when the
  // sender went away first.
  template <class P>
  awaitable<std::optional<T>> wait_for(P pred) {
    for (;;) {
      T v = borrow_and_update();
      if (pred(static_cast<const T&>(v))) co_return std::optional<T>(std::move(v));
      if (!co_await changed()) co_return std::nullopt;
    }
  }

 private:
  friend class Sender<T>;
  friend class detail::ChangedBranch<T>;
  Receiver(std::shared_ptr<detail::State<T>> st, std::uint64_t seen) : st_(std::move(st)), seen_(seen) {}

  std::shared_ptr<detail::State<T>> st_;
  std::uint64_t seen_ = 0;  // guarded by st_->mu while a wait runs
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  Sender<T> tx(std::move(initial));
  Receiver<T> rx = tx.subscribe();
  return {std::move(tx), std::move(rx)};
}

}  // namespace mavu_rt::watch

namespace mavu_rt::on {
template <class T>
watch::detail::ChangedBranch<T> changed(watch::Receiver<T>& rx) {
  return watch::detail::ChangedBranch<T>(rx);
}
}  // namespace mavu_rt::on
