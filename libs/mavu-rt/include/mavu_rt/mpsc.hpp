#pragma once
// Multi-producer, single-consumer queues, FIFO per sender.
//
// channel<T>(capacity): bounded. Sender::send waits while the queue is full
// (senders that wait are served first come, first served); try_send fails
// with SendError::full instead. unbounded_channel<T>(): sending never waits.
// Sends fail, handing the value back, once the receiver is gone or closed.
// recv() returns nullopt when every sender is gone (or the receiver was
// closed) and the queue is empty. Dropping the receiver drops what is queued.
#include <cassert>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "mavu_rt/common.hpp"
#include "mavu_rt/wait.hpp"

namespace mavu_rt::mpsc {

template <class T>
class Sender;
template <class T>
class UnboundedSender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap) {}
  mutable std::mutex mu;
  const std::size_t capacity;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;                // the receiver closed or went away
  mavu_rt::detail::WaitList receivers;     // the receiver's wait (at most one)
  mavu_rt::detail::WaitList send_waiters;  // senders waiting for room

  // Under mu.
  SendResult<T> try_push(T& value) {
    if (closed) return SendResult<T>::failed(SendError::closed, std::move(value));
    if (queue.size() >= capacity) return SendResult<T>::failed(SendError::full, std::move(value));
    queue.push_back(std::move(value));
    receivers.wake_all();
    return SendResult<T>::sent();
  }
  void add_sender() {
    std::lock_guard lk(mu);
    ++senders;
  }
  void drop_sender() {
    std::lock_guard lk(mu);
    if (--senders == 0) receivers.wake_all();
  }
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
    st_->receivers.erase(reg_);
  }
  std::optional<std::optional<T>> poll(mavu_rt::detail::PollCx& cx) {
    std::lock_guard lk(st_->mu);
    if (!st_->queue.empty()) {
      std::optional<T> v(std::move(st_->queue.front()));
      st_->queue.pop_front();
      st_->send_waiters.wake_one();
      return v;
    }
    // Built in place: g++ 12 reads the converted empty optional as uninitialised.
    if (st_->senders == 0 || st_->closed) return std::optional<std::optional<T>>(std::in_place, std::nullopt);
    if (!reg_.linked) st_->receivers.push(reg_, cx.waker);
    return std::nullopt;
  }

 private:
  std::shared_ptr<State<T>> st_;
  mavu_rt::detail::Registration reg_;
};

template <class T>
class SendBranch {
 public:
  using result_type = SendResult<T>;
  SendBranch(std::shared_ptr<State<T>> st, T value) : st_(std::move(st)), value_(std::move(value)) {}
  SendBranch(SendBranch&& o) noexcept : st_(std::move(o.st_)), value_(std::move(o.value_)) { assert(!o.reg_.linked); }
  SendBranch& operator=(SendBranch&&) = delete;
  ~SendBranch() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    if (reg_.linked)
      st_->send_waiters.erase(reg_);
    else if (reg_.woken == mavu_rt::detail::Wake::one && value_)
      st_->send_waiters.wake_one();  // the room it was woken for goes to the next sender
  }
  std::optional<SendResult<T>> poll(mavu_rt::detail::PollCx& cx) {
    std::lock_guard lk(st_->mu);
    if (reg_.linked) return std::nullopt;
    // Waiting senders go first: a newcomer does not overtake them.
    const bool queued_behind = reg_.woken == mavu_rt::detail::Wake::none && !st_->send_waiters.empty();
    if (!queued_behind || st_->closed) {
      auto r = st_->try_push(*value_);
      if (r.error() != SendError::full) {
        value_.reset();
        reg_.woken = mavu_rt::detail::Wake::none;
        return r;
      }
      value_.emplace(std::move(r).value());
    }
    st_->send_waiters.push(reg_, cx.waker);
    return std::nullopt;
  }

 private:
  std::shared_ptr<State<T>> st_;
  std::optional<T> value_;
  mavu_rt::detail::Registration reg_;
};

}  // namespace detail

