// GFNI kernels on 512-bit registers: multiplication by a constant is linear
// over GF(2), so each output byte of a symbol is one 8x8 bit matrix applied
// to its low input byte XOR another applied to its high one. With a block's
// low bytes in the lower half of a register, one GF2P8AFFINEQB on the block
// and one on its halves swapped give the whole product. Only the functions
// below carry the target attribute.
#include "engine.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from a self-initialised "undefined"
// register, which its own -Wuninitialized then reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define MAVU_K __attribute__((target("avx512f,avx512bw,gfni")))

namespace mavu_fec::detail {
namespace {

struct Tab {
  __m512i same, swapped;  // [L->L | H->H] and [H->L | L->H]
};

MAVU_K inline __m512i both(uint64_t lower, uint64_t upper) {
  return _mm512_mask_blend_epi64(0xF0, _mm512_set1_epi64(static_cast<long long>(lower)),
                                 _mm512_set1_epi64(static_cast<long long>(upper)));
}

MAVU_K inline Tab load_tab(const gf::Lut& t) {
  return Tab{both(t.affine[0], t.affine[1]), both(t.affine[2], t.affine[3])};
}

MAVU_K inline __m512i mulv(const Tab& t, __m512i x) {
  __m512i swapped = _mm512_shuffle_i64x2(x, x, 0x4E);
  return _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(x, t.same, 0),
                          _mm512_gf2p8affine_epi64_epi8(swapped, t.swapped, 0));
}

#include "kernels512.inc"

}  // namespace

const Ops* gfni_ops() { return &kOps; }

}  // namespace mavu_fec::detail

#else

namespace mavu_fec::detail {
const Ops* gfni_ops() { return nullptr; }
}  // namespace mavu_fec::detail

#endif
