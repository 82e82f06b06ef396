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

// Loopback may drop any datagram, so these tests never wait for a fixed
// number of them: a single datagram is sent again until it is read, and a
// burst ends at a marker on a stream, after which exactly the datagrams that
// QUIC took (datagrams_received) must be readable.

// Reads until a datagram whose first byte is `tag`; stragglers of earlier
// rounds are skipped.
asio::awaitable<Bytes> read_tagged(quic::Connection rx, uint8_t tag) {
  for (;;) {
    Bytes d = co_await rx.read_datagram();
    if (!d.empty() && d[0] == tag) co_return d;
  }
}

// Sends `d` every 20 ms until the peer has read one copy.
asio::awaitable<Bytes> send_until_read(quic::Connection tx, quic::Connection rx, Bytes d) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (;;) {
    tx.send_datagram(d);
    t.expires_after(std::chrono::milliseconds(20));
    auto r = co_await (read_tagged(rx, d[0]) || t.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::get<0>(std::move(r));
  }
}

// Sends a marker on a new stream of `tx` and waits until `rx` has read it:
// every datagram sent before it has then reached rx's queue or was lost.
asio::awaitable<void> marker(quic::Connection tx, quic::Connection rx) {
  auto s = co_await tx.open_uni();
  const Bytes end{'e', 'n', 'd'};
  co_await s.write_all(end);
  s.finish();
  auto r = co_await rx.accept_uni();
  EXPECT_EQ(co_await r.read_to_end(16), end);
}

// Datagram i of a burst: 'B', the index, then the index's low byte.
Bytes burst_datagram(int i, size_t size) {
  Bytes d(size, static_cast<uint8_t>(i));
  d[0] = 'B';
  d[1] = static_cast<uint8_t>(i >> 8);
  d[2] = static_cast<uint8_t>(i);
  return d;
}

// Checks one datagram of a burst of `n` and returns its index.
int check_burst_datagram(const Bytes& d, size_t size, int n) {
  EXPECT_EQ(d.size(), size);
  if (d.size() != size || d[0] != 'B') return -1;
  const int i = (d[1] << 8) | d[2];
  EXPECT_LT(i, n);
  for (size_t k = 3; k < d.size(); ++k)
    if (d[k] != static_cast<uint8_t>(i)) {
      ADD_FAILURE() << "datagram " << i << " corrupted at " << k;
      break;
    }
  return i;
}

