#include <gtest/gtest.h>
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <sched.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <thread>

#include "mavu_base/error.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_media/convert.hpp"
#include "mavu_media/encoder.hpp"

// libx265 keeps a few parameter strings and per-encoder tables past its close;
// libx264 keeps its parameter strings when its open fails.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\nleak:libx264.so\n"; }

namespace mavu_media::macos::encoder {
namespace {

using namespace std::chrono_literals;

TEST(Assemble, UnitsStartCodesAndParameterSets) {
  const std::vector<std::vector<std::uint8_t>> sets{{0x67, 1}, {0x68, 2}};
  // Three bytes: an empty picture that is not a keyframe.
  auto a = assemble(std::vector<std::uint8_t>{0, 0, 0}, false, sets);
  EXPECT_TRUE(a.bytes.empty());
  EXPECT_FALSE(a.keyframe);
  // An IDR slice and a second slice: the sets in front.
  std::vector<std::uint8_t> idr{0, 0, 0, 2, 0x65, 9, 0, 0, 0, 1, 0x41};
  a = assemble(idr, false, sets);
  EXPECT_TRUE(a.keyframe);
  EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 9, 0, 0, 0, 1, 0x41}));
  // A non-IDR picture carries no sets; a zero-length unit is a bare start code;
  // a length running past the end stops the walk.
  std::vector<std::uint8_t> p{0, 0, 0, 1, 0x41, 0, 0, 0, 0, 0, 0, 0, 9, 0x65};
  a = assemble(p, false, sets);
  EXPECT_FALSE(a.keyframe);
  EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x41, 0, 0, 0, 1}));
  EXPECT_GE(a.bytes.capacity(), p.size() + 64);
  // HEVC: unit types 16..21 are keyframes, 22 is not.
  for (int t = 14; t <= 23; ++t) {
    std::vector<std::uint8_t> u{0, 0, 0, 2, static_cast<std::uint8_t>(t << 1), 1};
    auto h = assemble(u, true, {{0x40, 1}, {0x42, 1}, {0x44, 1}});
    EXPECT_EQ(h.keyframe, t >= 16 && t <= 21) << t;
    EXPECT_EQ(h.bytes.size(), h.keyframe ? 6u + 18u : 6u) << t;
  }
  // H.264 only type 5.
  for (std::uint8_t b : {0x61, 0x66, 0x25, 0x45}) EXPECT_EQ(assemble(std::vector<std::uint8_t>{0, 0, 0, 1, b}, false, sets).keyframe, (b & 0x1F) == 5);
}

TEST(QpFloor, OnlyForRtvcIds) {
  struct Case {
    std::optional<std::string> value;
    std::uint32_t floor;
  };
  const Case cases[] = {{std::nullopt, 0}, {"", 0}, {"20", 20}, {"+20", 20}, {"70", 51}, {"-3", 0}, {"abc", 0},
                        {"12x", 0},       {"-", 0}, {"99999999999", 0}, {"51", 51}, {"0", 0}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> t;
    if (c.value) t["MAVU_MAC_QP_FLOOR"] = *c.value;
    auto env = mavu_base::Env::table(t);
    EXPECT_EQ(qp_floor("com.apple.videotoolbox.videoencoder.ave.rtvc", env), c.floor) << c.value.value_or("unset");
    EXPECT_EQ(qp_floor("libx264", env), 0u);
  }
}

// A picture with a gradient and a square that moves with `n`.
PixelBuffer picture(PixelFormat fmt, std::uint32_t w, std::uint32_t h, int n) {
  auto b = Picture::make(fmt, w, h);
  if (fmt == PixelFormat::Nv12) std::fill_n(b->data(1), b->plane_bytes(1), 128);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      bool sq = x >= static_cast<std::uint32_t>(n * 8) % w && x < static_cast<std::uint32_t>(n * 8) % w + 40 && y >= 40 && y < 80;
      auto v = static_cast<std::uint8_t>(sq ? 235 : 30 + (x + 2 * y) % 180);
      if (fmt == PixelFormat::Bgra) {
        std::uint8_t* p = b->data(0) + y * b->stride(0) + x * 4;
        p[0] = v;
        p[1] = static_cast<std::uint8_t>(255 - v);
        p[2] = static_cast<std::uint8_t>(v / 2);
        p[3] = 255;
      } else {
        b->data(0)[y * b->stride(0) + x] = v;
      }
    }
  return b;
}

std::vector<std::uint8_t> luma(const Picture& b) {
  std::uint32_t w = b.width(), h = b.height();
  std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h);
  if (b.format() == PixelFormat::Nv12) {
    for (std::uint32_t r = 0; r < h; ++r) std::copy_n(b.data(0) + r * b.stride(0), w, y.data() + r * w);
    return y;
  }
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = b.data(0) + r * b.stride(0) + x * 4;
      y[r * w + x] = rgb_to_ycc709(p[2], p[1], p[0]).y;
    }
  return y;
}

