/*
 * Checks how a picture is cut into shards, protected by recovery shards, stored after sending and
 * asked for again. The table and byte-level tests pin sizes, counts and wire layouts. The
 * round-trip test joins the parts: Packetizer output goes into SentFrames and, minus the dropped
 * shards, into a Reassembler, whose missing indices travel as an encoded ResendRequest back to
 * SentFrames. Each test builds its own objects and random input comes from fixed seeds, so no test
 * depends on another having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "mavu_fec/fec.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_net/video.hpp"
#include "video/reassembler.hpp"

using namespace mavu_net::video;
namespace fec = mavu_fec;
namespace mlog = mavu_base::log;

namespace {

// The same seed gives the same bytes on each run, because the standard fixes the output of
// mt19937; the cast keeps the low 8 bits of each draw.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Collects what is logged for the life of the fixture.
struct LogCapture {
  mlog::Capture cap{"warn"};
  std::vector<mlog::Record> records() const { return cap.records(); }
};

// Capacity is the datagram limit less the 24-byte header, rounded down to even and at least 64.
// The picture is spread over the fewest shards that hold it, then the shard size is the even
// share, at least 16. For 1177 bytes at 1200: capacity 1176, so two shards, and 588.5 rounds up to
// 590. For 129 at 89: room 65 becomes 64, three shards, 43 becomes 44.
TEST(ShardLayout, SizeRules) {
  struct Case {
    size_t len, max_datagram, cap, k, size;
  };
  const Case cases[] = {
      {10000, 1200, 1176, 9, 1112},  // the common case
      {1000, 1200, 1176, 1, 1000},   {0, 1200, 1176, 1, 16},   {14, 1200, 1176, 1, 16},
      {15, 1200, 1176, 1, 16},       {21, 1200, 1176, 1, 22},  {1176, 1200, 1176, 1, 1176},
      {1177, 1200, 1176, 2, 590},    {1000, 1201, 1176, 1, 1000},  // odd room rounds down
      {1000, 87, 64, 16, 64},        {1000, 88, 64, 16, 64},   {1000, 10, 64, 16, 64},
      {1000, 0, 64, 16, 64},         {129, 89, 64, 3, 44},
  };
  for (const auto& c : cases) {
    ShardLayout l = shard_layout(c.len, c.max_datagram);
    EXPECT_EQ(l.capacity, c.cap) << c.len << "@" << c.max_datagram;
    EXPECT_EQ(l.data_count, c.k) << c.len << "@" << c.max_datagram;
    EXPECT_EQ(l.shard_size, c.size) << c.len << "@" << c.max_datagram;
  }
}

// The count is ratio times k rounded up: 0.2 x 171 = 34.2 gives 35. From a ratio of 0.08 on it is
// at least two, so 0.1 x 9 gives 2 and k = 1 gets more recovery than data. Huge and infinite
// ratios stop at k; zero, negative and NaN ratios give none.
TEST(ShardLayout, RecoveryCounts) {
  struct Case {
    float ratio;
    size_t k, m;
  };
  const Case cases[] = {
      {0.05f, 9, 1}, {0.1f, 9, 2},    {0.2f, 9, 2},     {0.4f, 9, 4},   {0.08f, 1, 2},  {0.4f, 1, 2},
      {0.079f, 1, 1}, {0.01f, 1, 1},  {0.0f, 9, 0},     {-0.5f, 9, 0},  {0.2f, 171, 35}, {0.05f, 100, 5},
      {1.0f, 9, 9},   {1e30f, 9, 9},  {std::numeric_limits<float>::infinity(), 3, 3},
      {std::numeric_limits<float>::quiet_NaN(), 9, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(recovery_count(c.ratio, c.k), c.m) << c.ratio << " x " << c.k;
}

// Each byte of the fields is distinct, so a swapped field or byte order shows up at once. A buffer
// one byte short of the 24-byte header must be refused.
TEST(ShardHeader, LayoutIsLittleEndian) {
  ShardHeader h{1, 1, 0x0102, 0x03040506, 0x0708090A0B0C0D0E, 0x0F101112, 0x1314, 0x1516};
  uint8_t b[24];
  h.write(b);
  const uint8_t want[24] = {1,    1,    0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B,
                            0x0A, 0x09, 0x08, 0x07, 0x12, 0x11, 0x10, 0x0F, 0x14, 0x13, 0x16, 0x15};
  EXPECT_EQ(std::vector<uint8_t>(b, b + 24), std::vector<uint8_t>(want, want + 24));
  EXPECT_EQ(ShardHeader::read(b), h);
  EXPECT_EQ(ShardHeader::read(std::span<const uint8_t>(b, 23)), std::nullopt);
}

TEST(Packetizer, TenThousandBytesAt1200) {
  auto data = random_bytes(10000, 1);
  for (auto [ratio, m] : {std::pair{0.05f, 1}, {0.1f, 2}, {0.2f, 2}, {0.4f, 4}}) {
    SCOPED_TRACE(ratio);
    auto dgrams = Packetizer{ratio}.packetize(77, 1'700'000'000'000'000, kFlagKeyframe, data, 1200);
    ASSERT_EQ(dgrams.size(), 9u + m);
    std::vector<std::vector<uint8_t>> shards;
    for (size_t i = 0; i < dgrams.size(); ++i) {
      // 10,000 bytes over 9 shards is 1111.1, rounded up to an even 1112; the 24-byte header makes
      // 1136.
      ASSERT_EQ(dgrams[i]->size(), 1136u);
      EXPECT_EQ(dgrams[i]->capacity(), 1136u);
      auto h = ShardHeader::read(*dgrams[i]);
      // Only the index differs between the shards of a picture, so whichever shard arrives first
      // tells the receiver the length and both counts.
      ShardHeader want{1, kFlagKeyframe, static_cast<uint16_t>(i), 77, 1'700'000'000'000'000, 10000, 9,
                       static_cast<uint16_t>(m)};
      EXPECT_EQ(h, want) << i;
      shards.emplace_back(dgrams[i]->begin() + 24, dgrams[i]->end());
    }
    // Data shards carry the picture in order, the last one zero-padded.
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < 9; ++i) joined.insert(joined.end(), shards[i].begin(), shards[i].end());
    ASSERT_EQ(joined.size(), 9u * 1112);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), joined.begin()));
    // Nine shards of 1112 bytes hold 10,008, which leaves 8 bytes of padding; picture_len is what
    // lets the receiver cut them off.
    EXPECT_TRUE(std::all_of(joined.begin() + 10000, joined.end(), [](uint8_t b) { return b == 0; }));
    // Recovery shards are the code's, with the data shards as originals.
    std::vector<std::span<const uint8_t>> orig(shards.begin(), shards.begin() + 9);
    // The spans in orig point into shards, so shards must not grow or change while they are in
    // use.
    auto rec = mavu_fec::encode(9, m, orig);
    for (size_t j = 0; j < static_cast<size_t>(m); ++j) EXPECT_EQ(shards[9 + j], rec[j]) << j;
  }
}

TEST(Packetizer, SmallAndEmptyPictures) {
  // k = 1 gets two recovery shards from a ratio of 0.08, one below it.
  auto data = random_bytes(1000, 2);
  EXPECT_EQ(Packetizer{0.08f}.packetize(1, 0, 0, data, 1200).size(), 3u);
  EXPECT_EQ(Packetizer{0.05f}.packetize(1, 0, 0, data, 1200).size(), 2u);

  for (float ratio : {0.0f, -1.0f}) {
    auto d = Packetizer{ratio}.packetize(1, 0, 0, data, 1200);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(ShardHeader::read(*d[0])->recovery_count, 0);
  }

  auto empty = Packetizer{0}.packetize(5, 9, 0, {}, 1200);
  ASSERT_EQ(empty.size(), 1u);
  // An empty picture still goes out as one datagram: the 24-byte header and the minimum shard of
  // 16 zero bytes.
  ASSERT_EQ(empty[0]->size(), 40u);
  auto h = ShardHeader::read(*empty[0]);
  EXPECT_EQ(h->picture_len, 0u);
  EXPECT_EQ(h->data_count, 1);
  EXPECT_EQ(h->flags, 0);
  EXPECT_TRUE(std::all_of(empty[0]->begin() + 24, empty[0]->end(), [](uint8_t b) { return b == 0; }));

  // A tiny path still carries 64-byte shards.
  auto tiny = Packetizer{0.2f}.packetize(5, 9, 0, data, 50);
  // A limit of 50 leaves 26 bytes of room, which the minimum raises to 64: 1000 bytes need 16
  // shards, and 0.2 x 16 = 3.2 gives 4 recovery shards. Each datagram is then 88 bytes, above the
  // limit asked for.
  EXPECT_EQ(tiny.size(), 16u + 4u);
  for (const auto& d : tiny) EXPECT_EQ(d->size(), 88u);
}

TEST(Packetizer, RefusedCountsGoOutAsDataShardsOnly) {
  // The capture must exist before packetize runs, or the warning would be missed.
  LogCapture log;
  // 60,000 data shards of 64 bytes with 6,000 recovery shards exceed what the
  // code (and so the controller's decoder) takes.
  auto data = random_bytes(60000 * 64, 3);
  ASSERT_FALSE(mavu_fec::counts_supported(60000, 6000));
  auto d = Packetizer{0.1f}.packetize(8, 0, 0, data, 88);
  ASSERT_EQ(d.size(), 60000u);
  for (size_t i : {size_t{0}, size_t{59999}}) {
    auto h = ShardHeader::read(*d[i]);
    EXPECT_EQ(h->index, i);
    EXPECT_EQ(h->data_count, 60000);
    // The header must say zero, not the 6,000 first wanted, since the receiver uses this count to
    // accept indices and to decode.
    EXPECT_EQ(h->recovery_count, 0);
  }
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, mlog::Level::warn);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(log.records()[0].message.rfind("fec encode failed: ", 0), 0u) << log.records()[0].message;
  EXPECT_NE(log.records()[0].message.find("60000"), std::string::npos) << log.records()[0].message;

  // Just inside the limit the same picture is protected.
  log.cap.clear();
  auto ok = Packetizer{0.05f}.packetize(9, 0, 0, std::span(data).first(32768 * 64), 88);
  // 0.05 x 32,768 = 1638.4, rounded up to 1639.
  EXPECT_EQ(ok.size(), 32768u + 1639u);
  EXPECT_TRUE(log.records().empty());
}

// The header holds the data count in 16 bits, so 65,535 shards is the most it can state. One shard
// more yields no datagrams and one warning.
TEST(Packetizer, PictureBeyondShardNumberingIsNotSent) {
  LogCapture log;
  std::vector<uint8_t> data(65536 * 64);
  EXPECT_TRUE(Packetizer{0.2f}.packetize(1, 0, 0, data, 88).empty());
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, mlog::Level::warn);
  EXPECT_EQ(Packetizer{0.0f}.packetize(1, 0, 0, std::span(data).first(65535 * 64), 88).size(), 65535u);
}

// Sends a picture through a lossy path: the reassembler must rebuild it from
// any k shards, and otherwise get the rest by a resend request.
TEST(Packetizer, RoundTripsThroughLossAndResend) {
  std::mt19937 rng(11);
  struct Case {
    size_t len;
    float ratio;
    size_t max_datagram;
  };
  for (auto c : {Case{200'000, 0.2f, 1200}, Case{20'000, 0.05f, 1200}, Case{1000, 0.1f, 1200},
                 Case{77'777, 0.4f, 1452}, Case{3000, 0.0f, 1200}}) {
    SCOPED_TRACE(c.len);
    auto data = random_bytes(c.len, static_cast<uint32_t>(c.len));
    auto dgrams = Packetizer{c.ratio}.packetize(3, 123, 0, data, c.max_datagram);
    const auto h = *ShardHeader::read(*dgrams[0]);
    const size_t k = h.data_count, m = h.recovery_count;
    ASSERT_EQ(dgrams.size(), k + m);
    SentFrames sent;
    sent.push(3, dgrams);

    for (int trial = 0; trial < 3; ++trial) {
      // Lose exactly m shards: still enough to rebuild.
      std::vector<size_t> order(k + m);
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), rng);
      video_test::Reassembler r;
      std::optional<video_test::Picture> pic;
      // Skipping the first m entries of the shuffled order leaves exactly k distinct shards, so
      // the picture completes on the last one added.
      for (size_t i = m; i < order.size(); ++i) {
        auto got = r.add(*dgrams[order[i]]);
        if (got) pic = got;
      }
      ASSERT_TRUE(pic);
      EXPECT_EQ(pic->bytes, data);
      EXPECT_EQ(pic->timestamp, 123u);
    }

    // Lose one shard more than the code bears, then ask for the missing data.
    video_test::Reassembler r;
    std::vector<size_t> order(k + m);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    // Only k - 1 shards get in here, so no call may return a picture and at least one data shard
    // is missing.
    for (size_t i = m + 1; i < order.size(); ++i) EXPECT_FALSE(r.add(*dgrams[order[i]]));
    ASSERT_FALSE(r.complete(3));
    // Nothing of the picture arrived at all: ask for every data shard.
    auto missing = r.missing_data(3);
    // With k = 1 nothing was delivered, the reassembler does not know the picture and the list is
    // empty. An empty list asks for all data shards, which is why k datagrams are expected in that
    // case.
    ResendRequest req{3, missing};
    auto parsed = ResendRequest::parse(req.encode());
    ASSERT_TRUE(parsed);
    auto again = sent.answer(parsed->picture, parsed->indices);
    ASSERT_EQ(again.size(), missing.empty() ? k : missing.size());
    std::optional<video_test::Picture> pic;
    for (const auto& d : again) {
      // The first resent shard is the k-th distinct one and completes the picture. Later ones
      // return nothing, so pic is set only on a result.
      if (auto got = r.add(*d)) pic = got;
    }
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->bytes, data);
  }
}

// The picture number in these headers stays 0, whatever number is given to push, so lookups in the
// store tests rest on the number pushed.
std::vector<SharedBytes> fake_picture(size_t shards, size_t shard_len, uint16_t data_count) {
  std::vector<SharedBytes> out;
  for (size_t i = 0; i < shards; ++i) {
    auto b = std::make_shared<std::vector<uint8_t>>(24 + shard_len);
    ShardHeader{1, 0, static_cast<uint16_t>(i), 0, 0, 0, data_count, 0}.write(b->data());
    out.push_back(std::move(b));
  }
  return out;
}

TEST(SentFrames, AnswersFromTheNewestMatch) {
  SentFrames s;
  auto pic = fake_picture(12, 100, 10);  // 10 data + 2 recovery
  s.push(4, pic);
  auto data = s.answer(4, {});
  ASSERT_EQ(data.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(data[i].get(), pic[i].get()) << "shared, not copied";

  const uint16_t idx[] = {0, 0, 99, 11};
  auto picked = s.answer(4, idx);
  // Answers follow the order asked: the repeated 0 is sent twice, 99 is skipped as not stored, and
  // recovery shard 11 can be asked for by index.
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked[0], pic[0]);
  EXPECT_EQ(picked[1], pic[0]);
  EXPECT_EQ(picked[2], pic[11]);

  EXPECT_TRUE(s.answer(5, {}).empty());
  auto newer = fake_picture(3, 10, 3);
  s.push(4, newer);
  EXPECT_EQ(s.answer(4, {}).front(), newer[0]);
}

TEST(SentFrames, DataCountNeedsAVersionOneHeader) {
  SentFrames s;
  auto pic = fake_picture(5, 10, 4);
  // A deep copy, because pic[0] is pushed again below and must keep version 1.
  auto foreign = std::make_shared<std::vector<uint8_t>>(*pic[0]);
  (*foreign)[0] = 2;
  s.push(1, {foreign, pic[1]});
  EXPECT_TRUE(s.answer(1, {}).empty());
  // These 23 bytes all have the value 1, so the version byte is right but the header is one byte
  // short.
  s.push(2, {std::make_shared<std::vector<uint8_t>>(23, 1)});
  EXPECT_TRUE(s.answer(2, {}).empty());
  s.push(3, {});
  EXPECT_TRUE(s.answer(3, {}).empty());
  s.push(4, pic);
  EXPECT_EQ(s.answer(4, {}).size(), 4u);
  // More data shards claimed than stored: only what is there.
  s.push(5, fake_picture(2, 10, 9));
  EXPECT_EQ(s.answer(5, {}).size(), 2u);
}

// The store holds at most 150 pictures and 8 MiB, and drops the oldest first. Sizes count whole
// datagrams, so 24 + 10 bytes make 34 each.
TEST(SentFrames, Limits) {
  SentFrames s;
  for (uint32_t p = 0; p < 150; ++p) s.push(p, fake_picture(1, 10, 1));
  EXPECT_EQ(s.entries(), 150u);
  s.push(150, fake_picture(1, 10, 1));
  EXPECT_EQ(s.entries(), 150u);
  EXPECT_TRUE(s.answer(0, {}).empty());
  EXPECT_EQ(s.answer(1, {}).size(), 1u);
  EXPECT_EQ(s.bytes(), 150u * 34);

  // Bytes: 1 MiB pictures, the ninth brings the total above 8 MiB.
  SentFrames b;
  const size_t mib = 1 << 20;
  for (uint32_t p = 0; p < 8; ++p) b.push(p, fake_picture(1, mib - 24, 1));
  EXPECT_EQ(b.entries(), 8u);
  // Exactly 8 MiB is still allowed; the 34 bytes pushed next go over it and cost picture 0 its
  // place, leaving 7 MiB + 34.
  EXPECT_EQ(b.bytes(), 8 * mib);
  b.push(8, fake_picture(1, 10, 1));
  EXPECT_EQ(b.entries(), 8u);
  EXPECT_TRUE(b.answer(0, {}).empty());
  EXPECT_EQ(b.bytes(), 7 * mib + 34);

  // A picture larger than the whole store is not kept either.
  b.push(9, fake_picture(9, mib - 24, 9));
  // Nine MiB can never fit, so eviction empties the store: the older pictures go as well as the
  // new one.
  EXPECT_EQ(b.entries(), 0u);
  EXPECT_EQ(b.bytes(), 0u);
}

// A request is 'N', the picture number in 4 bytes, a count n in 2 and n indices of 2 bytes each,
// all little-endian, so it needs 7 + 2n bytes.
TEST(ResendRequest, Recognition) {
  auto bytes = [](std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
  };
  // n = 0: every data shard.
  auto all = ResendRequest::parse(bytes({'N', 1, 2, 3, 4, 0, 0}));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->picture, 0x04030201u);
  EXPECT_TRUE(all->indices.empty());
  // n = 2 needs 11 bytes; more are ignored.
  EXPECT_FALSE(ResendRequest::parse(bytes({'N', 1, 0, 0, 0, 2, 0, 5, 0, 6})));
  auto two = ResendRequest::parse(bytes({'N', 1, 0, 0, 0, 2, 0, 5, 0, 6, 1, 0xFF}));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->indices, (std::vector<uint16_t>{5, 0x0106}));
  EXPECT_FALSE(ResendRequest::parse(bytes({'M', 1, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(ResendRequest::parse(bytes({'N', 1, 0, 0, 0, 0})));
  EXPECT_FALSE(ResendRequest::parse({}));
  // A huge count in a short datagram.
  EXPECT_FALSE(ResendRequest::parse(bytes({'N', 1, 0, 0, 0, 0xFF, 0xFF, 1, 2})));

  ResendRequest r{0xDEADBEEF, {1, 0xFFFF, 0}};
  EXPECT_EQ(r.encode(), bytes({'N', 0xEF, 0xBE, 0xAD, 0xDE, 3, 0, 1, 0, 0xFF, 0xFF, 0, 0}));
  EXPECT_EQ(ResendRequest::parse(r.encode()), r);
}

// The input here is a bare list of little-endian 16-bit indices with no type byte or count; order
// is kept.
TEST(ResendRequest, DecodeNack) {
  EXPECT_TRUE(decode_nack({}).empty());
  const uint8_t b[] = {0x01, 0x02, 0xFF, 0xFF, 0x00, 0x00, 0x07};
  EXPECT_EQ(decode_nack(std::span(b, 6)), (std::vector<uint16_t>{0x0201, 0xFFFF, 0}));
  EXPECT_EQ(decode_nack(b), (std::vector<uint16_t>{0x0201, 0xFFFF, 0}));  // odd byte left out
  EXPECT_TRUE(decode_nack(std::span(b, 1)).empty());
}

}  // namespace
