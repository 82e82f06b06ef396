// Link descriptions and the per-datagram decisions of the emulator, on given
// instants.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mavu_net/emu.hpp"

namespace mavu_net::emu {
namespace {

using namespace std::chrono_literals;
using mavu_base::Env;

// ---------------------------------------------------------------- grammar

TEST(LinkParse, ValidTexts) {
  struct Case {
    const char* text;
    Link want;
  };
  auto with = [](auto f) {
    Link l;
    f(l);
    return l;
  };
  std::vector<Case> cases = {
      {"", Link{}},
      {",,", Link{}},
      {" , \t,\n ", Link{}},
      {"rate=2000, delay=40, jitter=10, loss=1", with([](Link& l) {
         l.rate_bps = 2e6;
         l.delay = 40ms;
         l.jitter = 10ms;
         l.loss = 0.01;
       })},
      // Blanks around pieces, keys and values.
      {"  rate =  1000 ,\tdelay\t= 20  ", with([](Link& l) {
         l.rate_bps = 1e6;
         l.delay = 20ms;
       })},
      {"delay=-5", Link{}},
      {"delay=nan", Link{}},
      {"delay=10,delay=20", with([](Link& l) { l.delay = 20ms; })},
      {"delay=1e3", with([](Link& l) { l.delay = 1s; })},
      {"delay=+.5", with([](Link& l) { l.delay = 500us; })},
      {"delay=5.", with([](Link& l) { l.delay = 5ms; })},
      {"delay=-0", Link{}},
      // Rounded to the nearest nanosecond.
      {"delay=1.0000004", with([](Link& l) { l.delay = 1000000ns; })},
      {"delay=1.0000006", with([](Link& l) { l.delay = 1000001ns; })},
      {"jitter=0.0000004", Link{}},
      {"jitter=0.0000006", with([](Link& l) { l.jitter = 1ns; })},
      // The largest durations that still fit 64-bit nanoseconds.
      {"queue=9e12", with([](Link& l) { l.queue = Duration(9'000'000'000'000'000'000); })},
      // Rates and fractions are stored as given, without bounds.
      {"loss=250,away_loss=-3,rate=-1,slow_rate=inf", with([](Link& l) {
         l.loss = 2.5;
         l.away_loss = -0.03;
         l.rate_bps = -1000;
         l.slow_rate = std::numeric_limits<double>::infinity();
       })},
      {"rate=1,queue=2,delay=3,jitter=4,loss=5,blackout_at=6,blackout=7,slow_at=8,slow=9,"
       "slow_rate=10,away=11,away_every=12,away_loss=13",
       with([](Link& l) {
         l.rate_bps = 1000;
         l.queue = 2ms;
         l.delay = 3ms;
         l.jitter = 4ms;
         l.loss = 0.05;
         l.blackout_at = 6ms;
         l.blackout = 7ms;
         l.slow_at = 8ms;
         l.slow = 9ms;
         l.slow_rate = 10000;
         l.away = 11ms;
         l.away_every = 12ms;
         l.away_loss = 0.13;
       })},
  };
  for (const auto& c : cases) {
    auto got = Link::parse(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text << "\n got " << got->debug() << "\nwant " << c.want.debug();
  }
  // NaN never compares equal: checked apart.
  auto nan_rate = Link::parse("rate=NaN");
  ASSERT_TRUE(nan_rate);
  EXPECT_TRUE(std::isnan(nan_rate->rate_bps));
}

TEST(LinkParse, InvalidTexts) {
  for (const char* text : {
           "rate=1000,foo=1",   // unknown key
           "rate",              // no '='
           "delay=20,rate",     // one bad piece spoils the rest
           "delay=abc",         // not a number
           "Rate=1000",         // keys are case-sensitive
           "DELAY=5",
           "delay=",            // empty value
           "=5",                // empty key
           "delay=10ms",
           "delay=1 0",
           "loss=5%",
           "delay=0x10",        // no hexadecimal
           "delay=1e",
           "delay=.",
           "delay=e5",
           "delay=nan(1)",
           "delay=inf",         // does not fit a duration
           "delay=1e300",
           "queue=1e13",        // just past 64-bit nanoseconds
           "blackout=1e400",
       }) {
    EXPECT_FALSE(Link::parse(text).has_value()) << text;
  }
}

TEST(LinkParse, FromEnvironment) {
  auto env = Env::table({{"A", "delay=5"}, {"BAD_UTF8", "delay=5,\xff"}, {"INVALID", "rate"}});
  auto a = Link::from_env(env, "A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->delay, 5ms);
  EXPECT_FALSE(Link::from_env(env, "UNSET"));
  EXPECT_FALSE(Link::from_env(env, "BAD_UTF8"));
  EXPECT_FALSE(Link::from_env(env, "INVALID"));
}

TEST(LinkParse, DebugTextNamesEveryFieldWithUnits) {
  auto l = Link::parse("rate=2000,delay=40,jitter=10.5,loss=1,away_every=1500,blackout=0.0015");
  ASSERT_TRUE(l);
  l->away_loss = 1e-7;
  EXPECT_EQ(l->debug(),
            "Link { rate_bps: 2000000.0, queue: 300ms, delay: 40ms, jitter: 10.5ms, loss: 0.01, "
            "blackout_at: 0ns, blackout: 1.5\xC2\xB5s, slow_at: 0ns, slow: 0ns, slow_rate: 0.0, "
            "away: 0ns, away_every: 1.5s, away_loss: 1e-7 }");
  for (auto [d, want] : std::vector<std::pair<Duration, const char*>>{
           {0ns, "0ns"},
           {999ns, "999ns"},
           {1000ns, "1\xC2\xB5s"},
           {12'345'678ns, "12.345678ms"},
           {13s, "13s"},
           {1'000'000'001ns, "1.000000001s"},
       })
    EXPECT_EQ(duration_text(d), want);
}

// ---------------------------------------------------------------- generator

TEST(ShaperDraw, FollowsXorshift64Star) {
  // Computed apart (Python): the state after each draw and the 53 bits drawn.
  const std::vector<std::pair<uint64_t, uint64_t>> want = {
      {0x03f721dffe39b342ull, 0x1b0767c534429ull},  {0x5830920757d41153ull, 0xa98898f3e3fd3ull},
      {0x44da53dec8eb16d8ull, 0x1508be68400f41ull}, {0xb334115d4185b10dull, 0xfadc170f14f28ull},
      {0x8b97815f8aa18089ull, 0x121b1adcb421baull}, {0xc4a18a6a296864c6ull, 0x13bcd9e1edab4bull},
      {0x21b2559239804081ull, 0x1aacc809081455ull}, {0x4f71090f8482f848ull, 0xce97fd9c13189ull},
  };
  Shaper s(Link{}, Instant{});
  EXPECT_EQ(s.state, 0x9E3779B97F4A7C15ull);
  for (auto [state, bits] : want) {
    EXPECT_EQ(s.draw(), std::ldexp(static_cast<double>(bits), -53));
    EXPECT_EQ(s.state, state);
  }
  // A longer run against the same recurrence with 128-bit arithmetic.
  uint64_t x = s.state;
  for (int i = 0; i < 10000; ++i) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    auto product = static_cast<unsigned __int128>(x) * 0x2545F4914F6CDD1Dull;
    auto low = static_cast<uint64_t>(product & ~uint64_t{0});
    double u = std::ldexp(static_cast<double>(low >> 11), -53);
    double got = s.draw();
    ASSERT_EQ(got, u) << i;
    ASSERT_GE(got, 0.0);
    ASSERT_LT(got, 1.0);
  }
}

// A copy of the generator for predicting a shaper's decisions.
struct Ref {
  uint64_t x = Shaper::kSeed;
  double operator()() {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return std::ldexp(static_cast<double>((x * 0x2545F4914F6CDD1Dull) >> 11), -53);
  }
};

// ---------------------------------------------------------------- admit

const Instant T0 = Instant{} + 1000s;  // the bind instant in these tests

Shaper shaper(const char* text, Instant start = T0) {
  auto l = Link::parse(text);
  EXPECT_TRUE(l) << text;
  return Shaper(l.value_or(Link{}), start);
}

TEST(ShaperAdmit, WithoutImpairmentDeliversAtOnce) {
  auto s = shaper("");
  EXPECT_EQ(s.admit(1200, T0 + 5ms), T0 + 5ms);
  EXPECT_EQ(s.admit(0, T0 + 6ms), T0 + 6ms);
  EXPECT_EQ(s.state, Shaper::kSeed);  // no draw without loss or jitter
  // A clock that reads before the start counts as elapsed 0.
  auto early = shaper("blackout=100");
  EXPECT_EQ(early.admit(100, T0 - 1s), std::nullopt);
}

TEST(ShaperAdmit, RateSpacesDatagramsAndDropsPastTheQueue) {
  auto s = shaper("rate=1000");  // 1 Mbit/s: (1472 + 28) * 8 bits take 12 ms
  std::vector<Instant> got;
  while (auto t = s.admit(1472, T0)) got.push_back(*t);
  // 26 fit: the 26th waits 300 ms for the link (not more), the 27th 312 ms.
  ASSERT_EQ(got.size(), 26u);
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], T0 + 12ms * (k + 1)) << k;
  EXPECT_EQ(s.busy_until, T0 + 312ms);
  EXPECT_EQ(s.admit(1472, T0), std::nullopt);
  EXPECT_EQ(s.busy_until, T0 + 312ms);  // a drop takes no link time
  // Once the backlog has shrunk to 300 ms one more passes, then drops again.
  EXPECT_EQ(s.admit(1472, T0 + 12ms), T0 + 324ms);
  EXPECT_EQ(s.admit(1472, T0 + 12ms), std::nullopt);
  // An idle link starts afresh.
  EXPECT_EQ(s.admit(1472, T0 + 2s), T0 + 2s + 12ms);
  // A shorter queue, and the 28 bytes per datagram.
  auto q = shaper("rate=1000,queue=20");
  EXPECT_EQ(q.admit(97, T0), T0 + 1ms);  // (97 + 28) * 8 / 1e6 s
  EXPECT_TRUE(q.admit(1472, T0));
  EXPECT_TRUE(q.admit(1472, T0));        // waits 13 ms
  EXPECT_FALSE(q.admit(1472, T0));       // would wait 25 ms
  // Delay comes on top of the link time.
  auto d = shaper("rate=1000,delay=40");
  EXPECT_EQ(d.admit(1472, T0), T0 + 52ms);
}

TEST(ShaperAdmit, JitterStaysInBoundsAndNeverReorders) {
  auto s = shaper("delay=50,jitter=10");
  Instant prev = Instant::min();
  Duration lo = Duration::max(), hi = Duration::min();
  for (int i = 0; i < 2000; ++i) {
    Instant now = T0 + 1ms * (i / 4);  // several datagrams per instant
    auto t = s.admit(1200, now);
    ASSERT_TRUE(t);
    EXPECT_GE(*t, now + 40ms) << i;
    EXPECT_GE(*t, prev) << i;
    // Later than now + 60 ms only when held behind the previous datagram.
    if (*t >= now + 60ms) {
      EXPECT_EQ(*t, prev) << i;
    }
    if (*t != prev) {
      lo = std::min(lo, *t - now);
      hi = std::max(hi, *t - now);
    }
    prev = *t;
  }
  EXPECT_LT(lo, 42ms);
  EXPECT_GT(hi, 57ms);
  // Jitter larger than the delay never delivers before admission.
  auto j = shaper("jitter=10");
  for (int i = 0; i < 200; ++i) {
    Instant now = T0 + 20ms * i;
    auto t = j.admit(100, now);
    ASSERT_TRUE(t);
    EXPECT_GE(*t, now);
    EXPECT_LT(*t, now + 10ms);
  }
}

TEST(ShaperAdmit, BlackoutBoundaries) {
  auto s = shaper("blackout_at=10000,blackout=3000");
  struct Case {
    Duration at;
    bool passes;
  };
  for (auto c : std::vector<Case>{{0s, true},
                                  {10s - 1ns, true},
                                  {10s, false},
                                  {11s, false},
                                  {13s - 1ns, false},
                                  {13s, true},
                                  {20s, true}}) {
    EXPECT_EQ(s.admit(500, T0 + c.at).has_value(), c.passes) << c.at.count();
  }
  // blackout=0 means no outage, whatever blackout_at says.
  auto none = shaper("blackout_at=0,blackout=0");
  EXPECT_TRUE(none.admit(500, T0));
}

TEST(ShaperAdmit, AbsencesHoldUntilTheirEnd) {
  auto s = shaper("away=200,away_every=1000");
  struct Case {
    Duration at, want;
  };
  for (auto c : std::vector<Case>{{0ms, 200ms},
                                  {150ms, 200ms},
                                  {199ms, 200ms},
                                  {200ms, 200ms},  // present again
                                  {700ms, 700ms},
                                  {1000ms, 1200ms},
                                  {1100ms, 1200ms},
                                  {1500ms, 1500ms},
                                  {7010ms, 7200ms}}) {
    EXPECT_EQ(s.admit(500, T0 + c.at), T0 + c.want) << c.at.count();
  }
  EXPECT_EQ(s.state, Shaper::kSeed);  // no away_loss: no draw
  // One of the two is zero: no absences.
  auto off = shaper("away=200");
  EXPECT_EQ(off.admit(500, T0 + 10ms), T0 + 10ms);
}

TEST(ShaperAdmit, AbsenceLossDropsAboutHalf) {
  auto s = shaper("away=200,away_every=1000,away_loss=50");
  int dropped = 0, held = 0;
  for (int i = 0; i < 4000; ++i) {
    Duration at = 1000ms * (i / 200) + 1ms * (i % 200);  // always inside an absence
    Duration end = 1000ms * (i / 200) + 200ms;
    auto t = s.admit(500, T0 + at);
    if (!t) {
      ++dropped;
    } else {
      ++held;
      EXPECT_EQ(*t, T0 + end);
    }
  }
  EXPECT_GT(dropped, 1800);
  EXPECT_LT(dropped, 2200);
  // Outside the absences nothing is drawn and nothing is lost.
  uint64_t state = s.state;
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(s.admit(500, T0 + 100s + 300ms + 1ms * i));
  EXPECT_EQ(s.state, state);
}

TEST(ShaperAdmit, SlowPeriodLimitsTheRateOnlyThere) {
  auto s = shaper("slow_at=5000,slow=2000,slow_rate=500");
  EXPECT_EQ(s.admit(1472, T0 + 5s - 1ns), T0 + 5s - 1ns);           // unlimited
  EXPECT_EQ(s.admit(1472, T0 + 5s), T0 + 5s + 24ms);                // 500 kbit/s
  EXPECT_EQ(s.admit(1472, T0 + 5s), T0 + 5s + 48ms);
  EXPECT_EQ(s.admit(1472, T0 + 7s - 1ms), T0 + 7s - 1ms + 24ms);
  EXPECT_EQ(s.admit(1472, T0 + 7s), T0 + 7s + 23ms);                // unlimited, but not before the last
  EXPECT_EQ(s.admit(1472, T0 + 8s), T0 + 8s);
  // With a base rate the slow period replaces it.
  auto r = shaper("rate=12000,slow_at=1000,slow=1000,slow_rate=1200");
  EXPECT_EQ(r.admit(1472, T0), T0 + 1ms);
  EXPECT_EQ(r.admit(1472, T0 + 1s), T0 + 1s + 10ms);
  EXPECT_EQ(r.admit(1472, T0 + 2s), T0 + 2s + 1ms);
}

TEST(ShaperAdmit, LossIsAboutOneInTwentyAndRepeatable) {
  auto run = [] {
    auto s = shaper("loss=5");
    std::vector<bool> kept;
    for (int i = 0; i < 20000; ++i) kept.push_back(s.admit(1200, T0 + 1ms * i).has_value());
    return kept;
  };
  auto a = run();
  auto b = run();
  EXPECT_EQ(a, b);
  auto lost = std::count(a.begin(), a.end(), false);
  EXPECT_GT(lost, 850);
  EXPECT_LT(lost, 1150);
  auto all = shaper("loss=100");
  auto none = shaper("loss=-5");
  for (int i = 0; i < 500; ++i) {
    EXPECT_FALSE(all.admit(100, T0));
    EXPECT_TRUE(none.admit(100, T0));
  }
  EXPECT_EQ(none.state, Shaper::kSeed);  // no draw when loss is not above 0
}

TEST(ShaperAdmit, DrawsComeInStepOrder) {
  // Loss first, then absence loss, then jitter, each drawing only when it applies.
  auto s = shaper("loss=30,away=500,away_every=1000,away_loss=40,delay=50,jitter=20");
  Ref r;
  for (int i = 0; i < 3000; ++i) {
    Instant now = T0 + 7ms * i;
    Duration phase = (now - T0) % 1000ms;
    std::optional<Instant> want;
    Instant prev = s.last_delivery;
    if (r() >= 0.30) {
      bool absent = phase < 500ms;
      if (!absent || r() >= 0.40) {
        Instant hold = absent ? now + (500ms - phase) : now;
        Instant t = now + 50ms;
        double u = r();
        t = std::max(now, t + Duration(static_cast<int64_t>(std::floor(20e6 * (2 * u - 1)))));
        want = std::max({t, hold, prev});
      }
    }
    ASSERT_EQ(s.admit(800, now), want) << i;
    ASSERT_EQ(s.state, r.x) << i;
  }
}

TEST(ShaperAdmit, SumsPastTheClockSaturate) {
  // blackout_at + blackout overflows 64-bit nanoseconds: the outage lasts for ever.
  auto s = shaper("blackout_at=5e12,blackout=5e12", Instant{});
  EXPECT_TRUE(s.admit(100, Instant{} + Duration(4'000'000'000'000'000'000)));
  EXPECT_FALSE(s.admit(100, Instant{} + Duration(6'000'000'000'000'000'000)));
  // A delay past the end of the clock gives the last instant, not a wrapped one.
  auto d = shaper("delay=9e12", Instant{});
  EXPECT_EQ(d.admit(100, Instant{} + Duration(1'000'000'000'000'000'000)), Instant::max());
  EXPECT_EQ(d.admit(100, Instant{} + 1s), Instant::max());  // never before the one before
  // A vanishing rate occupies the link "for ever" and then drops.
  auto r = shaper("rate=1e-300", Instant{});
  EXPECT_EQ(r.admit(100, Instant{} + 1s), Instant::max());
  EXPECT_FALSE(r.admit(100, Instant{} + 2s));
}

}  // namespace
}  // namespace mavu_net::emu
