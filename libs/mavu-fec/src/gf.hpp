#pragma once
// GF(2^16) tables and the per-multiplier nibble tables the kernels use.
#include <cstddef>
#include <cstdint>

namespace mavu_fec::gf {

inline constexpr uint32_t kOrder = 65535;  // multiplicative group order
inline constexpr uint16_t kZeroLog = 65535;  // log sentinel for the zero element

struct Tables {
  uint16_t log[65536];
  uint16_t exp[65536];
};
const Tables& tables();

// Multiplication by one constant c, split by input nibble: the product of
// symbol v with c is the XOR over p of lo[p][nibble p of v] | hi[p][...] << 8
// (multiplication by a constant is linear over GF(2)).
struct Lut {
  uint8_t lo[4][16];
  uint8_t hi[4][16];
  // The same map as four 8x8 bit matrices for GF2P8AFFINEQB, low byte L and
  // high byte H in, in the order L->L, H->H, H->L, L->H (row of output bit i
  // in byte 7 - i).
  uint64_t affine[4];
};

// The table of the element with log `log` (< 65535); built on first use and
// kept for the life of the process.
const Lut& lut(uint32_t log);

inline uint32_t add_mod(uint32_t a, uint32_t b) {
  uint32_t s = a + b;
  return (s + (s >> 16)) & 0xFFFF;  // 65535 may stand for 0, which EXP tolerates
}

// v times the element with log `log`.
inline uint16_t mul_log(uint16_t v, uint32_t log) {
  if (v == 0) return 0;
  const Tables& t = tables();
  return t.exp[add_mod(t.log[v], log)];
}

// Log of the twiddle of the butterfly at absolute block start `pos` and level
// `level`: the element whose value is pos >> level (zero gives kZeroLog).
inline uint16_t twiddle_log(size_t pos, unsigned level) { return tables().log[pos >> level]; }

}  // namespace mavu_fec::gf