struct Decoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  explicit Decoder(bool hevc) {
    const AVCodec* c = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    ctx = avcodec_alloc_context3(c);
    EXPECT_EQ(avcodec_open2(ctx, c, nullptr), 0);
  }
  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  // Decodes one picture; returns its luma PSNR against `y`.
  double decode(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& y, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> padded(bytes);
    padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(bytes.size());
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    int r = avcodec_receive_frame(ctx, frame);
    if (r != 0) return -1;
    double se = 0;
    for (std::uint32_t row = 0; row < h; ++row)
      for (std::uint32_t x = 0; x < w; ++x) {
        double d = double(frame->data[0][row * static_cast<std::uint32_t>(frame->linesize[0]) + x]) - y[row * w + x];
        se += d * d;
      }
    double mse = se / (double(w) * h);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  }
};

Output next(VtEncoder& e) {
  for (int i = 0; i < 2000; ++i) {
    if (auto o = e.outputs().try_pop()) return *o;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "no output";
  return {};
}

// NAL unit types of an Annex-B stream with 4-byte start codes.
std::vector<int> unit_types(const std::vector<std::uint8_t>& b, bool hevc) {
  std::vector<int> t;
  for (std::size_t i = 0; i + 4 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) t.push_back(hevc ? (b[i + 4] >> 1) & 0x3F : b[i + 4] & 0x1F);
  return t;
}

struct Codec {
  bool hevc;
  PixelFormat fmt;
  bool full;
};

class RealEncode : public ::testing::TestWithParam<Codec> {};

TEST_P(RealEncode, DecodesToTheInputWithSetsOnlyOnKeyframes) {
  auto c = GetParam();
  const std::uint32_t w = 320, h = 192;
  auto enc = VtEncoder::with_options(w, h, 30, 2'000'000, c.hevc, c.full, mavu_base::Env::table({}));
  EXPECT_EQ(enc->hevc(), c.hevc);
  EXPECT_EQ(enc->full_chroma(), c.hevc && c.full);
  EXPECT_EQ(enc->encoder(), c.hevc ? "libx265" : "libx264");
  EXPECT_FALSE(enc->software());
  Decoder dec(c.hevc);
  int ps_first = c.hevc ? 32 : 7;
  for (int n = 0; n < 8; ++n) {
    auto pic = picture(c.fmt, w, h, n);
    bool force = n == 0 || n == 5;
    EXPECT_EQ(enc->next_timestamp(), static_cast<std::uint64_t>(16 * n));
    enc->submit(pic, force, FrameInfo{std::chrono::steady_clock::now(), 7, 3, FrameKind::Fresh});
    Output o = next(*enc);
    ASSERT_EQ(o.status, 0);
    ASSERT_TRUE(o.bytes);
    EXPECT_EQ(o.info.capture_us, 7u);
    EXPECT_EQ(o.keyframe, force) << n;
    auto types = unit_types(*o.bytes, c.hevc);
    ASSERT_FALSE(types.empty());
    bool has_sets = std::find(types.begin(), types.end(), ps_first) != types.end();
    EXPECT_EQ(has_sets, force) << n;
    if (force) {
      // The sets come first, in order; the picture is an IDR.
      if (c.hevc) {
        EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 3), (std::vector<int>{32, 33, 34}));
        EXPECT_TRUE(std::find_if(types.begin(), types.end(), [](int t) { return t == 19 || t == 20; }) != types.end());
      } else {
        EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 2), (std::vector<int>{7, 8}));
        EXPECT_TRUE(std::find(types.begin(), types.end(), 5) != types.end());
      }
    }
    double psnr = dec.decode(*o.bytes, luma(*pic), w, h);
    EXPECT_GT(psnr, 30.0) << "picture " << n;
  }
  EXPECT_EQ(enc->in_flight(), 0u);
}

// A flat colour in BGRA decodes to its BT.709 values, in 4:2:0 and in 4:4:4.
TEST(RealEncodeColour, BgraIsConvertedWithBt709) {
  for (bool full : {false, true}) {
    const std::uint32_t w = 128, h = 64;
    auto pic = Picture::make(PixelFormat::Bgra, w, h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = pic->data(0) + y * pic->stride(0) + x * 4;
        p[0] = 40, p[1] = 200, p[2] = 230, p[3] = 255;  // B, G, R
      }
    auto enc = VtEncoder::with_options(w, h, 30, 4'000'000, true, full, mavu_base::Env::table({}));
    enc->submit(pic, true, FrameInfo{});
    Output o = next(*enc);
    ASSERT_TRUE(o.bytes);
    Decoder dec(true);
    dec.decode(*o.bytes, luma(*pic), w, h);
    Ycc want = rgb_to_ycc709(230, 200, 40);
    AVFrame* f = dec.frame;
    EXPECT_NEAR(f->data[0][10 * f->linesize[0] + 10], want.y, 2) << full;
    EXPECT_NEAR(f->data[1][5 * f->linesize[1] + 5], want.cb, 2) << full;
    EXPECT_NEAR(f->data[2][5 * f->linesize[2] + 5], want.cr, 2) << full;
  }
}

