// The link emulators on the shared socket: what passes through them, what
// bypasses them, the start-up warnings, and a QUIC connection over an
// emulated bad link.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "mavu_testing/eventually.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/emu.hpp"
#include "mavu_net/mux.hpp"
#include "mux/mux_emu.hpp"
#include "node/loopback.hpp"
#include "support/addresses.hpp"

namespace mavu_net::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using mavu_base::Env;
using mux::MuxSocket;
using mux::RawDatagram;
using mux::RawReceiver;
using mux::RecvMeta;
using mux::Transmit;

Bytes stun_request() {
  Bytes b(20, 0);
  b[1] = 0x01;
  b[4] = 0x21;
  b[5] = 0x12;
  b[6] = 0xA4;
  b[7] = 0x42;
  return b;
}

// What one socket's receive loop handed to "QUIC".
struct Inbox {
  struct Item {
    Bytes bytes;
    SocketAddr src;
    Clock::time_point at;
  };
  mutable std::mutex mu;
  std::vector<Item> items;
  std::vector<Item> snapshot() const {
    std::lock_guard lk(mu);
    return items;
  }
  size_t size() const {
    std::lock_guard lk(mu);
    return items.size();
  }
};

rt::awaitable<void> collect(std::shared_ptr<MuxSocket> s, std::shared_ptr<Inbox> box) {
  std::vector<Bytes> store(8, Bytes(2048));
  std::vector<std::span<uint8_t>> bufs(store.begin(), store.end());
  std::vector<RecvMeta> meta(8);
  for (;;) {
    size_t n = co_await s->recv(bufs, meta);
    auto now = Clock::now();
    std::lock_guard lk(box->mu);
    for (size_t i = 0; i < n; ++i)
      box->items.push_back({Bytes(store[i].begin(), store[i].begin() + meta[i].len), meta[i].src, now});
  }
}

using Bound = std::pair<std::shared_ptr<MuxSocket>, RawReceiver>;

rt::awaitable<Bound> bind_on(rt::asio::any_io_executor ex, Env env) {
  mux::SocketOptions options;
  options.env = std::move(env);
  co_return MuxSocket::bind(ex, 0, std::move(options));
}

rt::awaitable<std::optional<RawDatagram>> raw_within(RawReceiver* rx, std::chrono::milliseconds d) {
  try {
    co_return co_await rt::timeout(d, rx->recv());
  } catch (const rt::TimedOut&) {
    co_return std::nullopt;
  }
}

using mavu_testing::eventually;

class EmuSocket : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{2, 4, "emu-test"}};
  std::vector<rt::TaskGuard> tasks;

  // The receive loops unwind before the runtime goes: a loop still parked
  // when its runtime is destroyed leaks its state.
  void TearDown() override {
    for (auto& t : tasks) {
      t.abort();
      runtime.block_on(rt::timeout(std::chrono::seconds(10), t.finished()));
    }
  }

  // Bound on the runtime, so that a send-link task runs there too.
  Bound bind(std::map<std::string, std::string> vars) {
    return runtime.block_on(bind_on(runtime.executor(), Env::table(std::move(vars))));
  }
  std::shared_ptr<Inbox> receive(std::shared_ptr<MuxSocket> s) {
    auto box = std::make_shared<Inbox>();
    tasks.emplace_back(runtime.spawn(collect(std::move(s), box)));
    return box;
  }
  std::optional<RawDatagram> raw(RawReceiver& rx, std::chrono::milliseconds d = 100ms) {
    return runtime.block_on(raw_within(&rx, d));
  }
};

TEST_F(EmuSocket, NonQuicAndInjectedDatagramsBypassALinkThatDropsEverything) {
  auto [a, araw] = bind({{"MAVU_EMU_DOWN", "loss=100"}, {"MAVU_EMU_UP", "loss=100"}});
  auto [b, braw] = bind({});
  auto a_in = receive(a);
  auto b_in = receive(b);
  auto to_a = loopback(a->local_addr().port());
  auto to_b = loopback(b->local_addr().port());
  const Bytes quic{0x41, 1, 2, 3};
  const Bytes stun = stun_request();
  const Bytes mv{'*', 'M', 'V', 7};

  // Into A: each round sends QUIC first, so once the raw ones are through,
  // A has read the QUIC datagram too (and dropped it).
  bool got_stun = false, got_mv = false;
  for (int round = 0; round < 50 && !(got_stun && got_mv); ++round) {
    b->send_raw(to_a, quic);
    b->send_raw(to_a, stun);
    b->send_raw(to_a, mv);
    while (auto d = raw(araw)) {
      got_stun |= d->bytes == stun;
      got_mv |= d->bytes == mv;
    }
  }
  EXPECT_TRUE(got_stun);
  EXPECT_TRUE(got_mv);

  // Out of A: send_raw passes; QUIC sends report success and are lost.
  bool out = false;
  for (int round = 0; round < 50 && !out; ++round) {
    Transmit t;
    t.dst = to_b;
    t.bytes = quic;
    EXPECT_FALSE(a->try_send(t));
    a->send_raw(to_b, mv);
    while (auto d = raw(braw)) out |= d->bytes == mv;
  }
  EXPECT_TRUE(out);

  // Injected datagrams reach QUIC past the receive emulator.
  auto side = mux::AuxSocket::open(runtime.executor(), 1000);
  auto side_src = loopback(40000);
  auto peer = a->next_virtual();
  a->set_alias(peer, side, side_src);
  EXPECT_TRUE(a->inject_from(side.get(), side_src, quic));
  // Injections are handed over in order: once a marker injected after it is
  // in, anything the first one wrongly caused would be in too.
  Bytes marker = quic;
  marker.back() ^= 0xFF;
  EXPECT_TRUE(a->inject_from(side.get(), side_src, marker));
  ASSERT_TRUE(eventually([&] { return a_in->size() >= 2; }));
  auto got = a_in->snapshot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, quic);
  EXPECT_EQ(got[0].src, peer);
  EXPECT_EQ(got[1].bytes, marker);
  EXPECT_EQ(b_in->size(), 0u);
}

