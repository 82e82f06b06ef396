/*
 * Allocates a zero-filled picture whose planes share one buffer, with the bytes per row rounded up
 * to a multiple of kPlaneAlign.
 */
#include "mavu_media/frame.hpp"

#include <algorithm>

namespace mavu_media {

namespace {
std::uint32_t align(std::uint32_t v) { return (v + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign; }
}  // namespace

std::shared_ptr<Picture> Picture::make(PixelFormat format, std::uint32_t width, std::uint32_t height) {
  std::shared_ptr<Picture> p(new Picture());
  p->format_ = format;
  p->width_ = std::max(width, 1u);
  p->height_ = std::max(height, 1u);
  if (format == PixelFormat::Bgra) {
    p->stride_[0] = align(p->width_ * 4);
    p->rows_[0] = p->height_;
  } else {
    p->stride_[0] = align(p->width_);
    p->rows_[0] = p->height_;
    // Chroma is interleaved pairs at half size, rounded up: width 5 gives 3 pairs, so 6 bytes
    // before alignment.
    p->stride_[1] = align((p->width_ + 1) / 2 * 2);
    p->rows_[1] = (p->height_ + 1) / 2;
  }
  p->offset_[1] = p->plane_bytes(0);
  p->buf_.assign(p->plane_bytes(0) + p->plane_bytes(1), 0);
  return p;
}

}  // namespace mavu_media
