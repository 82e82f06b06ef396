// Pacing, the pacing rate and the out-gate on the clock seam.
#include <gtest/gtest.h>

#include <functional>

#include "mavu_base/log_setup.hpp"
#include "mavu_host/pace.hpp"

namespace {

using namespace std::chrono_literals;
namespace session = mavu_host::session;
namespace outgate = mavu_host::outgate;
namespace quic = mavu_net::quic;
using Instant = session::Instant;
using Kind = quic::DatagramError::Kind;

// Stands in for the transport: `space` is what it reports as free, and `fail` may choose an error
// by datagram size. The throw comes before the record, so `sent` lists only datagrams that were
// accepted.
class FakeConn final : public session::DatagramConn {
 public:
  std::size_t datagram_send_buffer_space() const override { return space; }
  void send_datagram(std::span<const std::uint8_t> d) override {
    if (fail) {
      if (auto k = fail(d.size())) throw quic::DatagramError(*k, "refused");
    }
    sent.push_back(d.size());
  }
  std::size_t space = 1'000'000;
  std::function<std::optional<Kind>(std::size_t)> fail;
  std::vector<std::size_t> sent;
};

// Far enough from the clock's zero that the tests can subtract ages, such as `now - 1h`, without
// going below it.
const Instant t0 = Instant(std::chrono::hours(1000));

session::SendQueue queue_of(std::vector<std::size_t> sizes) {
  session::SendQueue q;
  for (auto s : sizes) q.emplace_back(std::vector<std::uint8_t>(s, 1), t0);
  return q;
}

// At 1,000,000 bytes/s 2 ms add 2,000 tokens. The next 998 ms would add 998,000 but stop at the
// burst. `pace` refills `tokens` even with nothing to send.
TEST(Pace, EmptyQueueOnlyRefills) {
  FakeConn conn;
  session::SendQueue q;
  double tokens = 0;
  Instant last = t0;
  EXPECT_TRUE(session::pace(conn, q, tokens, last, 1'000'000, 1'000'000, t0 + 2ms));
  EXPECT_DOUBLE_EQ(tokens, 2'000);
  EXPECT_EQ(last, t0 + 2ms);
  EXPECT_TRUE(session::pace(conn, q, tokens, last, 1'000'000, 1'000'000, t0 + 1s));
  EXPECT_DOUBLE_EQ(tokens, 15'000) << "burst at 1 MB/s is the 15,000 floor";
  EXPECT_TRUE(session::pace(conn, q, tokens, last, 1'000'000, 1'000'000, t0));
  EXPECT_DOUBLE_EQ(tokens, 15'000) << "a clock that went back adds nothing";
  EXPECT_TRUE(conn.sent.empty());
}

// At 10 MB/s the burst equals 10 ms of sending and the limit 8 ms. At 1 MB/s those spans would
// come to 10,000 and 8,000 bytes, and the larger 15,000 and 24,000 apply instead.
TEST(Pace, BurstAndQueuedLimitFollowTheRate) {
  struct Case {
    double rate;
    double burst;
    std::size_t limit;
  };
  for (const Case c : {Case{1'000'000, 15'000, 24'000}, Case{10'000'000, 100'000, 80'000}}) {
    SCOPED_TRACE(c.rate);
    const std::size_t full = 1'000'000;
    FakeConn conn;
    // An hour refills at least 3.6e9 tokens, so even this debt ends at the full burst, and sending
    // 1000 bytes leaves the burst less 1000.
    double tokens = -1e9;
    Instant last = t0;
    auto q = queue_of({1000});
    session::pace(conn, q, tokens, last, full, c.rate, t0 + 1h);
    EXPECT_DOUBLE_EQ(tokens, c.burst - 1000);

    conn.space = full - c.limit - 1;  // one byte more than the limit waits in the transport
    q = queue_of({1000});
    session::pace(conn, q, tokens, last, full, c.rate, t0 + 2h);
    EXPECT_EQ(q.size(), 1u);
    conn.space = full - c.limit;
    session::pace(conn, q, tokens, last, full, c.rate, t0 + 3h);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(conn.sent.size(), 2u);
  }
}

// Tokens may go negative: one token lets 1200 bytes out and leaves -1199. After 1 ms the balance
// is -199 and the second datagram waits; after 2 ms it is 801 and the datagram goes.
TEST(Pace, ADatagramGoesWithOneTokenAndTheNextWaits) {
  FakeConn conn;
  double tokens = 1;
  Instant last = t0;
  auto q = queue_of({1200, 1200});
  EXPECT_TRUE(session::pace(conn, q, tokens, last, 1'000'000, 1'000'000, t0));
  EXPECT_EQ(conn.sent, std::vector<std::size_t>{1200});
  EXPECT_DOUBLE_EQ(tokens, -1199);
  EXPECT_EQ(q.size(), 1u);
  EXPECT_TRUE(session::pace(conn, q, tokens, last, 1'000'000, 1'000'000, t0 + 1ms));
  EXPECT_EQ(q.size(), 1u) << "still in debt after 1 ms";
  EXPECT_TRUE(session::pace(conn, q, tokens, last, 1'000'000, 1'000'000, t0 + 2ms));
  EXPECT_TRUE(q.empty());
}

TEST(Pace, TooLargeIsCountedAndTheNextStillGoes) {
  mavu_base::log::Capture logs("debug");
  FakeConn conn;
  conn.fail = [](std::size_t n) -> std::optional<Kind> {
    if (n == 1400) return Kind::TooLarge;
    return std::nullopt;
  };
  double tokens = 10'000;
  Instant last = t0;
  auto q = queue_of({1400, 1000});
  const auto before = session::TOO_LARGE.load();
  EXPECT_TRUE(session::pace(conn, q, tokens, last, 1'000'000, 1'000'000, t0));
  EXPECT_EQ(session::TOO_LARGE.load(), before + 1);
  EXPECT_EQ(conn.sent, std::vector<std::size_t>{1000});
  bool logged = false;
  for (const auto& r : logs.records())
    logged |= r.message == "packet larger than the path takes now" && r.field("len") == "1400";
  EXPECT_TRUE(logged);
}

// A refusal of these two kinds empties the queue at the first datagram, so three queued ones give
// one warning. The return value tells the session whether to go on: true here, false once the
// connection is lost.
TEST(Pace, UnsupportedOrDisabledDropsTheQueueLostEndsTheSession) {
  for (Kind k : {Kind::Unsupported, Kind::Disabled}) {
    mavu_base::log::Capture logs("warn");
    FakeConn conn;
    conn.fail = [k](std::size_t) { return std::optional<Kind>(k); };
    double tokens = 10'000;
    Instant last = t0;
    auto q = queue_of({100, 100, 100});
    EXPECT_TRUE(session::pace(conn, q, tokens, last, 1'000'000, 1'000'000, t0));
    EXPECT_TRUE(q.empty());
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].message, "send datagram: refused");
  }
  FakeConn conn;
  conn.fail = [](std::size_t) { return std::optional<Kind>(Kind::ConnectionLost); };
  double tokens = 10'000;
  Instant last = t0;
  auto q = queue_of({100, 100});
  EXPECT_FALSE(session::pace(conn, q, tokens, last, 1'000'000, 1'000'000, t0));
}

// Rates in the table are bits/s, results bytes/s: 8,000,000 is 1,000,000 bytes/s. After a recent
// loss cut the result is the larger of 1.15 times the rate and the rate of the cut, so 16,000,000
// gives 2,000,000 and 4,000,000 gives 1,150,000. A ceiling under 60 s old gives 1.25 times itself,
// 24,000,000 to 3,750,000, but at least twice the rate.
TEST(PaceRate, Rules) {
  const Instant now = t0;
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::optional<std::chrono::nanoseconds> cut_age;
    std::uint32_t cut_rate;
    std::optional<std::chrono::nanoseconds> ceiling_age;
    std::uint32_t ceiling;
    std::uint32_t carried;
    double want;
  };
  const std::vector<Case> cases = {
      {"unmeasured: twice, at least 1 MB/s", 8'000'000, {}, 0, {}, 0, 0, 2'000'000},
      {"unmeasured slow path: the floor", 400'000, {}, 0, {}, 0, 0, 1'000'000},
      {"carried, no ceiling: four times", 8'000'000, {}, 0, {}, 0, 5'000'000, 4'000'000},
      {"loss cut 59 s ago", 8'000'000, 59s, 16'000'000, {}, 0, 5'000'000, 2'000'000},
      {"loss cut 59.9 s ago", 8'000'000, 59900ms, 4'000'000, {}, 0, 5'000'000, 1'150'000},
      {"loss cut 60 s ago falls through", 8'000'000, 60s, 16'000'000, {}, 0, 5'000'000, 4'000'000},
      {"loss cut in the future", 8'000'000, -5s, 0, {}, 0, 0, 1'150'000},
      {"young ceiling", 8'000'000, {}, 0, 30s, 24'000'000, 5'000'000, 3'750'000},
      {"young low ceiling", 8'000'000, {}, 0, 30s, 8'000'000, 5'000'000, 2'000'000},
      {"old ceiling", 8'000'000, {}, 0, 60s, 24'000'000, 0, 4'000'000},
      {"cut 60 s old, ceiling young", 8'000'000, 60s, 0, 10s, 24'000'000, 0, 3'750'000},
  };
  for (const auto& c : cases) {
    mavu_core::ratectl::RateController rc(c.rate, 100'000, 100'000'000, now - 1h);
    rc.rate = c.rate;
    if (c.cut_age) rc.loss_cut_at = now - *c.cut_age;
    rc.loss_cut_rate = c.cut_rate;
    if (c.ceiling_age) rc.ceiling_at = now - *c.ceiling_age;
    rc.ceiling = c.ceiling;
    rc.good_rate = c.carried;
    EXPECT_DOUBLE_EQ(session::pace_rate(rc, now), c.want) << c.name;
  }
}

// The threshold is one and a half frame times with a floor of 20 ms: 50 ms at 30 fps, while 120
// fps would give 12.5 ms. A frame rate of 0 counts as 1.
TEST(OutGate, Thresholds) {
  EXPECT_EQ(outgate::threshold(30), 50ms);
  EXPECT_EQ(outgate::threshold(120), 20ms);
  EXPECT_EQ(outgate::threshold(0), 1500ms);
  EXPECT_EQ(outgate::threshold(1), 1500ms);
  EXPECT_EQ(outgate::threshold(7), std::chrono::nanoseconds(214'285'714));
}

// One picture of `bytes` queued at `at`.
void queue_picture(outgate::OutGate& g, std::uint64_t bytes, Instant at) {
  // `pending` stores the running total at the end of each picture, so comparing it with the total
  // less the bytes still waiting tells which pictures are out.
  g.total_queued += bytes;
  g.pending.emplace_back(g.total_queued, at);
}

// The hold starts at 51 ms and ends at 130 ms, hence 79 ms. At 120 ms 1000 of 2000 bytes are left,
// so the first picture is out after 120 ms; at 130 ms 500 are left and the second is out 20 ms
// after it was queued, which gives the two samples in microseconds.
TEST(OutGate, HoldsWhenLateRenewsEvery50msAndReleasesWhenCaughtUp) {
  using A = outgate::Action;
  outgate::OutGate g;
  queue_picture(g, 1000, t0);
  EXPECT_EQ(g.update(1000, 30, t0 + 50ms), A::None) << "50 ms is not late at 30 fps";
  EXPECT_EQ(g.update(1000, 30, t0 + 51ms), A::Hold);
  EXPECT_EQ(g.holds, 1u);
  EXPECT_EQ(g.update(1000, 30, t0 + 100ms), A::None);
  EXPECT_EQ(g.update(1000, 30, t0 + 101ms), A::Hold) << "renewed";
  EXPECT_EQ(g.holds, 1u) << "a renewal starts no hold";
  queue_picture(g, 500, t0 + 110ms);
  queue_picture(g, 500, t0 + 111ms);
  EXPECT_EQ(g.update(1000, 30, t0 + 120ms), A::None) << "two young pictures still wait";
  EXPECT_EQ(g.update(500, 30, t0 + 130ms), A::Release) << "one young picture left";
  EXPECT_EQ(g.held_total, 79ms);
  EXPECT_FALSE(g.held_since);
  EXPECT_EQ(g.samples, (std::vector<std::uint32_t>{120'000, 20'000}));
}

TEST(OutGate, SixHundredMillisecondsReleaseAndNoNewHoldUntilEmpty) {
  using A = outgate::Action;
  outgate::OutGate g;
  queue_picture(g, 1000, t0);
  EXPECT_EQ(g.update(1000, 120, t0 + 21ms), A::Hold);
  auto t = t0 + 21ms;
  int renewals = 0;
  // Steps of 10 ms run from 10 to 590 ms into the hold, and a renewal comes each 50 ms, from 50 to
  // 550: eleven. The step at 600 ms is left to the check below, where the hold gives up.
  while (t < t0 + 21ms + 599ms) {
    t += 10ms;
    if (t >= t0 + 21ms + 600ms) break;
    renewals += g.update(1000, 120, t) == A::Hold;
  }
  EXPECT_EQ(renewals, 11);
  EXPECT_EQ(g.update(1000, 120, t0 + 621ms), A::Release);
  EXPECT_TRUE(g.timed_out);
  EXPECT_EQ(g.update(1000, 120, t0 + 700ms), A::None) << "no new hold after the limit";
  EXPECT_EQ(g.update(0, 120, t0 + 710ms), A::None);
  EXPECT_FALSE(g.timed_out) << "the pending list was empty once";
  queue_picture(g, 1000, t0 + 720ms);
  EXPECT_EQ(g.update(1000, 120, t0 + 741ms), A::Hold);
  EXPECT_EQ(g.holds, 2u);
}

// The picture still leaves `pending` when its sample is no longer stored; otherwise it would go on
// counting as late.
TEST(OutGate, SamplesStopAtTheLimit) {
  outgate::OutGate g;
  g.samples.assign(outgate::kMaxSamples, 1);
  queue_picture(g, 10, t0);
  (void)g.update(0, 30, t0 + 1ms);
  EXPECT_EQ(g.samples.size(), outgate::kMaxSamples);
  EXPECT_TRUE(g.pending.empty());
}

}  // namespace
