// The pixel conversions, on every engine this machine runs: BGRX to NV12
// against the BT.709 formulas, BGRX to BGRA and RGBA, and the pointer blended
// onto a picture; the vector engines give the baseline's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mavu_media/convert.hpp"

namespace {

using mavu_media::Picture;
using mavu_media::PixelEngine;
using mavu_media::PixelFormat;

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  return v;
}

// Every byte of a picture, row padding included.
std::vector<std::uint8_t> bytes_of(const Picture& p) {
  std::vector<std::uint8_t> out;
  for (int pl = 0; pl < p.planes(); ++pl) out.insert(out.end(), p.data(pl), p.data(pl) + p.plane_bytes(pl));
  return out;
}

class PixelEngines : public ::testing::TestWithParam<PixelEngine> {};

// The converter against the BT.709 formulas, on odd sizes too (the last
// column and row pair with themselves).
TEST_P(PixelEngines, Nv12MatchesTheFormulasPixelByPixel) {
  for (auto [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 5}, {64, 2}, {33, 17}, {97, 3}}) {
    const std::uint32_t ss = w * 4 + 4;  // a padded source stride
    std::vector<std::uint8_t> src = noise(static_cast<std::size_t>(ss) * h, 12345);
    auto pic = Picture::make(PixelFormat::Nv12, w, h);
    mavu_media::bgrx_to_nv12(src.data(), ss, *pic, GetParam());
    auto px = [&](std::uint32_t x, std::uint32_t y) { return &src[static_cast<std::size_t>(y) * ss + x * 4]; };
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = px(x, y);
        double Y = 16 + 219 * (0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]) / 255;
        EXPECT_NEAR(pic->data(0)[y * pic->stride(0) + x], Y, 0.51) << w << "x" << h << " at " << x << "," << y;
      }
    for (std::uint32_t cy = 0; cy < (h + 1) / 2; ++cy)
      for (std::uint32_t cx = 0; cx < (w + 1) / 2; ++cx) {
        double r = 0, g = 0, b = 0;
        for (std::uint32_t dy = 0; dy < 2; ++dy)
          for (std::uint32_t dx = 0; dx < 2; ++dx) {
            const std::uint8_t* p = px(std::min(2 * cx + dx, w - 1), std::min(2 * cy + dy, h - 1));
            r += p[2] / 4.0;
            g += p[1] / 4.0;
            b += p[0] / 4.0;
          }
        double Yl = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        double cb = 128 + 224 * (b - Yl) / 1.8556 / 255, cr = 128 + 224 * (r - Yl) / 1.5748 / 255;
        const std::uint8_t* uv = pic->data(1) + cy * pic->stride(1) + 2 * cx;
        EXPECT_NEAR(uv[0], cb, 0.51) << w << "x" << h << " chroma " << cx << "," << cy;
        EXPECT_NEAR(uv[1], cr, 0.51);
      }
  }
}

// Every colour, as 2 x 2 blocks of one colour so the chroma of a block is
// that colour's own: the converter's bytes equal the single-colour formula
// exactly, luma and chroma alike.
TEST_P(PixelEngines, Nv12OfEveryColourEqualsTheSingleColourFormula) {
  const std::uint32_t w = 512, h = 512;  // 256 x 256 blocks: every G and B for one R
  std::vector<std::uint8_t> src(static_cast<std::size_t>(w) * h * 4);
  auto pic = Picture::make(PixelFormat::Nv12, w, h);
  std::size_t bad = 0;
  std::string first;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &src[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x / 2), p[1] = static_cast<std::uint8_t>(y / 2);
      p[3] = 0x5A;  // the unused byte must not count
    }
  for (std::uint32_t r = 0; r < 256; ++r) {
    for (std::size_t i = 2; i < src.size(); i += 4) src[i] = static_cast<std::uint8_t>(r);
    mavu_media::bgrx_to_nv12(src.data(), w * 4, *pic, GetParam());
    for (std::uint32_t g = 0; g < 256; ++g)
      for (std::uint32_t b = 0; b < 256; ++b) {
        auto want = mavu_media::rgb_to_ycc709(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                              static_cast<std::uint8_t>(b));
        const std::uint8_t* y0 = pic->data(0) + 2 * g * pic->stride(0) + 2 * b;
        const std::uint8_t* y1 = y0 + pic->stride(0);
        const std::uint8_t* uv = pic->data(1) + g * pic->stride(1) + 2 * b;
        if (y0[0] != want.y || y0[1] != want.y || y1[0] != want.y || y1[1] != want.y || uv[0] != want.cb ||
            uv[1] != want.cr) {
          if (bad++ == 0)
            first = "rgb " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ": " +
                    std::to_string(y0[0]) + " " + std::to_string(uv[0]) + " " + std::to_string(uv[1]) + " want " +
                    std::to_string(want.y) + " " + std::to_string(want.cb) + " " + std::to_string(want.cr);
        }
      }
  }
  EXPECT_EQ(bad, 0u) << first;
}

