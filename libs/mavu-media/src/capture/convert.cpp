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

// The row loops below are built for AVX2 and for the baseline; the loader
// picks one for the machine. They give the same bytes either way. Not under
// TSan: the loader runs the pick (an IFUNC resolver) before TSan's runtime
// is up, and the program crashes there.
#if defined(__SANITIZE_THREAD__)
#define MAVU_NO_CLONES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MAVU_NO_CLONES 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(MAVU_NO_CLONES)
#define MAVU_ROW_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define MAVU_ROW_LOOP
#endif

// The weighted sums above need 24 bits and so 32-bit lanes; split into
// 16-bit limbs they give the same result with twice the lanes per vector.
//
// Luma: every weight is 256h + 2l (l < 128), so
// (wr r + wg g + wb b + 32768) >> 16 == (H + 128 + (L >> 7)) >> 8
// with H = hr r + hg g + hb b and L = lr r + lg g + lb b.
template <std::int32_t W>
struct LumaLimbs {
  static_assert(W >= 0 && W % 2 == 0);
  static constexpr std::uint16_t h = W >> 8, l = (W & 255) >> 1;
};
using YR = LumaLimbs<kYR>;
using YG = LumaLimbs<kYG>;
using YB = LumaLimbs<kYB>;
static_assert((YR::h + YG::h + YB::h) * 255 + 128 + (YR::l + YG::l + YB::l) * 255 / 128 < 65536);
static_assert((YR::l + YG::l + YB::l) * 255 < 65536);

MAVU_ROW_LOOP void luma_row(const std::uint8_t* __restrict R, const std::uint8_t* __restrict G,
                            const std::uint8_t* __restrict B, std::uint8_t* __restrict d, std::size_t w) {
  for (std::size_t x = 0; x < w; ++x) {
    const std::uint16_t r = R[x], g = G[x], b = B[x];
    const auto hi = static_cast<std::uint16_t>(YR::h * r + YG::h * g + YB::h * b + 128);
    const auto lo = static_cast<std::uint16_t>(YR::l * r + YG::l * g + YB::l * b);
    d[x] = static_cast<std::uint8_t>(16 + (static_cast<std::uint16_t>(hi + (lo >> 7)) >> 8));
  }
}

// Chroma of sums of four (0..1020): 128 + ((wr r + wg g + wb b + 131072) >> 18).
// A negative weight is applied to 1020 - x (its constant moves into k, with
// the 128 and the rounding), so every term is positive; each weight is then 1024h + 32m + n (m, n < 32) and
// the three limb sums, carried from the lowest up, each stay below 65536.
template <std::int32_t WR, std::int32_t WG, std::int32_t WB>
struct ChromaLimbs {
  static constexpr std::int32_t kMax = 1020;
  static constexpr std::int32_t ar = WR < 0 ? -WR : WR, ag = WG < 0 ? -WG : WG, ab = WB < 0 ? -WB : WB;
  static constexpr std::int32_t k =
      131072 + (128 << 18) + (WR < 0 ? WR * kMax : 0) + (WG < 0 ? WG * kMax : 0) + (WB < 0 ? WB * kMax : 0);
  static_assert(k >= 0);
  static constexpr std::int32_t n_max = ((ar & 31) + (ag & 31) + (ab & 31)) * kMax + 31;
  static constexpr std::int32_t m_max = ((ar >> 5 & 31) + (ag >> 5 & 31) + (ab >> 5 & 31)) * kMax + 31 + n_max / 32;
  static constexpr std::int32_t h_max = ((ar >> 10) + (ag >> 10) + (ab >> 10)) * kMax + (k >> 10) + m_max / 32;
  static_assert(n_max < 65536 && m_max < 65536 && h_max < 65536);

  static std::uint8_t of(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    if constexpr (WR < 0) r = static_cast<std::uint16_t>(kMax - r);
    if constexpr (WG < 0) g = static_cast<std::uint16_t>(kMax - g);
    if constexpr (WB < 0) b = static_cast<std::uint16_t>(kMax - b);
    const auto n = static_cast<std::uint16_t>((ar & 31) * r + (ag & 31) * g + (ab & 31) * b + (k & 31));
    const auto m = static_cast<std::uint16_t>((ar >> 5 & 31) * r + (ag >> 5 & 31) * g + (ab >> 5 & 31) * b +
                                              (k >> 5 & 31) + (n >> 5));
    const auto h = static_cast<std::uint16_t>((ar >> 10) * r + (ag >> 10) * g + (ab >> 10) * b + (k >> 10) + (m >> 5));
    return static_cast<std::uint8_t>(h >> 8);
  }
};
using Cb = ChromaLimbs<kUR, kUG, kUB>;
using Cr = ChromaLimbs<kVR, kVG, kVB>;

// Two adjacent bytes read as one 16-bit word and added: contiguous loads
// vectorise better than two loads with a stride of two.
inline std::uint16_t pair_sum(const std::uint8_t* p) {
  std::uint16_t w;
  std::memcpy(&w, p, 2);
  return static_cast<std::uint16_t>((w & 255) + (w >> 8));
}

// One row of interleaved Cb Cr from two rows of planar R, G and B (each with
// an even number of bytes readable).
MAVU_ROW_LOOP void chroma_row(const std::uint8_t* __restrict R0, const std::uint8_t* __restrict G0,
                              const std::uint8_t* __restrict B0, const std::uint8_t* __restrict R1,
                              const std::uint8_t* __restrict G1, const std::uint8_t* __restrict B1,
                              std::uint8_t* __restrict d, std::size_t cw) {
  for (std::size_t cx = 0; cx < cw; ++cx) {
    const auto r = static_cast<std::uint16_t>(pair_sum(R0 + 2 * cx) + pair_sum(R1 + 2 * cx));
    const auto g = static_cast<std::uint16_t>(pair_sum(G0 + 2 * cx) + pair_sum(G1 + 2 * cx));
    const auto b = static_cast<std::uint16_t>(pair_sum(B0 + 2 * cx) + pair_sum(B1 + 2 * cx));
    d[2 * cx] = Cb::of(r, g, b);
    d[2 * cx + 1] = Cr::of(r, g, b);
  }
}
}  // namespace

Ycc rgb_to_ycc709(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {luma(r, g, b), clamp8(128 + ((kUR * r + kUG * g + kUB * b + 32768) >> 16)),
          clamp8(128 + ((kVR * r + kVG * g + kVB * b + 32768) >> 16))};
}

void bgrx_to_nv12(const std::uint8_t* src, std::uint32_t ss, Picture& dst) {
  // Two rows at a time, each split into planar R, G and B by libyuv, so the
  // row loops run over contiguous bytes. libyuv's own RGB to YUV rows have
  // BT.601 weights only, hence the loops of our own.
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
      luma_row(rgb[r][0], rgb[r][1], rgb[r][2], dst.data(0) + static_cast<std::size_t>(ys[r]) * dst.stride(0), w);
    }
    const int second = ys[1] == ys[0] ? 0 : 1;
    chroma_row(rgb[0][0], rgb[0][1], rgb[0][2], rgb[second][0], rgb[second][1], rgb[second][2],
               dst.data(1) + static_cast<std::size_t>(cy) * dst.stride(1), cw);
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