// Threads of this process.
int process_threads() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Threads an H.264 encoder adds when made on a thread kept to the first
// `cpus` CPUs of `all`.
int threads_of_encoder_on(const cpu_set_t& all, int cpus) {
  int added = -1;
  std::thread t([&] {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < cpus; ++c)
      if (CPU_ISSET(c, &all)) CPU_SET(c, &some), ++n;
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    const int before = process_threads();
    auto enc = VtEncoder::with_options(320, 192, 30, 2'000'000, false, false, mavu_base::Env::table({}));
    enc->submit(picture(PixelFormat::Nv12, 320, 192, 0), true, FrameInfo{});
    EXPECT_TRUE(next(*enc).bytes);
    added = process_threads() - before;
  });
  t.join();
  return added;
}

// libx264's slice threads follow the CPUs the encoder's maker may run on (as
// under taskset), not the machine's count: kept to two CPUs it starts fewer
// threads than kept to four.
TEST(RealEncodeThreads, SliceThreadsFollowTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 4) GTEST_SKIP() << "fewer than four CPUs to keep the encoder to";
  const int two = threads_of_encoder_on(all, 2), four = threads_of_encoder_on(all, 4);
  EXPECT_GT(two, 0);
  EXPECT_LT(two, four);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RealEncode,
                         ::testing::Values(Codec{false, PixelFormat::Nv12, false}, Codec{false, PixelFormat::Bgra, false},
                                           Codec{true, PixelFormat::Nv12, false}, Codec{true, PixelFormat::Bgra, false},
                                           Codec{true, PixelFormat::Bgra, true}));

// Fresh luma noise for each `n`: no picture predicts the next, so the encoder
// spends whatever rate it is given.
PixelBuffer noise(std::uint32_t w, std::uint32_t h, int n) {
  auto b = Picture::make(PixelFormat::Nv12, w, h);
  std::fill_n(b->data(1), b->plane_bytes(1), 128);
  std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(n + 1);
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) {
      x = x * 1664525u + 1013904223u;
      b->data(0)[r * b->stride(0) + c] = static_cast<std::uint8_t>(16 + (x >> 24) % 220);
    }
  return b;
}

// Unforced pictures `first`..`first + count - 1`: their outputs.
std::vector<Output> outputs_for(VtEncoder& enc, int first, int count) {
  std::vector<Output> out;
  for (int n = first; n < first + count; ++n) {
    enc.submit(noise(enc.width(), enc.height(), n), false, FrameInfo{});
    out.push_back(next(enc));
  }
  return out;
}

std::size_t total_bytes(const std::vector<Output>& outs, std::size_t from = 0) {
  std::size_t total = 0;
  for (std::size_t i = from; i < outs.size(); ++i) total += outs[i].bytes ? outs[i].bytes->size() : 0;
  return total;
}

