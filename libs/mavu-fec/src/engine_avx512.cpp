// AVX-512BW kernels: a 64-byte block per register, each nibble looked up
// with VPSHUFB. The low 256 bits of a block hold the low bytes, so each
// lookup table carries the low-byte nibble tables in its lower half and the
// high-byte ones in its upper half, and the two halves of a product are
// folded together at the end. Only the functions below carry the target
// attribute.
#include "engine.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from a self-initialised "undefined"
// register, which its own -Wuninitialized then reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define MAVU_K __attribute__((target("avx512f,avx512bw")))

namespace mavu_fec::detail {
namespace {

// n0: nibble 0 of L / nibble 2 of H (lower / upper half); n1 the others.
struct Tab {
  __m512i lo_n0, lo_n1, hi_n0, hi_n1;
};

MAVU_K inline __m512i pair(const uint8_t* low_half, const uint8_t* high_half) {
  __m512i a = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low_half)));
  __m512i b = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high_half)));
  return _mm512_mask_blend_epi64(0xF0, a, b);
}

MAVU_K inline Tab load_tab(const gf::Lut& t) {
  return Tab{pair(t.lo[0], t.lo[2]), pair(t.lo[1], t.lo[3]), pair(t.hi[0], t.hi[2]), pair(t.hi[1], t.hi[3])};
}

MAVU_K inline __m512i mulv(const Tab& t, __m512i x) {
  const __m512i mask = _mm512_set1_epi8(0x0F);
  __m512i n0 = _mm512_and_si512(x, mask);
  __m512i n1 = _mm512_and_si512(_mm512_srli_epi64(x, 4), mask);
  // Each half of p (low product bytes) and q (high product bytes) holds the
  // share of one input byte.
  __m512i p = _mm512_xor_si512(_mm512_shuffle_epi8(t.lo_n0, n0), _mm512_shuffle_epi8(t.lo_n1, n1));
  __m512i q = _mm512_xor_si512(_mm512_shuffle_epi8(t.hi_n0, n0), _mm512_shuffle_epi8(t.hi_n1, n1));
  return _mm512_xor_si512(_mm512_shuffle_i64x2(p, q, 0x44), _mm512_shuffle_i64x2(p, q, 0xEE));
}

#include "kernels512.inc"

}  // namespace

const Ops* avx512_ops() { return &kOps; }

}  // namespace mavu_fec::detail

#else

namespace mavu_fec::detail {
const Ops* avx512_ops() { return nullptr; }
}  // namespace mavu_fec::detail

#endif
