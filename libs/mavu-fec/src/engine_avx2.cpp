// AVX2 kernels: one 64-byte block (32 symbols) per step, each nibble looked
// up with VPSHUFB. Only the functions below carry the target attribute, so
// nothing else in this file needs the instruction set.
#include <cstring>

#include "engine.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Runs the field arithmetic of the transforms over 64-byte blocks and exposes it as a table of
// function pointers through avx2_ops. A kernel with a nonzero twiddle first expands its nibble
// tables with load_tab, then walks the blocks, holding the low bytes in one register and the high
// bytes in another, and gets its products from mul32. The two-level kernels keep four shards in
// eight registers between levels, and the out-of-place pair stages a last partial block on the
// stack. No mutable state outlives a call.
#define MAVU_AVX2 __attribute__((target("avx2")))

namespace mavu_fec::detail {
namespace {

// A multiplier in nibble form: entry p of `lo` and `hi` gives the low and high product bytes
// contributed by nibble p of the symbol, counted from the least significant.
struct Tab {
  __m256i lo[4], hi[4];
};

MAVU_AVX2 inline Tab load_tab(const gf::Lut& t) {
  Tab r;
  for (int p = 0; p < 4; ++p) {
    // VPSHUFB looks up within each 128-bit lane separately, so the 16-byte table has to be present
    // in both lanes.
    r.lo[p] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lo[p])));
    r.hi[p] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.hi[p])));
  }
  return r;
}

// Multiplication by a constant is linear over XOR, so the product is the XOR of four nibble
// products. For symbol 0x1234, l is 0x34 and h is 0x12, giving n0 = 4, n1 = 3, n2 = 2 and n3 = 1.
// Both output bytes depend on all four nibbles, hence eight lookups.
MAVU_AVX2 inline void mul32(const Tab& t, __m256i l, __m256i h, __m256i& pl, __m256i& ph) {
  const __m256i mask = _mm256_set1_epi8(0x0F);
  __m256i n0 = _mm256_and_si256(l, mask);
  // The shift works on 64-bit lanes and drags bits in from the neighbouring byte; the mask removes
  // them. It also keeps the top bit of each index clear, since VPSHUFB returns zero for an index
  // with that bit set.
  __m256i n1 = _mm256_and_si256(_mm256_srli_epi64(l, 4), mask);
  __m256i n2 = _mm256_and_si256(h, mask);
  __m256i n3 = _mm256_and_si256(_mm256_srli_epi64(h, 4), mask);
  pl = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.lo[0], n0), _mm256_shuffle_epi8(t.lo[1], n1)),
                        _mm256_xor_si256(_mm256_shuffle_epi8(t.lo[2], n2), _mm256_shuffle_epi8(t.lo[3], n3)));
  ph = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.hi[0], n0), _mm256_shuffle_epi8(t.hi[1], n1)),
                        _mm256_xor_si256(_mm256_shuffle_epi8(t.hi[2], n2), _mm256_shuffle_epi8(t.hi[3], n3)));
}

