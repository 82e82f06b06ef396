#include <gtest/gtest.h>

#include <vector>

#include "mavu_net/cc.hpp"

using namespace mavu_net::cc;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kMtu = 1200;

// A stand-in for the wrapped controller: a fixed window and a log of the
// congestion events it is told of.
struct FakeInner final : Controller {
  uint64_t win;
  explicit FakeInner(uint64_t w) : win(w) {}
  std::vector<std::pair<bool, uint64_t>> events;  // (persistent, bytes)
  void on_sent(Instant, uint64_t, uint64_t) override {}
  void on_ack(Instant, Instant, uint64_t, bool, const RttEstimate&) override {}
  void on_end_acks(Instant, uint64_t, bool, std::optional<uint64_t>) override {}
  void on_congestion_event(Instant, Instant, bool persistent, uint64_t bytes) override {
    events.emplace_back(persistent, bytes);
  }
  void on_mtu_update(uint16_t) override {}
  uint64_t window() const override { return win; }
  Metrics metrics() const override { return {win, 7, 9}; }
  std::unique_ptr<Controller> clone() const override { return std::make_unique<FakeInner>(*this); }
  uint64_t initial_window() const override { return 12'000; }
};

struct Harness {
  Instant t0 = Instant{} + 1000s;
  Instant now = t0;
  uint64_t pn = 0;
  LossAware cc;
  explicit Harness(bool hide, uint64_t inner_window = 2'000 * kMtu)
      : cc(std::make_unique<FakeInner>(inner_window), kMtu, 0.08, hide) {}
  const FakeInner& inner() const { return static_cast<const FakeInner&>(cc.inner()); }

  // One round: `acked` MTUs sent and acknowledged, `lost` MTUs sent and lost.
  void round(uint64_t acked, uint64_t lost) {
    Instant sent_at = now;
    for (uint64_t i = 0; i < acked + lost; ++i) cc.on_sent(now, kMtu, ++pn);
    now += 10ms;
    for (uint64_t i = 0; i < lost; ++i) cc.on_congestion_event(now, sent_at, false, kMtu);
    for (uint64_t i = 0; i < acked; ++i) cc.on_ack(now, sent_at, kMtu, false, {});
    cc.on_end_acks(now, 0, false, pn);
  }
};

}  // namespace

TEST(LossAware, ThresholdDecidesReaction) {
  struct Case {
    uint64_t lost;
    bool reacts;
  } cases[] = {{50, false}, {100, true}};
  for (const auto& c : cases) {
    Harness h(true);  // the CUBIC variant hides ordinary loss from the inner controller
    h.round(1000, c.lost);
    EXPECT_EQ(h.inner().events.size(), c.reacts ? 1u : 0u) << c.lost;
    if (c.reacts) {
      EXPECT_EQ(h.inner().events[0], (std::pair<bool, uint64_t>{false, 100 * kMtu}));
      EXPECT_EQ(h.cc.recovery_start(), h.now);
    }
  }
}

TEST(LossAware, HeavyBurstEvaluatesAtOnce) {
  Harness h(false);
  // A first round establishes round_end_pn beyond what the burst acknowledges.
  h.round(10, 0);
  for (int i = 0; i < 10; ++i) h.cc.on_sent(h.now, kMtu, ++h.pn);
  Instant sent_at = h.now;
  h.now += 1ms;
  for (int i = 0; i < 20; ++i) h.cc.on_congestion_event(h.now, sent_at, false, kMtu);
  for (int i = 0; i < 10; ++i) h.cc.on_ack(h.now, sent_at, kMtu, false, {});
  // Largest acknowledged is not past the round end: only the burst rule can fire.
  h.cc.on_end_acks(h.now, 0, false, std::nullopt);
  EXPECT_EQ(h.cc.recovery_start(), h.now);
  EXPECT_NE(h.cc.cap(), UINT64_MAX);
  EXPECT_EQ(h.cc.window(), 20 * kMtu);  // the bytes acknowledged in the one-round sample
}

TEST(LossAware, LossesBeforeTheReactionAreNotCounted) {
  Harness h(true);
  h.round(1000, 100);
  ASSERT_EQ(h.inner().events.size(), 1u);
  // Late loss reports of packets sent before the reaction change nothing.
  for (int i = 0; i < 200; ++i) h.cc.on_congestion_event(h.now, h.t0, false, kMtu);
  h.round(1000, 0);
  EXPECT_EQ(h.inner().events.size(), 1u);
}

TEST(LossAware, BbrVariantCapsThenGrows) {
  Harness h(false);
  h.round(1000, 100);
  // The inner controller saw every loss; the cap is the bytes delivered per round.
  EXPECT_EQ(h.inner().events.size(), 100u);
  EXPECT_EQ(h.cc.cap(), 1000 * kMtu);
  EXPECT_EQ(h.cc.window(), 1000 * kMtu);
  // Persistent congestion always reaches the inner controller and lifts the cap.
  h.now += 1s;
  h.cc.on_congestion_event(h.now, h.now, true, kMtu);
  EXPECT_EQ(h.cc.cap(), UINT64_MAX);
  EXPECT_TRUE(h.inner().events.back().first);
}

TEST(LossAware, CapGrowsExponentiallyWhileFilled) {
  Harness h(false, 1'000'000 * kMtu);
  h.round(200, 40);  // lossy: cap = 200 MTUs per round
  uint64_t cap = h.cc.cap();
  ASSERT_EQ(cap, 200 * kMtu);
  uint64_t expect = cap;
  for (int step = 0; step < 10; ++step) {
    h.now += 1s;
    h.round(expect / kMtu, 0);
    expect += kMtu << std::min(step, 8);
    EXPECT_EQ(h.cc.cap(), expect) << step;
  }
}

TEST(Fixed, WindowFollowsRateTimesRtt) {
  Instant now{};
  FixedConfig cfg(2'000'000);
  auto c = cfg.build(now, 1200);
  EXPECT_EQ(c->initial_window(), 200'000u);
  EXPECT_EQ(c->window(), 200'000u);
  c->on_congestion_event(now, now, true, 1'000'000);
  EXPECT_EQ(c->window(), 200'000u);  // loss is ignored
  c->on_ack(now, now, 1200, false, RttEstimate{50ms, 70ms});
  EXPECT_EQ(c->window(), 80'000u);
  c->on_ack(now, now, 1200, false, RttEstimate{std::nullopt, 1ms});
  EXPECT_EQ(c->window(), 4'800u);
  auto zero = FixedConfig(0).build(now, 1200);
  zero->on_ack(now, now, 1200, false, RttEstimate{50ms, 50ms});
  EXPECT_EQ(zero->window(), 4'800u);
  EXPECT_EQ(zero->metrics().congestion_window, 4'800u);
  EXPECT_FALSE(zero->metrics().pacing_rate);
}
