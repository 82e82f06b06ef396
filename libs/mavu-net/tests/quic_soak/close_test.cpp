// Every way a connection ends, each while stream data and datagrams are in
// flight both ways; run under LeakSanitizer, each case in its own process,
// so whatever one route leaves behind fails it. (The endpoint sends no
// stateless resets, so that route has no case here.)
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "quic/harness.hpp"
#include "soak.hpp"

namespace mavu_net::test {
namespace {

using quic::Bytes;
using quic::CloseReason;

struct Close : QuicPair {
  quic::TransportSettings settings() override {
    quic::TransportSettings s;
    s.max_idle_timeout = std::chrono::milliseconds(400);
    s.keep_alive_interval.reset();
    s.initial_rtt = std::chrono::milliseconds(5);
    s.handshake_timeout = std::chrono::milliseconds(600);
    return s;
  }

  // Both sides send on a stream and datagrams until the connection ends;
  // the host reads slowly, so that data is queued and unacknowledged.
  void start_traffic(Connection c, Connection h) {
    auto sender = [](Connection c) -> asio::awaitable<void> {
      try {
        auto [tx, rx] = co_await c.open_bi();
        Bytes frame(256 * 1024);
        for (uint32_t k = 0;; ++k) {
          fill_frame(frame, k);
          co_await tx.write_all(frame);
          c.send_datagram(soak_datagram(k));
        }
      } catch (const std::exception&) {
      }
    };
    auto host = [](Connection h) -> asio::awaitable<void> {
      try {
        auto [tx, rx] = co_await h.accept_bi();
        Bytes buf(64 * 1024);
        asio::steady_timer t(co_await asio::this_coro::executor);
        for (;;) {
          auto n = co_await rx.read(buf);
          if (!n) break;
          co_await tx.write_all(std::span<const uint8_t>(buf.data(), *n / 2));
          h.send_datagram(soak_datagram(7));
          t.expires_after(std::chrono::milliseconds(1));
          co_await t.async_wait(asio::use_awaitable);
        }
      } catch (const std::exception&) {
      }
    };
    auto client_reader = [](Connection c) -> asio::awaitable<void> {
      try {
        for (;;) (void)co_await c.read_datagram();
      } catch (const std::exception&) {
      }
    };
    asio::co_spawn(asio::make_strand(io), sender(c), asio::detached);
    asio::co_spawn(asio::make_strand(io), host(h), asio::detached);
    asio::co_spawn(asio::make_strand(io), client_reader(c), asio::detached);
  }

