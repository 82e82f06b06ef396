// SSSE3 kernels: 16 symbols per step, each nibble looked up with PSHUFB.
// Only the functions below carry the target attribute, so nothing else in
// this file needs the instruction set.
#include "engine.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Applies the transform's butterflies and multiplications with 128-bit registers, so a 64-byte
// block takes two passes of 16 symbols. Each pass pairs 16 low bytes with the 16 high bytes found
// 32 bytes further on and sends them through mul16. Two-level steps are composed from the single
// butterflies, and ssse3_ops hands out the finished table.
#define MAVU_SSSE3 __attribute__((target("ssse3")))

namespace mavu_fec::detail {
namespace {

struct Tab {
  __m128i lo[4], hi[4];
};

// Each 16-entry nibble table fills one register exactly, so it is loaded as it is.
MAVU_SSSE3 inline Tab load_tab(const gf::Lut& t) {
  Tab r;
  for (int p = 0; p < 4; ++p) {
    r.lo[p] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lo[p]));
    r.hi[p] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.hi[p]));
  }
  return r;
}

// XORs the contributions of the four nibbles; a symbol 0xA05C is looked up as 12, 5, 0 and 10.
MAVU_SSSE3 inline void mul16(const Tab& t, __m128i l, __m128i h, __m128i& pl, __m128i& ph) {
  const __m128i mask = _mm_set1_epi8(0x0F);
  __m128i n0 = _mm_and_si128(l, mask);
  // Masking after the shift discards bits that crossed over from the next byte of the 64-bit lane.
  __m128i n1 = _mm_and_si128(_mm_srli_epi64(l, 4), mask);
  __m128i n2 = _mm_and_si128(h, mask);
  __m128i n3 = _mm_and_si128(_mm_srli_epi64(h, 4), mask);
  pl = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t.lo[0], n0), _mm_shuffle_epi8(t.lo[1], n1)),
                     _mm_xor_si128(_mm_shuffle_epi8(t.lo[2], n2), _mm_shuffle_epi8(t.lo[3], n3)));
  ph = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t.hi[0], n0), _mm_shuffle_epi8(t.hi[1], n1)),
                     _mm_xor_si128(_mm_shuffle_epi8(t.hi[2], n2), _mm_shuffle_epi8(t.hi[3], n3)));
}

MAVU_SSSE3 inline __m128i ld(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
MAVU_SSSE3 inline void st(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

MAVU_SSSE3 void add(uint8_t* x, const uint8_t* y, size_t bytes) {
  // XOR ignores which bytes are low or high, so this can run straight through in steps of 16.
  for (size_t i = 0; i < bytes; i += 16) st(x + i, _mm_xor_si128(ld(x + i), ld(y + i)));
}

MAVU_SSSE3 void fft(uint8_t* x, uint8_t* y, const gf::Lut* tl, size_t bytes) {
  if (!tl) return add(y, x, bytes);
  const Tab t = load_tab(*tl);
  for (size_t i = 0; i < bytes; i += 64) {
    // h = 0 covers symbols 0..15, with bytes 0..15 and 32..47 of the block; h = 16 covers symbols
    // 16..31, with bytes 16..31 and 48..63.
    for (size_t h = 0; h < 32; h += 16) {
      uint8_t* xp = x + i + h;
      uint8_t* yp = y + i + h;
      __m128i xl = ld(xp), xh = ld(xp + 32), yl = ld(yp), yh = ld(yp + 32), pl, ph;
      mul16(t, yl, yh, pl, ph);
      xl = _mm_xor_si128(xl, pl);
      xh = _mm_xor_si128(xh, ph);
      st(xp, xl);
      st(xp + 32, xh);
      st(yp, _mm_xor_si128(yl, xl));
      st(yp + 32, _mm_xor_si128(yh, xh));
    }
  }
}

MAVU_SSSE3 void ifft(uint8_t* x, uint8_t* y, const gf::Lut* tl, size_t bytes) {
  if (!tl) return add(y, x, bytes);
  const Tab t = load_tab(*tl);
  for (size_t i = 0; i < bytes; i += 64) {
    for (size_t h = 0; h < 32; h += 16) {
      uint8_t* xp = x + i + h;
      uint8_t* yp = y + i + h;
      __m128i xl = ld(xp), xh = ld(xp + 32), pl, ph;
      __m128i yl = _mm_xor_si128(ld(yp), xl), yh = _mm_xor_si128(ld(yp + 32), xh);
      st(yp, yl);
      st(yp + 32, yh);
      // Multiplies the y just restored, not the one read from memory, so that x gets back its
      // value from before fft.
      mul16(t, yl, yh, pl, ph);
      st(xp, _mm_xor_si128(xl, pl));
      st(xp + 32, _mm_xor_si128(xh, ph));
    }
  }
}

MAVU_SSSE3 void mul(uint8_t* x, const gf::Lut& tl, size_t bytes) {
  const Tab t = load_tab(tl);
  for (size_t i = 0; i < bytes; i += 64) {
    for (size_t h = 0; h < 32; h += 16) {
      uint8_t* xp = x + i + h;
      __m128i pl, ph;
      mul16(t, ld(xp), ld(xp + 32), pl, ph);
      st(xp, pl);
      st(xp + 32, ph);
    }
  }
}

// The null entries mark the out-of-place forms as absent.
constexpr Ops kOps{add, fft, ifft, mul, fft2_by_parts<fft>, ifft2_by_parts<ifft>, nullptr, nullptr};

}  // namespace

const Ops* ssse3_ops() { return &kOps; }

}  // namespace mavu_fec::detail

#else

namespace mavu_fec::detail {
const Ops* ssse3_ops() { return nullptr; }
}  // namespace mavu_fec::detail

#endif
