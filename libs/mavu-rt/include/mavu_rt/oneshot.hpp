#pragma once
// A one-shot channel: one value, sent once. recv() returns it, or throws
// ChannelClosed when the sender went away without sending; send() fails and
// hands the value back when the receiver is gone. In a select, on::recv(rx)
// yields std::optional<T>: nullopt when the sender went away.
#include <cassert>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "mavu_rt/common.hpp"
#include "mavu_rt/wait.hpp"

namespace mavu_rt::oneshot {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct State {
  mutable std::mutex mu;
  std::optional<T> value;
  bool sender_alive = true;    // false once sent or dropped
  bool receiver_alive = true;
  mavu_rt::detail::WaitList waiters;
};

template <class T>
class RecvBranch {
 public:
  using result_type = std::optional<T>;
  explicit RecvBranch(std::shared_ptr<State<T>> st) : st_(std::move(st)) { assert(st_ && "receiver was moved from"); }
  RecvBranch(RecvBranch&& o) noexcept : st_(std::move(o.st_)) { assert(!o.reg_.linked); }
  RecvBranch& operator=(RecvBranch&&) = delete;
  ~RecvBranch() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    st_->waiters.erase(reg_);
  }
  std::optional<std::optional<T>> poll(mavu_rt::detail::PollCx& cx) {
    std::lock_guard lk(st_->mu);
    if (st_->value) {
      std::optional<std::optional<T>> r(std::in_place, std::in_place, std::move(*st_->value));
      st_->value.reset();
      return r;
    }
    if (!st_->sender_alive) return std::optional<T>();
    if (!reg_.linked) st_->waiters.push(reg_, cx.waker);
    return std::nullopt;
  }

 private:
  std::shared_ptr<State<T>> st_;
  mavu_rt::detail::Registration reg_;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  Sender(const Sender&) = delete;
  ~Sender() { release(); }

  // Sends the value; fails and hands it back when the receiver is gone. A
  // sender sends once.
  SendResult<T> send(T value) {
    assert(st_ && "one-shot sender used twice");
    auto st = std::move(st_);
    std::lock_guard lk(st->mu);
    st->sender_alive = false;
    if (!st->receiver_alive) return SendResult<T>::failed(SendError::closed, std::move(value));
    st->value.emplace(std::move(value));
    st->waiters.wake_all();
    return SendResult<T>::sent();
  }

  // True when the receiver is gone (a send would fail).
  bool is_closed() const {
    std::lock_guard lk(st_->mu);
    return !st_->receiver_alive;
  }
  bool valid() const noexcept { return st_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) {}
  void release() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    st_->sender_alive = false;
    st_->waiters.wake_all();
  }
  std::shared_ptr<detail::State<T>> st_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!st_) return;
    std::optional<T> dropped;  // destroyed after the lock is released
    std::lock_guard lk(st_->mu);
    st_->receiver_alive = false;
    dropped = std::move(st_->value);
    st_->value.reset();
  }

  // The value; throws ChannelClosed when the sender went away without sending
  // (or the value was received already).
  awaitable<T> recv() {
    auto v = co_await mavu_rt::detail::wait_for(detail::RecvBranch<T>(st_));
    if (!v) throw ChannelClosed();
    co_return std::move(*v);
  }

  // The value if it is there; nullopt otherwise (see is_closed()).
  std::optional<T> try_recv() {
    std::lock_guard lk(st_->mu);
    if (!st_->value) return std::nullopt;
    std::optional<T> v(std::in_place, std::move(*st_->value));
    st_->value.reset();
    return v;
  }
  // True when no value can come any more.
  bool is_closed() const {
    std::lock_guard lk(st_->mu);
    return !st_->value && !st_->sender_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  template <class U>
  friend detail::RecvBranch<U> recv_branch(Receiver<U>&);
  explicit Receiver(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::State<T>> st_;
};

template <class T>
detail::RecvBranch<T> recv_branch(Receiver<T>& rx) {
  return detail::RecvBranch<T>(rx.st_);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto st = std::make_shared<detail::State<T>>();
  return {Sender<T>(st), Receiver<T>(st)};
}

}  // namespace mavu_rt::oneshot

namespace mavu_rt::on {
template <class T>
oneshot::detail::RecvBranch<T> recv(oneshot::Receiver<T>& rx) {
  return oneshot::recv_branch(rx);
}
}  // namespace mavu_rt::on
