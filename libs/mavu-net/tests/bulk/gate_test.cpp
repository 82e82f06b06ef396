// The gate's adaptation to the video reports, its lanes and the gates by peer key.
#include <gtest/gtest.h>

#include "fake.hpp"

namespace bulk_test {
namespace {

using mavu_net::bulk::BulkGate;
using mavu_net::bulk::VideoReport;

struct Gate : ::testing::Test {
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::shared_ptr<BulkGate> gate = std::make_shared<BulkGate>(clock);
  Instant t0 = clock->now();

  void at(Duration since_start) { clock->advance(t0 + since_start - clock->now()); }
  void tick(double path, double video, bool queueing, Duration rtt = 20ms) {
    gate->video_tick(VideoReport{rtt, static_cast<uint32_t>(path), static_cast<uint32_t>(video), queueing});
  }
};

TEST_F(Gate, NeverLimitsWithoutAVideoReport) {
  EXPECT_EQ(gate->allowance(), std::nullopt);
  EXPECT_FALSE(gate->state().active(clock->now()));
}

TEST_F(Gate, AllowanceIsWhatTheVideoLeavesOfThePath) {
  struct Case {
    double path, video, allowance;
  };
  for (auto k : std::vector<Case>{{20e6, 8e6, 1'250'000},
                                  {20e6, 18e6, 625'000},  // a quarter of the path at least
                                  {8e6, 0, 1'000'000},
                                  {100'000, 0, 32'000},  // the smallest allowance
                                  {4'294'967'295.0, 0, 4'294'967'295.0 / 8}}) {
    auto g = std::make_shared<BulkGate>(clock);
    g->video_tick(VideoReport{20ms, static_cast<uint32_t>(k.path), static_cast<uint32_t>(k.video), false});
    EXPECT_EQ(g->allowance(), k.allowance) << k.path << " " << k.video;
    EXPECT_TRUE(g->state().limited);
    EXPECT_EQ(g->state().scale, 1);
  }
}

TEST_F(Gate, LapsesThreeSecondsAfterTheLastReportAndThenStartsAfresh) {
  tick(8e6, 0, false);
  at(1s);
  tick(8e6, 0, true);  // halves the scale
  EXPECT_EQ(gate->allowance(), 500'000);
  at(1s + 2999ms);
  EXPECT_EQ(gate->allowance(), 500'000);
  at(4s);
  EXPECT_EQ(gate->allowance(), std::nullopt);
  mavu_net::bulk::State s = gate->state();
  EXPECT_EQ(s.take(1'000'000, false, clock->now()), std::nullopt);

  // The next report restarts from scale 1 and the path it reports.
  tick(6e6, 0, false);
  EXPECT_EQ(gate->state().scale, 1);
  EXPECT_EQ(gate->state().path, 6e6);
  EXPECT_EQ(gate->allowance(), 750'000);
}

TEST_F(Gate, QueueingHalvesTheScaleAtMostEveryHalfSecondDownToAnEighth) {
  struct Step {
    Duration at;
    bool queueing;
    double scale;
  };
  const std::vector<Step> steps = {
      {0ms, true, 0.5},      {300ms, true, 0.5},    // 0.3 s after a halving: no second one
      {800ms, true, 0.25},   {1300ms, true, 0.125}, {1800ms, true, 0.125},  // floor
      {2000ms, false, 0.125},                       // 0.2 s after the last step: too soon
      {2300ms, false, 0.25}, {2600ms, false, 0.25}, {2800ms, false, 0.5},
      {3300ms, false, 1},    {3800ms, false, 1},
  };
  for (const auto& st : steps) {
    at(st.at);
    tick(8e6, 0, st.queueing);
    EXPECT_EQ(gate->state().scale, st.scale) << std::chrono::duration<double>(st.at).count();
    EXPECT_EQ(gate->allowance(), st.scale * 1'000'000);
  }
  EXPECT_FALSE(gate->state().known);  // no bulk was busy
}

TEST_F(Gate, BusyBulkGrowsThePathAndABackOffMeasuresIt) {
  tick(8e6, 2e6, false, 5ms);  // 687,500 bytes/s
  auto link = std::make_shared<FakeLink>(clock, 1);
  Sink sink{clock};
  auto flow = gate->flow(link);
  auto data = pattern(400'000);
  run(flow.write_all(sink.writer(), data));
  ASSERT_EQ(sink.bytes, data);
  ASSERT_GE(clock->now() - t0, 200ms);

  // Bulk used its allowance: the unmeasured path grows by half (rtt < 10 ms).
  tick(8e6, 2e6, false, 5ms);
  EXPECT_EQ(gate->state().path, 12e6);
  EXPECT_EQ(gate->allowance(), (12e6 - 2.5e6) / 8);

  // Queueing while bulk is busy: the path is what video and bulk carried.
  const double carried = gate->recent() * 8 + 2e6;
  tick(1e6, 2e6, true, 5ms);
  auto s = gate->state();
  EXPECT_TRUE(s.known);
  EXPECT_DOUBLE_EQ(s.path, 0.85 * carried);
  EXPECT_EQ(s.scale, 0.5);
}

TEST_F(Gate, FlowsOnOneConnectionShareALane) {
  auto a = std::make_shared<FakeLink>(clock, 1);
  auto a_again = std::make_shared<FakeLink>(clock, 1);  // another handle of connection 1
  auto b = std::make_shared<FakeLink>(clock, 2);
  auto f1 = gate->flow(a);
  auto f2 = gate->flow(a_again);
  EXPECT_EQ(f1.lane(), f2.lane());
  {
    auto f3 = gate->flow(b);
    EXPECT_NE(f3.lane(), f1.lane());
    EXPECT_EQ(gate->lane_count(), 2u);
  }
  EXPECT_EQ(gate->lane_count(), 1u);
  EXPECT_EQ(f1.credit(), 16'384);
}

TEST(BulkLane, AheadDrainsByWhatTheConnectionSends) {
  auto clock = std::make_shared<mavu_base::ManualClock>();
  auto link = std::make_shared<FakeLink>(clock, 1);
  link->tx = 1000;
  mavu_net::bulk::Lane lane(link);
  EXPECT_EQ(lane.ahead(5000), 5000);
  link->tx = 3000;
  EXPECT_EQ(lane.ahead(0), 3000);
  link->tx = 10'000;  // more than the bulk bytes: the estimate stops at 0
  EXPECT_EQ(lane.ahead(0), 0);
  EXPECT_EQ(lane.ahead(100), 100);
  link->tx = 500;  // a counter going back drains nothing
  EXPECT_EQ(lane.ahead(0), 100);
  link->tx = 10'050;
  EXPECT_EQ(lane.ahead(0), 50);
}

TEST(BulkGates, OneGatePerPeerKeyHeldWeakly) {
  mavu_net::bulk::Gates gates;
  mavu_net::bulk::PeerKey ka{}, kb{}, kc{};
  ka[0] = 1;
  kb[0] = 2;
  kc[31] = 3;
  auto a1 = gates.gate_of(ka);
  auto a2 = gates.gate_of(ka);
  auto b = gates.gate_of(kb);
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1, b);

  // Without a key every connection gets a gate of its own, never entered.
  auto n1 = gates.gate_of(std::nullopt);
  auto n2 = gates.gate_of(std::nullopt);
  EXPECT_NE(n1, n2);
  EXPECT_EQ(gates.size(), 2u);

  // A dropped gate is replaced by a fresh one.
  a1->video_tick(VideoReport{20ms, 8'000'000, 0, false});
  a1.reset();
  a2.reset();
  auto a3 = gates.gate_of(ka);
  EXPECT_EQ(a3->allowance(), std::nullopt);
  EXPECT_EQ(gates.gate_of(ka), a3);

  // Dead entries go at the next miss.
  b.reset();
  a3.reset();
  EXPECT_EQ(gates.size(), 2u);
  auto c = gates.gate_of(kc);
  EXPECT_EQ(gates.size(), 1u);
}

TEST(BulkGates, RegistriesShareNothingAndGiveTheirClock) {
  auto clock = std::make_shared<mavu_base::ManualClock>();
  mavu_net::bulk::Gates one(clock), other(clock);
  mavu_net::bulk::PeerKey k{};
  k[5] = 9;
  auto a = one.gate_of(k);
  auto b = other.gate_of(k);
  EXPECT_NE(a, b);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(other.size(), 1u);
  EXPECT_EQ(mavu_net::bulk::Gates::process().size(), 0u);

  // Gates made by a registry, keyed or not, run on its clock: the video
  // report stops counting when that clock says so.
  for (auto g : {a, one.gate_of(std::nullopt)}) {
    EXPECT_EQ(&g->clock(), clock.get());
    g->video_tick(VideoReport{20ms, 8'000'000, 0, false});
    EXPECT_TRUE(g->allowance());
  }
  clock->advance(3s);
  EXPECT_EQ(a->allowance(), std::nullopt);
}

}  // namespace
}  // namespace bulk_test
