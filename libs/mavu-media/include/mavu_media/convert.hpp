#pragma once
// Pixel conversions of the capture side. BGRX is what the X server hands
// out (B, G, R, unused per pixel).
#include <cstdint>
#include <vector>

#include "mavu_media/frame.hpp"

namespace mavu_media {

// The row loops. Auto picks the fastest one this CPU runs; every engine gives
// the same bytes. Baseline is plain C++ for any CPU; Avx2 is written with
// AVX2 intrinsics, so it is vector code whatever the optimisation level.
enum class PixelEngine : std::uint8_t { Auto, Baseline, Avx2 };

const char* pixel_engine_name(PixelEngine e);
// Whether `e` can run here (Auto and Baseline always can).
bool pixel_engine_available(PixelEngine e);
// What Auto resolves to on this machine.
PixelEngine detected_pixel_engine();
// Baseline first, then every vector engine this machine runs.
std::vector<PixelEngine> available_pixel_engines();

// BGRX of width x height (the picture's size) into an NV12 picture, BT.709
// limited range, chroma from 2 x 2 averages.
void bgrx_to_nv12(const std::uint8_t* src, std::uint32_t src_stride, Picture& dst,
                  PixelEngine engine = PixelEngine::Auto);
// BGRX into a BGRA picture with opaque alpha.
void bgrx_to_bgra(const std::uint8_t* src, std::uint32_t src_stride, Picture& dst,
                  PixelEngine engine = PixelEngine::Auto);
// BGRX of width x height into packed RGBA with opaque alpha (width * 4 bytes
// per row).
void bgrx_to_rgba(const std::uint8_t* src, std::uint32_t src_stride, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* dst, PixelEngine engine = PixelEngine::Auto);

// One colour in BT.709 limited range, for tests and for drawing.
struct Ycc {
  std::uint8_t y, cb, cr;
};
Ycc rgb_to_ycc709(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Blends a premultiplied RGBA image onto BGRX at (x, y), clipped; the
// fourth byte of the BGRX pixels stays as it is.
void blend_rgba_onto_bgrx(std::uint8_t* dst, std::uint32_t dst_stride, std::uint32_t dst_w, std::uint32_t dst_h,
                          const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                          PixelEngine engine = PixelEngine::Auto);

}  // namespace mavu_media
