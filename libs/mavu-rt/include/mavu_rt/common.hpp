#pragma once
// Names shared by the whole runtime kit: the coroutine type, the errors its
// waits throw and the result of a send that can hand its value back.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "mavu_base/error.hpp"

namespace mavu_rt {

namespace asio = boost::asio;

// Every task and every wait of the kit is a coroutine of this type.
template <class T = void>
using awaitable = asio::awaitable<T>;

// A timeout ran out before the operation it bounded finished.
class TimedOut : public mavu_base::Error {
 public:
  TimedOut() : mavu_base::Error("timed out") {}
};

// The other side of a channel went away.
class ChannelClosed : public mavu_base::Error {
 public:
  ChannelClosed() : mavu_base::Error("channel closed") {}
};

// The task was aborted before it finished.
class TaskAborted : public mavu_base::Error {
 public:
  TaskAborted() : mavu_base::Error("task aborted") {}
};

enum class SendError {
  none,
  full,    // a bounded queue has no room
  closed,  // nobody receives: the receiver (or every receiver) is gone
};

// The outcome of a send. On failure the value is handed back.
template <class T>
class [[nodiscard]] SendResult {
 public:
  static SendResult sent(std::size_t receivers = 1) { return SendResult(SendError::none, receivers, std::nullopt); }
  static SendResult failed(SendError why, T value) { return SendResult(why, 0, std::move(value)); }

  bool ok() const noexcept { return error_ == SendError::none; }
  explicit operator bool() const noexcept { return ok(); }
  SendError error() const noexcept { return error_; }
  // How many receivers the value reached (broadcast); 1 for other channels.
  std::size_t receivers() const noexcept { return receivers_; }
  // The value that was not sent; only after a failed send.
  T& value() & { return *back_; }
  T&& value() && { return std::move(*back_); }

 private:
  SendResult(SendError e, std::size_t n, std::optional<T> v) : error_(e), receivers_(n), back_(std::move(v)) {}
  SendError error_;
  std::size_t receivers_;
  std::optional<T> back_;
};

namespace detail {
// What a wait on T yields when T is void.
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
}  // namespace detail

}  // namespace mavu_rt
