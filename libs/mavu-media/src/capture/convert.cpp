#include "mavu_media/convert.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <libyuv/planar_functions.h>

namespace mavu_media {

namespace {
// BT.709: Kr 0.2126, Kb 0.0722; limited range Y 16..235, C 16..240; in 1/65536.
constexpr std::int32_t kYR = 11966, kYG = 40254, kYB = 4064;       // 219/255 * K * 65536
constexpr std::int32_t kUR = -6596, kUG = -22189, kUB = 28784;     // 224/255 * (-Kr/(2(1-Kb)), ...) * 65536
constexpr std::int32_t kVR = 28784, kVG = -26145, kVB = -2639;

inline std::uint8_t clamp8(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }
inline std::uint8_t luma(std::int64_t r, std::int64_t g, std::int64_t b) {
  return clamp8(16 + ((kYR * r + kYG * g + kYB * b + 32768) >> 16));
}
}  // namespace

Ycc rgb_to_ycc709(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {luma(r, g, b), clamp8(128 + ((kUR * r + kUG * g + kUB * b + 32768) >> 16)),
          clamp8(128 + ((kVR * r + kVG * g + kVB * b + 32768) >> 16))};
}

void bgrx_to_nv12(const std::uint8_t* src, std::uint32_t ss, Picture& dst) {
  // Two rows at a time, each split into planar R, G and B by libyuv, so the
  // weighted sums run over contiguous bytes (and vectorise); 32-bit
  // arithmetic throughout (the largest term, 28784 * 1020, fits).
  const std::uint32_t w = dst.width(), h = dst.height();
  const std::uint32_t cw = (w + 1) / 2;
  std::vector<std::uint8_t> planes(static_cast<std::size_t>(w + 1) * 6);
  std::uint8_t* rgb[2][3];
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      rgb[r][c] = planes.data() + static_cast<std::size_t>(r * 3 + c) * (w + 1);
      rgb[r][c][w] = 0;
    }
  for (std::uint32_t cy = 0; cy < dst.rows(1); ++cy) {
    std::uint32_t ys[2] = {2 * cy, std::min(2 * cy + 1, h - 1)};
    for (int r = 0; r < 2; ++r) {
      libyuv::SplitARGBPlane(src + static_cast<std::size_t>(ys[r]) * ss, static_cast<int>(ss), rgb[r][0],
                             static_cast<int>(w), rgb[r][1], static_cast<int>(w), rgb[r][2], static_cast<int>(w),
                             nullptr, 0, static_cast<int>(w), 1);
      if (w % 2) {  // an odd last column pairs with itself
        for (int c = 0; c < 3; ++c) rgb[r][c][w] = rgb[r][c][w - 1];
      }
      if (r == 1 && ys[1] == ys[0]) break;
      const std::uint8_t* __restrict R = rgb[r][0];
      const std::uint8_t* __restrict G = rgb[r][1];
      const std::uint8_t* __restrict B = rgb[r][2];
      std::uint8_t* __restrict d = dst.data(0) + static_cast<std::size_t>(ys[r]) * dst.stride(0);
      for (std::uint32_t x = 0; x < w; ++x)
        d[x] = static_cast<std::uint8_t>(16 + ((11966 * R[x] + 40254 * G[x] + 4064 * B[x] + 32768) >> 16));
    }
    const std::uint8_t* __restrict R0 = rgb[0][0];
    const std::uint8_t* __restrict G0 = rgb[0][1];
    const std::uint8_t* __restrict B0 = rgb[0][2];
    const int second = ys[1] == ys[0] ? 0 : 1;
    const std::uint8_t* __restrict R1 = rgb[second][0];
    const std::uint8_t* __restrict G1 = rgb[second][1];
    const std::uint8_t* __restrict B1 = rgb[second][2];
    std::uint8_t* __restrict d = dst.data(1) + static_cast<std::size_t>(cy) * dst.stride(1);
    for (std::uint32_t cx = 0; cx < cw; ++cx) {
      std::int32_t r = R0[2 * cx] + R0[2 * cx + 1] + R1[2 * cx] + R1[2 * cx + 1];
      std::int32_t g = G0[2 * cx] + G0[2 * cx + 1] + G1[2 * cx] + G1[2 * cx + 1];
      std::int32_t b = B0[2 * cx] + B0[2 * cx + 1] + B1[2 * cx] + B1[2 * cx + 1];
      // Sums of four: one more factor of 4 in the shift. Results lie in 16..240.
      d[2 * cx] = static_cast<std::uint8_t>(128 + ((kUR * r + kUG * g + kUB * b + 131072) >> 18));
      d[2 * cx + 1] = static_cast<std::uint8_t>(128 + ((kVR * r + kVG * g + kVB * b + 131072) >> 18));
    }
  }
}

void bgrx_to_bgra(const std::uint8_t* src, std::uint32_t ss, Picture& dst) {
  for (std::uint32_t y = 0; y < dst.height(); ++y) {
    const std::uint8_t* s = src + static_cast<std::size_t>(y) * ss;
    std::uint8_t* d = dst.data(0) + static_cast<std::size_t>(y) * dst.stride(0);
    for (std::uint32_t x = 0; x < dst.width(); ++x) {
      std::uint32_t p;
      std::memcpy(&p, s + 4 * x, 4);
      p |= 0xFF000000u;  // little-endian: the fourth byte is alpha
      std::memcpy(d + 4 * x, &p, 4);
    }
  }
}

void blend_rgba_onto_bgrx(std::uint8_t* dst, std::uint32_t ds, std::uint32_t dw, std::uint32_t dh,
                          const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h, std::int32_t x0,
                          std::int32_t y0) {
  for (std::uint32_t j = 0; j < h; ++j) {
    std::int64_t y = static_cast<std::int64_t>(y0) + j;
    if (y < 0 || y >= dh) continue;
    for (std::uint32_t i = 0; i < w; ++i) {
      std::int64_t x = static_cast<std::int64_t>(x0) + i;
      if (x < 0 || x >= dw) continue;
      const std::uint8_t* s = rgba + (static_cast<std::size_t>(j) * w + i) * 4;
      std::uint8_t* d = dst + static_cast<std::size_t>(y) * ds + static_cast<std::size_t>(x) * 4;
      unsigned inv = 255u - s[3];
      d[0] = static_cast<std::uint8_t>(std::min(255u, s[2] + (d[0] * inv + 127) / 255));
      d[1] = static_cast<std::uint8_t>(std::min(255u, s[1] + (d[1] * inv + 127) / 255));
      d[2] = static_cast<std::uint8_t>(std::min(255u, s[0] + (d[2] * inv + 127) / 255));
    }
  }
}

}  // namespace mavu_media
