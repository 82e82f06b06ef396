// Closing, idle time-out, and a peer that moves (also onto a virtual address).
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include "harness.hpp"

namespace mavu_net::test {
namespace {

using quic::CloseReason;

using Lifecycle = QuicPair;

TEST_F(Lifecycle, CloseCodeAndReasonReachThePeer) {
  auto [c, h] = connect();
  c.close(5, "bye");
  auto theirs = run(h.closed());
  EXPECT_EQ(theirs.kind, CloseReason::Kind::ApplicationClosed);
  EXPECT_EQ(theirs.code, 5u);
  EXPECT_EQ(theirs.reason, "bye");
  EXPECT_TRUE(theirs.is_application_close());
  auto ours = run(c.closed());
  EXPECT_EQ(ours.kind, CloseReason::Kind::LocallyClosed);
  // Everything on a closed connection fails with the reason.
  try {
    run(h.open_bi());
    FAIL();
  } catch (const quic::ConnectionError& e) {
    EXPECT_EQ(e.reason().code, 5u);
  }
  quic::Bytes d{1};
  try {
    h.send_datagram(d);
    FAIL();
  } catch (const quic::DatagramError& e) {
    EXPECT_EQ(e.kind(), quic::DatagramError::Kind::ConnectionLost);
  }
}

// Closed while full rounds of packets are still going out: the peer gets
// the close, the writing task gets an error, and every task of both
// endpoints ends (the teardown's shutdown waits for them).
TEST_F(Lifecycle, ClosingInTheMiddleOfABulkTransfer) {
  auto [c, h] = connect();
  auto writer = asio::co_spawn(
      io,
      [c = c]() mutable -> asio::awaitable<bool> {
        auto tx = co_await c.open_uni();
        quic::Bytes chunk(1 << 20, 5);
        try {
          for (int i = 0; i < 64; ++i) co_await tx.write_all(chunk);
        } catch (const std::exception&) {
          co_return true;
        }
        co_return false;
      },
      asio::use_future);
  auto theirs = run([&, c = c, h = h]() mutable -> asio::awaitable<CloseReason> {
    auto rx = co_await h.accept_uni();
    std::vector<uint8_t> buf(256 * 1024);
    size_t got = 0;
    while (got < (4u << 20)) {
      auto n = co_await rx.read(buf);
      if (!n) break;
      got += *n;
    }
    EXPECT_GE(got, 4u << 20);
    c.close(9, "enough");
    co_return co_await h.closed();
  }());
  EXPECT_EQ(theirs.code, 9u);
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(writer.get());
}

struct Idle : QuicPair {
  quic::TransportSettings settings() override {
    quic::TransportSettings s;
    s.max_idle_timeout = std::chrono::milliseconds(200);
    s.keep_alive_interval.reset();
    s.initial_rtt = std::chrono::milliseconds(5);
    return s;
  }
};

TEST_F(Idle, SilentConnectionTimesOut) {
  auto [c, h] = connect();
  // Silence the controller entirely (a peer that vanished).
  ctrl_mux->set_alias(host_addr(), nullptr, SocketAddr::v4({127, 0, 0, 1}, 9));
  auto r = run(h.closed(), std::chrono::seconds(5));
  EXPECT_EQ(r.kind, CloseReason::Kind::TimedOut);
  EXPECT_FALSE(r.is_application_close());
}

// Reads a side socket and hands QUIC datagrams to the controller's socket.
// The readers and their stop signals share one strand: a cancellation signal
// must be emitted where its task runs.
// The returned future is ready once the reader has ended.
std::future<void> spawn_side_reader(asio::strand<asio::io_context::executor_type>& strand,
                                    asio::cancellation_signal& stop,
                                    std::shared_ptr<mux::AuxSocket> side,
                                    std::shared_ptr<mux::MuxSocket> mux) {
  return asio::co_spawn(
      strand,
      [side, mux]() -> asio::awaitable<void> {
        quic::Bytes buf(2048);
        for (;;) {
          auto [n, src] = co_await side->recv_from(buf);
          auto d = std::span<const uint8_t>(buf.data(), n);
          if (!mux::is_raw(d)) mux->inject_from(side.get(), mux::canonical(src), d);
        }
      },
      asio::bind_cancellation_slot(stop.slot(), asio::use_future));
}

asio::awaitable<void> echo_once(Connection c, Connection h, uint8_t v) {
  auto [tx, rx] = co_await c.open_bi();
  uint8_t b[1] = {v};
  co_await tx.write_all(b);
  auto [htx, hrx] = co_await h.accept_bi();
  uint8_t got[1];
  co_await hrx.read_exact(got);
  co_await htx.write_all(got);
  co_await rx.read_exact(got);
  EXPECT_EQ(got[0], v);
}

TEST_F(Lifecycle, HostFollowsAMovingPeerAndAVirtualAddress) {
  auto [c, h] = connect();
  run(echo_once(c, h, 1));
  asio::cancellation_signal stop1, stop2;
  auto readers = asio::make_strand(io);
  // The controller's traffic now leaves from a side socket (a NAT rebinding
  // as the host sees it).
  auto side1 = mux::AuxSocket::open(io.get_executor(), 1000);
  auto reader1 = spawn_side_reader(readers, stop1, side1, ctrl_mux);
  ctrl_mux->set_alias(host_addr(), side1, host_addr());
  run(echo_once(c, h, 2));
  auto moved = loopback(side1->local_addr().port());
  for (int i = 0; i < 200 && h.remote_address() != moved; ++i) run(echo_once(c, h, 3));
  EXPECT_EQ(h.remote_address(), moved);

  // Then the host knows the peer under a virtual address aliased to a
  // second side socket, as the path upgrade does.
  auto side2 = mux::AuxSocket::open(io.get_executor(), 1001);
  auto reader2 = spawn_side_reader(readers, stop2, side2, ctrl_mux);
  auto v = host_mux->next_virtual();
  host_mux->set_alias(v, nullptr, loopback(side2->local_addr().port()));
  ctrl_mux->set_alias(host_addr(), side2, host_addr());
  for (int i = 0; i < 200 && h.remote_address() != v; ++i) run(echo_once(c, h, 4));
  EXPECT_EQ(h.remote_address(), v);
  run(echo_once(c, h, 5));
  EXPECT_GE(h.stats().migrations, 2u);

  asio::co_spawn(
      readers,
      [&]() -> asio::awaitable<void> {
        stop1.emit(asio::cancellation_type::all);
        stop2.emit(asio::cancellation_type::all);
        co_return;
      },
      asio::use_future)
      .get();
  // Both end with the cancellation; teardown must not race their last steps.
  for (auto* r : {&reader1, &reader2}) EXPECT_THROW(r->get(), boost::system::system_error);
}

}  // namespace
}  // namespace mavu_net::test

