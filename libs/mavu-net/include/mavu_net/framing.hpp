#pragma once
// One peer frame (32-bit little-endian body length, then the body) written
// to a QUIC send stream or read from a QUIC receive stream.
//
//   co_await framing::send_msg(tx, SessionMsg{session::KeyframeRequest{}});
//   auto hello = co_await framing::recv_msg_tail<AuthMsg>(rx, deadline);
//   if (!hello) ...  // the stream ended cleanly before a new frame
//
// A read refuses a frame whose announced body is longer than 4 MiB before
// allocating anything, and fills the body's buffer as the bytes arrive
// (growing it geometrically from 4 KiB), so a peer that announces a large
// frame and sends little makes us hold little. Reads for peers that have not
// authenticated yet also charge a shared Budget (see unauthenticated()).
// A clean end of stream is only "no more frames" when it
// comes before the first byte of a frame; inside one it is the stream's
// "finished early" error. Errors go back to the caller, who ends the stream
// or the connection: this layer never stops or resets a stream.
//
// The overloads with a deadline or a time-out abandon the read when time runs
// out and throw ReadTimedOut; the stream's read position is then unknown and
// nothing more may be read from it.
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>

#include "mavu_base/error.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/codec.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_net::framing {

template <class T>
using awaitable = boost::asio::awaitable<T>;
using Bytes = std::vector<uint8_t>;
using Deadline = std::chrono::steady_clock::time_point;

// The largest body a frame may announce (4 MiB); exactly this much is accepted.
inline constexpr uint32_t kMaxFrame = 4'194'304;

// "frame too large: N": the announced body length is above kMaxFrame.
class FrameTooLarge : public mavu_base::Error {
 public:
  explicit FrameTooLarge(uint64_t length);
  uint64_t length() const { return length_; }

 private:
  uint64_t length_;
};

// The read was abandoned at its deadline.
class ReadTimedOut : public mavu_rt::TimedOut {};

// The first size of a body's buffer; it doubles, up to the announced length,
// each time it is full and more of the body is due.
inline constexpr size_t kFirstChunk = 4096;

// Bytes that body buffers may hold together, shared by the reads it is given
// to. Each growth of a buffer is charged before it is allocated and the whole
// charge goes back when the read ends, however it ends. Thread-safe.
class Budget {
 public:
  explicit Budget(size_t capacity) : capacity_(capacity) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  size_t capacity() const { return capacity_; }
  // Bytes charged now.
  size_t charged() const { return charged_.load(std::memory_order_relaxed); }
  // The most ever charged at once (for logs and tests).
  size_t peak() const { return peak_.load(std::memory_order_relaxed); }

  // Charges n bytes when they fit under the capacity; false (nothing
  // charged) when they do not.
  bool try_charge(size_t n);
  void release(size_t n);

 private:
  const size_t capacity_;
  std::atomic<size_t> charged_{0};
  std::atomic<size_t> peak_{0};
};

// The budget of every read before a peer's authentication verdict, for all
// connections of the process together.
inline constexpr size_t kUnauthenticatedBudget = 16 * 1024 * 1024;
Budget& unauthenticated();

// "frame budget exhausted": a body's buffer would have grown past the
// budget the read was given.
class BudgetExhausted : public mavu_base::Error {
 public:
  BudgetExhausted();
};

// Writes a complete frame with one write-all; does not finish the stream.
awaitable<void> send_frame(quic::SendStream& tx, std::span<const uint8_t> frame);

// The body of the next frame, or nullopt when the stream ended cleanly
// before a new frame began.
awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx);
// As above, the body's buffer charged to `budget` while it is read.
awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx, Budget& budget);
awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx, Deadline deadline);
awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx, std::chrono::steady_clock::duration timeout);

template <class T>
awaitable<void> send_msg(quic::SendStream& tx, const T& msg) {
  Bytes frame = mavu_proto::encode(msg);
  co_await send_frame(tx, frame);
}

// The message followed by the Text as the frame's tail.
template <class T>
awaitable<void> send_text(quic::SendStream& tx, const T& msg, const mavu_proto::text::Text& text) {
  Bytes frame = mavu_proto::encode_with(msg, text);
  co_await send_frame(tx, frame);
}

// The next message with its tail; nullopt at a clean end of stream.
template <class T>
awaitable<std::optional<mavu_proto::Decoded<T>>> recv_msg_tail(quic::RecvStream& rx) {
  auto body = co_await recv_frame(rx);
  if (!body) co_return std::nullopt;
  co_return mavu_proto::decode_tail<T>(*body);
}

// A deadline (Deadline) or a time-out (a duration) for the whole read.
template <class L>
concept ReadLimit = std::convertible_to<L, Deadline> || std::convertible_to<L, std::chrono::steady_clock::duration>;

template <class T>
awaitable<std::optional<mavu_proto::Decoded<T>>> recv_msg_tail(quic::RecvStream& rx, Budget& budget) {
  auto body = co_await recv_frame(rx, budget);
  if (!body) co_return std::nullopt;
  co_return mavu_proto::decode_tail<T>(*body);
}

template <class T, ReadLimit Limit>
awaitable<std::optional<mavu_proto::Decoded<T>>> recv_msg_tail(quic::RecvStream& rx, Limit limit) {
  auto body = co_await recv_frame(rx, limit);
  if (!body) co_return std::nullopt;
  co_return mavu_proto::decode_tail<T>(*body);
}

// As recv_msg_tail, without the tail.
template <class T>
awaitable<std::optional<T>> recv_msg(quic::RecvStream& rx) {
  auto body = co_await recv_frame(rx);
  if (!body) co_return std::nullopt;
  co_return mavu_proto::decode<T>(*body);
}

template <class T>
awaitable<std::optional<T>> recv_msg(quic::RecvStream& rx, Budget& budget) {
  auto body = co_await recv_frame(rx, budget);
  if (!body) co_return std::nullopt;
  co_return mavu_proto::decode<T>(*body);
}

template <class T, ReadLimit Limit>
awaitable<std::optional<T>> recv_msg(quic::RecvStream& rx, Limit limit) {
  auto body = co_await recv_frame(rx, limit);
  if (!body) co_return std::nullopt;
  co_return mavu_proto::decode<T>(*body);
}

}  // namespace mavu_net::framing
