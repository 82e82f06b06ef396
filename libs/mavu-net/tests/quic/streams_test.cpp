// Streams and datagrams between two endpoints.
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>

#include <random>

#include "harness.hpp"

namespace mavu_net::test {
namespace {

using quic::Bytes;
using quic::StreamError;

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

using Streams = QuicPair;

TEST_F(Streams, ManyConcurrentLargeTransfersArriveIntact) {
  auto [c, h] = connect();
  constexpr int kStreams = 24;
  constexpr size_t kSize = 384 * 1024;
  // Host: echo the SHA-256 of everything read on each stream, then send a
  // large reply on a unidirectional stream.
  auto host_side = asio::co_spawn(
      io,
      [h = h]() mutable -> asio::awaitable<void> {
        std::vector<std::future<void>> done;
        for (int i = 0; i < kStreams; ++i) {
          auto [tx, rx] = co_await h.accept_bi();
          auto ex = co_await asio::this_coro::executor;
          asio::co_spawn(
              ex,
              [tx = std::move(tx), rx = std::move(rx)]() mutable -> asio::awaitable<void> {
                auto all = co_await rx.read_to_end(8 << 20);
                auto digest = mavu_crypto::sha256(all);
                co_await tx.write_all(digest);
                tx.finish();
              },
              asio::detached);
        }
        auto tx = co_await h.open_uni();
        auto big = pattern(3 << 20, 99);
        co_await tx.write_all(big);
        tx.finish();
        co_await tx.stopped();
      },
      asio::use_future);
  run([c = c]() mutable -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    std::vector<std::future<bool>> results;
    for (int i = 0; i < kStreams; ++i) {
      results.push_back(asio::co_spawn(
          ex,
          [c, i]() mutable -> asio::awaitable<bool> {
            auto [tx, rx] = co_await c.open_bi();
            auto data = pattern(kSize + i * 1000, i);
            // Uneven write sizes exercise chunking.
            size_t off = 0, step = 1000 + i * 37;
            while (off < data.size()) {
              size_t n = std::min(step, data.size() - off);
              co_await tx.write_all(std::span(data).subspan(off, n));
              off += n;
              step = step * 3 % 70000 + 1;
            }
            tx.finish();
            std::array<uint8_t, 32> got{};
            co_await rx.read_exact(got);
            auto end = co_await rx.read(got);
            co_return got == mavu_crypto::sha256(data) && !end;
          },
          asio::use_future));
    }
    auto rx = co_await c.accept_uni();
    auto big = co_await rx.read_to_end(8 << 20);
    EXPECT_EQ(big, pattern(3 << 20, 99));
    for (auto& r : results) {
      while (r.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        asio::steady_timer t(ex, std::chrono::milliseconds(2));
        co_await t.async_wait(asio::use_awaitable);
      }
      EXPECT_TRUE(r.get());
    }
  }());
  ASSERT_EQ(host_side.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  host_side.get();
  auto s = c.stats();
  EXPECT_GT(s.packets_sent, 100u);
  EXPECT_GT(s.udp_tx_bytes, kStreams * kSize);
  EXPECT_GT(s.udp_rx_bytes, 3u << 20);
  EXPECT_GE(s.udp_tx_datagrams, s.packets_sent / 2);
  EXPECT_GT(s.smoothed_rtt.count(), 0);
  EXPECT_GT(s.cwnd, 0u);
}

TEST_F(Streams, ResetStopAndFinishedEarlyAreTold) {
  auto [c, h] = connect();
  run([c = c, h = h]() mutable -> asio::awaitable<void> {
    // Finished after 2 of 4 bytes.
    {
      auto [tx, rx] = co_await c.open_bi();
      uint8_t two[2] = {3, 0};
      co_await tx.write_all(two);
      tx.finish();
      auto [htx, hrx] = co_await h.accept_bi();
      std::array<uint8_t, 4> len{};
      try {
        co_await hrx.read_exact(len);
        ADD_FAILURE() << "read past the end";
      } catch (const StreamError& e) {
        EXPECT_EQ(e.kind(), StreamError::Kind::FinishedEarly);
        EXPECT_EQ(e.bytes_read(), 2u);
      }
      htx.finish();
    }
    // Reset by the sender: the reader sees the code.
    {
      auto [tx, rx] = co_await c.open_bi();
      uint8_t one[1] = {1};
      co_await tx.write_all(one);
      auto [htx, hrx] = co_await h.accept_bi();
      uint8_t b[1];
      co_await hrx.read_exact(b);
      tx.reset(7);
      try {
        co_await hrx.read_exact(b);
        ADD_FAILURE() << "no reset";
      } catch (const StreamError& e) {
        EXPECT_EQ(e.kind(), StreamError::Kind::Reset);
        EXPECT_EQ(e.code(), 7u);
      }
      hrx.stop(9);
      htx.finish();
    }
    // Stop by the reader: the writer's stopped() and writes tell it.
    {
      auto tx = co_await c.open_uni();
      uint8_t one[1] = {1};
      co_await tx.write_all(one);
      auto hrx = co_await h.accept_uni();
      hrx.stop(42);
      auto code = co_await tx.stopped();
      EXPECT_EQ(code, 42u);
      try {
        co_await tx.write_all(one);
        ADD_FAILURE() << "write after stop";
      } catch (const StreamError& e) {
        EXPECT_EQ(e.kind(), StreamError::Kind::Stopped);
        EXPECT_EQ(e.code(), 42u);
      }
    }
    // A finished stream's stopped() completes once acknowledged.
    {
      auto tx = co_await c.open_uni();
      uint8_t one[1] = {5};
      co_await tx.write_all(one);
      tx.finish();
      auto hrx = co_await h.accept_uni();
      auto all = co_await hrx.read_to_end(10);
      EXPECT_EQ(all, Bytes{5});
      EXPECT_EQ(co_await tx.stopped(), std::nullopt);
    }
  }());
}

TEST_F(Streams, ReadGivesWayToATimeout) {
  auto [c, h] = connect();
  run([c = c, h = h]() mutable -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto [tx, rx] = co_await c.open_bi();
    uint8_t one[1] = {1};
    co_await tx.write_all(one);
    auto [htx, hrx] = co_await h.accept_bi();
    co_await hrx.read_exact(one);
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(30));
    auto r = co_await (hrx.read_exact(one) || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(r.index(), 1u);
  }());
}

TEST_F(Streams, DatagramsBothWaysWithDistinctErrors) {
  auto [c, h] = connect();
  auto max = c.max_datagram_size();
  ASSERT_TRUE(max);
  EXPECT_GE(*max, 1100u);
  EXPECT_LE(*max, 1452u);
  EXPECT_EQ(c.datagram_send_buffer_space(), 16u << 20);
  Bytes big(*max + 1, 1);
  try {
    c.send_datagram(big);
    FAIL() << "too large accepted";
  } catch (const quic::DatagramError& e) {
    EXPECT_EQ(e.kind(), quic::DatagramError::Kind::TooLarge);
  }
  run([c = c, h = h, max]() mutable -> asio::awaitable<void> {
    Bytes full(*max, 0xAB);
    c.send_datagram(full);
    auto got = co_await h.read_datagram();
    EXPECT_EQ(got, full);
    Bytes small{'N', 1, 0, 0, 0, 0, 0};
    h.send_datagram(small);
    EXPECT_EQ(co_await c.read_datagram(), small);
    // A burst larger than one window still arrives (loopback loses nothing).
    for (int i = 0; i < 200; ++i) {
      Bytes d(600, static_cast<uint8_t>(i));
      c.send_datagram(d);
    }
    for (int i = 0; i < 200; ++i) {
      auto d = co_await h.read_datagram();
      EXPECT_EQ(d.size(), 600u);
    }
  }());
  EXPECT_EQ(c.datagram_send_buffer_space(), 16u << 20);
}

constexpr int kRaceCount = 300;

TEST_F(Streams, AReadThatLosesARaceTakesNoDatagram) {
  auto [c, h] = connect();
  // The reader gives up every 150 µs while datagrams keep arriving; a read
  // cancelled that way must leave its datagram queued. It runs on a strand,
  // as every task of the runtime does: on a multi-threaded executor without
  // one, two branches of a select may finish at the same instant.
  auto reader = [](quic::Connection h) -> asio::awaitable<int> {
    using namespace asio::experimental::awaitable_operators;
    int got = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (got < kRaceCount && std::chrono::steady_clock::now() < deadline) {
      t.expires_after(std::chrono::microseconds(150));
      auto r = co_await (h.read_datagram() || t.async_wait(asio::use_awaitable));
      if (r.index() == 0) ++got;
    }
    co_return got;
  };
  auto sender = [](quic::Connection c) -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    for (int i = 0; i < kRaceCount; ++i) {
      Bytes d(64, static_cast<uint8_t>(i));
      c.send_datagram(d);
      t.expires_after(std::chrono::microseconds(100));
      co_await t.async_wait(asio::use_awaitable);
    }
  };
  auto got = asio::co_spawn(asio::make_strand(io), reader(h), asio::use_future);
  asio::co_spawn(asio::make_strand(io), sender(c), asio::detached);
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(got.get(), kRaceCount);
}

