// links: mavu_media yuv
// The capture side's per-picture CPU work at 1080p, each pixel loop on every
// engine this machine runs (baseline, avx2): BGRX to NV12 (BT.709) beside
// libyuv's ARGBToNV12 (BT.601, not exact: only the yardstick for speed),
// BGRX to BGRA, one tile copy of the all-displays canvas, the wallpaper from
// the root window's picture (libyuv's scaling to 1280 wide, then BGRX to
// RGBA), and a 64 x 64 pointer blended into the picture.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <string>
#include <vector>

#include "mavu_media/compose.hpp"
#include "mavu_media/convert.hpp"

namespace {

using mavu_media::PixelEngine;

std::vector<std::uint8_t> screen(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
  return px;
}

void BgrxToNv12(benchmark::State& state, PixelEngine e) {
  auto src = screen(1920, 1080);
  auto dst = mavu_media::Picture::make(mavu_media::PixelFormat::Nv12, 1920, 1080);
  for (auto _ : state) {
    mavu_media::bgrx_to_nv12(src.data(), 1920 * 4, *dst, e);
    benchmark::DoNotOptimize(dst->data(0));
  }
}

void BM_LibyuvArgbToNv12_1080p(benchmark::State& state) {
  auto src = screen(1920, 1080);
  auto dst = mavu_media::Picture::make(mavu_media::PixelFormat::Nv12, 1920, 1080);
  for (auto _ : state) {
    libyuv::ARGBToNV12(src.data(), 1920 * 4, dst->data(0), static_cast<int>(dst->stride(0)), dst->data(1),
                       static_cast<int>(dst->stride(1)), 1920, 1080);
    benchmark::DoNotOptimize(dst->data(0));
  }
}
BENCHMARK(BM_LibyuvArgbToNv12_1080p)->Unit(benchmark::kMillisecond);

void BgrxToBgra(benchmark::State& state, PixelEngine e) {
  auto src = screen(1920, 1080);
  auto dst = mavu_media::Picture::make(mavu_media::PixelFormat::Bgra, 1920, 1080);
  for (auto _ : state) {
    mavu_media::bgrx_to_bgra(src.data(), 1920 * 4, *dst, e);
    benchmark::DoNotOptimize(dst->data(0));
  }
}

void BM_ComposeTileNv12_1080p(benchmark::State& state) {
  auto canvas = mavu_media::Picture::make(mavu_media::PixelFormat::Nv12, 3840, 1080);
  auto tile = mavu_media::Picture::make(mavu_media::PixelFormat::Nv12, 1920, 1080);
  for (auto _ : state) {
    mavu_media::macos::compose::copy_tile(*canvas, *tile, {1920, 0, 1920, 1080});
    benchmark::DoNotOptimize(canvas->data(0));
  }
}
BENCHMARK(BM_ComposeTileNv12_1080p)->Unit(benchmark::kMillisecond);

// The root window's 1080p picture to the 1280 x 720 RGBA wallpaper.
void WallpaperFromRoot(benchmark::State& state, PixelEngine e) {
  auto root = screen(1920, 1080);
  std::vector<std::uint8_t> scaled(1280 * 720 * 4), rgba(1280 * 720 * 4);
  for (auto _ : state) {
    libyuv::ARGBScale(root.data(), 1920 * 4, 1920, 1080, scaled.data(), 1280 * 4, 1280, 720,
                      libyuv::kFilterBilinear);
    mavu_media::bgrx_to_rgba(scaled.data(), 1280 * 4, 1280, 720, rgba.data(), e);
    benchmark::DoNotOptimize(rgba.data());
  }
}

// A 64 x 64 premultiplied pointer, half of it translucent, into a 1080p
// picture, as each grab with the pointer drawn in does.
void PointerCompose(benchmark::State& state, PixelEngine e) {
  auto picture = screen(1920, 1080);
  std::vector<std::uint8_t> cursor(64 * 64 * 4);
  for (std::size_t i = 0; i < cursor.size(); i += 4) {
    const auto a = static_cast<std::uint8_t>(i % 8 ? 255 : i * 7);
    cursor[i] = cursor[i + 1] = cursor[i + 2] = static_cast<std::uint8_t>(a / 2);
    cursor[i + 3] = a;
  }
  for (auto _ : state) {
    mavu_media::blend_rgba_onto_bgrx(picture.data(), 1920 * 4, 1920, 1080, cursor.data(), 64, 64, 900, 500, e);
    benchmark::DoNotOptimize(picture.data());
  }
}

// One row per engine that runs here, named for it.
void register_per_engine() {
  struct Row {
    const char* name;
    void (*fn)(benchmark::State&, PixelEngine);
    benchmark::TimeUnit unit;
  };
  const Row rows[] = {{"BM_BgrxToNv12_1080p", BgrxToNv12, benchmark::kMillisecond},
                      {"BM_BgrxToBgra_1080p", BgrxToBgra, benchmark::kMillisecond},
                      {"BM_WallpaperFromRoot_1080pTo1280", WallpaperFromRoot, benchmark::kMillisecond},
                      {"BM_PointerCompose_64", PointerCompose, benchmark::kMicrosecond}};
  for (const Row& r : rows)
    for (PixelEngine e : mavu_media::available_pixel_engines())
      benchmark::RegisterBenchmark((std::string(r.name) + "/" + mavu_media::pixel_engine_name(e)).c_str(), r.fn, e)
          ->Unit(r.unit);
}

}  // namespace

int main(int argc, char** argv) {
  register_per_engine();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
