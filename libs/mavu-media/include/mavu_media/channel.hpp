#pragma once
// Channels between the plain threads of a capture pipeline: multi-producer,
// multi-consumer, bounded (keep-newest is the sender's business) or
// unbounded. A channel is disconnected for receivers when every Sender is
// gone, and for senders when every Receiver is gone. An optional shared
// Signal is poked on every send and disconnection, so one thread can wait on
// several channels at once (the composer).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mavu_media {

class Signal {
 public:
  void poke() {
    {
      std::lock_guard lock(mu_);
      ++epoch_;
    }
    cv_.notify_all();
  }
  std::uint64_t epoch() const {
    std::lock_guard lock(mu_);
    return epoch_;
  }
  // Waits until the epoch differs from `seen` or the time-out passes.
  bool wait_change(std::uint64_t seen, std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return epoch_ != seen; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t epoch_ = 0;
};

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::shared_ptr<Signal> signal;
  void poke() {
    cv.notify_all();
    if (signal) signal->poke();
  }
};
}  // namespace detail

enum class SendResult { Ok, Full, Disconnected };
enum class RecvStatus { Ok, Timeout, Disconnected };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
    if (s_) {
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      --s_->senders;
    }
    s_->poke();
    s_.reset();
  }
  explicit operator bool() const { return s_ != nullptr; }

  // Never blocks. On Full or Disconnected the value stays with the caller.
  SendResult try_send(T& value) {
    if (!s_) return SendResult::Disconnected;
    {
      std::lock_guard lock(s_->mu);
      if (s_->receivers == 0) return SendResult::Disconnected;
      if (s_->capacity != 0 && s_->items.size() >= s_->capacity) return SendResult::Full;
      s_->items.push_back(std::move(value));
    }
    s_->poke();
    return SendResult::Ok;
  }
  // For unbounded channels: false when nobody receives any more.
  bool send(T value) { return try_send(value) == SendResult::Ok; }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
    if (s_) {
      std::lock_guard lock(s_->mu);
      ++s_->receivers;
    }
  }
  Receiver(const Receiver& o) : Receiver(o.s_) {}
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Receiver() { reset(); }
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      --s_->receivers;
    }
    s_->poke();
    s_.reset();
  }
  explicit operator bool() const { return s_ != nullptr; }

  // A waiting value; Timeout when none waits and senders remain.
  RecvStatus try_recv(T& out) {
    if (!s_) return RecvStatus::Disconnected;
    std::lock_guard lock(s_->mu);
    return take(out, true);
  }
  RecvStatus recv_for(T& out, std::chrono::nanoseconds timeout) {
    if (!s_) return RecvStatus::Disconnected;
    std::unique_lock lock(s_->mu);
    s_->cv.wait_for(lock, timeout, [&] { return !s_->items.empty() || s_->senders == 0; });
    return take(out, true);
  }
  RecvStatus recv(T& out) {
    if (!s_) return RecvStatus::Disconnected;
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    return take(out, true);
  }
  std::size_t size() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mu);
    return s_->items.size();
  }

 private:
  RecvStatus take(T& out, bool) {
    if (!s_->items.empty()) {
      out = std::move(s_->items.front());
      s_->items.pop_front();
      return RecvStatus::Ok;
    }
    return s_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity = 0, std::shared_ptr<Signal> signal = nullptr) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  s->capacity = capacity;
  s->signal = std::move(signal);
  return {Sender<T>(s), Receiver<T>(s)};
}

// Offers `value` without blocking; when the channel is full, takes out (and
// drops) the oldest waiting item with `rx` and offers once more. The value
// is dropped when that fails too or nobody receives.
template <class T>
void send_keep_newest(Sender<T>& tx, Receiver<T>& rx, T value) {
  switch (tx.try_send(value)) {
    case SendResult::Ok:
    case SendResult::Disconnected:
      return;
    case SendResult::Full:
      break;
  }
  T oldest;
  (void)rx.try_recv(oldest);
  (void)tx.try_send(value);
}

}  // namespace mavu_media
