// The controller's reassembly against the host's own packetizer and resend
// store: what the host cuts, the client must put back, also with datagrams lost.
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "mavu_net/video.hpp"
#include "mavu_testing/session_client.hpp"

namespace mavu_testing {
namespace {

using namespace std::chrono_literals;
using mavu_net::video::Packetizer;
using mavu_net::video::ResendRequest;
using mavu_net::video::SentFrames;
using mavu_net::video::SharedBytes;
using Instant = PictureAssembler::Instant;

std::vector<uint8_t> bytes_of(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

struct Host {
  explicit Host(float r, size_t md = 1200) : ratio(r), max_datagram(md) {}
  float ratio;
  size_t max_datagram;
  SentFrames store;
  std::vector<SharedBytes> cut(uint32_t picture, const std::vector<uint8_t>& data, bool keyframe) {
    Packetizer p{ratio};
    auto d = p.packetize(picture, 1000 + picture, keyframe ? mavu_net::video::kFlagKeyframe : 0, data, max_datagram);
    store.push(picture, d);
    return d;
  }
  // The host's answer to a datagram from the controller.
  std::vector<SharedBytes> answer(const std::vector<uint8_t>& request) {
    auto r = ResendRequest::parse(request);
    EXPECT_TRUE(r) << "the host does not take the client's resend request";
    if (!r) return {};
    return store.answer(r->picture, r->indices);
  }
};

std::vector<AssembledPicture> feed(PictureAssembler& a, const std::vector<SharedBytes>& d, Instant now,
                                   const std::set<size_t>& drop = {}) {
  std::vector<AssembledPicture> out;
  for (size_t i = 0; i < d.size(); ++i) {
    if (drop.count(i)) continue;
    auto got = a.add(*d[i], now);
    for (auto& p : got) out.push_back(std::move(p));
  }
  return out;
}

const Instant T0 = Instant{} + 1000s;

TEST(ClientShardLayout, WholePicturesComeBackByteForByte) {
  struct Case {
    size_t len;
    float ratio;
    size_t max_datagram;
  };
  const Case cases[] = {{0, 0.05f, 1200},    {14, 0.2f, 1200},    {15, 0.0f, 1200},   {1000, 0.4f, 1200},
                        {10000, 0.05f, 1200}, {10000, 0.4f, 1400}, {100001, 0.2f, 1200}, {3000, 0.1f, 60}};
  for (const auto& c : cases) {
    Host host{c.ratio, c.max_datagram};
    PictureAssembler a;
    auto data = bytes_of(c.len, static_cast<uint32_t>(c.len));
    auto d = host.cut(0, data, true);
    auto out = feed(a, d, T0);
    ASSERT_EQ(out.size(), 1u) << c.len;
    EXPECT_EQ(out[0].bytes, data) << c.len;
    EXPECT_TRUE(out[0].keyframe);
    EXPECT_EQ(out[0].timestamp, 1000u);
    // Recovery shards that come after the data shards are late, not new.
    auto info = ShardInfo::read(*d[0]);
    ASSERT_TRUE(info);
    EXPECT_EQ(a.counts().late, info->recovery_count) << c.len;
    EXPECT_FALSE(out[0].recovered);
  }
}

TEST(ClientShardLayout, LostDataShardsAreRebuiltFromRecoveryShards) {
  // 10,000 bytes in 1200-byte datagrams: 9 data shards; 0.4 gives 4 recovery shards.
  struct Case {
    float ratio;
    std::set<size_t> drop;
  };
  const Case cases[] = {{0.05f, {3}}, {0.4f, {0, 1, 2, 3}}, {0.4f, {8, 9, 10}}, {0.2f, {0, 8}}, {0.4f, {2, 5, 9, 12}}, {0.4f, {9, 11}}};
  for (const auto& c : cases) {
    Host host{c.ratio};
    PictureAssembler a;
    auto data = bytes_of(10000, 7);
    auto d = host.cut(0, data, true);
    auto out = feed(a, d, T0, c.drop);
    ASSERT_EQ(out.size(), 1u) << c.ratio << " " << c.drop.size();
    EXPECT_EQ(out[0].bytes, data);
    bool data_lost = *c.drop.begin() < 9;
    EXPECT_EQ(out[0].recovered, data_lost);
    EXPECT_EQ(a.counts().resend_requests, 0u);
    EXPECT_EQ(a.counts().after_request, 0u);
  }
}

TEST(ClientResend, WhatTheCodeCannotRebuildIsAskedForAndCompletes) {
  Host host{0.05f};  // one recovery shard for nine data shards
  AssemblerOptions opts;
  PictureAssembler a(opts);
  auto data = bytes_of(10000, 3);
  auto d = host.cut(0, data, true);
  ASSERT_EQ(d.size(), 10u);
  EXPECT_TRUE(feed(a, d, T0, {1, 4, 6}).empty());  // 7 of 9 needed
  // Not before the delay.
  EXPECT_TRUE(a.poll(T0 + opts.nack_delay - 1ms).requests.empty());
  auto due = a.poll(T0 + opts.nack_delay);
  ASSERT_EQ(due.requests.size(), 1u);
  auto r = ResendRequest::parse(due.requests[0]);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->picture, 0u);
  // Two more shards make nine: the first two missing data shards.
  EXPECT_EQ(r->indices, (std::vector<uint16_t>{1, 4}));
  std::vector<AssembledPicture> out;
  for (auto& x : host.answer(due.requests[0]))
    for (auto& p : a.add(*x, T0 + 30ms)) out.push_back(std::move(p));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, data);
  EXPECT_TRUE(out[0].recovered);
  EXPECT_EQ(a.pending(), 0u);
  EXPECT_EQ(a.counts().after_request, 1u);
}

TEST(ClientResend, RepeatsAtItsIntervalAndStopsAfterItsTries) {
  Host host{0.05f};
  AssemblerOptions opts;
  opts.nack_tries = 3;
  PictureAssembler a(opts);
  auto d = host.cut(0, bytes_of(5000, 1), true);
  feed(a, d, T0, {0, 1});
  std::vector<Instant> asked;
  for (auto t = T0; t < T0 + opts.give_up - 1ms; t += 5ms)
    if (!a.poll(t).requests.empty()) asked.push_back(t);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], T0 + opts.nack_delay);
  EXPECT_GE(asked[1] - asked[0], opts.nack_interval);
  EXPECT_GE(asked[2] - asked[1], opts.nack_interval);
  EXPECT_EQ(a.counts().resend_requests, 3u);
}

