// The host's pieces on real QUIC connections over loopback: the bulk
// registry, a paced picture queue and the audio datagrams.
#include <set>

#include "mavu_base/log_setup.hpp"
#include "mavu_host/audio.hpp"
#include "mavu_host/bulk.hpp"
#include "mavu_host/pace.hpp"
#include "mavu_testing/pulse.hpp"
#include "quic/loopback.hpp"

namespace loop {
namespace {

using namespace std::chrono_literals;
namespace hbulk = mavu_host::bulk;
namespace imp = mavu_host::hub::imp;

// Each test gets its own manual clock, shared by the bulk gates and the rate controller, so idle
// times are set by hand. The clock is not passed to Nodes, so runtime timers and QUIC keep real
// time and advancing it ages only registry and gate state.
class HostQuic : public Nodes {
 protected:
  // Declared first because the initialisers of gates and rc both read it.
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  mavu_net::bulk::Gates gates{clock};
  mavu_core::ratectl::RateController rc{8'000'000, 100'000, 50'000'000, clock->now()};
};

TEST_F(HostQuic, BulkRegistryRegistersAndCleansUpOnlyOnRegistration) {
  hbulk::Sessions sessions(clock, &gates);
  auto [c1, h1] = connect();
  auto [c2, h2] = connect();
  auto [c3, h3] = connect();
  auto [c4, h4] = connect();
  EXPECT_FALSE(sessions.conn_of(1));
  // The first tick of an unknown session registers it; later ticks of the same id only refresh it.
  sessions.tick(1, h1, rc, 1'000'000);
  ASSERT_TRUE(sessions.conn_of(1));
  EXPECT_EQ(*sessions.conn_of(1), h1);
  EXPECT_FALSE(sessions.conn_of(99));

  // Session 1 was last ticked at 0 s. Registering session 2 runs the clean-up at 4.9 s, just
  // inside the limit.
  clock->advance(4900ms);
  sessions.tick(2, h2, rc, 1'000'000);
  EXPECT_EQ(sessions.size(), 2u) << "4.9 s without a tick survives";
  clock->advance(100ms);
  sessions.tick(2, h2, rc, 1'000'000);
  EXPECT_EQ(sessions.size(), 2u) << "no clean-up on a tick of a known session";
  // Registering a third session runs the clean-up at 5.0 s. Session 1 has been idle for exactly
  // that long and goes, so the limit itself counts as expired; session 2 was ticked at this same
  // instant and stays.
  sessions.tick(3, h3, rc, 1'000'000);
  EXPECT_FALSE(sessions.conn_of(1)) << "5.0 s without a tick is gone";
  EXPECT_TRUE(sessions.conn_of(2));

  // The close starts on the controller side and has to cross the loopback. Without the wait for
  // the host side, the next registration could still find h2 open and keep session 2.
  c2.close(0, "bye");
  auto wait_closed = [](quic::Connection h) -> rt::awaitable<void> { (void)co_await h.closed(); };
  run(wait_closed(h2));
  sessions.tick(4, h4, rc, 1'000'000);
  EXPECT_FALSE(sessions.conn_of(2)) << "a closed connection is gone";
  EXPECT_TRUE(sessions.conn_of(3));
  EXPECT_TRUE(sessions.conn_of(4));
  // The clock has not moved since session 3 was ticked, so its gate must still count as active
  // now.
  EXPECT_EQ(mavu_net::bulk::gate_of(h3, gates)->state().active(clock->now()), true) << "the tick reached the gate";

  sessions.forget(3);  // the session ended
  // Forgetting an id that was never registered changes nothing.
  sessions.forget(99);
  EXPECT_FALSE(sessions.conn_of(3));
  EXPECT_TRUE(sessions.conn_of(4));
}

TEST_F(HostQuic, BulkLineOnlyWhileBulkFlows) {
  mavu_base::log::Capture logs("mavu_host::bulk=debug");
  hbulk::Sessions sessions(clock, &gates);
  auto [c1, h1] = connect();
  sessions.tick(7, h1, rc, 2'000'000);
  EXPECT_TRUE(logs.records().empty());

  auto gate = mavu_net::bulk::gate_of(h1, gates);
  auto write = [](std::shared_ptr<mavu_net::bulk::BulkGate> g, quic::Connection c) -> rt::awaitable<void> {
    auto flow = g->flow(c);
    // The sink discards the bytes: passing them through the flow is enough to be counted, and no
    // stream has to be opened.
    mavu_net::bulk::Flow::Writer sink = [](std::span<const std::uint8_t>) -> rt::awaitable<void> { co_return; };
    std::vector<std::uint8_t> bytes(2000, 1);
    co_await flow.write_all(sink, bytes);
  };
  // The write completes before the next tick, so that tick has bulk bytes to report.
  run(write(gate, h1));
  sessions.tick(7, h1, rc, 2'000'000);
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.message, "bulk");
  // The log is in thousands: 2,000,000 from the tick and the controller's starting rate of
  // 8,000,000.
  EXPECT_EQ(r.field("video_kbps"), "2000");
  EXPECT_EQ(r.field("target_kbps"), "8000");
  EXPECT_TRUE(r.field("bulk_kbps"));
  // The field appears only when the gate has an allowance, so its presence is compared, not its
  // value.
  EXPECT_EQ(r.field("allow_kbps").has_value(), gate->allowance().has_value());
}

TEST_F(HostQuic, PacedQueueReachesTheController) {
  auto [ctrl, hconn] = connect();
  auto conn = mavu_host::session::datagram_conn(hconn);
  // Read before anything is sent, so it stands for the empty buffer that pace compares against.
  const std::size_t full = conn->datagram_send_buffer_space();
  ASSERT_GT(full, 0u);
  mavu_host::session::SendQueue q;
  for (int i = 0; i < 40; ++i) {
    // Filling each datagram with its own index lets the receiving side recognise it by any byte.
    std::vector<std::uint8_t> d(1000, static_cast<std::uint8_t>(i));
    q.emplace_back(std::move(d), std::chrono::steady_clock::now());
  }
  // The reader starts before the pacing, so datagrams are taken while the queue is still draining.
  auto reader = runtime.spawn(read_datagrams(ctrl, 40, 1000ms));
  double tokens = 0;
  auto last = std::chrono::steady_clock::now();
  int rounds = 0;
  // The round limit makes a queue that never drains fail the check below after 10 s or so, instead
  // of hanging the test.
  while (!q.empty() && rounds++ < 5000) {
    ASSERT_TRUE(mavu_host::session::pace(*conn, q, tokens, last, full, 1'000'000, std::chrono::steady_clock::now()));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(q.empty());
  const auto got = run(reader.join());
  // Datagrams may be lost, so the count is not checked; those that arrive must be whole and come
  // once.
  ASSERT_FALSE(got.empty());
  std::set<int> seen;
  for (const auto& d : got) {
    ASSERT_EQ(d.size(), 1000u);
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [&](auto b) { return b == d[0]; }));
    EXPECT_TRUE(seen.insert(d[0]).second) << "each datagram once";
  }
}

// A capture that the test drives.
struct Driven {
  std::mutex mu;
  imp::AudioPackets packets;
  // The returned function keeps a pointer to this object, so Driven has to be declared before the
  // Audio that uses it and outlive it.
  imp::AudioStart starter() {
    return [this](std::int32_t, imp::AudioPackets p) -> std::unique_ptr<imp::AudioCapture> {
      std::lock_guard lk(mu);
      packets = std::move(p);
      return std::make_unique<imp::AudioCapture>();
    };
  }
};

TEST_F(HostQuic, TwoListenersReceiveTheSameAudioDatagrams) {
  auto [c1, h1] = connect();
  auto [c2, h2] = connect();
  Driven capture;
  imp::Audio audio(capture.starter());
  auto l1 = imp::AudioListener::start(audio, mavu_host::session::datagram_conn(h1));
  auto l2 = imp::AudioListener::start(audio, mavu_host::session::datagram_conn(h2));
  auto r1 = runtime.spawn(read_datagrams(c1, 10, 1000ms));
  auto r2 = runtime.spawn(read_datagrams(c2, 10, 1000ms));
  for (std::uint32_t s = 0; s < 10; ++s) {
    std::vector<std::uint8_t> opus(120, static_cast<std::uint8_t>(s));
    capture.packets(opus, s);
  }
  const auto g1 = run(r1.join());
  const auto g2 = run(r2.join());
  ASSERT_FALSE(g1.empty());
  ASSERT_FALSE(g2.empty());
  std::map<std::uint32_t, quic::Bytes> by_seq;
  for (const auto& d : g1) {
    // 120 bytes of payload behind a 13-byte header.
    ASSERT_EQ(d.size(), 133u);
    EXPECT_EQ(d[0], 0xA1);
    // Bytes 1 to 4 hold the sequence number, lowest byte first. The top byte is widened to
    // unsigned before the shift, since a value of 128 or more would reach the sign bit of an int.
    by_seq[d[1] | d[2] << 8 | d[3] << 16 | static_cast<std::uint32_t>(d[4]) << 24] = d;
  }
  int matched = 0;
  // Either connection may lose datagrams, so only sequence numbers that both received are
  // compared; the count below proves that there were some.
  for (const auto& d : g2) {
    const std::uint32_t s = d[1] | d[2] << 8 | d[3] << 16 | static_cast<std::uint32_t>(d[4]) << 24;
    if (by_seq.count(s)) {
      EXPECT_EQ(by_seq[s], d) << "the same bytes to both connections";
      ++matched;
    }
  }
  EXPECT_GT(matched, 0);
  c1.close(0, "bye");
  capture.packets(std::vector<std::uint8_t>(10, 1), 10);  // sends to a closing connection are ignored
}

TEST_F(HostQuic, TwoListenersShareTheRealSystemSound) {
  ASSERT_TRUE(mavu_testing::PulseAudio::binary()) << "pulseaudio is not installed (scripts/setup installs it)";
  mavu_testing::PulseAudio pulse;
  mavu_testing::TonePlayer tone(pulse.server(), 1000.0);
  auto [c1, h1] = connect();
  auto [c2, h2] = connect();
  imp::Audio audio(imp::real_audio(pulse.env()));
  auto l1 = imp::AudioListener::start(audio, mavu_host::session::datagram_conn(h1));
  auto l2 = imp::AudioListener::start(audio, mavu_host::session::datagram_conn(h2));
  EXPECT_TRUE(audio.capturing());
  // Real capture and encoding need time to start, hence a longer quiet spell than with the driven
  // capture.
  auto r1 = runtime.spawn(read_datagrams(c1, 20, 5000ms));
  auto r2 = runtime.spawn(read_datagrams(c2, 20, 5000ms));
  const auto g1 = run(r1.join());
  const auto g2 = run(r2.join());
  ASSERT_FALSE(g1.empty());
  ASSERT_FALSE(g2.empty());
  auto seq = [](const quic::Bytes& d) {
    return d[1] | d[2] << 8 | d[3] << 16 | static_cast<std::uint32_t>(d[4]) << 24;
  };
  std::map<std::uint32_t, quic::Bytes> by_seq;
  for (const auto& d : g1) {
    // The encoded size varies with real sound, so only a payload behind the 13-byte header is
    // required.
    ASSERT_GT(d.size(), 13u);
    EXPECT_EQ(d[0], 0xA1);
    by_seq[seq(d)] = d;
  }
  int matched = 0;
  for (const auto& d : g2)
    if (auto it = by_seq.find(seq(d)); it != by_seq.end()) {
      EXPECT_EQ(it->second, d) << "one encode, the same bytes to both connections";
      ++matched;
    }
  EXPECT_GT(matched, 0);
  // The capture runs as long as a listener exists, so both must go before it stops.
  l1.reset();
  l2.reset();
  EXPECT_FALSE(audio.capturing());
}

}  // namespace
}  // namespace loop