// The sending half of a bounded queue; copies are further senders.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : st_(o.st_) {
    if (st_) st_->add_sender();
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~Sender() {
    if (st_) st_->drop_sender();
  }

  // Waits for room, then queues the value; fails when the receiver is gone.
  awaitable<SendResult<T>> send(T value) {
    co_return co_await mavu_rt::detail::wait_for(detail::SendBranch<T>(st_, std::move(value)));
  }
  // Queues the value if there is room now.
  SendResult<T> try_send(T value) {
    std::lock_guard lk(st_->mu);
    if (!st_->send_waiters.empty() && !st_->closed)
      return SendResult<T>::failed(SendError::full, std::move(value));
    return st_->try_push(value);
  }
  bool is_closed() const {
    std::lock_guard lk(st_->mu);
    return st_->closed;
  }

  detail::SendBranch<T> send_branch(T value) const { return detail::SendBranch<T>(st_, std::move(value)); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) { st_->add_sender(); }
  std::shared_ptr<detail::State<T>> st_;
};

// The sending half of an unbounded queue; copies are further senders.
template <class T>
class UnboundedSender {
 public:
  UnboundedSender() = default;
  UnboundedSender(const UnboundedSender& o) : st_(o.st_) {
    if (st_) st_->add_sender();
  }
  UnboundedSender(UnboundedSender&&) noexcept = default;
  UnboundedSender& operator=(UnboundedSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~UnboundedSender() {
    if (st_) st_->drop_sender();
  }

  // Queues the value; fails when the receiver is gone.
  SendResult<T> send(T value) {
    std::lock_guard lk(st_->mu);
    return st_->try_push(value);
  }
  bool is_closed() const {
    std::lock_guard lk(st_->mu);
    return st_->closed;
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, Receiver<U>> unbounded_channel();
  explicit UnboundedSender(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) { st_->add_sender(); }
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
    std::deque<T> dropped;  // destroyed after the lock is released
    std::lock_guard lk(st_->mu);
    st_->receiver_alive = false;
    st_->closed = true;
    dropped.swap(st_->queue);
    st_->send_waiters.wake_all();
  }

  // The next value; nullopt when every sender is gone (or close() was called)
  // and nothing is left.
  awaitable<std::optional<T>> recv() { co_return co_await mavu_rt::detail::wait_for(detail::RecvBranch<T>(st_)); }
  std::optional<T> try_recv() {
    std::lock_guard lk(st_->mu);
    if (st_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(st_->queue.front()));
    st_->queue.pop_front();
    st_->send_waiters.wake_one();
    return v;
  }
  // Refuses further sends; what is queued can still be received.
  void close() {
    std::lock_guard lk(st_->mu);
    st_->closed = true;
    st_->send_waiters.wake_all();
  }
  // True when no value is queued and none can come any more.
  bool is_closed() const {
    std::lock_guard lk(st_->mu);
    return st_->queue.empty() && (st_->senders == 0 || st_->closed);
  }
  std::size_t size() const {
    std::lock_guard lk(st_->mu);
    return st_->queue.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  template <class U>
  friend std::pair<UnboundedSender<U>, Receiver<U>> unbounded_channel();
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
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  assert(capacity > 0);
  auto st = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(st), Receiver<T>(st)};
}

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel() {
  auto st = std::make_shared<detail::State<T>>(std::numeric_limits<std::size_t>::max());
  return {UnboundedSender<T>(st), Receiver<T>(st)};
}

}  // namespace mavu_rt::mpsc

namespace mavu_rt::on {
template <class T>
mpsc::detail::RecvBranch<T> recv(mpsc::Receiver<T>& rx) {
  return mpsc::recv_branch(rx);
}
// Sends when there is room. Losing in a select drops the value.
template <class T>
mpsc::detail::SendBranch<T> send(const mpsc::Sender<T>& tx, T value) {
  return tx.send_branch(std::move(value));
}
}  // namespace mavu_rt::on