  // Lets the traffic run until some megabytes are through.
  void until_busy(Connection h) {
    for (int i = 0; i < 400 && h.stats().udp_rx_bytes < (4u << 20); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(h.stats().udp_rx_bytes, 4u << 20);
  }
};

TEST_F(Close, LocalCloseWithDataInFlight) {
  auto [c, h] = connect();
  start_traffic(c, h);
  until_busy(h);
  c.close(3, "done");
  EXPECT_EQ(run(c.closed()).kind, CloseReason::Kind::LocallyClosed);
  auto theirs = run(h.closed());
  // The close may be lost on loopback: then the host times out.
  EXPECT_TRUE(theirs.kind == CloseReason::Kind::ApplicationClosed ||
              theirs.kind == CloseReason::Kind::TimedOut)
      << theirs.to_string();
}

TEST_F(Close, PeerCloseDrainsTheOtherSide) {
  auto [c, h] = connect();
  start_traffic(c, h);
  until_busy(h);
  h.close(4, "host done");
  auto ours = run(c.closed());
  EXPECT_TRUE(ours.kind == CloseReason::Kind::ApplicationClosed ||
              ours.kind == CloseReason::Kind::TimedOut)
      << ours.to_string();
  EXPECT_EQ(run(h.closed()).kind, CloseReason::Kind::LocallyClosed);
}

TEST_F(Close, IdleTimeOutOfAVanishedPeer) {
  auto [c, h] = connect();
  start_traffic(c, h);
  until_busy(h);
  // The controller's packets go nowhere from now on.
  ctrl_mux->set_alias(host_addr(), nullptr, SocketAddr::v4({127, 0, 0, 1}, 9));
  EXPECT_EQ(run(h.closed(), std::chrono::seconds(10)).kind, CloseReason::Kind::TimedOut);
  EXPECT_EQ(run(c.closed(), std::chrono::seconds(10)).kind, CloseReason::Kind::TimedOut);
}

TEST_F(Close, EndpointShutdownWhileDataIsInFlight) {
  auto [c, h] = connect();
  start_traffic(c, h);
  until_busy(h);
  run(host->shutdown());
  EXPECT_EQ(run(h.closed()).kind, CloseReason::Kind::EndpointClosed);
  auto ours = run(c.closed(), std::chrono::seconds(10));
  EXPECT_TRUE(ours.kind == CloseReason::Kind::ApplicationClosed ||
              ours.kind == CloseReason::Kind::TimedOut)
      << ours.to_string();
  EXPECT_EQ(host->connection_count(), 0u);
}

TEST_F(Close, EndpointDroppedWhileDataIsInFlight) {
  auto [c, h] = connect();
  start_traffic(c, h);
  until_busy(h);
  // No shutdown: the endpoint's tasks end in the background.
  host.reset();
  auto ours = run(c.closed(), std::chrono::seconds(10));
  EXPECT_NE(ours.kind, CloseReason::Kind::LocallyClosed) << ours.to_string();
  // Re-create an endpoint for the fixture's shutdown.
  quic::EndpointConfig hc;
  hc.transport = settings();
  hc.server_tls = mavu_crypto::server_tls(host_id, protocols(15, 1));
  host = Endpoint::create(io.get_executor(), host_mux, hc);
}

TEST_F(Close, HandshakeFailuresAndTimeOut) {
  // The server refuses the only protocol offered.
  auto bad = mavu_crypto::client_tls(ctrl_id, protocols(99, 99));
  EXPECT_THROW(run(ctrl->connect(host_addr(), bad)), quic::ConnectionError);
  // Nobody answers: the handshake times out.
  auto [quiet, quiet_raw] = mux::MuxSocket::bind(io.get_executor(), 0);
  auto nobody = loopback(quiet->local_addr().port());
  try {
    run(ctrl->connect(nobody, client_tls), std::chrono::seconds(10));
    FAIL() << "connected to nobody";
  } catch (const quic::ConnectionError& e) {
    EXPECT_EQ(e.reason().kind, CloseReason::Kind::TimedOut) << e.reason().to_string();
  }
}

}  // namespace
}  // namespace mavu_net::test

namespace mavu_net::test {
namespace {

// What ngtcp2 loses track of is freed with its connection's arena: blocks
// left out at the end are freed and counted (LeakSanitizer checks the rest).
TEST(Arena, FreesWhatWasLeftBehind) {
  using quic::detail::NgArena;
  const auto before = NgArena::left_behind().load();
  const auto before_bytes = NgArena::left_behind_bytes().load();
  {
    NgArena a;
    void* kept = a.alloc(112);
    void* freed = a.alloc(64);
    void* grown = a.resize(a.alloc(16), 4096);
    ASSERT_TRUE(kept && freed && grown);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(kept) % 16, 0u);
    std::memset(grown, 1, 4096);
    a.free_block(freed);
    EXPECT_EQ(a.live_blocks(), 2u);
    EXPECT_EQ(a.release(), 2u);
    EXPECT_EQ(a.live_blocks(), 0u);
    a.alloc(8);  // freed by the destructor
  }
  EXPECT_EQ(NgArena::left_behind().load() - before, 3u);
  EXPECT_EQ(NgArena::left_behind_bytes().load() - before_bytes, 112u + 4096u + 8u);
}

}  // namespace
}  // namespace mavu_net::test
