#include "mavu_media/convert.hpp"

#include <algorithm>
#include <cstring>

namespace mavu_media {

namespace {
// BT.709: Kr 0.2126, Kb 0.0722; limited range Y 16..235, C 16..240; in 1/65536.
constexpr std::int64_t kYR = 11966, kYG = 40254, kYB = 4064;       // 219/255 * K * 65536
constexpr std::int64_t kUR = -6596, kUG = -22189, kUB = 28784;     // 224/255 * (-Kr/(2(1-Kb)), ...) * 65536
constexpr std::int64_t kVR = 28784, kVG = -26145, kVB = -2639;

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
  const std::uint32_t w = dst.width(), h = dst.height();
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* s = src + static_cast<std::size_t>(y) * ss;
    std::uint8_t* d = dst.data(0) + static_cast<std::size_t>(y) * dst.stride(0);
    for (std::uint32_t x = 0; x < w; ++x) d[x] = luma(s[4 * x + 2], s[4 * x + 1], s[4 * x]);
  }
  for (std::uint32_t cy = 0; cy < dst.rows(1); ++cy) {
    std::uint32_t y0 = 2 * cy, y1 = std::min(y0 + 1, h - 1);
    const std::uint8_t* s0 = src + static_cast<std::size_t>(y0) * ss;
    const std::uint8_t* s1 = src + static_cast<std::size_t>(y1) * ss;
    std::uint8_t* d = dst.data(1) + static_cast<std::size_t>(cy) * dst.stride(1);
    for (std::uint32_t cx = 0; cx < (w + 1) / 2; ++cx) {
      std::uint32_t x0 = 2 * cx, x1 = std::min(x0 + 1, w - 1);
      std::int64_t r = s0[4 * x0 + 2] + s0[4 * x1 + 2] + s1[4 * x0 + 2] + s1[4 * x1 + 2];
      std::int64_t g = s0[4 * x0 + 1] + s0[4 * x1 + 1] + s1[4 * x0 + 1] + s1[4 * x1 + 1];
      std::int64_t b = s0[4 * x0] + s0[4 * x1] + s1[4 * x0] + s1[4 * x1];
      // Sums of four: one more factor of 4 in the shift.
      d[2 * cx] = clamp8(128 + ((kUR * r + kUG * g + kUB * b + 131072) >> 18));
      d[2 * cx + 1] = clamp8(128 + ((kVR * r + kVG * g + kVB * b + 131072) >> 18));
    }
  }
}

void bgrx_to_bgra(const std::uint8_t* src, std::uint32_t ss, Picture& dst) {
  for (std::uint32_t y = 0; y < dst.height(); ++y) {
    const std::uint8_t* s = src + static_cast<std::size_t>(y) * ss;
    std::uint8_t* d = dst.data(0) + static_cast<std::size_t>(y) * dst.stride(0);
    std::memcpy(d, s, static_cast<std::size_t>(dst.width()) * 4);
    for (std::uint32_t x = 0; x < dst.width(); ++x) d[4 * x + 3] = 255;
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
