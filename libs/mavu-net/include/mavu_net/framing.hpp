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
// frame and sends little makes us hold little. Body buffers are charged to a
// Budget: the one of the stream's connection when it has one
// (Connection::set_frame_budget; the accept path gives every connection the
// share of its source before the verdict and a budget of its own after it),
// which also sets the largest frame the read takes.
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
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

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

// Bytes that body buffers may hold together, shared by the reads charged to
// it. A budget may sit inside a larger one (its parent), which every charge
// also takes: a connection's budget inside its source's or its peer's share
// inside the process-wide one. Each growth of a buffer is charged before it
// is allocated and the whole charge goes back when the read ends, however it
// ends. Thread-safe.
class Budget : public std::enable_shared_from_this<Budget> {
 public:
  // `max_frame`: the largest body a read charged here may announce.
  explicit Budget(size_t capacity, uint32_t max_frame = kMaxFrame, std::shared_ptr<Budget> parent = nullptr);
  ~Budget();
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  size_t capacity() const { return capacity_; }
  uint32_t max_frame() const { return max_frame_; }
  const std::shared_ptr<Budget>& parent() const { return parent_; }
  // Bytes charged now.
  size_t charged() const { return charged_.load(std::memory_order_relaxed); }
  // The most ever charged at once (for logs and tests).
  size_t peak() const { return peak_.load(std::memory_order_relaxed); }

  // Charges n bytes here and in every budget above when they fit in all of
  // them; false (nothing charged anywhere) when they do not.
  bool try_charge(size_t n);
  void release(size_t n);

  // The part of this budget that one key (a source, a peer) may hold: the
  // same budget for the same key while anything holds it, forgotten with its
  // last holder. Only for a budget owned by a shared_ptr.
  std::shared_ptr<Budget> share(const std::string& key, size_t capacity);
  // Keys that hold a share now.
  size_t shares() const;

 private:
  bool charge_here(size_t n);
  void release_here(size_t n);

  const size_t capacity_;
  const uint32_t max_frame_;
  const std::shared_ptr<Budget> parent_;
  std::atomic<size_t> charged_{0};
  std::atomic<size_t> peak_{0};
  std::string key_;  // in the parent's shares, when it is one
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::weak_ptr<Budget>> shares_;
};

// Before a peer's authentication verdict. Each connection reads at most two
// frames then (its control stream's and its path upgrade's first message),
// each at most kMaxPreAuthFrame: the largest message a controller sends
// before the verdict is its hello, whose one free field is its display name
// (an account certificate is 180 bytes, the PAKE messages under 100), so a
// name of about 4,000 bytes still fits. Every connection's budget sits in
// its source's share (an IPv4 address, an IPv6 /64), and all of them in one
// budget for the process.
inline constexpr uint32_t kMaxPreAuthFrame = 4096;
inline constexpr size_t kUnauthenticatedPerConnection = 2 * kMaxPreAuthFrame;
inline constexpr size_t kUnauthenticatedPerSource = 1024 * 1024;
inline constexpr size_t kUnauthenticatedBudget = 16 * 1024 * 1024;
Budget& unauthenticated();
// A fresh budget for one connection from `remote` before its verdict.
std::shared_ptr<Budget> unauthenticated_for(const SocketAddr& remote);

// After the verdict: every authenticated connection's frames (its control
// stream and its extra streams) within a budget of its own, inside its
// peer's share (all connections of one controller key), inside one budget
// for the process, so that no controller can fill it alone.
inline constexpr size_t kAuthenticatedPerConnection = 16 * 1024 * 1024;
inline constexpr size_t kAuthenticatedPerPeer = 64 * 1024 * 1024;
inline constexpr size_t kAuthenticatedBudget = 256 * 1024 * 1024;
Budget& authenticated();
// A fresh budget for one authenticated connection of the peer with this key.
std::shared_ptr<Budget> authenticated_for(std::span<const uint8_t> peer_key);

// "frame budget exhausted": a body's buffer would have grown past the
// budget the read was given.
class BudgetExhausted : public mavu_base::Error {
 public:
  BudgetExhausted();
};

// Writes a complete frame with one write-all; does not finish the stream.
awaitable<void> send_frame(quic::SendStream& tx, std::span<const uint8_t> frame);

// The body of the next frame, or nullopt when the stream ended cleanly
// before a new frame began; charged to the connection's budget when it has
// one.
awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx);
// As above, charged to `budget` when the connection has no budget of its own.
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