namespace mavu_net::test {
namespace {

TEST_F(Lifecycle, LossesOnAnInterruptedPathAreCounted) {
  auto [c, h] = connect();
  run([&, c = c, h = h]() mutable -> asio::awaitable<void> {
    auto tx = co_await c.open_uni();
    quic::Bytes chunk(64 * 1024, 7);
    co_await tx.write_all(chunk);
    auto rx = co_await h.accept_uni();
    // Cut the controller's outgoing path for a moment while it sends.
    ctrl_mux->set_alias(host_addr(), nullptr, loopback(9));
    for (int i = 0; i < 8; ++i) co_await tx.write_all(chunk);
    asio::steady_timer t(io, std::chrono::milliseconds(60));
    co_await t.async_wait(asio::use_awaitable);
    ctrl_mux->clear_alias(host_addr());
    tx.finish();
    auto all = co_await rx.read_to_end(1 << 20);
    EXPECT_EQ(all.size(), 9u * chunk.size());
  }());
  auto s = c.stats();
  EXPECT_GT(s.packets_lost, 0u);
  EXPECT_GE(s.congestion_events, 1u);
  EXPECT_LT(s.packets_lost, s.packets_sent);
}

}  // namespace
}  // namespace mavu_net::test

namespace mavu_net::test {
namespace {

// Many small datagrams share a packet: a lost packet counts once, however
// many of them it carried.
TEST_F(Lifecycle, LostDatagramPacketsCountOncePerPacket) {
  auto [c, h] = connect();
  run([&, c = c, h = h]() mutable -> asio::awaitable<void> {
    auto pause = [&]() -> asio::awaitable<void> {
      asio::steady_timer t(io, std::chrono::milliseconds(1));
      co_await t.async_wait(asio::use_awaitable);
    };
    const size_t room = c.datagram_send_buffer_space();
    const auto before = c.stats();
    ctrl_mux->set_alias(host_addr(), nullptr, loopback(9));
    quic::Bytes d(40, 9);
    for (int i = 0; i < 200; ++i) c.send_datagram(d);
    // Until all of them are in packets (that went nowhere).
    while (c.datagram_send_buffer_space() < room) co_await pause();
    const auto cut = c.stats();
    ctrl_mux->clear_alias(host_addr());
    const uint64_t cut_packets = cut.packets_sent - before.packets_sent;
    EXPECT_LT(cut_packets, 50u);
    // Later packets get through: loss detection then gives up on the others.
    auto tx = co_await c.open_uni();
    co_await tx.write_all(quic::Bytes(64 * 1024, 1));
    tx.finish();
    auto rx = co_await h.accept_uni();
    (void)co_await rx.read_to_end(1 << 20);
    while (c.stats().packets_lost == before.packets_lost) co_await pause();
    const auto after = c.stats();
    EXPECT_GT(after.packets_lost, before.packets_lost);
    EXPECT_LE(after.packets_lost - before.packets_lost, cut_packets);
  }());
}

// A trimmer that never trims on its own: its clock does not move, so a
// request stays pending for the test to see.
struct Bursts : QuicPair {
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  mavu_base::heap::Trimmer trims{mavu_base::heap::Trimmer::Options{clock, std::chrono::seconds(1),
                                                                    std::chrono::seconds(10), [] {}}};
  mavu_base::heap::Trimmer* trimmer() override { return &trims; }
};

TEST_F(Bursts, ABurstOfClosedConnectionsAsksForATrimAndAFewDoNot) {
  come_and_go(8);
  EXPECT_FALSE(trims.pending());
  // Finished handshakes or not, 32 closes from the peak make a burst; the
  // endpoint asks and the trimmer waits for the closes to stop.
  come_and_go(40);
  EXPECT_TRUE(trims.pending());
}

}  // namespace
}  // namespace mavu_net::test
