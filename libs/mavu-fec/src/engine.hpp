#pragma once
// The kernels every transform is made of. They work on shards in the
// internal layout: a whole number of 64-byte blocks, each holding the low
// bytes of 32 symbols followed by their high bytes. `bytes` is a multiple
// of 64; a null table stands for a zero twiddle.
#include <cstddef>
#include <cstdint>

#include "gf.hpp"
#include "mavu_fec/fec.hpp"

namespace mavu_fec::detail {

struct Ops {
  // x ^= y
  void (*add)(uint8_t* x, const uint8_t* y, size_t bytes);
  // x ^= t * y; y ^= x   (FFT butterfly)
  void (*fft)(uint8_t* x, uint8_t* y, const gf::Lut* t, size_t bytes);
  // y ^= x; x ^= t * y   (inverse FFT butterfly)
  void (*ifft)(uint8_t* x, uint8_t* y, const gf::Lut* t, size_t bytes);
  // x = t * x
  void (*mul)(uint8_t* x, const gf::Lut& t, size_t bytes);
  // Two FFT levels over a, b, c, d (pair distance 1 and 2 in that order of
  // shards): first (a, c) and (b, d) with `hi`, then (a, b) with `lo1` and
  // (c, d) with `lo2`. Saves a pass over memory.
  void (*fft2)(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, const gf::Lut* lo1, const gf::Lut* lo2,
               const gf::Lut* hi, size_t bytes);
  // The inverse: (a, b) with `lo1` and (c, d) with `lo2`, then (a, c) and
  // (b, d) with `hi`.
  void (*ifft2)(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, const gf::Lut* lo1, const gf::Lut* lo2,
                const gf::Lut* hi, size_t bytes);
  // ifft2 and fft2 out of place, which saves the copies into and out of the
  // transform's memory: ifft2_to reads `bytes` from each of in[0..3] in
  // shard form (a last part shorter than 64 bytes split at its middle: low
  // bytes, then high bytes) and stores whole blocks to out[0..3], or XORs
  // them in when `accumulate`; fft2_to reads whole blocks and stores `bytes`
  // in shard form. For a multiple of 64 bytes both forms are the layout. An
  // input may be its own output unless accumulating. Null for kernels
  // without them; the codec then copies.
  void (*ifft2_to)(const uint8_t* const* in, uint8_t* const* out, const gf::Lut* lo1, const gf::Lut* lo2,
                   const gf::Lut* hi, size_t bytes, bool accumulate);
  void (*fft2_to)(const uint8_t* const* in, uint8_t* const* out, const gf::Lut* lo1, const gf::Lut* lo2,
                  const gf::Lut* hi, size_t bytes);
};

// fft2/ifft2 as four single butterflies, for kernels without a fused form.
template <auto Fft>
void fft2_by_parts(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, const gf::Lut* lo1, const gf::Lut* lo2,
                   const gf::Lut* hi, size_t bytes) {
  Fft(a, c, hi, bytes);
  Fft(b, d, hi, bytes);
  Fft(a, b, lo1, bytes);
  Fft(c, d, lo2, bytes);
}
template <auto Ifft>
void ifft2_by_parts(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, const gf::Lut* lo1, const gf::Lut* lo2,
                    const gf::Lut* hi, size_t bytes) {
  Ifft(a, b, lo1, bytes);
  Ifft(c, d, lo2, bytes);
  Ifft(a, c, hi, bytes);
  Ifft(b, d, hi, bytes);
}

const Ops& scalar_ops();
// Null when the build has no such kernels (not x86).
const Ops* ssse3_ops();
const Ops* avx2_ops();
const Ops* avx512_ops();
const Ops* gfni_ops();

// The kernels of `e` (Auto: the best available). `e` must be available.
const Ops& ops_for(Engine e);

}  // namespace mavu_fec::detail
