// links: mavu_proto
// Frame encode/decode of a 1 MiB byte string and of a small message, each
// beside a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "mavu_proto/codec.hpp"

using namespace mavu_proto;

namespace {
// Times encode and decode_tail on two message shapes, one dominated by a single large byte string
// and one made of five short fields. Messages and the frames to decode are built before the timed
// loops, so a decode run never pays for encoding. Big runs report bytes per second, small ones
// items per second.
struct Big {
  uint32_t id;
  Bytes data;
  MAVU_FIELDS(id, data)
};
struct Small {
  uint64_t seq;
  uint32_t x;
  int32_t y;
  bool down;
  std::string label;
  MAVU_FIELDS(seq, x, y, down, label)
};
using Msg = std::variant<Small, Big>;

// The index has to match the order of alternatives in Msg: 0 is Small, 1 is Big.
Msg big_msg() { return Msg{std::in_place_index<1>, Big{7, Bytes(1 << 20, 0x5A)}}; }
Msg small_msg() { return Msg{std::in_place_index<0>, Small{123456789, 1920, -40, true, "pointer"}}; }

void BM_Big_Encode(benchmark::State& st) {
  Msg m = big_msg();
  for (auto _ : st) {
    Bytes f = encode(m);
    benchmark::DoNotOptimize(f.data());
  }
  st.SetBytesProcessed(st.iterations() * (1 << 20));
}
void BM_Big_Decode(benchmark::State& st) {
  Bytes f = encode(big_msg());
  // decode_tail gets the frame without its first four bytes. The span only views f, so f must
  // outlive the loop.
  std::span<const uint8_t> body(f.data() + 4, f.size() - 4);
  for (auto _ : st) {
    auto d = decode_tail<Msg>(body);
    benchmark::DoNotOptimize(&d);
  }
  st.SetBytesProcessed(st.iterations() * (1 << 20));
}
void BM_Big_Memcpy(benchmark::State& st) {
  Bytes src(1 << 20, 0x5A);
  for (auto _ : st) {
    // Made anew in each pass, so that its allocation is timed with the copy, as encode too returns
    // a new buffer.
    Bytes dst(src.size() + 8);
    std::memcpy(dst.data() + 8, src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  st.SetBytesProcessed(st.iterations() * (1 << 20));
}
void BM_Small_Encode(benchmark::State& st) {
  Msg m = small_msg();
  for (auto _ : st) {
    Bytes f = encode(m);
    benchmark::DoNotOptimize(f.data());
  }
  st.SetItemsProcessed(st.iterations());
}
void BM_Small_Decode(benchmark::State& st) {
  Bytes f = encode(small_msg());
  std::span<const uint8_t> body(f.data() + 4, f.size() - 4);
  for (auto _ : st) {
    auto d = decode_tail<Msg>(body);
    benchmark::DoNotOptimize(&d);
  }
  st.SetItemsProcessed(st.iterations());
}
void BM_Small_Memcpy(benchmark::State& st) {
  // The source is a finished frame, so the copy is as long as what BM_Small_Encode produces.
  Bytes src = encode(small_msg());
  for (auto _ : st) {
    Bytes dst(src.size());
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  st.SetItemsProcessed(st.iterations());
}
}  // namespace

BENCHMARK(BM_Big_Encode);
BENCHMARK(BM_Big_Decode);
BENCHMARK(BM_Big_Memcpy);
BENCHMARK(BM_Small_Encode);
BENCHMARK(BM_Small_Decode);
BENCHMARK(BM_Small_Memcpy);
BENCHMARK_MAIN();
