#include "mavu_media/convert.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libyuv/planar_functions.h>

#include "convert_rows.hpp"

namespace mavu_media {

namespace detail {
namespace {

// The baseline loops: plain C++ over planar rows, which compilers vectorise
// for the baseline instruction set where they do so at all (GCC only at -O3).
//
// The weighted sums need 24 bits and so 32-bit lanes; split into 16-bit limbs
// they give the same result with twice the lanes per vector.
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

void luma_row(const std::uint8_t* __restrict R, const std::uint8_t* __restrict G, const std::uint8_t* __restrict B,
              std::uint8_t* __restrict d, std::size_t w) {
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
void chroma_row(const std::uint8_t* __restrict R0, const std::uint8_t* __restrict G0,
                const std::uint8_t* __restrict B0, const std::uint8_t* __restrict R1,
                const std::uint8_t* __restrict G1, const std::uint8_t* __restrict B1, std::uint8_t* __restrict d,
                std::size_t cw) {
  for (std::size_t cx = 0; cx < cw; ++cx) {
    const auto r = static_cast<std::uint16_t>(pair_sum(R0 + 2 * cx) + pair_sum(R1 + 2 * cx));
    const auto g = static_cast<std::uint16_t>(pair_sum(G0 + 2 * cx) + pair_sum(G1 + 2 * cx));
    const auto b = static_cast<std::uint16_t>(pair_sum(B0 + 2 * cx) + pair_sum(B1 + 2 * cx));
    d[2 * cx] = Cb::of(r, g, b);
    d[2 * cx + 1] = Cr::of(r, g, b);
  }
}

void nv12(const std::uint8_t* src, std::uint32_t ss, Picture& dst) {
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

void bgra_row(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    std::uint32_t p;
    std::memcpy(&p, s + 4 * x, 4);
    p |= 0xFF000000u;  // little-endian: the fourth byte is alpha
    std::memcpy(d + 4 * x, &p, 4);
  }
}

void rgba_row(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    d[4 * x] = s[4 * x + 2];
    d[4 * x + 1] = s[4 * x + 1];
    d[4 * x + 2] = s[4 * x];
    d[4 * x + 3] = 255;
  }
}

void blend_row(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) blend_pixel(d + 4 * x, s + 4 * x);
}

}  // namespace

const Rows& baseline_rows() {
  static const Rows rows{nv12, bgra_row, rgba_row, blend_row};
  return rows;
}

const Rows& rows_for(PixelEngine e) {
  if (e == PixelEngine::Auto) e = detected_pixel_engine();
  if (!pixel_engine_available(e)) std::abort();  // asking for an engine the CPU lacks is a caller bug
  return e == PixelEngine::Avx2 ? *avx2_rows() : baseline_rows();
}

}  // namespace detail

const char* pixel_engine_name(PixelEngine e) {
  switch (e) {
    case PixelEngine::Auto: return "auto";
    case PixelEngine::Baseline: return "baseline";
    case PixelEngine::Avx2: return "avx2";
  }
  return "?";
}

bool pixel_engine_available(PixelEngine e) {
  switch (e) {
    case PixelEngine::Auto:
    case PixelEngine::Baseline: return true;
    case PixelEngine::Avx2:
#if defined(__x86_64__) || defined(__i386__)
      return detail::avx2_rows() && __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

PixelEngine detected_pixel_engine() {
  static const PixelEngine e =
      pixel_engine_available(PixelEngine::Avx2) ? PixelEngine::Avx2 : PixelEngine::Baseline;
  return e;
}

std::vector<PixelEngine> available_pixel_engines() {
  std::vector<PixelEngine> r;
  for (PixelEngine e : {PixelEngine::Baseline, PixelEngine::Avx2})
    if (pixel_engine_available(e)) r.push_back(e);
  return r;
}

Ycc rgb_to_ycc709(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  using namespace detail;
  auto c = [](std::int32_t v) { return static_cast<std::uint8_t>(std::clamp<std::int32_t>(v, 0, 255)); };
  return {luma_of(r, g, b), c(128 + ((kUR * r + kUG * g + kUB * b + 32768) >> 16)),
          c(128 + ((kVR * r + kVG * g + kVB * b + 32768) >> 16))};
}

void bgrx_to_nv12(const std::uint8_t* src, std::uint32_t ss, Picture& dst, PixelEngine engine) {
  detail::rows_for(engine).bgrx_to_nv12(src, ss, dst);
}

void bgrx_to_bgra(const std::uint8_t* src, std::uint32_t ss, Picture& dst, PixelEngine engine) {
  const auto row = detail::rows_for(engine).bgrx_to_bgra;
  for (std::uint32_t y = 0; y < dst.height(); ++y)
    row(src + static_cast<std::size_t>(y) * ss, dst.data(0) + static_cast<std::size_t>(y) * dst.stride(0),
        dst.width());
}

void bgrx_to_rgba(const std::uint8_t* src, std::uint32_t ss, std::uint32_t w, std::uint32_t h, std::uint8_t* dst,
                  PixelEngine engine) {
  const auto row = detail::rows_for(engine).bgrx_to_rgba;
  for (std::uint32_t y = 0; y < h; ++y)
    row(src + static_cast<std::size_t>(y) * ss, dst + static_cast<std::size_t>(y) * w * 4, w);
}

void blend_rgba_onto_bgrx(std::uint8_t* dst, std::uint32_t ds, std::uint32_t dw, std::uint32_t dh,
                          const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h, std::int32_t x0,
                          std::int32_t y0, PixelEngine engine) {
  // The image's columns and rows that land inside the picture.
  const std::int64_t i0 = std::max<std::int64_t>(0, -static_cast<std::int64_t>(x0));
  const std::int64_t i1 = std::min<std::int64_t>(w, static_cast<std::int64_t>(dw) - x0);
  const std::int64_t j0 = std::max<std::int64_t>(0, -static_cast<std::int64_t>(y0));
  const std::int64_t j1 = std::min<std::int64_t>(h, static_cast<std::int64_t>(dh) - y0);
  if (i0 >= i1 || j0 >= j1) return;
  const auto row = detail::rows_for(engine).blend;
  for (std::int64_t j = j0; j < j1; ++j)
    row(dst + static_cast<std::size_t>(y0 + j) * ds + static_cast<std::size_t>(x0 + i0) * 4,
        rgba + (static_cast<std::size_t>(j) * w + static_cast<std::size_t>(i0)) * 4, static_cast<std::size_t>(i1 - i0));
}

}  // namespace mavu_media
