// Bulk transfers over one loopback connection, with receive offload on and
// forced off: every byte arrives in order (checked by hash), datagrams keep
// their boundaries, and nothing ngtcp2 allocated is left behind (these run
// under LeakSanitizer with the rest of the tests).
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cstring>

#include "quic/harness.hpp"
#include "soak.hpp"

namespace mavu_net::test {
namespace {

using quic::Bytes;

constexpr size_t kFrame = 1 << 20;
constexpr size_t kFrames = 256;  // 256 MiB on one stream
constexpr int kDatagramsPerFrame = 8;

struct Bulk : QuicPair, ::testing::WithParamInterface<bool> {
  mux::SocketOptions socket_options() override {
    mux::SocketOptions o;
    o.allow_gro = GetParam();
    return o;
  }
};

struct Sent {
  uint64_t hash = 0;
  uint64_t bytes = 0;
  uint32_t datagrams = 0;
};

// Client: one stream of kFrames frames, datagrams in between (while the
// send buffer has room); then the hash of what was sent.
asio::awaitable<Sent> send_bulk(Connection c) {
  auto [tx, rx] = co_await c.open_bi();
  Bytes frame(kFrame);
  Fnv sent;
  uint32_t seq = 0;
  for (size_t k = 0; k < kFrames; ++k) {
    fill_frame(frame, k);
    sent.add(frame);
    co_await tx.write_all(frame);
    for (int i = 0; i < kDatagramsPerFrame; ++i) {
      if (c.datagram_send_buffer_space() < (8u << 20)) break;
      c.send_datagram(soak_datagram(seq++));
    }
  }
  tx.finish();
  // The host answers with the hash and length it read.
  auto reply = co_await rx.read_to_end(64);
  EXPECT_EQ(reply.size(), 16u);
  Sent out{sent.h, kFrames * kFrame, seq};
  if (reply.size() == 16) {
    uint64_t h, n;
    std::memcpy(&h, reply.data(), 8);
    std::memcpy(&n, reply.data() + 8, 8);
    EXPECT_EQ(n, out.bytes);
    EXPECT_EQ(h, out.hash) << "stream content differs";
  }
  co_return out;
}

asio::awaitable<void> receive_bulk(Connection h) {
  auto [tx, rx] = co_await h.accept_bi();
  Bytes buf(256 * 1024);
  Fnv got;
  uint64_t n = 0;
  while (auto k = co_await rx.read(buf)) {
    got.add(std::span<const uint8_t>(buf.data(), *k));
    n += *k;
  }
  Bytes reply(16);
  std::memcpy(reply.data(), &got.h, 8);
  std::memcpy(reply.data() + 8, &n, 8);
  co_await tx.write_all(reply);
  tx.finish();
}

TEST_P(Bulk, AStreamOf256MiBAndDatagramsArriveWhole) {
  auto [c, h] = connect();
  auto host_side = asio::co_spawn(asio::make_strand(io), receive_bulk(h), asio::use_future);
  auto sent = run(send_bulk(c), std::chrono::seconds(100));
  ASSERT_EQ(host_side.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  host_side.get();
  EXPECT_GT(sent.datagrams, 0u);
  // Every datagram sent before the marker has reached the host's queue (16
  // MiB, never full here) or was lost; each that arrived is whole and once.
  run(marker(c, h));
  const uint64_t arrived = h.stats().datagrams_received;
  EXPECT_GT(arrived, 0u);
  EXPECT_LE(arrived, sent.datagrams);
  auto check = [](Connection h, uint64_t n, uint32_t sent) -> asio::awaitable<void> {
    std::vector<bool> seen(sent);
    for (uint64_t i = 0; i < n; ++i) {
      Bytes d = co_await h.read_datagram();
      auto seq = check_soak_datagram(d);
      if (!seq || *seq >= sent) {
        ADD_FAILURE() << "datagram " << i << " damaged";
        continue;
      }
      EXPECT_FALSE(seen[*seq]) << "datagram " << *seq << " twice";
      seen[*seq] = true;
    }
  };
  run(check(h, arrived, sent.datagrams));
  EXPECT_EQ(c.stats().datagrams_dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(ReceiveOffload, Bulk, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "ForcedOff"; });

// The case the leak was first seen in: 1 MiB frames echoed back, also over
// a lossy link (retransmitted stream data takes other paths inside ngtcp2).
struct Echo : QuicPair, ::testing::WithParamInterface<const char*> {
  mux::SocketOptions socket_options() override {
    mux::SocketOptions o;
    if (*GetParam()) o.env = mavu_base::Env::table({{"MAVU_EMU_DOWN", GetParam()}});
    return o;
  }
};

TEST_P(Echo, FramesEchoedBack) {
  auto [c, h] = connect();
  constexpr size_t kEchoFrames = 64;
  auto echo = [](Connection h) -> asio::awaitable<void> {
    auto [tx, rx] = co_await h.accept_bi();
    Bytes buf(kFrame);
    while (auto k = co_await rx.read(buf)) co_await tx.write_all(std::span<const uint8_t>(buf.data(), *k));
    tx.finish();
  };
  auto host_side = asio::co_spawn(asio::make_strand(io), echo(h), asio::use_future);
  auto body = [](Connection c) -> asio::awaitable<void> {
    auto [tx, rx] = co_await c.open_bi();
    auto ex = co_await asio::this_coro::executor;
    auto reader = asio::co_spawn(
        ex,
        [](quic::RecvStream rx) -> asio::awaitable<std::pair<uint64_t, uint64_t>> {
          Bytes buf(kFrame);
          Fnv got;
          uint64_t n = 0;
          while (auto k = co_await rx.read(buf)) {
            got.add(std::span<const uint8_t>(buf.data(), *k));
            n += *k;
          }
          co_return std::pair{got.h, n};
        }(std::move(rx)),
        asio::use_future);
    Bytes frame(kFrame);
    Fnv sent;
    for (size_t k = 0; k < kEchoFrames; ++k) {
      fill_frame(frame, k);
      sent.add(frame);
      co_await tx.write_all(frame);
    }
    tx.finish();
    for (;;) {
      if (reader.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
      asio::steady_timer t(ex, std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
    }
    auto [h, n] = reader.get();
    EXPECT_EQ(n, kEchoFrames * kFrame);
    EXPECT_EQ(h, sent.h);
  };
  run(body(c), std::chrono::seconds(60));
  ASSERT_EQ(host_side.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  host_side.get();
}

[[maybe_unused]] auto* const arena_report = ::testing::AddGlobalTestEnvironment(new ArenaReport);

INSTANTIATE_TEST_SUITE_P(Links, Echo, ::testing::Values("", "loss=3", "delay=5, jitter=4, loss=1"),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace mavu_net::test
