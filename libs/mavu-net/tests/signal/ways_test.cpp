// Address scores on a manual clock, in 32-bit arithmetic.
#include <gtest/gtest.h>

#include "mavu_net/signal.hpp"

namespace {

using namespace mavu_net::signal;
using namespace std::chrono_literals;

Way way(const std::string& ip, const std::string& route = "default route") {
  return Way{route, boost::asio::ip::make_address(ip)};
}

class Scores : public ::testing::Test {
 protected:
  WayScores s;
  Instant t0 = Instant(std::chrono::hours(1000));
};

TEST_F(Scores, LateAndTimelyAnswers) {
  const Way a = way("192.0.2.1");
  s.know_ways({a}, t0);
  EXPECT_FLOAT_EQ(s.way_late(a, t0), 0.15f);
  s.note_way(a, true, t0);
  EXPECT_FLOAT_EQ(s.way_late(a, t0), 0.2775f);
  s.note_way(a, true, t0);
  EXPECT_FLOAT_EQ(s.way_late(a, t0), 0.385875f);

  const Way b = way("192.0.2.2");
  s.know_ways({b}, t0);
  s.note_way(b, false, t0);
  EXPECT_FLOAT_EQ(s.way_late(b, t0), 0.1275f);
}

TEST_F(Scores, DecayTowardsThePrior) {
  WayStat st{way("192.0.2.1"), t0, 1.0f};
  EXPECT_FLOAT_EQ(decayed(st, t0 + 600s), 0.575f);
  EXPECT_FLOAT_EQ(decayed(st, t0 + 1200s), 0.3625f);
  // A moment before the note: the stored score as it is.
  EXPECT_FLOAT_EQ(decayed(st, t0 - 1s), 1.0f);
}

// Drives an address to a chosen score: late answers from the prior.
void drive(WayScores& s, const Way& w, int late, int timely, Instant at) {
  for (int i = 0; i < late; ++i) s.note_way(w, true, at);
  for (int i = 0; i < timely; ++i) s.note_way(w, false, at);
}

TEST_F(Scores, BetterWayNeedsAClearMarginOnTheSameRoute) {
  // Scores set through the list's own operations: 0.385875 for the late one.
  const Way late = way("192.0.2.1");
  const Way other = way("192.0.2.2");
  const Way foreign = way("192.0.2.3", "direct via en0");
  s.know_ways({late, other, foreign}, t0);
  drive(s, late, 2, 0, t0);
  const float sl = s.way_late(late, t0);
  ASSERT_GT(sl, 0.3f);
  // other equally late (0.385875), then 0.328 after a timely answer: not
  // below 0.285875; a second timely answer (0.2788) is.
  drive(s, other, 2, 1, t0);
  EXPECT_FALSE(s.better_way(late, t0));
  drive(s, other, 0, 1, t0);
  EXPECT_LT(s.way_late(other, t0), sl - 0.1f);
  EXPECT_TRUE(s.better_way(late, t0));
  // An address of another route never counts.
  WayScores only_foreign;
  only_foreign.know_ways({late, foreign}, t0);
  drive(only_foreign, late, 2, 0, t0);
  drive(only_foreign, foreign, 0, 5, t0);
  EXPECT_FALSE(only_foreign.better_way(late, t0));
}

TEST_F(Scores, BetterWayTable) {
  struct Case {
    float mine, other;
    std::string other_route;
    bool better;
  } cases[] = {{0.35f, 0.24f, "default route", true},
               {0.35f, 0.26f, "default route", false},
               {0.35f, 0.0f, "direct via en0", false},
               {0.3f, 0.0f, "default route", false}};
  for (const auto& c : cases) {
    WayScores sc;
    const Way a = way("192.0.2.1"), b = way("192.0.2.2", c.other_route);
    sc.put(WayStat{a, t0, c.mine});
    sc.put(WayStat{b, t0, c.other});
    EXPECT_EQ(sc.better_way(a, t0), c.better) << c.mine << " " << c.other << " " << c.other_route;
  }
}

TEST_F(Scores, UnknownWaysAndCapacity) {
  const Way stranger = way("198.51.100.1");
  s.note_way(stranger, true, t0);
  EXPECT_FLOAT_EQ(s.way_late(stranger, t0), 0.15f);
  EXPECT_TRUE(s.snapshot().empty());

  std::vector<Way> many;
  for (int i = 0; i < 33; ++i) many.push_back(way("10.0.0." + std::to_string(i + 1)));
  s.know_ways(many, t0);
  s.note_way(many[0], true, t0);  // before it is forgotten
  auto snap = s.snapshot();
  ASSERT_EQ(snap.size(), 32u);
  EXPECT_EQ(snap.front().way, many[1]);
  EXPECT_FLOAT_EQ(s.way_late(many[0], t0), 0.15f);
  // Used again, an address keeps its place: the list forgets by creation.
  s.know_ways({many[1]}, t0);
  s.know_ways({way("10.0.1.1")}, t0);
  EXPECT_EQ(s.snapshot().front().way, many[2]);
}

TEST_F(Scores, SameAddressOnTwoRoutesAndStableOrder) {
  const Way d = way("192.0.2.9"), x = way("192.0.2.9", "direct via en0");
  s.know_ways({d, x}, t0);
  s.note_way(d, true, t0);
  EXPECT_FLOAT_EQ(s.way_late(d, t0), 0.2775f);
  EXPECT_FLOAT_EQ(s.way_late(x, t0), 0.15f);

  const Way a = way("192.0.2.1"), b = way("192.0.2.2"), c = way("192.0.2.3");
  s.know_ways({a, b, c}, t0);
  s.note_way(a, true, t0);
  std::vector<Way> list{a, b, c};
  s.sort(list, t0);
  EXPECT_EQ(list, (std::vector<Way>{b, c, a}));
  EXPECT_EQ(a.ip_debug(), "Some(192.0.2.1)");
  EXPECT_EQ((Way{"HTTP proxy p:1", std::nullopt}).ip_debug(), "None");
}

}  // namespace
