#pragma once
// Pixel conversions of the capture side. BGRX is what the X server hands
// out (B, G, R, unused per pixel).
#include <cstdint>

#include "mavu_media/frame.hpp"

namespace mavu_media {

// BGRX of width x height (the picture's size) into an NV12 picture, BT.709
// limited range, chroma from 2 x 2 averages.
void bgrx_to_nv12(const std::uint8_t* src, std::uint32_t src_stride, Picture& dst);
// BGRX into a BGRA picture with opaque alpha.
void bgrx_to_bgra(const std::uint8_t* src, std::uint32_t src_stride, Picture& dst);

// One colour in BT.709 limited range, for tests and for drawing.
struct Ycc {
  std::uint8_t y, cb, cr;
};
Ycc rgb_to_ycc709(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Blends a premultiplied RGBA image onto BGRX at (x, y), clipped.
void blend_rgba_onto_bgrx(std::uint8_t* dst, std::uint32_t dst_stride, std::uint32_t dst_w, std::uint32_t dst_h,
                          const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y);

}  // namespace mavu_media
