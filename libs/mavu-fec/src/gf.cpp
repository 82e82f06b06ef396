#include "gf.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace mavu_fec::gf {
namespace {

// Polynomial-basis values of the Cantor basis elements beta_0..beta_15.
constexpr uint16_t kCantor[16] = {0x0001, 0xACCA, 0x3C0E, 0x163E, 0xC582, 0xED2E, 0x914C, 0x4012,
                                  0x6C98, 0x10D8, 0x6A72, 0xB900, 0xFDB8, 0xFB34, 0xFF38, 0x991E};
constexpr uint32_t kPoly = 0x1002D;  // x^16 + x^5 + x^3 + x^2 + 1

std::unique_ptr<Tables> build_tables() {
  auto t = std::make_unique<Tables>();
  // Discrete log in the polynomial basis, x being primitive.
  auto plog = std::make_unique<uint16_t[]>(65536);
  uint32_t s = 1;
  for (uint32_t i = 0; i < kOrder; ++i) {
    plog[s] = static_cast<uint16_t>(i);
    s <<= 1;
    if (s & 0x10000) s ^= kPoly;
  }
  // Cantor value -> polynomial value is linear; build it incrementally.
  auto poly = std::make_unique<uint16_t[]>(65536);
  poly[0] = 0;
  for (uint32_t v = 1; v < 65536; ++v) {
    unsigned b = static_cast<unsigned>(__builtin_ctz(v));
    poly[v] = static_cast<uint16_t>(poly[v & (v - 1)] ^ kCantor[b]);
  }
  t->log[0] = kZeroLog;
  for (uint32_t v = 1; v < 65536; ++v) t->log[v] = plog[poly[v]];
  for (uint32_t v = 1; v < 65536; ++v) t->exp[t->log[v]] = static_cast<uint16_t>(v);
  t->exp[kOrder] = t->exp[0];
  return t;
}

struct LutCache {
  Lut* luts = static_cast<Lut*>(std::calloc(kOrder, sizeof(Lut)));  // lives as long as the process
  std::atomic<uint8_t> ready[kOrder] = {};
  std::mutex mu;
};

LutCache& cache() {
  static LutCache* c = [] {
    auto* made = new LutCache;  // never destroyed: kernels may run during exit
    if (!made->luts) std::abort();
    return made;
  }();
  return *c;
}

}  // namespace

const Tables& tables() {
  static const std::unique_ptr<Tables> t = build_tables();
  return *t;
}

const Lut& lut(uint32_t log) {
  LutCache& c = cache();
  if (c.ready[log].load(std::memory_order_acquire)) return c.luts[log];
  std::lock_guard lk(c.mu);
  Lut& l = c.luts[log];
  if (!c.ready[log].load(std::memory_order_relaxed)) {
    for (unsigned p = 0; p < 4; ++p) {
      for (unsigned v = 0; v < 16; ++v) {
        uint16_t prod = mul_log(static_cast<uint16_t>(v << (4 * p)), log);
        l.lo[p][v] = static_cast<uint8_t>(prod);
        l.hi[p][v] = static_cast<uint8_t>(prod >> 8);
      }
    }
    // Column j of the 16x16 bit matrix is the product with input bit j.
    uint16_t col[16];
    for (unsigned j = 0; j < 16; ++j) {
      const unsigned p = j / 4, v = 1u << (j % 4);
      col[j] = static_cast<uint16_t>(l.lo[p][v] | l.hi[p][v] << 8);
    }
    auto matrix = [&](unsigned in_shift, unsigned out_shift) {
      uint64_t a = 0;
      for (unsigned i = 0; i < 8; ++i) {
        for (unsigned j = 0; j < 8; ++j) {
          if ((col[in_shift + j] >> (out_shift + i)) & 1) a |= uint64_t{1} << (8 * (7 - i) + j);
        }
      }
      return a;
    };
    l.affine[0] = matrix(0, 0);
    l.affine[1] = matrix(8, 8);
    l.affine[2] = matrix(8, 0);
    l.affine[3] = matrix(0, 8);
    c.ready[log].store(1, std::memory_order_release);
  }
  return l;
}

}  // namespace mavu_fec::gf
