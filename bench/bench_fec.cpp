// links: mavu_fec mavu_net isal
// Erasure coding of a 1080p keyframe-sized picture (200 KB) and of a delta
// picture (20 KB), cut as for a 1200-byte datagram path with 0.2 recovery
// shards per data shard: our GF(2^16) FFT code on each engine beside ISA-L's
// GF(2^8) Cauchy coding of the same bytes with the same shard counts, and the
// whole packetize path (headers, copies, coding) for the keyframe.
#include <benchmark/benchmark.h>

#include <isa-l/erasure_code.h>

#include <random>
#include <vector>

#include "mavu_fec/fec.hpp"
#include "mavu_net/video.hpp"

namespace fec = mavu_fec;
namespace video = mavu_net::video;

namespace {

// Cuts a pseudo-random payload into equal data shards and times the making of recovery shards from
// them. Both coders build the same Picture for a given length, so they work on identical bytes and
// shard counts, and each pass overwrites the same recovery buffers. The packetizer run starts from
// the uncut bytes instead.
constexpr size_t kKeyframe = 200'000;
constexpr size_t kDelta = 20'000;
constexpr size_t kMaxDatagram = 1200;
constexpr float kRatio = 0.2f;

// in and out point into the buffers of data and rec, so those shards must not be resized
// afterwards, and a copy of a Picture would still point at the original's buffers.
struct Picture {
  size_t k, m, shard;
  std::vector<std::vector<uint8_t>> data, rec;
  std::vector<const uint8_t*> in;
  std::vector<uint8_t*> out;
  std::vector<uint8_t> bytes;

  explicit Picture(size_t len) {
    auto layout = video::shard_layout(len, kMaxDatagram);
    k = layout.data_count;
    shard = layout.shard_size;
    m = video::recovery_count(kRatio, k);
    std::mt19937 rng(1);
    bytes.resize(len);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    data.assign(k, std::vector<uint8_t>(shard));
    for (size_t i = 0; i < k; ++i) {
      // Both ends are clamped to len, so the last shard may be filled only in part and keeps zeros
      // behind. With 1100-byte shards, 20000 bytes would leave shard 18 with bytes 19800 to 20000
      // and 900 zeros.
      size_t from = std::min(i * shard, len), to = std::min(from + shard, len);
      std::copy(bytes.begin() + from, bytes.begin() + to, data[i].begin());
    }
    rec.assign(m, std::vector<uint8_t>(shard));
    for (auto& d : data) in.push_back(d.data());
    for (auto& r : rec) out.push_back(r.data());
  }
};

void label(benchmark::State& state, const Picture& p, const char* what) {
  // Counts the data shards with their padding, but not the recovery shards.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.k * p.shard));
  state.SetLabel(std::string(what) + " k=" + std::to_string(p.k) + " m=" + std::to_string(p.m) +
                 " shard=" + std::to_string(p.shard));
}

void BM_Fec(benchmark::State& state, size_t len) {
  auto engine = static_cast<mavu_fec::Engine>(state.range(0));
  if (!mavu_fec::engine_available(engine)) {
    state.SkipWithError("engine not available");
    return;
  }
  Picture p(len);
  for (auto _ : state) {
    mavu_fec::encode_into(p.k, p.m, p.shard, p.in, p.out, engine);
    benchmark::ClobberMemory();
  }
  label(state, p, mavu_fec::engine_name(engine));
}

void BM_Isal(benchmark::State& state, size_t len) {
  Picture p(len);
  const int k = static_cast<int>(p.k), m = static_cast<int>(p.m);
  // One row per shard, k coefficients each. The first k rows are the identity, which is why the
  // tables are built from offset k * k: for k = 10 and m = 2, the last 20 of 120 bytes. Each of
  // those coefficients expands to 32 table bytes.
  std::vector<uint8_t> matrix(static_cast<size_t>((k + m) * k));
  std::vector<uint8_t> tables(static_cast<size_t>(32 * k * m));
  gf_gen_cauchy1_matrix(matrix.data(), k + m, k);
  ec_init_tables(k, m, matrix.data() + k * k, tables.data());
  std::vector<uint8_t*> in(p.in.size());
  // ISA-L takes non-const source pointers but only reads through them.
  for (size_t i = 0; i < in.size(); ++i) in[i] = const_cast<uint8_t*>(p.in[i]);
  for (auto _ : state) {
    ec_encode_data(static_cast<int>(p.shard), k, m, tables.data(), in.data(), p.out.data());
    benchmark::ClobberMemory();
  }
  label(state, p, "isa-l cauchy");
}

void BM_PacketizeKeyframe(benchmark::State& state) {
  Picture p(kKeyframe);
  video::Packetizer packetizer{kRatio};
  uint32_t n = 0;
  for (auto _ : state) {
    auto d = packetizer.packetize(n++, 0, video::kFlagKeyframe, p.bytes, kMaxDatagram);
    benchmark::DoNotOptimize(d.data());
  }
  // Counts the payload without padding, unlike label, so this rate is not on quite the same basis
  // as the coders'.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kKeyframe));
  state.SetLabel("datagrams=" + std::to_string(p.k + p.m));
}

// Adds one run per engine, passing the enum value as the argument that BM_Fec casts back. Engines
// that are not available still get a row, marked as skipped.
void engines(benchmark::internal::Benchmark* b) {
  for (auto e : {mavu_fec::Engine::Scalar, mavu_fec::Engine::Ssse3, mavu_fec::Engine::Avx2, mavu_fec::Engine::Avx512, mavu_fec::Engine::Gfni}) {
    b->Arg(static_cast<int>(e));
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Fec, keyframe, kKeyframe)->Apply(engines)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Isal, keyframe, kKeyframe)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Fec, delta, kDelta)->Apply(engines)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Isal, delta, kDelta)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PacketizeKeyframe)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