TEST_F(EmuSocket, QuicDatagramsAreDelayedBothWays) {
  auto [a, araw] = bind({{"MAVU_EMU_DOWN", "delay=60"}, {"MAVU_EMU_UP", "delay=80"}});
  auto [b, braw] = bind({});
  auto a_in = receive(a);
  auto b_in = receive(b);
  auto to_a = loopback(a->local_addr().port());
  auto to_b = loopback(b->local_addr().port());

  // Receive side: every datagram reaches QUIC at least 60 ms after it was sent.
  std::map<uint8_t, Clock::time_point> sent;
  for (uint8_t seq = 0; seq < 20 && a_in->size() == 0; ++seq) {
    sent[seq] = Clock::now();
    b->send_raw(to_a, Bytes{0x41, seq});
    eventually([&] { return a_in->size() > 0; }, 300ms);
  }
  auto in = a_in->snapshot();
  ASSERT_FALSE(in.empty());
  for (const auto& item : in) {
    ASSERT_EQ(item.bytes.size(), 2u);
    EXPECT_GE(item.at - sent.at(item.bytes[1]), 60ms);
    EXPECT_EQ(mux::canonical(item.src), to_b);
  }

  // Send side: a segmented transmit leaves as single datagrams, each at
  // least 80 ms after the send, and the send reports success at once.
  std::map<uint8_t, Clock::time_point> sent_up;
  for (uint8_t seq = 0; seq < 20 && b_in->size() < 3; ++seq) {
    Bytes data(250, 0x43);
    data[1] = data[101] = data[201] = seq;
    data[2] = 0;
    data[102] = 1;
    data[202] = 2;
    Transmit t;
    t.dst = to_b;
    t.bytes = data;
    t.segment_size = 100;
    sent_up[seq] = Clock::now();
    EXPECT_FALSE(a->try_send(t));
    eventually([&] { return b_in->size() >= 3; }, 400ms);
  }
  auto up = b_in->snapshot();
  std::map<uint8_t, size_t> sizes;  // segment index -> size, from one round
  for (const auto& item : up) {
    ASSERT_GE(item.bytes.size(), 3u);
    EXPECT_GE(item.at - sent_up.at(item.bytes[1]), 80ms);
    EXPECT_EQ(mux::canonical(item.src), to_a);
    sizes[item.bytes[2]] = item.bytes.size();
  }
  EXPECT_EQ(sizes, (std::map<uint8_t, size_t>{{0, 100}, {1, 100}, {2, 50}}));
}

TEST_F(EmuSocket, WarnsOnlyForValidDescriptions) {
  mavu_base::log::Capture cap("warn");
  auto messages = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : cap.records())
      if (r.target == "mavu_net::mux") out.emplace_back(r.message, r.field("l").value_or("-"));
    cap.clear();
    return out;
  };
  { auto s = bind({}); }
  EXPECT_TRUE(messages().empty());
  for (const char* bad : {"rate=1000,foo=1", "rate", "delay=abc", "Rate=1000", "delay=\xff"}) {
    auto s = bind({{"MAVU_EMU_DOWN", bad}, {"MAVU_EMU_UP", bad}});
    EXPECT_TRUE(messages().empty()) << bad;
  }
  const std::string defaults = "\"" + emu::Link{}.debug() + "\"";
  {
    auto s = bind({{"MAVU_EMU_DOWN", ""}, {"MAVU_EMU_UP", ",,"}});
    auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], (std::pair<std::string, std::string>{"emulating the receive link", defaults}));
    EXPECT_EQ(m[1], (std::pair<std::string, std::string>{"emulating the send link", defaults}));
  }
  {
    auto s = bind({{"MAVU_EMU_UP", "delay=40"}});
    auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].first, "emulating the send link");
    EXPECT_NE(m[0].second.find("delay: 40ms"), std::string::npos);
  }
  for (const auto& r : cap.records()) EXPECT_EQ(r.level, mavu_base::log::Level::warn);
}

