/*
 * Feeds the rate controller simulated delay and loss, with the time taken from a manual clock that
 * moves when a test advances it. Round-trip times go in through on_tick, running totals of sent
 * and lost packets through on_wire; both answer with a verdict to hold, cut or raise. The tests
 * compare the verdicts and the controller's public fields, and some set those fields first to
 * reach a state directly. A step is 100 ms unless stated, so ten loop rounds make a second. The
 * last test checks the default quality caps and needs no clock.
 */
#include <gtest/gtest.h>

#include "mavu_core/ratectl.hpp"
#include "mavu_proto/quality_cap.hpp"

using namespace mavu_core::ratectl;
using namespace std::chrono_literals;

namespace {

struct RateTest : ::testing::Test {
  mavu_base::ManualClock clock;
  Instant now() const { return clock.now(); }
  void step(Duration d = 100ms) { clock.advance(d); }

  // Ticks with a flat round-trip time until the controller has a calm history.
  void calm_ticks(RateController& rc, int n, uint32_t sending, Duration rtt = 20ms) {
    for (int i = 0; i < n; ++i) {
      step();
      rc.on_tick(rtt, sending, true, now());
    }
  }
};

}  // namespace

TEST_F(RateTest, StartIsClampedIntoBounds) {
  EXPECT_EQ(RateController(5'000'000, 300'000, 2'000'000, now()).rate, 2'000'000u);
  EXPECT_EQ(RateController(100'000, 300'000, 2'000'000, now()).rate, 300'000u);
  // With the minimum above the maximum, the maximum wins and the minimum comes down to it.
  RateController odd(1, 5'000'000, 2'000'000, now());
  EXPECT_EQ(odd.min, 2'000'000u);
}

TEST_F(RateTest, BaseDelayIsLowPercentile) {
  RateController rc(1'000'000, 300'000, 20'000'000, now());
  for (int i = 0; i < 99; ++i) {
    step();
    rc.on_tick(Duration(std::chrono::milliseconds(100 + i)), 0, false, now());
  }
  EXPECT_EQ(*rc.base_delay, 100ms);  // fewer than 100: the smallest
  // These 301 delays fall from 901 to 601 ms. With the 99 before them that makes 400, so the
  // oldest 100 drop out: all the early ones and the 901.
  for (int i = 99; i < 400; ++i) {
    step();
    rc.on_tick(Duration(std::chrono::milliseconds(1000 - i)), 0, false, now());
  }
  // 300 samples kept: 1000-399 .. 1000-100 ms; the 31st smallest is 601+30.
  ASSERT_EQ(rc.rtt_samples.size(), 300u);
  EXPECT_EQ(*rc.base_delay, 631ms);
}

TEST_F(RateTest, FirstQueueCutSetsCeilingAndFloor) {
  // At its maximum the controller cannot raise first.
  RateController rc(10'000'000, 300'000, 10'000'000, now());
  step(1s);
  rc.on_tick(20ms, 10'000'000, true, now());
  rc.deep_queue = 0;
  // A standing queue: six samples all well above jitter + 25 ms.
  Verdict v = Verdict::Hold;
  for (int i = 0; i < 6 && v != Verdict::Cut; ++i) {
    step();
    v = rc.on_tick(80ms, 10'000'000, true, now());
  }
  ASSERT_EQ(v, Verdict::Cut);
  EXPECT_EQ(rc.ceiling, 10'000'000u);
  // From 10,000,000 before the cut, the floor is expected at 40 % and the new rate at 75 %, while
  // the ceiling stays at the full figure.
  EXPECT_EQ(rc.floor, 4'000'000u);
  EXPECT_EQ(rc.rate, 7'500'000u);
  EXPECT_TRUE(rc.limited);
}

TEST_F(RateTest, CutsAreAtLeastHalfASecondApartAndHoldSuppressesThem) {
  RateController rc(10'000'000, 300'000, 20'000'000, now());
  step(1s);
  rc.on_tick(20ms, 10'000'000, true, now());
  std::vector<Instant> cut_times;
  // The delay grows by 40 ms a tick, from 20 to 2380 ms over six seconds, which leaves time for
  // several cuts.
  for (int i = 0; i < 60; ++i) {
    step();
    // Ever-growing delay: rising and deep on every tick.
    if (rc.on_tick(Duration(20ms + std::chrono::milliseconds(40 * i)), 10'000'000, true, now()) == Verdict::Cut)
      cut_times.push_back(now());
  }
  ASSERT_GE(cut_times.size(), 2u);
  for (size_t i = 1; i < cut_times.size(); ++i) EXPECT_GE(cut_times[i] - cut_times[i - 1], 500ms);

  RateController held(10'000'000, 300'000, 20'000'000, now());
  // The hold outlasts the run: one second plus 60 ticks is 7 s, against 10 s.
  held.hold_until = now() + 10s;
  step(1s);
  held.on_tick(20ms, 10'000'000, true, now());
  for (int i = 0; i < 60; ++i) {
    step();
    EXPECT_NE(held.on_tick(Duration(20ms + std::chrono::milliseconds(40 * i)), 10'000'000, true, now()), Verdict::Cut);
  }
}

TEST_F(RateTest, FloorBlocksQueueCutsUnlessReceiverSeesLoss) {
  RateController rc(4'000'000, 300'000, 4'000'000, now());  // at max: no raise in between
  // With the floor equal to the current rate, a queue cut has no room.
  rc.floor = 4'000'000;
  rc.floor_at = now();
  step(1s);
  rc.on_tick(20ms, 4'000'000, true, now());
  for (int i = 0; i < 10; ++i) {
    step();
    EXPECT_NE(rc.on_tick(200ms, 4'000'000, true, now()), Verdict::Cut) << i;
  }
  rc.receiver_loss_seen = true;
  step(2s);
  ASSERT_EQ(rc.on_tick(200ms, 4'000'000, true, now()), Verdict::Cut);
  // The order shows in the numbers: the floor goes from 4,000,000 to 2,000,000, and the cut to
  // three quarters, 3,000,000, then lies above it.
  EXPECT_EQ(rc.floor, 2'000'000u);  // halved first
  EXPECT_EQ(rc.rate, 3'000'000u);
}

TEST_F(RateTest, RaiseFactors) {
  for (bool limited : {false, true}) {
    RateController rc(1'000'000, 300'000, 20'000'000, now());
    rc.limited = limited;
    // Puts the last change five seconds back, so that a raise can come within the five ticks
    // below.
    rc.changed_at = now() - 5s;
    Verdict v = Verdict::Hold;
    for (int i = 0; i < 5 && v != Verdict::Raise; ++i) {
      step();
      v = rc.on_tick(20ms, 1'000'000, true, now());
    }
    ASSERT_EQ(v, Verdict::Raise) << limited;
    // The same start of 1,000,000 grows by a factor of 1.65 when unlimited and by 1.2 when
    // limited.
    EXPECT_EQ(rc.rate, limited ? 1'200'000u : 1'650'000u);
  }
}

TEST_F(RateTest, LossCutAfterFiveSamples) {
  RateController rc(5'000'000, 300'000, 20'000'000, now());
  step(2s);
  uint64_t sent = 0, lost = 0;
  // Fewer than 100 packets in the window never counts as loss.
  for (int i = 0; i < 8; ++i) {
    step();
    // The totals are cumulative and end at 80 sent and 40 lost. Even half the packets lost leaves
    // the loss at zero with so few sent.
    sent += 10;
    lost += 5;
    EXPECT_EQ(rc.on_wire(sent, lost, 5'000'000, now()), Verdict::Hold);
    EXPECT_EQ(rc.loss, 0.0f);
  }
  RateController rc2(5'000'000, 300'000, 20'000'000, now());
  step(2s);
  // The second controller has seen no packets, so the totals start again from zero.
  sent = lost = 0;
  std::vector<Verdict> got;
  // Each call adds 100 packets with 10 lost, a steady 10 %. Four calls hold, and the fifth cuts
  // and opens the loss check.
  for (int i = 0; i < 5; ++i) {
    step();
    sent += 100;
    lost += 10;
    got.push_back(rc2.on_wire(sent, lost, 5'000'000, now()));
  }
  EXPECT_EQ(got, (std::vector<Verdict>{Verdict::Hold, Verdict::Hold, Verdict::Hold, Verdict::Hold, Verdict::Cut}));
  EXPECT_TRUE(rc2.loss_check.has_value());
  EXPECT_LT(rc2.rate, 5'000'000u);
}

namespace {
// Drives on_wire every 100 ms with 100 packets per call and the given loss per call.
Verdict drive_until_settled(RateController& rc, mavu_base::ManualClock& clock, uint64_t& sent, uint64_t& lost,
                            uint64_t lost_per_call) {
  // Expects an open loss check and returns the verdict of the call that closes it, or Hold if 4 s
  // pass first. The totals are references, so the caller's next round carries on from them.
  for (int i = 0; i < 40; ++i) {
    clock.advance(100ms);
    sent += 100;
    lost += lost_per_call;
    Verdict v = rc.on_wire(sent, lost, 5'000'000, clock.now());
    if (!rc.loss_check) return v;
  }
  return Verdict::Hold;
}
}  // namespace

TEST_F(RateTest, LossCheckKeepsOrUndoesTheCut) {
  // Loss falls to none after the cut: the cut is kept.
  {
    RateController rc(5'000'000, 300'000, 20'000'000, now());
    step(2s);
    uint64_t sent = 0, lost = 0;
    for (int i = 0; i < 5; ++i) {
      step();
      sent += 100;
      lost += 10;
      rc.on_wire(sent, lost, 5'000'000, now());
    }
    ASSERT_TRUE(rc.loss_check);
    // Taken after the cut, so the comparison below shows that settling the check left the rate
    // alone.
    uint32_t cut_rate = rc.rate;
    EXPECT_EQ(drive_until_settled(rc, clock, sent, lost, 0), Verdict::Hold);
    EXPECT_EQ(rc.rate, cut_rate);
    EXPECT_FALSE(rc.loss_ignored_until);
  }
  // Loss stays at 10 %: undone, then ignored for 30 s, 60 s, 120 s, 240 s, 240 s.
  {
    RateController rc(5'000'000, 300'000, 20'000'000, now());
    step(2s);
    uint64_t sent = 0, lost = 0;
    // The totals run on through all rounds. Each round ends by moving the clock to the end of the
    // ignore period, so the next one can cut again.
    for (auto expect : {30s, 60s, 120s, 240s, 240s}) {
      Verdict v = Verdict::Hold;
      // Allows up to 2 s of steady loss for the next cut to come.
      for (int i = 0; i < 20 && v != Verdict::Cut; ++i) {
        step();
        sent += 100;
        lost += 10;
        v = rc.on_wire(sent, lost, 5'000'000, now());
      }
      ASSERT_EQ(v, Verdict::Cut);
      EXPECT_EQ(drive_until_settled(rc, clock, sent, lost, 10), Verdict::Raise);
      // Undoing restores the full rate from before the cut and clears the limit as well.
      EXPECT_EQ(rc.rate, 5'000'000u);
      EXPECT_FALSE(rc.limited);
      ASSERT_TRUE(rc.loss_ignored_until);
      // The period doubles with each undone cut until it reaches 240 s, where it stays.
      EXPECT_EQ(*rc.loss_ignored_until - now(), expect);
      clock.advance(*rc.loss_ignored_until - now());
    }
  }
}

TEST_F(RateTest, ShorterTimingsShortenTheLossIgnorePeriods) {
  RateTimings t;
  t.first_loss_ignore = 2s;
  t.longest_loss_ignore = 5s;
  RateController rc(5'000'000, 300'000, 20'000'000, now(), t);
  EXPECT_EQ(rc.loss_backoff, 2s);
  step(2s);
  uint64_t sent = 0, lost = 0;
  // Doubling from 2 s gives 4 s and then 8 s, which the longest period of 5 s limits.
  for (auto expect : {2s, 4s, 5s, 5s}) {
    Verdict v = Verdict::Hold;
    for (int i = 0; i < 20 && v != Verdict::Cut; ++i) {
      step();
      sent += 100;
      lost += 10;
      v = rc.on_wire(sent, lost, 5'000'000, now());
    }
    ASSERT_EQ(v, Verdict::Cut);
    EXPECT_EQ(drive_until_settled(rc, clock, sent, lost, 10), Verdict::Raise);
    ASSERT_TRUE(rc.loss_ignored_until);
    EXPECT_EQ(*rc.loss_ignored_until - now(), expect);
    clock.advance(*rc.loss_ignored_until - now());
  }
}

TEST_F(RateTest, CeilingReportsOncePerSecondThenOneZero) {
  RateController rc(5'000'000, 300'000, 20'000'000, now());
  rc.cut_to_delivered(2'000'000, now());
  std::vector<std::optional<uint32_t>> got;
  // The calls run from 0 to 2.4 s, so a fourth report, due at 3 s, falls outside.
  for (int i = 0; i < 25; ++i) {
    got.push_back(rc.ceiling_report(true, now()));
    step();
  }
  int values = 0;
  for (auto& g : got)
    if (g) {
      ++values;
      // Reports are in thousands: the cut to 2,000,000 is reported as 2000.
      EXPECT_EQ(*g, 2000u);
    }
  EXPECT_EQ(values, 3);  // at 0 s, 1 s and 2 s
  // Once the limit is gone, a single zero withdraws the reported ceiling, and the next call has
  // nothing to say.
  rc.limited = false;
  EXPECT_EQ(rc.ceiling_report(true, now()), std::optional<uint32_t>(0));
  EXPECT_EQ(rc.ceiling_report(true, now()), std::nullopt);
}

TEST_F(RateTest, ShorterTimingsReportTheCeilingMoreOftenAndForLess) {
  RateTimings t;
  t.report_interval = 500ms;
  t.report_after_change = 1s;
  RateController rc(5'000'000, 300'000, 20'000'000, now(), t);
  rc.cut_to_delivered(2'000'000, now());
  std::vector<std::optional<uint32_t>> got;
  for (int i = 0; i < 15; ++i) {
    got.push_back(rc.ceiling_report(true, now()));
    step();
  }
  // Comparing all 15 slots, 0 to 1.4 s, also checks that no report comes in between and that the
  // zero is not repeated.
  std::vector<std::optional<uint32_t>> want(15, std::nullopt);
  want[0] = want[5] = 2000u;  // at 0 s and 0.5 s
  want[10] = 0u;              // 1 s after the cut it no longer applies
  EXPECT_EQ(got, want);
}

TEST_F(RateTest, PathEstimateNeedsTwoCloseRecentCuts) {
  RateController rc(5'000'000, 300'000, 20'000'000, now());
  rc.good_rate = 1'234'000;
  // Without a pair of cuts to go by, the estimate is good_rate with its flag false.
  EXPECT_EQ(rc.path_estimate(now()), (PathEstimate{1'234'000, false}));
  rc.cut_to_delivered(3'000'000, now());
  step(1s);
  // The second cut is 1 s after the first and about 7 % below it, close enough for the ceiling to
  // become the estimate. After another 61 s the pair is too old and good_rate returns.
  rc.cut_to_delivered(2'800'000, now());
  EXPECT_EQ(rc.path_estimate(now()), (PathEstimate{rc.ceiling, true}));
  step(61s);
  EXPECT_EQ(rc.path_estimate(now()), (PathEstimate{1'234'000, false}));
}

TEST_F(RateTest, SetMax) {
  RateController rc(1'000'000, 300'000, 20'000'000, now());
  rc.set_max(8'000'000);  // e = min(max(1M, 1.5M), 8M, 2.5M) = 1.5M
  EXPECT_EQ(rc.rate, 1'500'000u);
  // Lowering the maximum pulls the rate down at once. The minimum follows when the maximum drops
  // below it, as 200,000 does to 300,000.
  rc.set_max(400'000);
  EXPECT_EQ(rc.rate, 400'000u);
  EXPECT_EQ(rc.min, 300'000u);
  rc.set_max(200'000);
  EXPECT_EQ(rc.min, 200'000u);
  EXPECT_EQ(rc.rate, 200'000u);
}

// The last two rows expect 1 frame per second to give the same cap as 5, and 1000 the same as 240,
// so frame rates outside that range count as its ends.
TEST(DefaultCap, Table) {
  struct Case {
    uint32_t w, h, fps, kbps;
  } cases[] = {
      {1920, 1080, 60, 8000},  {1920, 1080, 30, 5300},  {1920, 1080, 120, 12100},
      {1280, 720, 60, 3600},   {2560, 1440, 60, 12000}, {3840, 2160, 60, 14000},
      {640, 480, 30, 2000},    {1920, 1080, 1, mavu_proto::quality::default_cap_kbps(1920, 1080, 5)},
      {1920, 1080, 1000, mavu_proto::quality::default_cap_kbps(1920, 1080, 240)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mavu_proto::quality::default_cap_kbps(c.w, c.h, c.fps), c.kbps) << c.w << "x" << c.h << "@" << c.fps;
}