TEST(ClientResend, AWhollyLostPictureIsAskedForWithoutIndices) {
  Host host{0.05f};
  PictureAssembler a;
  std::vector<std::vector<uint8_t>> data;
  std::vector<std::vector<SharedBytes>> d;
  for (uint32_t i = 0; i < 3; ++i) {
    data.push_back(bytes_of(3000, i));
    d.push_back(host.cut(i, data[i], i == 0));
  }
  auto out = feed(a, d[0], T0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(feed(a, d[2], T0).empty());  // held: picture 1 is missing
  auto due = a.poll(T0 + 20ms);
  ASSERT_EQ(due.requests.size(), 1u);
  auto r = ResendRequest::parse(due.requests[0]);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->picture, 1u);
  EXPECT_TRUE(r->indices.empty());
  std::vector<AssembledPicture> rest;
  for (auto& x : host.answer(due.requests[0]))
    for (auto& p : a.add(*x, T0 + 25ms)) rest.push_back(std::move(p));
  ASSERT_EQ(rest.size(), 2u);  // 1, then the held 2
  EXPECT_EQ(rest[0].picture, 1u);
  EXPECT_EQ(rest[0].bytes, data[1]);
  EXPECT_EQ(rest[1].picture, 2u);
  EXPECT_EQ(rest[1].bytes, data[2]);
  EXPECT_EQ(a.counts().after_request, 1u);  // picture 1 alone was asked for
}

