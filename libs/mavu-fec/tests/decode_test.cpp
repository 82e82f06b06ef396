// Recovery from every loss the code promises to survive, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>
#include <thread>

#include "mavu_fec/fec.hpp"

namespace fec = mavu_fec;
using Kind = fec::FecError::Kind;

namespace {

struct Code {
  size_t k, m, n;
  std::vector<std::vector<uint8_t>> orig, rec;
};

Code make_code(size_t k, size_t m, size_t n, uint32_t seed, fec::Engine engine = fec::Engine::Auto) {
  Code c{k, m, n, std::vector<std::vector<uint8_t>>(k, std::vector<uint8_t>(n)), {}};
  std::mt19937 rng(seed);
  for (auto& s : c.orig) {
    for (auto& b : s) b = static_cast<uint8_t>(rng());
  }
  std::vector<std::span<const uint8_t>> in(c.orig.begin(), c.orig.end());
  c.rec = fec::encode(k, m, in, engine);
  return c;
}

// Decodes with the shards whose `lost` flag is clear (originals first, then
// recovery) and checks every lost original came back.
void expect_recovers(const Code& c, const std::vector<bool>& lost, fec::Engine engine = fec::Engine::Auto) {
  std::vector<fec::IndexedShard> o, r;
  for (size_t i = 0; i < c.k; ++i) {
    if (!lost[i]) o.push_back({i, c.orig[i]});
  }
  for (size_t j = 0; j < c.m; ++j) {
    if (!lost[c.k + j]) r.push_back({j, c.rec[j]});
  }
  auto restored = fec::decode(c.k, c.m, o, r, engine);
  size_t missing = 0;
  for (size_t i = 0; i < c.k; ++i) {
    if (!lost[i]) continue;
    ++missing;
    auto it = restored.find(i);
    ASSERT_NE(it, restored.end()) << "original " << i;
    ASSERT_EQ(it->second, c.orig[i]) << "original " << i;
  }
  EXPECT_EQ(restored.size(), missing);
}

// Every way to lose up to m of the k + m shards, for every k, m <= 8.
TEST(Decode, EverySmallErasurePattern) {
  // The portable kernels are slow under the sanitizers; the vector ones take
  // the full set and the vectors test ties every engine to the same bytes.
  for (auto [engine, limit] : {std::pair{fec::Engine::Auto, size_t{8}}, std::pair{fec::Engine::Scalar, size_t{4}}}) {
    for (size_t k = 1; k <= limit; ++k) {
      for (size_t m = 1; m <= limit; ++m) {
        // 66 bytes: one full block and a tail.
        Code c = make_code(k, m, 66, static_cast<uint32_t>(k * 16 + m));
        size_t total = k + m;
        for (uint32_t mask = 0; mask < (1u << total); ++mask) {
          if (static_cast<size_t>(__builtin_popcount(mask)) > m) continue;
          std::vector<bool> lost(total);
          for (size_t b = 0; b < total; ++b) lost[b] = (mask >> b) & 1;
          SCOPED_TRACE("k=" + std::to_string(k) + " m=" + std::to_string(m) + " mask=" + std::to_string(mask));
          expect_recovers(c, lost, engine);
          if (testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

// Random losses of exactly m shards for larger codes, up to the extremes of
// the counts the code accepts, on both rates and with several chunks.
TEST(Decode, RandomPatternsOnLargeCodes) {
  struct Case {
    size_t k, m, n;
    int trials;
  };
  const Case cases[] = {
      {9, 2, 1112, 5},      {171, 35, 1176, 4},   {300, 80, 1000, 3},  {5, 80, 1000, 3},
      {12, 80, 1176, 3},    {1000, 100, 130, 2},  {100, 1000, 64, 2},  {4000, 4000, 2, 1},
      {32768, 32768, 2, 1}, {61440, 4096, 2, 1},  {4096, 61440, 2, 1}, {65535, 1, 2, 1},
      {1, 65535, 2, 1},
  };
  std::mt19937 rng(7);
  for (const auto& cs : cases) {
    Code c = make_code(cs.k, cs.m, cs.n, static_cast<uint32_t>(cs.k ^ (cs.m << 16)));
    for (int t = 0; t < cs.trials; ++t) {
      std::vector<size_t> order(cs.k + cs.m);
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), rng);
      std::vector<bool> lost(cs.k + cs.m);
      // Lose as many shards as the code can bear, always including originals.
      size_t drop = cs.m;
      lost[order[0] % cs.k] = true;
      for (size_t i = 0, dropped = 1; dropped < drop && i < order.size(); ++i) {
        if (!lost[order[i]]) {
          lost[order[i]] = true;
          ++dropped;
        }
      }
      SCOPED_TRACE("k=" + std::to_string(cs.k) + " m=" + std::to_string(cs.m) + " trial " + std::to_string(t));
      expect_recovers(c, lost);
    }
  }
}

// The first min(k, m) originals lost: the hardest case for the locator.
TEST(Decode, LeadingOriginalsLostOnEveryEngine) {
  for (fec::Engine engine : fec::available_engines()) {
    for (auto [k, m] : {std::pair<size_t, size_t>{200, 50}, {50, 200}, {64, 64}, {33, 31}}) {
      Code c = make_code(k, m, 1112, static_cast<uint32_t>(k + m));
      std::vector<bool> lost(k + m);
      for (size_t i = 0; i < std::min(k, m); ++i) lost[i] = true;
      SCOPED_TRACE(std::string(fec::engine_name(engine)) + " k=" + std::to_string(k) + " m=" + std::to_string(m));
      expect_recovers(c, lost, engine);
    }
  }
}

TEST(Encode, EnginesAgreeOnRandomData) {
  // Keyframe and delta shapes, then chunk sizes of 4 and 8 beside tails
  // without a whole block, where the vector engines read and write the
  // shards in place.
  for (auto [k, m, n] : {std::tuple<size_t, size_t, size_t>{171, 35, 1170}, {18, 4, 1112}, {20, 5, 1170},
                         {13, 3, 30}, {3, 100, 2}, {1000, 7, 126}}) {
    Code ref = make_code(k, m, n, 99, fec::Engine::Scalar);
    for (fec::Engine engine : fec::available_engines()) {
      Code c = make_code(k, m, n, 99, engine);
      EXPECT_EQ(c.rec, ref.rec) << fec::engine_name(engine) << " k=" << k << " m=" << m;
    }
  }
}

// Per-shape plans are shared by threads and evicted when more shapes are in
// use than are kept: every encode still gives the bytes of a lone one.
TEST(Encode, ManyShapesFromManyThreads) {
  std::vector<Code> refs;
  for (size_t k = 1; k <= 40; k += 3) {
    for (size_t m : {size_t{1}, size_t{4}, size_t{9}}) {
      refs.push_back(make_code(k, m, 70, static_cast<uint32_t>(k * m)));
    }
  }
  ASSERT_GT(refs.size(), 2 * fec::detail::kKeptPlans);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < refs.size(); ++i) {
          const Code& r = refs[(i * 7 + static_cast<size_t>(t) * 5) % refs.size()];
          std::vector<std::span<const uint8_t>> in(r.orig.begin(), r.orig.end());
          if (fec::encode(r.k, r.m, in) != r.rec) ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(fec::detail::cached_plans(), fec::detail::kKeptPlans);
}

TEST(Encode, CountLimits) {
  struct Case {
    size_t k, m;
    bool ok;
  };
  const Case cases[] = {
      {1, 1, true},          {32768, 32768, true},  {61440, 4096, true},  {4096, 61440, true},
      {1, 65535, true},      {65535, 1, true},      {32767, 32768, true}, {0, 1, false},
      {1, 0, false},         {65536, 1, false},     {1, 65536, false},    {60000, 5000, false},
      {32769, 32768, false}, {40000, 20000, false}, {61441, 4096, false}, {4096, 61441, false},
  };
  for (const auto& c : cases) EXPECT_EQ(fec::counts_supported(c.k, c.m), c.ok) << c.k << "/" << c.m;

  // The accepted extremes really encode.
  for (auto [k, m] : {std::pair<size_t, size_t>{65535, 1}, {1, 65535}, {61440, 4096}}) {
    std::vector<std::vector<uint8_t>> orig(k, std::vector<uint8_t>(2, 1));
    std::vector<std::span<const uint8_t>> in(orig.begin(), orig.end());
    auto rec = fec::encode(k, m, in);
    EXPECT_EQ(rec.size(), m);
  }
}

template <class F>
void expect_kind(Kind kind, F&& f) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const fec::FecError& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
  }
}

TEST(Encode, ShapeErrors) {
  std::vector<uint8_t> a(64), b(64), odd(63), other(62);
  using S = std::span<const uint8_t>;
  expect_kind(Kind::TooFewOriginalShards, [&] { fec::encode(2, 1, std::vector<S>{}); });
  expect_kind(Kind::TooFewOriginalShards, [&] { fec::encode(2, 1, std::vector<S>{a}); });
  expect_kind(Kind::TooManyOriginalShards, [&] { fec::encode(1, 1, std::vector<S>{a, b}); });
  expect_kind(Kind::DifferentShardSize, [&] { fec::encode(2, 1, std::vector<S>{a, other}); });
  expect_kind(Kind::InvalidShardSize, [&] { fec::encode(1, 1, std::vector<S>{odd}); });
  expect_kind(Kind::InvalidShardSize, [&] { fec::encode(1, 1, std::vector<S>{S{}}); });
  // Counts are checked before anything else.
  expect_kind(Kind::UnsupportedShardCount, [&] { fec::encode(0, 1, std::vector<S>{odd}); });

  std::vector<uint8_t> out(64, 0xAA);
  uint8_t* outp[] = {out.data()};
  const uint8_t* inp[] = {a.data()};
  expect_kind(Kind::UnsupportedShardCount, [&] { fec::encode_into(70000, 1, 64, inp, outp); });
  expect_kind(Kind::InvalidShardSize, [&] { fec::encode_into(1, 1, 63, inp, outp); });
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAA)) << "a refused encode writes nothing";
}

TEST(Decode, ShapeErrors) {
  Code c = make_code(3, 2, 64, 1);
  using I = fec::IndexedShard;
  std::vector<uint8_t> small(62);
  expect_kind(Kind::NotEnoughShards, [&] { fec::decode(3, 2, std::vector<I>{{0, c.orig[0]}}, std::vector<I>{{1, c.rec[1]}}); });
  expect_kind(Kind::InvalidOriginalShardIndex, [&] { fec::decode(3, 2, std::vector<I>{{3, c.orig[0]}}, {}); });
  expect_kind(Kind::InvalidRecoveryShardIndex, [&] { fec::decode(3, 2, {}, std::vector<I>{{2, c.rec[0]}}); });
  expect_kind(Kind::DuplicateOriginalShardIndex,
              [&] { fec::decode(3, 2, std::vector<I>{{0, c.orig[0]}, {0, c.orig[0]}}, {}); });
  expect_kind(Kind::DuplicateRecoveryShardIndex,
              [&] { fec::decode(3, 2, {}, std::vector<I>{{1, c.rec[1]}, {1, c.rec[1]}}); });
  expect_kind(Kind::DifferentShardSize,
              [&] { fec::decode(3, 2, std::vector<I>{{0, c.orig[0]}, {1, small}}, std::vector<I>{{0, c.rec[0]}}); });
  expect_kind(Kind::UnsupportedShardCount, [&] { fec::decode(0, 2, {}, {}); });
  // Nothing to do when every original is there.
  EXPECT_TRUE(fec::decode(3, 2, std::vector<I>{{0, c.orig[0]}, {1, c.orig[1]}, {2, c.orig[2]}}, {}).empty());
}

}  // namespace