// Unaligned loads and stores, so shard pointers need no particular alignment.
MAVU_AVX2 inline __m256i ld(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
MAVU_AVX2 inline void st(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

MAVU_AVX2 void add(uint8_t* x, const uint8_t* y, size_t bytes) {
  for (size_t i = 0; i < bytes; i += 64) {
    st(x + i, _mm256_xor_si256(ld(x + i), ld(y + i)));
    st(x + i + 32, _mm256_xor_si256(ld(x + i + 32), ld(y + i + 32)));
  }
}

MAVU_AVX2 void fft(uint8_t* x, uint8_t* y, const gf::Lut* tl, size_t bytes) {
  // With a zero twiddle x ^= t * y changes nothing, which leaves y ^= x. The arguments are swapped
  // because add writes to its first one.
  if (!tl) return add(y, x, bytes);
  const Tab t = load_tab(*tl);
  for (size_t i = 0; i < bytes; i += 64) {
    uint8_t* xp = x + i;
    uint8_t* yp = y + i;
    __m256i xl = ld(xp), xh = ld(xp + 32), yl = ld(yp), yh = ld(yp + 32), pl, ph;
    mul32(t, yl, yh, pl, ph);
    xl = _mm256_xor_si256(xl, pl);
    xh = _mm256_xor_si256(xh, ph);
    st(xp, xl);
    st(xp + 32, xh);
    // Uses the updated xl, not the value loaded from memory: the second half of the butterfly
    // depends on the first.
    st(yp, _mm256_xor_si256(yl, xl));
    st(yp + 32, _mm256_xor_si256(yh, xh));
  }
}

MAVU_AVX2 void ifft(uint8_t* x, uint8_t* y, const gf::Lut* tl, size_t bytes) {
  if (!tl) return add(y, x, bytes);
  const Tab t = load_tab(*tl);
  for (size_t i = 0; i < bytes; i += 64) {
    uint8_t* xp = x + i;
    uint8_t* yp = y + i;
    __m256i xl = ld(xp), xh = ld(xp + 32), pl, ph;
    // Undoes the last step of fft first. The y recovered here is the one fft multiplied, so the
    // product below cancels exactly what fft had XORed into x.
    __m256i yl = _mm256_xor_si256(ld(yp), xl), yh = _mm256_xor_si256(ld(yp + 32), xh);
    st(yp, yl);
    st(yp + 32, yh);
    mul32(t, yl, yh, pl, ph);
    st(xp, _mm256_xor_si256(xl, pl));
    st(xp + 32, _mm256_xor_si256(xh, ph));
  }
}

MAVU_AVX2 void mul(uint8_t* x, const gf::Lut& tl, size_t bytes) {
  const Tab t = load_tab(tl);
  for (size_t i = 0; i < bytes; i += 64) {
    __m256i pl, ph;
    // Both halves are loaded before either is stored, because each half of the product needs both
    // halves of the input.
    mul32(t, ld(x + i), ld(x + i + 32), pl, ph);
    st(x + i, pl);
    st(x + i + 32, ph);
  }
}

// Butterflies on registers; `t` null means a zero twiddle.
MAVU_AVX2 inline void fft_regs(__m256i& xl, __m256i& xh, __m256i& yl, __m256i& yh, const Tab* t) {
  if (t) {
    __m256i pl, ph;
    mul32(*t, yl, yh, pl, ph);
    xl = _mm256_xor_si256(xl, pl);
    xh = _mm256_xor_si256(xh, ph);
  }
  yl = _mm256_xor_si256(yl, xl);
  yh = _mm256_xor_si256(yh, xh);
}

MAVU_AVX2 inline void ifft_regs(__m256i& xl, __m256i& xh, __m256i& yl, __m256i& yh, const Tab* t) {
  yl = _mm256_xor_si256(yl, xl);
  yh = _mm256_xor_si256(yh, xh);
  if (t) {
    __m256i pl, ph;
    mul32(*t, yl, yh, pl, ph);
    xl = _mm256_xor_si256(xl, pl);
    xh = _mm256_xor_si256(xh, ph);
  }
}

// Tables for one two-level step. An entry whose twiddle is null stays uninitialised, so callers
// pass a null Tab pointer for it and never read it.
struct Tabs {
  Tab lo1, lo2, hi;
};

MAVU_AVX2 inline void load_tabs(Tabs& t, const gf::Lut* lo1, const gf::Lut* lo2, const gf::Lut* hi) {
  if (lo1) t.lo1 = load_tab(*lo1);
  if (lo2) t.lo2 = load_tab(*lo2);
  if (hi) t.hi = load_tab(*hi);
}

MAVU_AVX2 void fft2(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, const gf::Lut* lo1, const gf::Lut* lo2,
                    const gf::Lut* hi, size_t bytes) {
  Tabs t;
  load_tabs(t, lo1, lo2, hi);
  // Turns a null twiddle into a null Tab pointer once, before the loop; the register butterflies
  // test that pointer to skip the multiplication.
  const Tab* p1 = lo1 ? &t.lo1 : nullptr;
  const Tab* p2 = lo2 ? &t.lo2 : nullptr;
  const Tab* ph = hi ? &t.hi : nullptr;
  for (size_t i = 0; i < bytes; i += 64) {
    __m256i al = ld(a + i), ah = ld(a + i + 32), bl = ld(b + i), bh = ld(b + i + 32);
    __m256i cl = ld(c + i), ch = ld(c + i + 32), dl = ld(d + i), dh = ld(d + i + 32);
    fft_regs(al, ah, cl, ch, ph);
    fft_regs(bl, bh, dl, dh, ph);
    fft_regs(al, ah, bl, bh, p1);
    fft_regs(cl, ch, dl, dh, p2);
    st(a + i, al), st(a + i + 32, ah), st(b + i, bl), st(b + i + 32, bh);
    st(c + i, cl), st(c + i + 32, ch), st(d + i, dl), st(d + i + 32, dh);
  }
}

MAVU_AVX2 void ifft2(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, const gf::Lut* lo1, const gf::Lut* lo2,
                     const gf::Lut* hi, size_t bytes) {
  Tabs t;
  load_tabs(t, lo1, lo2, hi);
  const Tab* p1 = lo1 ? &t.lo1 : nullptr;
  const Tab* p2 = lo2 ? &t.lo2 : nullptr;
  const Tab* ph = hi ? &t.hi : nullptr;
  for (size_t i = 0; i < bytes; i += 64) {
    __m256i al = ld(a + i), ah = ld(a + i + 32), bl = ld(b + i), bh = ld(b + i + 32);
    __m256i cl = ld(c + i), ch = ld(c + i + 32), dl = ld(d + i), dh = ld(d + i + 32);
    ifft_regs(al, ah, bl, bh, p1);
    ifft_regs(cl, ch, dl, dh, p2);
    ifft_regs(al, ah, cl, ch, ph);
    ifft_regs(bl, bh, dl, dh, ph);
    st(a + i, al), st(a + i + 32, ah), st(b + i, bl), st(b + i + 32, bh);
    st(c + i, cl), st(c + i + 32, ch), st(d + i, dl), st(d + i + 32, dh);
  }
}

// A shard's last `tail` bytes (even, < 64) as a block of the layout; AVX2
// has no byte masks to load them in place.
void stage_tail(uint8_t* block, const uint8_t* src, size_t tail) {
  // With tail = 22, h is 11: source bytes 0..10 go to block bytes 0..10 and source bytes 11..21 to
  // block bytes 32..42. The rest stays zero, standing for zero symbols.
  const size_t h = tail / 2;
  std::memset(block, 0, 64);
  std::memcpy(block, src, h);
  std::memcpy(block + 32, src + h, h);
}

// Inverse of stage_tail: keeps the first h symbols and drops the others, writing exactly `tail`
// bytes to dst.
void unstage_tail(uint8_t* dst, const uint8_t* block, size_t tail) {
  const size_t h = tail / 2;
  std::memcpy(dst, block, h);
  std::memcpy(dst + h, block + 32, h);
}

// Separate input and output offsets let a staged block be read from 0 while its result goes to the
// shard's real position. All four inputs are loaded before the first store, which is what permits
// an output to be its own input when not accumulating.
MAVU_AVX2 inline void ifft2_block(const uint8_t* const* in, size_t ii, uint8_t* const* out, size_t oi,
                                  const Tab* p1, const Tab* p2, const Tab* ph, bool accumulate) {
  __m256i v[8];
  for (int j = 0; j < 4; ++j) v[2 * j] = ld(in[j] + ii), v[2 * j + 1] = ld(in[j] + ii + 32);
  ifft_regs(v[0], v[1], v[2], v[3], p1);
  ifft_regs(v[4], v[5], v[6], v[7], p2);
  ifft_regs(v[0], v[1], v[4], v[5], ph);
  ifft_regs(v[2], v[3], v[6], v[7], ph);
  for (int j = 0; j < 4; ++j) {
    uint8_t* o = out[j] + oi;
    if (accumulate) {
      v[2 * j] = _mm256_xor_si256(v[2 * j], ld(o));
      v[2 * j + 1] = _mm256_xor_si256(v[2 * j + 1], ld(o + 32));
    }
    st(o, v[2 * j]), st(o + 32, v[2 * j + 1]);
  }
}

MAVU_AVX2 void ifft2_to(const uint8_t* const* in, uint8_t* const* out, const gf::Lut* lo1, const gf::Lut* lo2,
                        const gf::Lut* hi, size_t bytes, bool accumulate) {
  Tabs t;
  load_tabs(t, lo1, lo2, hi);
  const Tab* p1 = lo1 ? &t.lo1 : nullptr;
  const Tab* p2 = lo2 ? &t.lo2 : nullptr;
  const Tab* ph = hi ? &t.hi : nullptr;
  // Rounds down to whole blocks: 150 bytes give full = 128 and a tail of 22.
  const size_t full = bytes & ~size_t{63};
  for (size_t i = 0; i < full; i += 64) ifft2_block(in, i, out, i, p1, p2, ph, accumulate);
  if (const size_t tail = bytes - full) {
    alignas(32) uint8_t staged[4][64];
    const uint8_t* sp[4];
    for (int j = 0; j < 4; ++j) stage_tail(staged[j], in[j] + full, tail), sp[j] = staged[j];
    // Stores a whole 64-byte block even for a short tail, so each output needs room for bytes
    // rounded up to 64. The padding symbols are zero and stay zero through the butterflies, so
    // accumulating leaves those output positions unchanged.
    ifft2_block(sp, 0, out, full, p1, p2, ph, accumulate);
  }
}

MAVU_AVX2 inline void fft2_block(const uint8_t* const* in, size_t ii, uint8_t* const* out, size_t oi,
                                 const Tab* p1, const Tab* p2, const Tab* ph) {
  __m256i v[8];
  for (int j = 0; j < 4; ++j) v[2 * j] = ld(in[j] + ii), v[2 * j + 1] = ld(in[j] + ii + 32);
  fft_regs(v[0], v[1], v[4], v[5], ph);
  fft_regs(v[2], v[3], v[6], v[7], ph);
  fft_regs(v[0], v[1], v[2], v[3], p1);
  fft_regs(v[4], v[5], v[6], v[7], p2);
  for (int j = 0; j < 4; ++j) st(out[j] + oi, v[2 * j]), st(out[j] + oi + 32, v[2 * j + 1]);
}

MAVU_AVX2 void fft2_to(const uint8_t* const* in, uint8_t* const* out, const gf::Lut* lo1, const gf::Lut* lo2,
                       const gf::Lut* hi, size_t bytes) {
  Tabs t;
  load_tabs(t, lo1, lo2, hi);
  const Tab* p1 = lo1 ? &t.lo1 : nullptr;
  const Tab* p2 = lo2 ? &t.lo2 : nullptr;
  const Tab* ph = hi ? &t.hi : nullptr;
  const size_t full = bytes & ~size_t{63};
  for (size_t i = 0; i < full; i += 64) fft2_block(in, i, out, i, p1, p2, ph);
  if (const size_t tail = bytes - full) {
    alignas(32) uint8_t staged[4][64];
    uint8_t* sp[4] = {staged[0], staged[1], staged[2], staged[3]};
    // Reads a full block from each input, then writes to the stack, because a direct store would
    // run past the end of a shard that holds only `tail` more bytes.
    fft2_block(in, full, sp, 0, p1, p2, ph);
    for (int j = 0; j < 4; ++j) unstage_tail(out[j] + full, staged[j], tail);
  }
}

// Initialised by position, in the member order of Ops. fft and ifft share a signature, as do fft2
// and ifft2, so swapping them would still compile.
constexpr Ops kOps{add, fft, ifft, mul, fft2, ifft2, ifft2_to, fft2_to};

}  // namespace

// A non-null result says only that the kernels were built; nothing here checks that the processor
// has AVX2.
const Ops* avx2_ops() { return &kOps; }

}  // namespace mavu_fec::detail

#else

namespace mavu_fec::detail {
const Ops* avx2_ops() { return nullptr; }
}  // namespace mavu_fec::detail

#endif