TEST_F(Streams, DatagramsBothWaysWithDistinctErrors) {
  auto [c, h] = connect();
  auto max = c.max_datagram_size();
  ASSERT_TRUE(max);
  EXPECT_GE(*max, 1100u);
  EXPECT_LE(*max, 1452u);
  EXPECT_EQ(c.datagram_send_buffer_space(), 16u << 20);
  // Path MTU discovery may raise the limit meanwhile, up to the bound above.
  Bytes big(std::max<size_t>(*max, 1452) + 1, 1);
  try {
    c.send_datagram(big);
    FAIL() << "too large accepted";
  } catch (const quic::DatagramError& e) {
    EXPECT_EQ(e.kind(), quic::DatagramError::Kind::TooLarge);
  }
  auto body = [](quic::Connection c, quic::Connection h, size_t max) -> asio::awaitable<void> {
    Bytes full(max, 0xAB);
    full[0] = 'F';
    EXPECT_EQ(co_await send_until_read(c, h, full), full);
    Bytes small{'N', 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(co_await send_until_read(h, c, small), small);
    // A burst larger than one window goes out whole; what arrives keeps its
    // boundaries and contents, once each.
    constexpr int kBurst = 200;
    const uint64_t before = h.stats().datagrams_received;
    for (int i = 0; i < kBurst; ++i) c.send_datagram(burst_datagram(i, 600));
    co_await marker(c, h);
    const uint64_t arrived = h.stats().datagrams_received - before;
    EXPECT_GT(arrived, 0u);
    std::vector<bool> seen(kBurst);
    for (uint64_t k = 0; k < arrived; ++k) {
      Bytes d = co_await h.read_datagram();
      if (!d.empty() && d[0] == 'F') continue;  // a late copy of the first round
      int i = check_burst_datagram(d, 600, kBurst);
      if (i < 0) continue;
      EXPECT_FALSE(seen[i]) << "datagram " << i << " twice";
      seen[i] = true;
    }
    EXPECT_EQ(c.stats().datagrams_dropped, 0u);
  };
  auto f = asio::co_spawn(asio::make_strand(io), body(c, h, *max), asio::use_future);
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  f.get();
  EXPECT_EQ(c.datagram_send_buffer_space(), 16u << 20);
}

constexpr int kRaceCount = 300;

TEST_F(Streams, AReadThatLosesARaceTakesNoDatagram) {
  auto [c, h] = connect();
  // The reader gives up every 150 µs while datagrams keep arriving; a read
  // cancelled that way must leave its datagram queued. It runs on a strand,
  // as every task of the runtime does: on a multi-threaded executor without
  // one, two branches of a select may finish at the same instant.
  // When the sender's marker has been read, every datagram QUIC took must
  // still be there to read.
  auto reader = [](quic::Connection h, std::shared_ptr<std::atomic<bool>> marked) -> asio::awaitable<uint64_t> {
    using namespace asio::experimental::awaitable_operators;
    uint64_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (std::chrono::steady_clock::now() < deadline) {
      if (marked->load() && got == h.stats().datagrams_received) break;
      t.expires_after(std::chrono::microseconds(150));
      auto r = co_await (h.read_datagram() || t.async_wait(asio::use_awaitable));
      if (r.index() == 0) {
        check_burst_datagram(std::get<0>(r), 64, kRaceCount);
        ++got;
      }
    }
    co_return got;
  };
  auto sender = [](quic::Connection c, quic::Connection h,
                   std::shared_ptr<std::atomic<bool>> marked) -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    for (int i = 0; i < kRaceCount; ++i) {
      c.send_datagram(burst_datagram(i, 64));
      t.expires_after(std::chrono::microseconds(100));
      co_await t.async_wait(asio::use_awaitable);
    }
    co_await marker(c, h);
    marked->store(true);
  };
  auto marked = std::make_shared<std::atomic<bool>>(false);
  auto got = asio::co_spawn(asio::make_strand(io), reader(h, marked), asio::use_future);
  auto sent = asio::co_spawn(asio::make_strand(io), sender(c, h, marked), asio::use_future);
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  sent.get();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const uint64_t n = got.get();
  EXPECT_EQ(n, h.stats().datagrams_received);
  EXPECT_GT(n, 0u);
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
    auto work = asio::make_work_guard(io);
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

namespace mavu_net::test {
namespace {

// Windows far below the transfer, no keep-alive: once the sender has used
// up its window nothing arrives, and only the reader's progress can bring it
// more room.
struct SmallWindows : QuicPair {
  quic::TransportSettings settings() override {
    quic::TransportSettings s;
    s.stream_receive_window = 32 * 1024;
    s.receive_window = 64 * 1024;
    s.keep_alive_interval.reset();
    s.max_idle_timeout = std::chrono::milliseconds(120000);
    return s;
  }
};

// Room for four bidirectional streams at once.
struct FewStreams : QuicPair {
  quic::TransportSettings settings() override {
    quic::TransportSettings s;
    s.max_concurrent_bidi_streams = 4;
    return s;
  }
};

// The limits bound the streams open at once, not those of a connection's
// life: a controller that browses folder after folder opens one stream each.
TEST_F(FewStreams, EndedStreamsMakeRoomForNewOnes) {
  auto [c, h] = connect();
  const int rounds = run([c = c, h = h]() mutable -> asio::awaitable<int> {
    int done = 0;
    for (int i = 0; i < 12; ++i) {
      auto [tx, rx] = co_await c.open_bi();
      const Bytes ask = pattern(100 + i, i);
      co_await tx.write_all(ask);
      tx.finish();
      auto [htx, hrx] = co_await h.accept_bi();
      auto got = co_await hrx.read_to_end(1 << 16);
      co_await htx.write_all(got);
      htx.finish();
      const auto back = co_await rx.read_to_end(1 << 16);
      co_await htx.stopped();
      if (back == ask) ++done;
    }
    co_return done;
  }());
  EXPECT_EQ(rounds, 12);
}

TEST_F(SmallWindows, ASlowReaderKeepsTheSenderGoing) {
  auto [c, h] = connect();
  const auto data = pattern(1 << 20, 11);
  auto sent = asio::co_spawn(
      io,
      [c = c, &data]() mutable -> asio::awaitable<void> {
        auto tx = co_await c.open_uni();
        co_await tx.write_all(data);
        tx.finish();
      },
      asio::use_future);
  auto got = run([h = h]() mutable -> asio::awaitable<Bytes> {
    auto rx = co_await h.accept_uni();
    Bytes all, buf(700);
    // Small reads that let everything queued arrive first.
    while (auto n = co_await rx.read(buf)) {
      all.insert(all.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    co_return all;
  }());
  sent.get();
  EXPECT_TRUE(got == data);
}

}  // namespace
}  // namespace mavu_net::test
