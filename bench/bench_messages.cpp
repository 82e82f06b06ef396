// links: mavu_proto
// Encode and decode of the most frequent session message (a mouse move) and
// of a Displays list, as whole frames.
#include <benchmark/benchmark.h>

#include "mavu_proto/session.hpp"

using namespace mavu_proto;

namespace {

SessionMsg mouse_move() { return SessionMsg{session::Input{input::MoveAbsolute{40000, 21000}}}; }

SessionMsg displays() {
  session::Displays d;
  // The second display starts at x = 1512, exactly the first one's width, and the third ends where
  // the first begins (-1920 + 1920 = 0). The negative origins put signed coordinates through the
  // codec too.
  d.displays = {DisplayInfo{"display-1", 0, 0, 1512, 982, true}, DisplayInfo{"display-2", 1512, -200, 2560, 1440, false},
                DisplayInfo{"display-3", -1920, 0, 1920, 1080, false}};
  d.shown = "display-1";
  return SessionMsg{std::move(d)};
}

void BM_MouseMove_Encode(benchmark::State& st) {
  SessionMsg m = mouse_move();
  for (auto _ : st) {
    // The message is built once outside the loop, but the output buffer is created and destroyed
    // in each pass, so its cost is part of the figure.
    Bytes f = encode(m);
    benchmark::DoNotOptimize(f.data());
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_MouseMove_Decode(benchmark::State& st) {
  Bytes f = encode(mouse_move());
  // decode_tail is given the frame without its first four bytes. The span only borrows from f,
  // which must stay alive and unchanged through the loop.
  std::span<const uint8_t> body(f.data() + 4, f.size() - 4);
  for (auto _ : st) {
    auto d = decode_tail<SessionMsg>(body);
    benchmark::DoNotOptimize(&d);
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_Displays_Encode(benchmark::State& st) {
  SessionMsg m = displays();
  for (auto _ : st) {
    Bytes f = encode(m);
    benchmark::DoNotOptimize(f.data());
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_Displays_Decode(benchmark::State& st) {
  Bytes f = encode(displays());
  std::span<const uint8_t> body(f.data() + 4, f.size() - 4);
  for (auto _ : st) {
    auto d = decode_tail<SessionMsg>(body);
    benchmark::DoNotOptimize(&d);
  }
  st.SetItemsProcessed(st.iterations());
  // Counts the bytes handed to the decoder, so the rate leaves out the four skipped ones.
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(body.size()));
}

}  // namespace

BENCHMARK(BM_MouseMove_Encode);
BENCHMARK(BM_MouseMove_Decode);
BENCHMARK(BM_Displays_Encode);
BENCHMARK(BM_Displays_Decode);
BENCHMARK_MAIN();
