// AVX2 row loops, written with intrinsics so that they are vector code at any
// optimisation level and with any compiler. Only the functions below carry
// the target attribute, so nothing else in this file needs the instruction
// set. Row ends narrower than one vector take the shared per-pixel forms.
#include "convert_rows.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define MAVU_AVX2 __attribute__((target("avx2")))

namespace mavu_media::detail {
namespace {

MAVU_AVX2 inline __m256i ld(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
MAVU_AVX2 inline void st(std::uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Eight BGRX pixels as 16-bit lanes: B and R of each pixel in `br`, G and the
// unused byte in `gx`.
struct Halves {
  __m256i br, gx;
};
MAVU_AVX2 inline Halves halves(__m256i px) {
  return {_mm256_and_si256(px, _mm256_set1_epi16(0x00FF)), _mm256_srli_epi16(px, 8)};
}

// Luma of eight pixels in 32-bit lanes. The weights are even, so halved they
// fit the signed 16-bit lanes of VPMADDWD and keep the sum exact:
// 16 + ((wr r + wg g + wb b + 32768) >> 16) == (wr/2 r + wg/2 g + wb/2 b + 16384 + 16 * 32768) >> 15.
static_assert(kYR % 2 == 0 && kYG % 2 == 0 && kYB % 2 == 0 && kYG / 2 < 32768);
MAVU_AVX2 inline __m256i luma8(Halves p) {
  const __m256i wbr = _mm256_set1_epi32((kYR / 2) << 16 | (kYB / 2));
  const __m256i wg = _mm256_set1_epi32(kYG / 2);  // the unused byte gets weight 0
  const __m256i k = _mm256_set1_epi32(16384 + (16 << 15));
  const __m256i v = _mm256_add_epi32(_mm256_madd_epi16(p.br, wbr), _mm256_madd_epi16(p.gx, wg));
  return _mm256_srli_epi32(_mm256_add_epi32(v, k), 15);
}

// Cb and Cr of the four 2 x 2 blocks of eight pixels of two rows, as
// (Cb, Cr) pairs of 32-bit lanes in block order. The sums of four fit 16 bits
// and the weights signed 16 bits, so VPMADDWD gives the exact weighted sums.
MAVU_AVX2 inline __m256i chroma4(Halves a, Halves b) {
  __m256i br = _mm256_add_epi16(a.br, b.br), gx = _mm256_add_epi16(a.gx, b.gx);
  // Each column pair's sums in the low half of its 64-bit lane, copied to
  // the high half: one for Cb, one for Cr.
  br = _mm256_add_epi16(br, _mm256_srli_epi64(br, 32));
  gx = _mm256_add_epi16(gx, _mm256_srli_epi64(gx, 32));
  br = _mm256_shuffle_epi32(br, _MM_SHUFFLE(2, 2, 0, 0));
  gx = _mm256_shuffle_epi32(gx, _MM_SHUFFLE(2, 2, 0, 0));
  const __m256i wbr = _mm256_setr_epi16(kUB, kUR, kVB, kVR, kUB, kUR, kVB, kVR, kUB, kUR, kVB, kVR, kUB, kUR, kVB, kVR);
  const __m256i wg = _mm256_setr_epi16(kUG, 0, kVG, 0, kUG, 0, kVG, 0, kUG, 0, kVG, 0, kUG, 0, kVG, 0);
  const __m256i k = _mm256_set1_epi32(131072 + (128 << 18));  // rounding and the offset, so the sum is positive
  const __m256i v = _mm256_add_epi32(_mm256_madd_epi16(br, wbr), _mm256_madd_epi16(gx, wg));
  return _mm256_srli_epi32(_mm256_add_epi32(v, k), 18);
}

// Two vectors of 32-bit lanes (each below 256) as 16-bit lanes, and two of
// those as 32 bytes in order.
MAVU_AVX2 inline __m256i pack2(__m256i v0, __m256i v1) { return _mm256_packus_epi32(v0, v1); }
MAVU_AVX2 inline __m256i pack_bytes(__m256i p01, __m256i p23) {
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p01, p23), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Luma of 16 pixels of two rows and the chroma of their eight blocks, as
// 16-bit lanes (in the lane order of pack2).
struct Sixteen {
  __m256i ya, yb, uv;
};
MAVU_AVX2 inline Sixteen sixteen(const std::uint8_t* a, const std::uint8_t* b) {
  const Halves a0 = halves(ld(a)), b0 = halves(ld(b));
  const Halves a1 = halves(ld(a + 32)), b1 = halves(ld(b + 32));
  return {pack2(luma8(a0), luma8(a1)), pack2(luma8(b0), luma8(b1)), pack2(chroma4(a0, b0), chroma4(a1, b1))};
}

// 32 pixels of two rows per step: 32 luma bytes of each row, 32 chroma bytes.
MAVU_AVX2 void nv12_pair(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* ya, std::uint8_t* yb,
                         std::uint8_t* uv, std::uint32_t w) {
  std::uint32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const Sixteen lo = sixteen(a + 4 * x, b + 4 * x);
    const Sixteen hi = sixteen(a + 4 * x + 64, b + 4 * x + 64);
    st(ya + x, pack_bytes(lo.ya, hi.ya));
    st(yb + x, pack_bytes(lo.yb, hi.yb));
    st(uv + x, pack_bytes(lo.uv, hi.uv));
  }
  nv12_pair_from(a, b, ya, yb, uv, x, w);
}

MAVU_AVX2 void nv12(const std::uint8_t* src, std::uint32_t ss, Picture& dst) {
  const std::uint32_t w = dst.width(), h = dst.height();
  for (std::uint32_t cy = 0; cy < dst.rows(1); ++cy) {
    const std::uint32_t y0 = 2 * cy, y1 = std::min(2 * cy + 1, h - 1);  // an odd last row pairs with itself
    nv12_pair(src + static_cast<std::size_t>(y0) * ss, src + static_cast<std::size_t>(y1) * ss,
              dst.data(0) + static_cast<std::size_t>(y0) * dst.stride(0),
              dst.data(0) + static_cast<std::size_t>(y1) * dst.stride(0),
              dst.data(1) + static_cast<std::size_t>(cy) * dst.stride(1), w);
  }
}

MAVU_AVX2 void bgra_row(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) st(d + 4 * x, _mm256_or_si256(ld(s + 4 * x), alpha));
  for (; x < n; ++x) {
    d[4 * x] = s[4 * x], d[4 * x + 1] = s[4 * x + 1], d[4 * x + 2] = s[4 * x + 2];
    d[4 * x + 3] = 255;
  }
}

MAVU_AVX2 void rgba_row(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                        10, 9, 8, 11, 14, 13, 12, 15);
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) st(d + 4 * x, _mm256_or_si256(_mm256_shuffle_epi8(ld(s + 4 * x), swap), alpha));
  for (; x < n; ++x) {
    d[4 * x] = s[4 * x + 2], d[4 * x + 1] = s[4 * x + 1], d[4 * x + 2] = s[4 * x];
    d[4 * x + 3] = 255;
  }
}

