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
#include "pictures.hpp"

// libx265 keeps a few parameter strings and per-encoder tables past its close;
// libx264 keeps its parameter strings when its open fails.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\nleak:libx264.so\n"; }

namespace mavu_testing {
namespace {

using namespace std::chrono_literals;
using mavu_proto::VideoCodec;

class ClientDecodeEncoded : public ::testing::TestWithParam<bool> {};

TEST_P(ClientDecodeEncoded, EncodedPicturesDecodeToTheirColours) {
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

TEST_P(ClientDecodeEncoded, ThroughShardsWithLossesAndResends) {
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

INSTANTIATE_TEST_SUITE_P(Codecs, ClientDecodeEncoded, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "Hevc" : "H264"); });

// Pictures whose lines are no multiple of libswscale's blocks (426x240 is
// where the hub puts every viewer of a 240p wish): the conversion writes past
// each line's end, and the decoder checks the bytes behind its buffer after
// every picture.
TEST(ClientDecode, EveryLineLengthStaysInItsBuffer) {
  struct Size {
    uint32_t w, h;
  };
  for (const Size sz : {Size{426, 240}, Size{428, 240}, Size{10, 10}, Size{2, 2}, Size{1280, 720}}) {
    const std::string what = std::to_string(sz.w) + "x" + std::to_string(sz.h);
    auto e = enc::VtEncoder::with_options(sz.w, sz.h, 30, 500'000, false, false, mavu_base::Env::table({}));
    VideoDecoder dec;
    for (int n = 0; n < 3; ++n) {
      // Red on the left, blue on the right.
      auto b = mavu_media::Picture::make(PixelFormat::Bgra, sz.w, sz.h);
      for (uint32_t y = 0; y < sz.h; ++y)
        for (uint32_t x = 0; x < sz.w; ++x) {
          uint8_t* p = b->data(0) + y * b->stride(0) + x * 4;
          const bool left = x < sz.w / 2;
          p[0] = left ? 20 : 220;
          p[1] = 20;
          p[2] = left ? 220 : 20;
          p[3] = 255;
        }
      e->submit(b, n == 0, enc::FrameInfo{std::chrono::steady_clock::now(), 0, 0, enc::FrameKind::Fresh});
      std::optional<std::vector<uint8_t>> bytes;
      for (int i = 0; i < 5000 && !bytes; ++i) {
        if (auto o = e->outputs().try_pop()) {
          bytes = o->bytes;
        } else {
          std::this_thread::sleep_for(1ms);
        }
      }
      ASSERT_TRUE(bytes) << what;
      std::optional<RgbPicture> pic;
      ASSERT_NO_THROW(pic = dec.decode(*bytes, VideoCodec::H264)) << what;
      ASSERT_TRUE(pic) << what;
      ASSERT_EQ(pic->width, sz.w);
      ASSERT_EQ(pic->height, sz.h);
      ASSERT_EQ(pic->rgb.size(), static_cast<size_t>(sz.w) * sz.h * 3);
      if (sz.w >= 10) {
        expect_colour(*pic, 1, sz.h / 2, {220, 20, 20}, what);
        expect_colour(*pic, sz.w - 2, sz.h / 2, {20, 20, 220}, what);
      }
    }
  }
}

TEST(ClientDecode, SniffsTheCodecFromTheFirstParameterSet) {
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

TEST(ClientDecode, NoiseGivesNoPicture) {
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