TEST(EmuDown, CutsBatchesIntoSegmentsAndDeliversInOrder) {
  boost::asio::io_context io;
  std::atomic<int> woken{0};
  auto start = Clock::now();
  mux::EmuDown d(*emu::Link::parse("delay=20"), start, io.get_executor(), [&] { ++woken; });
  Bytes coalesced(250), empty, single(30, 0x55);
  for (size_t i = 0; i < coalesced.size(); ++i) coalesced[i] = static_cast<uint8_t>(i);
  std::vector<std::span<uint8_t>> bufs = {coalesced, empty, single};
  auto src = loopback(5000);
  std::vector<RecvMeta> meta = {{src, 250, 100, uint8_t{2}, std::nullopt},
                                {src, 0, 0, std::nullopt, std::nullopt},
                                {src, 30, 0, std::nullopt, std::nullopt}};
  d.admit(bufs, meta, 3, start);
  ASSERT_EQ(d.delayed.size(), 4u);  // 100 + 100 + 50, the empty one dropped, 30

  Bytes o1(2048), o2(2048);
  std::vector<std::span<uint8_t>> out = {o1, o2};
  std::vector<RecvMeta> got(2);
  EXPECT_EQ(d.deliver(out, got, start + 19ms), 0u);  // not due yet: the timer is armed
  ASSERT_EQ(d.deliver(out, got, start + 20ms), 2u);  // as many as there are buffers
  EXPECT_EQ(got[0].len, 100u);
  EXPECT_EQ(got[0].stride, 100u);
  EXPECT_EQ(got[0].ecn, uint8_t{2});
  EXPECT_EQ(got[0].src, src);
  EXPECT_EQ(Bytes(o1.begin(), o1.begin() + 100), Bytes(coalesced.begin(), coalesced.begin() + 100));
  EXPECT_EQ(got[1].len, 100u);
  EXPECT_EQ(o2[0], 100);
  // A buffer too small for the next one: that one is dropped, the next fits.
  Bytes small(40);
  std::vector<std::span<uint8_t>> tight = {small};
  ASSERT_EQ(d.deliver(tight, std::span(got).first(1), start + 1s), 1u);
  EXPECT_EQ(got[0].len, 30u);
  EXPECT_EQ(small[0], 0x55);
  EXPECT_TRUE(d.delayed.empty());

  // The timer armed by a fruitless delivery wakes the receive loop when due.
  Bytes q(10, 0x41);
  std::vector<std::span<uint8_t>> one = {q};
  std::vector<RecvMeta> qm = {{src, 10, 10, std::nullopt, std::nullopt}};
  auto now = Clock::now();
  d.admit(one, qm, 1, now);
  int before = woken;
  EXPECT_EQ(d.deliver(out, got, now), 0u);
  io.run_for(2s);  // returns once the timer has fired
  EXPECT_EQ(woken, before + 1);
  EXPECT_GE(Clock::now() - now, 20ms);
  EXPECT_EQ(d.deliver(out, got, Clock::now()), 1u);
}

// ---------------------------------------------------------------- QUIC over a bad link

Bytes pattern(size_t n) {
  Bytes b(n);
  uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245 + 12345;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

rt::awaitable<void> echo_one(quic::Connection h) {
  auto [tx, rx] = co_await h.accept_bi();
  auto all = co_await rx.read_to_end(4 << 20);
  co_await tx.write_all(all);
  tx.finish();
  co_await tx.stopped();
}

rt::awaitable<Bytes> round_trip(quic::Connection c, Bytes data) {
  auto [tx, rx] = co_await c.open_bi();
  co_await tx.write_all(data);
  tx.finish();
  co_return co_await rx.read_to_end(4 << 20);
}

// The host emulates both directions of its link: 20 ms and 5 % loss each way.
class EmuNodes : public NodePair {
 protected:
  Env host_env() override {
    return Env::table({{"MAVU_EMU_DOWN", "delay=20,loss=5"}, {"MAVU_EMU_UP", "delay=20,loss=5"}});
  }
};

TEST_F(EmuNodes, StreamCrossesADelayedLossyLinkIntact) {
  make_nodes();
  connect();
  const Bytes data = pattern(300 * 1024);
  auto host_side = runtime.spawn(echo_one(host_conn));
  auto back = run(round_trip(ctrl_conn, data), std::chrono::seconds(60));
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
  run(host_side.join());
  auto s = ctrl_conn.stats();
  // 20 ms each way on loopback: every RTT sample is at least 40 ms.
  EXPECT_GE(s.min_rtt, 40ms);
  // With hundreds of packets each way, 5 % loss always hits some.
  EXPECT_GT(s.packets_lost + host_conn.stats().packets_lost, 0u);
}

}  // namespace
}  // namespace mavu_net::test