TEST(ClientShardLoss, DropsItsPatternAndLeavesBurstsBeyondTheCode) {
  // Pictures of 9 data shards and 2 recovery shards (0.2).
  Host host{0.2f};
  struct Case {
    ShardLoss loss;
    std::vector<std::set<uint16_t>> dropped;  // per picture 0..2, by index
  };
  ShardLoss every4;
  every4.every = 4;
  ShardLoss burst;
  burst.burst_every = 2;
  burst.burst_from = 1;
  burst.burst_data = 2;
  ShardLoss whole;
  whole.burst_every = 3;
  ShardLoss none;
  none.chance = 0;
  const Case cases[] = {
      {every4, {{3, 7}, {0, 4, 8}, {1, 5, 9}}},
      {burst, {{}, {0, 1, 9, 10}, {}}},
      {whole, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, {}}},
      {none, {{}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto drop = c.loss.make();
    for (uint32_t p = 0; p < 3; ++p) {
      std::set<uint16_t> got;
      for (auto& d : host.cut(p, bytes_of(10000, p), p == 0)) {
        auto info = ShardInfo::read(*d);
        ASSERT_TRUE(info);
        if (drop(*info)) got.insert(info->index);
      }
      EXPECT_EQ(got, c.dropped[p]) << "picture " << p;
    }
  }
  // A seeded chance gives the same losses again.
  ShardLoss some;
  some.chance = 0.3;
  some.seed = 7;
  auto a = some.make(), b = some.make();
  size_t lost = 0;
  for (auto& d : host.cut(3, bytes_of(100000, 3), false)) {
    auto info = ShardInfo::read(*d);
    const bool x = a(*info);
    EXPECT_EQ(x, b(*info));
    lost += x;
  }
  EXPECT_GT(lost, 0u);
}

TEST(ClientOrder, PicturesGoOutInTheirOrderFromAKeyframe) {
  Host host{0.2f};
  PictureAssembler a;
  std::vector<std::vector<SharedBytes>> d;
  for (uint32_t i = 0; i < 6; ++i) d.push_back(host.cut(i, bytes_of(2500, i), i == 2));
  // Deltas before the first keyframe have nothing to start from.
  EXPECT_TRUE(feed(a, d[0], T0).empty());
  EXPECT_TRUE(feed(a, d[1], T0).empty());
  EXPECT_TRUE(feed(a, d[4], T0).empty());  // ahead of 3
  auto kf = feed(a, d[2], T0);
  ASSERT_EQ(kf.size(), 1u);
  EXPECT_EQ(kf[0].picture, 2u);
  EXPECT_EQ(a.counts().skipped, 2u);
  auto next = feed(a, d[3], T0);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].picture, 3u);
  EXPECT_EQ(next[1].picture, 4u);
  // Shards of pictures already handed on, resent or duplicated, change nothing.
  EXPECT_TRUE(feed(a, d[3], T0).empty());
  EXPECT_EQ(feed(a, d[5], T0).size(), 1u);
}

// The times a latency split reads: a picture's first shard of its own (not
// when a later picture made its number known), the shard that completed it
// (recovery shards after that change nothing), whenever it is handed on.
TEST(ClientOrder, APictureKeepsWhenItsFirstShardCameAndWhenItWasComplete) {
  Host host{0.4f};
  PictureAssembler a;
  std::vector<std::vector<SharedBytes>> d;
  for (uint32_t i = 0; i < 3; ++i) d.push_back(host.cut(i, bytes_of(5000, i), i == 0));
  ASSERT_EQ(feed(a, d[0], T0).size(), 1u);
  const size_t k = ShardInfo::read(*d[1][0])->data_count;
  ASSERT_GT(d[1].size(), k);  // recovery shards follow the data shards
  // Picture 2 first: picture 1 is known from then on, without a shard.
  EXPECT_TRUE(a.add(*d[2][0], T0 + 1ms).empty());
  EXPECT_TRUE(a.add(*d[1][0], T0 + 5ms).empty());
  for (size_t i = 1; i < d[2].size(); ++i) EXPECT_TRUE(a.add(*d[2][i], T0 + 7ms).empty());  // waits for 1
  for (size_t i = 1; i + 1 < k; ++i) EXPECT_TRUE(a.add(*d[1][i], T0 + 8ms).empty());
  auto out = a.add(*d[1][k - 1], T0 + 9ms);
  for (size_t i = k; i < d[1].size(); ++i) EXPECT_TRUE(a.add(*d[1][i], T0 + 12ms).empty());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].picture, 1u);
  EXPECT_EQ(out[0].first_shard, T0 + 5ms);
  EXPECT_EQ(out[0].complete, T0 + 9ms);
  EXPECT_EQ(out[1].picture, 2u);
  EXPECT_EQ(out[1].first_shard, T0 + 1ms);
  EXPECT_EQ(out[1].complete, T0 + 7ms);
}