// d * (255 - a) / 255 rounded, in 16-bit lanes: v / 255 == (v * 0x8081) >> 23
// for every 16-bit v.
MAVU_AVX2 inline __m256i scaled(__m256i d, __m256i inv) {
  const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(d, inv), _mm256_set1_epi16(127));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

MAVU_AVX2 void blend_row(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  const __m256i to_bgr = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                          7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i alpha = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7, 7,
                                         7, 11, 11, 11, 11, 15, 15, 15, 15);
  const __m256i fourth = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i zero = _mm256_setzero_si256();
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i sp = ld(s + 4 * x), dp = ld(d + 4 * x);
    const __m256i inv = _mm256_xor_si256(_mm256_shuffle_epi8(sp, alpha), _mm256_set1_epi8(-1));  // 255 - a
    const __m256i lo = scaled(_mm256_unpacklo_epi8(dp, zero), _mm256_unpacklo_epi8(inv, zero));
    const __m256i hi = scaled(_mm256_unpackhi_epi8(dp, zero), _mm256_unpackhi_epi8(inv, zero));
    const __m256i out = _mm256_adds_epu8(_mm256_shuffle_epi8(sp, to_bgr), _mm256_packus_epi16(lo, hi));
    st(d + 4 * x, _mm256_blendv_epi8(out, dp, fourth));
  }
  for (; x < n; ++x) blend_pixel(d + 4 * x, s + 4 * x);
}

}  // namespace

const Rows* avx2_rows() {
  static const Rows rows{nv12, bgra_row, rgba_row, blend_row};
  return &rows;
}

}  // namespace mavu_media::detail

#else

namespace mavu_media::detail {
const Rows* avx2_rows() { return nullptr; }
}  // namespace mavu_media::detail

#endif
