// Portable kernels: the nibble tables applied one symbol at a time.
#include <cstring>

#include "engine.hpp"

namespace mavu_fec::detail {
namespace {

// Computes products in plain C++ by splitting each symbol into four nibbles and XORing their table
// entries, one 64-byte block per mul_block call. The butterflies use its accumulating form to XOR
// t * y into x and leave the other half to add, while mul uses the storing form.
inline void mul_block(const uint8_t* in, uint8_t* lo_out, uint8_t* hi_out, const gf::Lut& t, bool accumulate) {
  for (unsigned s = 0; s < 32; ++s) {
    uint8_t l = in[s], h = in[32 + s];
    uint8_t plo = t.lo[0][l & 15] ^ t.lo[1][l >> 4] ^ t.lo[2][h & 15] ^ t.lo[3][h >> 4];
    uint8_t phi = t.hi[0][l & 15] ^ t.hi[1][l >> 4] ^ t.hi[2][h & 15] ^ t.hi[3][h >> 4];
    if (accumulate) {
      lo_out[s] ^= plo;
      hi_out[s] ^= phi;
    } else {
      lo_out[s] = plo;
      hi_out[s] = phi;
    }
  }
}

void add(uint8_t* x, const uint8_t* y, size_t bytes) {
  for (size_t i = 0; i < bytes; i += 8) {
    uint64_t a, b;
    // Copying through memcpy permits any alignment; 8 divides the required multiple of 64.
    std::memcpy(&a, x + i, 8);
    std::memcpy(&b, y + i, 8);
    a ^= b;
    std::memcpy(x + i, &a, 8);
  }
}

void fft(uint8_t* x, uint8_t* y, const gf::Lut* t, size_t bytes) {
  if (t) {
    for (size_t i = 0; i < bytes; i += 64) mul_block(y + i, x + i, x + i + 32, *t, true);
  }
  // Must follow the multiplication, since y takes in the new x; ifft runs the same two steps in
  // reverse.
  add(y, x, bytes);
}

void ifft(uint8_t* x, uint8_t* y, const gf::Lut* t, size_t bytes) {
  add(y, x, bytes);
  if (t) {
    for (size_t i = 0; i < bytes; i += 64) mul_block(y + i, x + i, x + i + 32, *t, true);
  }
}

void mul(uint8_t* x, const gf::Lut& t, size_t bytes) {
  uint8_t tmp[64];
  for (size_t i = 0; i < bytes; i += 64) {
    mul_block(x + i, tmp, tmp + 32, t, false);
    std::memcpy(x + i, tmp, 64);
  }
}

// The two null entries tell the codec to copy and use the in-place kernels.
constexpr Ops kOps{add, fft, ifft, mul, fft2_by_parts<fft>, ifft2_by_parts<ifft>, nullptr, nullptr};

}  // namespace

const Ops& scalar_ops() { return kOps; }

}  // namespace mavu_fec::detail
