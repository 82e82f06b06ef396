// Send priorities: data of a higher priority goes first; a stream lowered
// while its data waits steps behind the others.
#include <atomic>

#include "harness.hpp"

namespace mavu_net::test {
namespace {

using quic::Bytes;
using Priority = QuicPair;

struct Seen {
  std::atomic<size_t> low{0};
  std::atomic<size_t> high{0};
  std::atomic<size_t> low_when_high_done{0};
  std::atomic<size_t> low_when_high_started{0};
};

// Reads one stream to its end, counting its bytes by its fill byte.
asio::awaitable<void> drain(quic::RecvStream rx, std::shared_ptr<Seen> seen, size_t high_size) {
  Bytes buf(65536);
  bool high = false, known = false;
  for (;;) {
    auto n = co_await rx.read(buf);
    if (!n) break;
    if (!known && *n > 0) {
      high = buf[0] == 0xBB;
      known = true;
      if (high) seen->low_when_high_started = seen->low.load();
    }
    (high ? seen->high : seen->low) += *n;
    if (high && seen->high == high_size) seen->low_when_high_done = seen->low.load();
  }
}

TEST_F(Priority, LoweredStreamWaitsBehindDefaultStreams) {
  auto [c, h] = connect();
  constexpr size_t kLow = 16u << 20, kHigh = 1u << 20;
  auto seen = std::make_shared<Seen>();
  auto ctrl_side = asio::co_spawn(
      io,
      [c = c, seen]() mutable -> asio::awaitable<void> {
        auto a = co_await c.accept_uni();
        auto ex = co_await asio::this_coro::executor;
        auto first = asio::co_spawn(ex, drain(std::move(a), seen, kHigh), asio::use_future);
        auto b = co_await c.accept_uni();
        co_await drain(std::move(b), seen, kHigh);
        while (first.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          asio::steady_timer t(ex, std::chrono::milliseconds(1));
          co_await t.async_wait(asio::use_awaitable);
        }
      },
      asio::use_future);
  run([h = h]() mutable -> asio::awaitable<void> {
    auto low = co_await h.open_uni();
    EXPECT_EQ(low.priority(), 0);
    Bytes a(kLow, 0xAA);
    // Queued at the default priority, then lowered while it waits.
    co_await low.write_all(std::span(a).first(1));
    co_await low.write_all(std::span(a).subspan(1));
    low.set_priority(-1);
    EXPECT_EQ(low.priority(), -1);
    auto high = co_await h.open_uni();
    Bytes b(kHigh, 0xBB);
    co_await high.write_all(b);
    high.finish();
    low.finish();
    (void)co_await high.stopped();
    (void)co_await low.stopped();
  }());
  ASSERT_EQ(ctrl_side.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ctrl_side.get();
  EXPECT_EQ(seen->low.load(), kLow);
  EXPECT_EQ(seen->high.load(), kHigh);
  // Only what was in flight before the default stream had data may precede it.
  EXPECT_LT(seen->low_when_high_done.load(), kLow / 2);
}

// A small connection window holds the first stream back until both streams
// have all their data buffered: turns are then the sender's choice alone,
// not the outcome of which write happened to be copied first.
struct PriorityTurns : QuicPair {
  quic::TransportSettings settings() override {
    quic::TransportSettings t;
    t.receive_window = 1u << 20;
    return t;
  }
};

TEST_F(PriorityTurns, StreamsOfOnePriorityTakeTurns) {
  auto [c, h] = connect();
  constexpr size_t kSize = 8u << 20;
  auto seen = std::make_shared<Seen>();
  auto buffered = std::make_shared<std::atomic<bool>>(false);
  auto ctrl_side = asio::co_spawn(
      io,
      [c = c, seen, buffered]() mutable -> asio::awaitable<void> {
        auto a = co_await c.accept_uni();
        auto ex = co_await asio::this_coro::executor;
        // Nothing is read, so nothing more is sent, until both writes are in.
        while (!buffered->load()) {
          asio::steady_timer t(ex, std::chrono::milliseconds(1));
          co_await t.async_wait(asio::use_awaitable);
        }
        auto first = asio::co_spawn(ex, drain(std::move(a), seen, kSize), asio::use_future);
        auto b = co_await c.accept_uni();
        co_await drain(std::move(b), seen, kSize);
        while (first.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          asio::steady_timer t(ex, std::chrono::milliseconds(1));
          co_await t.async_wait(asio::use_awaitable);
        }
      },
      asio::use_future);
  run([h = h, buffered]() mutable -> asio::awaitable<void> {
    auto s1 = co_await h.open_uni();
    auto s2 = co_await h.open_uni();
    s1.set_priority(-1);
    s2.set_priority(-1);
    Bytes a(kSize, 0xAA), b(kSize, 0xBB);
    co_await s1.write_all(a);
    co_await s2.write_all(b);
    buffered->store(true);
    s1.finish();
    s2.finish();
    (void)co_await s1.stopped();
    (void)co_await s2.stopped();
  }());
  ASSERT_EQ(ctrl_side.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ctrl_side.get();
  // Taking turns, the second stream's data starts long before the first ends
  // (in a single queue it would come after all 8 MiB of the first).
  EXPECT_LT(seen->low_when_high_started.load(), kSize / 2);
  EXPECT_EQ(seen->low.load(), kSize);
}

}  // namespace
}  // namespace mavu_net::test