TEST(ClientOrder, AGivenUpPictureStopsTheRunUntilTheNextKeyframe) {
  Host host{0.05f};
  AssemblerOptions opts;
  PictureAssembler a(opts);
  std::vector<std::vector<SharedBytes>> d;
  for (uint32_t i = 0; i < 5; ++i) d.push_back(host.cut(i, bytes_of(4000, i), i == 0 || i == 4));
  ASSERT_EQ(feed(a, d[0], T0).size(), 1u);
  feed(a, d[1], T0, {0, 1, 2});  // beyond repair, and no answer comes
  EXPECT_TRUE(feed(a, d[2], T0).empty());
  auto due = a.poll(T0 + opts.give_up);
  EXPECT_TRUE(due.keyframe_wanted);
  EXPECT_TRUE(due.ready.empty());  // 2 depends on the lost 1
  EXPECT_EQ(a.counts().abandoned, 1u);
  EXPECT_TRUE(feed(a, d[3], T0 + opts.give_up).empty());
  auto kf = feed(a, d[4], T0 + opts.give_up);
  ASSERT_EQ(kf.size(), 1u);
  EXPECT_EQ(kf[0].picture, 4u);
  EXPECT_EQ(a.counts().skipped, 2u);
  EXPECT_FALSE(a.poll(T0 + opts.give_up + 1ms).keyframe_wanted);
  // Late shards of the given-up picture are not taken up again.
  EXPECT_TRUE(feed(a, d[1], T0 + opts.give_up).empty());
  EXPECT_EQ(a.pending(), 0u);
}

TEST(ClientOrder, PicturesWithoutAKeyframeAskForOne) {
  Host host{0.05f};
  AssemblerOptions opts;
  PictureAssembler a(opts);
  // The keyframe 0 is lost whole: nothing says it existed.
  host.cut(0, bytes_of(3000, 0), true);
  for (uint32_t i = 1; i < 3; ++i) EXPECT_TRUE(feed(a, host.cut(i, bytes_of(500, i), false), T0).empty());
  EXPECT_FALSE(a.poll(T0).keyframe_wanted);
  EXPECT_FALSE(a.poll(T0 + opts.give_up - 1ms).keyframe_wanted);
  EXPECT_TRUE(a.poll(T0 + opts.give_up).keyframe_wanted);
  EXPECT_FALSE(a.poll(T0 + opts.give_up + 1ms).keyframe_wanted);
  EXPECT_TRUE(a.poll(T0 + 2 * opts.give_up).keyframe_wanted);  // still none: again
  auto kf = feed(a, host.cut(3, bytes_of(3000, 3), true), T0 + 2 * opts.give_up);
  ASSERT_EQ(kf.size(), 1u);
  EXPECT_EQ(kf[0].picture, 3u);
  EXPECT_FALSE(a.poll(T0 + 4 * opts.give_up).keyframe_wanted);
}

TEST(ClientMalformed, DatagramsThatAreNotShardsOrDisagreeAreRefused) {
  Host host{0.2f};
  auto d = host.cut(0, bytes_of(3000, 9), true);
  auto good = *d[0];
  auto with = [&](size_t at, uint8_t v) {
    auto b = good;
    b[at] = v;
    return b;
  };
  auto shorter = good;
  shorter.resize(ShardInfo::kHeader + 1);  // odd shard size
  std::vector<uint8_t> tiny(ShardInfo::kHeader, 1);
  const std::vector<std::vector<uint8_t>> bad = {
      with(0, 2),                                   // version
      with(2, 0xFF),                                // index past k + m
      with(20, 0), tiny, shorter, {},
      [&] {  // picture length beyond its shards
        auto b = good;
        b[19] = 0x7F;
        return b;
      }(),
  };
  for (const auto& b : bad) {
    PictureAssembler a;
    EXPECT_TRUE(a.add(b, T0).empty());
    EXPECT_EQ(a.counts().malformed, 1u);
    EXPECT_EQ(a.counts().datagrams, 0u);
  }
  // A shard at odds with the first one of its picture.
  PictureAssembler a;
  a.add(*d[0], T0);
  auto other_time = *d[1];
  other_time[8] ^= 1;
  a.add(other_time, T0);
  EXPECT_EQ(a.counts().malformed, 1u);
  a.add(*d[0], T0);
  EXPECT_EQ(a.counts().duplicates, 1u);
  auto rest = feed(a, d, T0);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].bytes, bytes_of(3000, 9));
}

TEST(ClientResendRequestWire, TheHostReadsWhatTheClientWrites) {
  const std::vector<std::vector<uint16_t>> cases = {{}, {0}, {1, 4, 65535}, std::vector<uint16_t>(300, 7)};
  for (uint32_t picture : {0u, 1u, 0x01020304u, 0xFFFFFFFFu})
    for (const auto& idx : cases) {
      auto b = resend_request(picture, idx);
      EXPECT_EQ(b.size(), 7 + 2 * idx.size());
      EXPECT_EQ(b[0], 'N');
      auto r = ResendRequest::parse(b);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->picture, picture);
      EXPECT_EQ(r->indices, idx);
    }
}

}  // namespace
}  // namespace mavu_testing