struct NoDatagrams : QuicPair {
  quic::TransportSettings settings() override {
    quic::TransportSettings s;
    s.datagram_receive_buffer = 0;
    s.datagram_send_buffer = 0;
    return s;
  }
};

TEST_F(NoDatagrams, SendFailsAsDisabledOrUnsupported) {
  auto [c, h] = connect();
  EXPECT_EQ(c.max_datagram_size(), std::nullopt);
  Bytes d{1};
  try {
    c.send_datagram(d);
    FAIL();
  } catch (const quic::DatagramError& e) {
    EXPECT_EQ(e.kind(), quic::DatagramError::Kind::Disabled);
  }
}

}  // namespace
}  // namespace mavu_net::test

namespace mavu_net::test {
namespace {

// Dropping the last handle of an endpoint, before or while its receive loop
// waits on the socket, must let the loop unwind on live state (ASan checks
// the rest); so must a shutdown that is awaited.
TEST(EndpointLifetime, DroppedWhileReceiving) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
  for (int i = 0; i < 20; ++i) {
    auto [m, raw] = mux::MuxSocket::bind(io.get_executor(), 0);
    auto ep = Endpoint::create(io.get_executor(), m, quic::EndpointConfig{});
    m.reset();
    if (i % 2) asio::co_spawn(io, ep->shutdown(), asio::use_future).get();
    ep.reset();
  }
  // Whatever is still unwinding is released with the io_context.
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
}

// The receive loop parked on the socket when its io_context goes: it is
// released with the context (LeakSanitizer checks), whether the endpoint was
// dropped just before or never started reading.
TEST(EndpointLifetime, ReceiveLoopParkedWhenTheIoContextGoes) {
  for (bool started : {true, false}) {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work(io.get_executor());
    std::vector<std::thread> threads;
    if (started)
      for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
    auto [m, raw] = mux::MuxSocket::bind(io.get_executor(), 0);
    auto ep = Endpoint::create(io.get_executor(), m, quic::EndpointConfig{});
    if (started) {
      // A raw datagram comes through only once the loop reads the socket.
      const std::vector<uint8_t> hello{'*', 'M', 'V', 1};
      m->send_raw(loopback(m->local_addr().port()), hello);
      auto got = asio::co_spawn(io, raw.recv(), asio::use_future);
      ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      ASSERT_TRUE(got.get().has_value());
    }
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    ep.reset();
    m.reset();
  }
}

}  // namespace
}  // namespace mavu_net::test
