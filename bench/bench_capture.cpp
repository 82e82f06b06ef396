// links: mavu_media
// The capture side's per-picture CPU work at 1080p: BGRX to NV12 (BT.709),
// BGRX to BGRA, and one tile copy of the all-displays canvas.
#include <benchmark/benchmark.h>

#include <vector>

#include "mavu_media/compose.hpp"
#include "mavu_media/convert.hpp"

namespace {

std::vector<std::uint8_t> screen(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
  return px;
}

void BM_BgrxToNv12_1080p(benchmark::State& state) {
  auto src = screen(1920, 1080);
  auto dst = mavu_media::Picture::make(mavu_media::PixelFormat::Nv12, 1920, 1080);
  for (auto _ : state) {
    mavu_media::bgrx_to_nv12(src.data(), 1920 * 4, *dst);
    benchmark::DoNotOptimize(dst->data(0));
  }
}
BENCHMARK(BM_BgrxToNv12_1080p)->Unit(benchmark::kMillisecond);

void BM_BgrxToBgra_1080p(benchmark::State& state) {
  auto src = screen(1920, 1080);
  auto dst = mavu_media::Picture::make(mavu_media::PixelFormat::Bgra, 1920, 1080);
  for (auto _ : state) {
    mavu_media::bgrx_to_bgra(src.data(), 1920 * 4, *dst);
    benchmark::DoNotOptimize(dst->data(0));
  }
}
BENCHMARK(BM_BgrxToBgra_1080p)->Unit(benchmark::kMillisecond);

void BM_ComposeTileNv12_1080p(benchmark::State& state) {
  auto canvas = mavu_media::Picture::make(mavu_media::PixelFormat::Nv12, 3840, 1080);
  auto tile = mavu_media::Picture::make(mavu_media::PixelFormat::Nv12, 1920, 1080);
  for (auto _ : state) {
    mavu_media::macos::compose::copy_tile(*canvas, *tile, {1920, 0, 1920, 1080});
    benchmark::DoNotOptimize(canvas->data(0));
  }
}
BENCHMARK(BM_ComposeTileNv12_1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