// A cut takes effect at the next picture, without a keyframe asked for: live
// in libx264, through a keyframe of its own (sets in front) in libx265.
TEST(RealEncodeBitrate, LiveCutMovesTheOutputSizeAtTheNextPicture) {
  for (bool hevc : {false, true}) {
    const char* codec = hevc ? "hevc" : "h264";
    auto enc = VtEncoder::with_options(640, 360, 30, 4'000'000, hevc, false, mavu_base::Env::table({}));
    enc->submit(noise(640, 360, 0), true, FrameInfo{});
    Output key = next(*enc);
    ASSERT_TRUE(key.keyframe && key.bytes);
    auto before = outputs_for(*enc, 1, 20);
    enc->set_average_bitrate(300'000);
    auto after = outputs_for(*enc, 21, 20);
    for (auto& o : before) EXPECT_FALSE(o.keyframe) << codec;
    ASSERT_TRUE(after[0].bytes);
    EXPECT_EQ(after[0].keyframe, hevc) << codec;
    if (hevc) {
      // The parameter sets in front, as before any IDR.
      auto types = unit_types(*after[0].bytes, true);
      types.resize(std::min<std::size_t>(types.size(), 3));
      EXPECT_EQ(types, (std::vector<int>{32, 33, 34}));
    }
    for (std::size_t i = 1; i < after.size(); ++i) EXPECT_FALSE(after[i].keyframe) << codec << " " << i;
    // The first picture after the cut, on its own, and the rest.
    std::size_t high = total_bytes(before), first = total_bytes({after[0]}), rest = total_bytes(after, 1);
    std::cout << codec << ": 20 pictures at 4 Mbit/s " << high << " bytes; after the cut to 300 kbit/s the first "
              << first << ", the next 19 " << rest << "\n";
    // A picture's share of 4 Mbit/s is about 17 KB, of 300 kbit/s 1.3 KB; the
    // keyframe libx265 starts again with stays inside the new rate's VBV.
    EXPECT_LT(rest * 6, high) << codec;
    EXPECT_LT(first, 300'000 / 2 / 8 + 2'000) << codec;
    // One stream across the cut: every picture decodes in turn.
    Decoder dec(hevc);
    EXPECT_GE(dec.decode(*key.bytes, luma(*noise(640, 360, 0)), 640, 360), 0);
    for (int n = 1; n <= 40; ++n) {
      const Output& o = n <= 20 ? before[static_cast<std::size_t>(n - 1)] : after[static_cast<std::size_t>(n - 21)];
      ASSERT_TRUE(o.bytes) << codec << " " << n;
      EXPECT_GE(dec.decode(*o.bytes, luma(*noise(640, 360, n)), 640, 360), 0) << codec << " " << n;
    }
  }
}

// Which changes make libx265 start again at once: cuts past 3/4 of the rate in
// force, however they were reached; rises and small trims wait for a keyframe.
// libx264 never needs one.
TEST(RealEncodeBitrate, OnlyLargeCutsMakeAKeyframe) {
  struct Step {
    std::int32_t bps;
    bool keyframe;  // for libx265
  };
  const std::vector<std::vector<Step>> cases{
      {{3'000'000, false}},                                    // exactly 3/4
      {{2'999'999, true}},                                     // just below
      {{3'400'000, false}, {2'900'000, true}},                 // trims add up against the rate in force
      {{8'000'000, false}, {5'000'000, false}},                // rises wait
      {{300'000, true}, {250'000, false}, {100'000, true}},    // from the new rate on
  };
  for (bool hevc : {false, true})
    for (std::size_t c = 0; c < cases.size(); ++c) {
      auto enc = VtEncoder::with_options(320, 192, 30, 4'000'000, hevc, false, mavu_base::Env::table({}));
      enc->submit(picture(PixelFormat::Nv12, 320, 192, 0), true, FrameInfo{});
      next(*enc);
      int n = 1;
      for (std::size_t i = 0; i < cases[c].size(); ++i) {
        enc->set_average_bitrate(cases[c][i].bps);
        // The change shows in the next picture; the one after is a P picture again.
        auto outs = outputs_for(*enc, n, 2);
        n += 2;
        EXPECT_EQ(outs[0].keyframe, hevc && cases[c][i].keyframe) << (hevc ? "hevc" : "h264") << " case " << c << " step " << i;
        EXPECT_FALSE(outs[1].keyframe) << (hevc ? "hevc" : "h264") << " case " << c << " step " << i;
      }
    }
}

TEST(RealEncodeSoftware, SoftwareSettingsKeepToH264) {
  auto enc = VtEncoder::with_options(64, 64, 30, 1'000'000, true, true, mavu_base::Env::table({{"MAVU_VT_SOFTWARE", "1"}}));
  EXPECT_FALSE(enc->hevc());
  EXPECT_FALSE(enc->full_chroma());
  EXPECT_TRUE(enc->software());
  EXPECT_EQ(enc->encoder(), "libx264");
  auto other = VtEncoder::with_options(64, 64, 30, 1'000'000, true, false, mavu_base::Env::table({{"MAVU_VT_SOFTWARE", "0"}}));
  EXPECT_TRUE(other->hevc());
  EXPECT_THROW(other->submit(picture(PixelFormat::Nv12, 32, 32, 0), true, FrameInfo{}), mavu_base::Error);
  EXPECT_EQ(other->in_flight(), 0u);
}

}  // namespace
}  // namespace mavu_media::macos::encoder

namespace mavu_media::macos::encoder {
namespace {

TEST(RealEncodeCreation, RefusedEverywhereIsAnErrorAfterTheRetry) {
  mavu_base::log::Capture log{"warn"};
  // 4:2:0 needs even sizes: no H.264 encoder takes 63 x 63.
  try {
    auto e = VtEncoder::with_options(63, 63, 30, 1'000'000, false, false, mavu_base::Env::table({}));
    FAIL() << "an odd size was accepted";
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.to_string().rfind("avcodec_open2: ", 0), 0u) << e.to_string();
  }
  auto records = log.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].message, "VideoToolbox: preferred encoder unavailable, using any");
  EXPECT_EQ(records[0].field("width"), "63");
}

}  // namespace
}  // namespace mavu_media::macos::encoder
