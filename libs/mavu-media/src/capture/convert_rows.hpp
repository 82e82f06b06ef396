#pragma once
// The row loops behind the pixel conversions, one table per engine, and the
// exact per-pixel forms every engine shares for its row ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mavu_media/convert.hpp"

namespace mavu_media::detail {

// BT.709: Kr 0.2126, Kb 0.0722; limited range Y 16..235, C 16..240; in 1/65536.
inline constexpr std::int32_t kYR = 11966, kYG = 40254, kYB = 4064;    // 219/255 * K * 65536
inline constexpr std::int32_t kUR = -6596, kUG = -22189, kUB = 28784;  // 224/255 * (-Kr/(2(1-Kb)), ...) * 65536
inline constexpr std::int32_t kVR = 28784, kVG = -26145, kVB = -2639;

inline std::uint8_t luma_of(std::int32_t r, std::int32_t g, std::int32_t b) {
  return static_cast<std::uint8_t>(16 + ((kYR * r + kYG * g + kYB * b + 32768) >> 16));
}
// Chroma of sums of four pixels (each 0..1020); the shift floors.
inline std::uint8_t chroma_of(std::int32_t wr, std::int32_t wg, std::int32_t wb, std::int32_t r, std::int32_t g,
                              std::int32_t b) {
  return static_cast<std::uint8_t>(128 + ((wr * r + wg * g + wb * b + 131072) >> 18));
}

// Luma of two BGRX rows from column x on, and the chroma between them from
// column x (even) on; an odd last column pairs with itself. `b` may be `a`
// and `yb` may be `ya` (an odd last row).
inline void nv12_pair_from(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* ya, std::uint8_t* yb,
                           std::uint8_t* uv, std::uint32_t x, std::uint32_t w) {
  for (std::uint32_t i = x; i < w; ++i) {
    ya[i] = luma_of(a[4 * i + 2], a[4 * i + 1], a[4 * i]);
    yb[i] = luma_of(b[4 * i + 2], b[4 * i + 1], b[4 * i]);
  }
  for (std::uint32_t cx = x / 2; cx < (w + 1) / 2; ++cx) {
    const std::size_t p = 8 * static_cast<std::size_t>(cx), q = 4 * static_cast<std::size_t>(std::min(2 * cx + 1, w - 1));
    const std::int32_t r = a[p + 2] + a[q + 2] + b[p + 2] + b[q + 2];
    const std::int32_t g = a[p + 1] + a[q + 1] + b[p + 1] + b[q + 1];
    const std::int32_t bl = a[p] + a[q] + b[p] + b[q];
    uv[2 * cx] = chroma_of(kUR, kUG, kUB, r, g, bl);
    uv[2 * cx + 1] = chroma_of(kVR, kVG, kVB, r, g, bl);
  }
}

// One premultiplied RGBA pixel over one BGRX pixel; the fourth byte stays.
inline void blend_pixel(std::uint8_t* d, const std::uint8_t* s) {
  const unsigned inv = 255u - s[3];
  d[0] = static_cast<std::uint8_t>(std::min(255u, s[2] + (d[0] * inv + 127) / 255));
  d[1] = static_cast<std::uint8_t>(std::min(255u, s[1] + (d[1] * inv + 127) / 255));
  d[2] = static_cast<std::uint8_t>(std::min(255u, s[0] + (d[2] * inv + 127) / 255));
}

struct Rows {
  // The whole picture: w x h of the destination, BGRX rows `ss` bytes apart.
  void (*bgrx_to_nv12)(const std::uint8_t* src, std::uint32_t ss, Picture& dst);
  // n pixels of one row each.
  void (*bgrx_to_bgra)(const std::uint8_t* s, std::uint8_t* d, std::size_t n);
  void (*bgrx_to_rgba)(const std::uint8_t* s, std::uint8_t* d, std::size_t n);
  void (*blend)(std::uint8_t* d, const std::uint8_t* rgba, std::size_t n);
};

const Rows& baseline_rows();
// Null where the build has no such loops (not x86).
const Rows* avx2_rows();

// The loops of `e` (Auto: the best this CPU runs). `e` must be available.
const Rows& rows_for(PixelEngine e);

}  // namespace mavu_media::detail