// Noise (the unused byte too) in every width up to a few vectors and past
// them, odd heights and padded strides: NV12 and BGRA give the baseline's
// bytes, padding included; RGBA swaps and is opaque, and writes nothing past
// its rows.
TEST_P(PixelEngines, ConversionsOfNoiseGiveTheBaselinesBytes) {
  const PixelEngine e = GetParam();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{1920, 3}, {1366, 5}, {426, 2}};
  for (std::uint32_t w = 1; w <= 100; ++w) sizes.push_back({w, 1 + w % 4});
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::uint32_t ss = w * 4 + 4 * (w % 3);
    const auto src = noise(static_cast<std::size_t>(ss) * h, w * 7919 + h);
    for (PixelFormat f : {PixelFormat::Nv12, PixelFormat::Bgra}) {
      auto got = Picture::make(f, w, h), want = Picture::make(f, w, h);
      auto convert = f == PixelFormat::Nv12 ? mavu_media::bgrx_to_nv12 : mavu_media::bgrx_to_bgra;
      convert(src.data(), ss, *got, e);
      convert(src.data(), ss, *want, PixelEngine::Baseline);
      ASSERT_EQ(bytes_of(*got), bytes_of(*want)) << (f == PixelFormat::Nv12 ? "nv12" : "bgra");
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4 + 64, 0xEE);
    mavu_media::bgrx_to_rgba(src.data(), ss, w, h, rgba.data(), e);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* s = &src[static_cast<std::size_t>(y) * ss + 4 * x];
        const std::uint8_t* d = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
        ASSERT_EQ((std::vector<int>{d[0], d[1], d[2], d[3]}), (std::vector<int>{s[2], s[1], s[0], 255}))
            << "rgba at " << x << "," << y;
      }
    EXPECT_TRUE(std::all_of(rgba.end() - 64, rgba.end(), [](std::uint8_t b) { return b == 0xEE; }));
  }
}

// The pointer over a noisy picture at every kind of place: inside, across
// each edge and corner, wider than the picture, and wholly outside. The
// result is the per-pixel rule, and nothing outside the overlap changes.
TEST_P(PixelEngines, BlendIsTheRoundedOverRuleInsideTheOverlapOnly) {
  const std::uint32_t dw = 70, dh = 40, ds = dw * 4 + 12;
  struct Case {
    std::uint32_t w, h;
    std::int32_t x, y;
  };
  const std::vector<Case> cases{{32, 32, 10, 4},    {17, 9, 0, 0},      {24, 24, -5, -7},  {24, 24, 60, 30},
                                {64, 64, 50, -20},  {90, 3, -10, 20},   {8, 8, -8, 0},     {8, 8, 70, 0},
                                {33, 1, 37, 39},    {256, 256, -100, -100}, {1, 1, 69, 39}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.x) + "," +
                 std::to_string(c.y));
    auto img = noise(static_cast<std::size_t>(c.w) * c.h * 4, c.w * 31 + c.h);
    for (std::size_t i = 0; i < img.size(); i += 4) {  // mostly premultiplied: no colour above its alpha
      if (i % 12 == 0) img[i + 3] = 255;
      if (i % 20 == 4) img[i + 3] = 0;
      if (i % 28 == 8) continue;  // a cursor that is not, whose sums go past 255
      for (int k = 0; k < 3; ++k) img[i + k] = std::min(img[i + k], img[i + 3]);
    }
    const auto before = noise(static_cast<std::size_t>(ds) * dh, 99);
    auto got = before;
    mavu_media::blend_rgba_onto_bgrx(got.data(), ds, dw, dh, img.data(), c.w, c.h, c.x, c.y, GetParam());
    auto want = before;
    for (std::uint32_t j = 0; j < c.h; ++j)
      for (std::uint32_t i = 0; i < c.w; ++i) {
        const std::int64_t x = c.x + static_cast<std::int64_t>(i), y = c.y + static_cast<std::int64_t>(j);
        if (x < 0 || y < 0 || x >= dw || y >= dh) continue;
        const std::uint8_t* s = &img[(static_cast<std::size_t>(j) * c.w + i) * 4];
        std::uint8_t* d = &want[static_cast<std::size_t>(y) * ds + static_cast<std::size_t>(x) * 4];
        const unsigned inv = 255u - s[3];
        for (int k = 0; k < 3; ++k) {
          const unsigned v = s[2 - k] + (d[k] * inv + 127) / 255;
          d[k] = static_cast<std::uint8_t>(std::min(255u, v));
        }
      }
    ASSERT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Each, PixelEngines, ::testing::ValuesIn(mavu_media::available_pixel_engines()),
                         [](const auto& info) { return std::string(mavu_media::pixel_engine_name(info.param)); });

// A machine with AVX2 converts with the AVX2 loops, which are intrinsics and
// so vector code in every build type.
TEST(PixelEngine, TheAvx2LoopsAreChosenWhereTheCpuHasAvx2) {
  auto engines = mavu_media::available_pixel_engines();
  ASSERT_FALSE(engines.empty());
  EXPECT_EQ(engines.front(), PixelEngine::Baseline);
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_EQ(mavu_media::detected_pixel_engine(), PixelEngine::Avx2);
    EXPECT_NE(std::find(engines.begin(), engines.end(), PixelEngine::Avx2), engines.end());
  } else {
    EXPECT_EQ(mavu_media::detected_pixel_engine(), PixelEngine::Baseline);
    EXPECT_FALSE(mavu_media::pixel_engine_available(PixelEngine::Avx2));
  }
#endif
}

}  // namespace
