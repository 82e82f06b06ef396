// Pictures from the host's encoder, cut by the host's packetizer, partly
// lost, put back together and decoded to the colours that were encoded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "mavu_base/env.hpp"
#include "mavu_media/encoder.hpp"
#include "mavu_media/frame.hpp"
#include "mavu_net/video.hpp"
#include "mavu_testing/session_client.hpp"

// libx265 keeps a few parameter strings and per-encoder tables past its close;
// libx264 keeps its parameter strings when its open fails.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\nleak:libx264.so\n"; }

namespace mavu_testing {
namespace {

using namespace std::chrono_literals;
namespace enc = mavu_media::macos::encoder;
using mavu_media::PixelFormat;
using mavu_proto::VideoCodec;

constexpr uint32_t W = 320, H = 192;

// Left half red, right half blue, and a white square that moves with `n`.
mavu_media::PixelBuffer painted(int n) {
  auto b = mavu_media::Picture::make(PixelFormat::Bgra, W, H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* p = b->data(0) + y * b->stride(0) + x * 4;
      bool sq = y >= 16 && y < 48 && x >= static_cast<uint32_t>(16 + 8 * n) && x < static_cast<uint32_t>(48 + 8 * n);
      uint8_t r = sq ? 255 : (x < W / 2 ? 220 : 20);
      uint8_t g = sq ? 255 : 20;
      uint8_t bl = sq ? 255 : (x < W / 2 ? 20 : 220);
      p[0] = bl;
      p[1] = g;
      p[2] = r;
      p[3] = 255;
    }
  return b;
}

std::vector<std::vector<uint8_t>> encode(bool hevc, int pictures) {
  auto e = enc::VtEncoder::with_options(W, H, 30, 2'000'000, hevc, false, mavu_base::Env::table({}));
  std::vector<std::vector<uint8_t>> out;
  for (int n = 0; n < pictures; ++n) {
    e->submit(painted(n), n == 0, enc::FrameInfo{std::chrono::steady_clock::now(), 0, 0, enc::FrameKind::Fresh});
    for (int i = 0; i < 2000; ++i) {
      if (auto o = e->outputs().try_pop()) {
        EXPECT_TRUE(o->bytes);
        EXPECT_EQ(o->keyframe, n == 0);
        if (o->bytes) out.push_back(*o->bytes);
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  EXPECT_EQ(out.size(), static_cast<size_t>(pictures));
  return out;
}

void expect_colour(const RgbPicture& p, uint32_t x, uint32_t y, std::array<int, 3> want, const std::string& what) {
  auto got = p.at(x, y);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 30) << what << " at " << x << "," << y << " channel " << c;
}

void expect_painted(const RgbPicture& p, int n, const std::string& what) {
  ASSERT_EQ(p.width, W);
  ASSERT_EQ(p.height, H);
  expect_colour(p, 60, 120, {220, 20, 20}, what);
  expect_colour(p, 260, 120, {20, 20, 220}, what);
  expect_colour(p, static_cast<uint32_t>(32 + 8 * n), 32, {255, 255, 255}, what);
}

class Decode : public ::testing::TestWithParam<bool> {};

TEST_P(Decode, EncodedPicturesDecodeToTheirColours) {
  const bool hevc = GetParam();
  auto stream = encode(hevc, 4);
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(VideoDecoder::sniff(stream[0]), hevc ? VideoCodec::Hevc : VideoCodec::H264);
  VideoDecoder dec;
  for (size_t n = 0; n < stream.size(); ++n) {
    auto pic = dec.decode(stream[n], hevc ? VideoCodec::Hevc : VideoCodec::H264);
    ASSERT_TRUE(pic) << n;
    expect_painted(*pic, static_cast<int>(n), "picture " + std::to_string(n));
  }
}

TEST_P(Decode, ThroughShardsWithLossesAndResends) {
  const bool hevc = GetParam();
  auto stream = encode(hevc, 5);
  ASSERT_EQ(stream.size(), 5u);
  mavu_net::video::SentFrames store;
  PictureAssembler a;
  VideoDecoder dec;
  const auto t0 = PictureAssembler::Instant{} + 100s;
  std::vector<AssembledPicture> got;
  for (uint32_t n = 0; n < stream.size(); ++n) {
    mavu_net::video::Packetizer p{n == 0 ? 0.2f : 0.05f};
    auto d = p.packetize(n, 5000 + n, n == 0 ? mavu_net::video::kFlagKeyframe : 0, stream[n], 200);
    store.push(n, d);
    // Every third datagram is lost: more than the recovery shards make up for
    // on the larger pictures.
    for (size_t i = 0; i < d.size(); ++i) {
      if (i % 3 == 1) continue;
      for (auto& x : a.add(*d[i], t0)) got.push_back(std::move(x));
    }
  }
  // The resend requests, answered by the host's store, fill the rest.
  for (auto t = t0; a.pending() != 0 && t < t0 + 200ms; t += 5ms) {
    auto due = a.poll(t);
    for (auto& x : due.ready) got.push_back(std::move(x));
    for (auto& r : due.requests) {
      auto req = mavu_net::video::ResendRequest::parse(r);
      ASSERT_TRUE(req);
      for (auto& x : store.answer(req->picture, req->indices))
        for (auto& y : a.add(*x, t)) got.push_back(std::move(y));
    }
  }
  ASSERT_EQ(got.size(), stream.size());
  EXPECT_GT(a.counts().resend_requests, 0u);
  EXPECT_GT(a.counts().recovered, 0u);
  for (uint32_t n = 0; n < got.size(); ++n) {
    EXPECT_EQ(got[n].picture, n);
    EXPECT_EQ(got[n].bytes, stream[n]) << n;
    auto pic = dec.decode(got[n].bytes, hevc ? VideoCodec::Hevc : VideoCodec::H264);
    ASSERT_TRUE(pic);
    expect_painted(*pic, static_cast<int>(n), "picture " + std::to_string(n));
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Decode, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "Hevc" : "H264"); });

TEST(Decode, SniffsTheCodecFromTheFirstParameterSet) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<VideoCodec> codec;
  };
  const Case cases[] = {
      {{0, 0, 0, 1, 0x67, 0x42}, VideoCodec::H264},
      {{0, 0, 1, 0x27, 0x42}, VideoCodec::H264},
      {{0, 0, 0, 1, 0x40, 0x01, 0x0C}, VideoCodec::Hevc},
      {{0, 0, 0, 1, 0x41, 0x9A}, std::nullopt},  // a delta slice names nothing
      {{0, 0, 0, 1, 0x40, 0x02}, std::nullopt},
      {{0, 0, 0, 1}, std::nullopt},
      {{}, std::nullopt},
      {{1, 2, 3, 4, 5}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(VideoDecoder::sniff(c.bytes), c.codec) << c.bytes.size();
}

TEST(Decode, NoiseGivesNoPicture) {
  VideoDecoder dec;
  std::vector<uint8_t> noise(4000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
  std::optional<RgbPicture> pic;
  try {
    pic = dec.decode(noise, VideoCodec::H264);
  } catch (const mavu_base::Error&) {
  }
  EXPECT_FALSE(pic);
}

}  // namespace
}  // namespace mavu_testing
