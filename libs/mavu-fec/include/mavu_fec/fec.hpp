#pragma once
// Systematic Reed-Solomon erasure code over GF(2^16), computed with the
// additive FFT of Lin, Chung and Han. The recovery shards are byte for byte
// those of the reed-solomon-simd 3.x encoder, which is what controllers
// decode: same field and Cantor basis, same shard positions, same rate and
// chunk choice, same symbol layout inside the shard bytes (64-byte blocks of
// 32 low bytes then 32 high bytes; a shorter tail split at its own middle).
//
// Any k of the k + m shards rebuild the k originals. Counts are limited to
// min(pow2(k), pow2(m)) + max(k, m) <= 65536; shard sizes must be even and
// non-zero.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "mavu_base/error.hpp"

namespace mavu_fec {

// The multiplication kernels. Auto picks the fastest one this CPU runs; every
// engine gives identical bytes. Avx512 needs AVX-512F and BW; Gfni needs
// those and GFNI.
enum class Engine : uint8_t { Auto, Scalar, Ssse3, Avx2, Avx512, Gfni };

const char* engine_name(Engine e);
// Whether `e` can run here (Auto and Scalar always can).
bool engine_available(Engine e);
// What Auto resolves to on this machine.
Engine detected_engine();
// Scalar first, then every vector engine this machine runs.
std::vector<Engine> available_engines();

class FecError : public mavu_base::Error {
 public:
  enum class Kind {
    UnsupportedShardCount,
    InvalidShardSize,
    TooFewOriginalShards,
    TooManyOriginalShards,
    DifferentShardSize,
    NotEnoughShards,
    InvalidOriginalShardIndex,
    InvalidRecoveryShardIndex,
    DuplicateOriginalShardIndex,
    DuplicateRecoveryShardIndex,
  };
  FecError(Kind kind, std::string message) : mavu_base::Error(std::move(message)), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// True when k originals with m recovery shards can be encoded (and decoded).
bool counts_supported(size_t original_count, size_t recovery_count);
// Shard sizes the code takes: even and non-zero.
inline bool shard_size_supported(size_t shard_bytes) { return shard_bytes != 0 && shard_bytes % 2 == 0; }

// The m recovery shards of `originals` (exactly k shards of one even size).
std::vector<std::vector<uint8_t>> encode(size_t original_count, size_t recovery_count,
                                         std::span<const std::span<const uint8_t>> originals,
                                         Engine engine = Engine::Auto);

// The same into caller-owned memory: `originals` holds k pointers and
// `recovery` m pointers, each to `shard_bytes` bytes. Nothing is written
// when the counts or the size are refused.
void encode_into(size_t original_count, size_t recovery_count, size_t shard_bytes,
                 std::span<const uint8_t* const> originals, std::span<uint8_t* const> recovery,
                 Engine engine = Engine::Auto);

struct IndexedShard {
  size_t index;  // 0..k-1 for originals, 0..m-1 for recovery shards
  std::span<const uint8_t> bytes;
};

// Rebuilds the originals that are not among `originals` from at least k
// shards in all; returns them by index (empty when every original was given).
std::map<size_t, std::vector<uint8_t>> decode(size_t original_count, size_t recovery_count,
                                              std::span<const IndexedShard> originals,
                                              std::span<const IndexedShard> recovery,
                                              Engine engine = Engine::Auto);

namespace detail {
// The field tables as the reference implementation has them (symbol values
// in the Cantor basis; LOG[0] = 65535, EXP[65535] = EXP[0]); for tests.
const uint16_t* log_table();
const uint16_t* exp_table();
// Log of the FFT twiddle stored at skew index j (65535 for a zero twiddle).
uint16_t skew_log(size_t j);
// Product of two symbols.
uint16_t mul(uint16_t a, uint16_t b);
// How many (k, m) encoder plans are kept now, at most kKeptPlans.
inline constexpr size_t kKeptPlans = 16;
size_t cached_plans();
}  // namespace detail

}  // namespace mavu_fec
