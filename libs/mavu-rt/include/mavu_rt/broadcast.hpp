#pragma once
// A broadcast channel: every receiver sees every value sent after it was
// made. The channel keeps the last `capacity` values; a receiver that falls
// further behind loses the oldest ones and its next receive reports how many
// with Lagged{n}, after which it continues with the oldest value still kept.
// Sending never waits; with no receiver it fails and hands the value back.
// When every sender is gone, receivers get what is left and then Closed.
//
// Values are copied to each receiver (the last reader of a value gets it
// moved); a slot is freed as soon as every receiver that was there when it
// was sent has read it or gone.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "mavu_rt/common.hpp"
#include "mavu_rt/wait.hpp"

namespace mavu_rt::broadcast {

struct Lagged {
  std::uint64_t missed;
  bool operator==(const Lagged&) const = default;
};
struct Closed {
  bool operator==(const Closed&) const = default;
};

// A value, or how many values this receiver missed, or the end of the channel.
template <class T>
using RecvResult = std::variant<T, Lagged, Closed>;

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap), slots(cap) {}

  struct Slot {
    std::optional<T> value;
    std::size_t unread = 0;  // receivers that have still to read it
  };

  std::mutex mu;
  const std::size_t capacity;
  std::vector<Slot> slots;   // value number n sits in slots[n % capacity]
  std::uint64_t next = 0;    // number of the next value to send
  std::size_t senders = 0;
  std::size_t receivers = 0;
  mavu_rt::detail::WaitList waiters;

  // The oldest value number still kept. Under mu.
  std::uint64_t oldest() const { return next > capacity ? next - capacity : 0; }

  // A receiver at `pos` goes away (or, with delta +1, one more appears there). Under mu.
  void adjust_unread(std::uint64_t pos, int delta) {
    for (std::uint64_t n = std::max(pos, oldest()); n < next; ++n) {
      Slot& s = slots[n % capacity];
      if (delta > 0) {
        ++s.unread;
      } else if (s.unread && --s.unread == 0) {
        s.value.reset();
      }
    }
  }

  // One step of receiving for a receiver at `pos`; nullopt when it must wait. Under mu.
  std::optional<RecvResult<T>> take(std::uint64_t& pos) {
    const std::uint64_t first = oldest();
    if (pos < first) {
      const std::uint64_t missed = first - pos;
      pos = first;
      return RecvResult<T>(std::in_place_index<1>, Lagged{missed});
    }
    if (pos < next) {
      Slot& s = slots[pos % capacity];
      ++pos;
      assert(s.value && s.unread > 0);
      if (--s.unread == 0) {
        RecvResult<T> r(std::in_place_index<0>, std::move(*s.value));
        s.value.reset();
        return r;
      }
      return RecvResult<T>(std::in_place_index<0>, *s.value);
    }
    if (senders == 0) return RecvResult<T>(std::in_place_index<2>, Closed{});
    return std::nullopt;
  }
};

template <class T>
class RecvBranch {
 public:
  using result_type = RecvResult<T>;
  explicit RecvBranch(Receiver<T>& rx) : rx_(&rx), st_(rx.st_) { assert(st_ && "receiver was moved from"); }
  RecvBranch(RecvBranch&& o) noexcept : rx_(o.rx_), st_(std::move(o.st_)) { assert(!o.reg_.linked); }
  RecvBranch& operator=(RecvBranch&&) = delete;
  ~RecvBranch() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    st_->waiters.erase(reg_);
  }
  std::optional<result_type> poll(mavu_rt::detail::PollCx& cx) {
    std::lock_guard lk(st_->mu);
    auto r = st_->take(rx_->pos_);
    if (!r && !reg_.linked) st_->waiters.push(reg_, cx.waker);
    return r;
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
  Sender() = default;  // no channel; assign one before use
  // A channel with no receiver yet (subscribe() makes them).
  explicit Sender(std::size_t capacity) : st_(std::make_shared<detail::State<T>>(capacity)) {
    assert(capacity > 0);
    st_->senders = 1;
  }
  Sender(const Sender& o) : st_(o.st_) {
    if (st_) {
      std::lock_guard lk(st_->mu);
      ++st_->senders;
    }
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~Sender() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    if (--st_->senders == 0) st_->waiters.wake_all();
  }

  // Sends to every current receiver; fails, handing the value back, when there is none.
  SendResult<T> send(T value) {
    std::lock_guard lk(st_->mu);
    if (st_->receivers == 0) return SendResult<T>::failed(SendError::closed, std::move(value));
    auto& slot = st_->slots[st_->next % st_->capacity];
    slot.value.emplace(std::move(value));  // overwrites the oldest once full
    slot.unread = st_->receivers;
    ++st_->next;
    st_->waiters.wake_all();
    return SendResult<T>::sent(st_->receivers);
  }

  // A new receiver that sees the values sent from now on.
  Receiver<T> subscribe() const {
    std::lock_guard lk(st_->mu);
    ++st_->receivers;
    return Receiver<T>(st_, st_->next);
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
  // A copy continues from the same place as the original.
  Receiver(const Receiver& o) : st_(o.st_), pos_(o.pos_) {
    if (st_) {
      std::lock_guard lk(st_->mu);
      ++st_->receivers;
      st_->adjust_unread(pos_, +1);
    }
  }
  Receiver(Receiver&& o) noexcept : st_(std::move(o.st_)), pos_(o.pos_) {}
  Receiver& operator=(Receiver o) noexcept {
    std::swap(st_, o.st_);
    std::swap(pos_, o.pos_);
    return *this;
  }
  ~Receiver() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    --st_->receivers;
    st_->adjust_unread(pos_, -1);
  }

  // The next value, Lagged{n} after falling behind, or Closed. The receiver
  // must stay in place while the receive runs.
  awaitable<RecvResult<T>> recv() { co_return co_await mavu_rt::detail::wait_for(detail::RecvBranch<T>(*this)); }

  // As recv(), without waiting: nullopt when nothing is there yet.
  std::optional<RecvResult<T>> try_recv() {
    std::lock_guard lk(st_->mu);
    return st_->take(pos_);
  }

  // A new receiver from the current end, as Sender::subscribe.
  Receiver resubscribe() const {
    std::lock_guard lk(st_->mu);
    ++st_->receivers;
    return Receiver(st_, st_->next);
  }

 private:
  friend class Sender<T>;
  friend class detail::RecvBranch<T>;
  Receiver(std::shared_ptr<detail::State<T>> st, std::uint64_t pos) : st_(std::move(st)), pos_(pos) {}

  std::shared_ptr<detail::State<T>> st_;
  std::uint64_t pos_ = 0;
};

// A channel and its first receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  Sender<T> tx(capacity);
  Receiver<T> rx = tx.subscribe();
  return {std::move(tx), std::move(rx)};
}

}  // namespace mavu_rt::broadcast

namespace mavu_rt::on {
template <class T>
broadcast::detail::RecvBranch<T> recv(broadcast::Receiver<T>& rx) {
  return broadcast::detail::RecvBranch<T>(rx);
}
}  // namespace mavu_rt::on
