#pragma once
// The captured picture as it travels from the capture side (grabber or
// all-displays composer) to the encoder thread. This header is the contract
// between the two: keep it stable.
//
// Pixels live in a reference-counted `Picture`. Holding a `PixelBuffer` keeps
// the picture alive; the composer treats a canvas as free again once it holds
// the only reference (`use_count() == 1`).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mavu_media {

// The two layouts the capture side produces. The values are the CoreVideo
// four-character codes the rest of the system names them by.
enum class PixelFormat : std::uint32_t {
  Nv12 = 0x34323076,  // '420v': plane 0 luma (w x h), plane 1 interleaved Cb Cr (w/2 x h/2); BT.709, limited range
  Bgra = 0x42475241,  // 'BGRA': one plane, bytes B, G, R, A per pixel (A is 255)
};

inline constexpr std::uint32_t kPlaneAlign = 64;  // row starts are aligned to this many bytes

class Picture {
 public:
  // A zero-filled picture with aligned rows; width and height at least 1.
  static std::shared_ptr<Picture> make(PixelFormat format, std::uint32_t width, std::uint32_t height);

  PixelFormat format() const { return format_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  int planes() const { return format_ == PixelFormat::Nv12 ? 2 : 1; }
  // Bytes per row of a plane (at least its visible bytes, padded to kPlaneAlign).
  std::uint32_t stride(int plane) const { return stride_[plane]; }
  // Rows of a plane: height for plane 0, (height + 1) / 2 for NV12's chroma.
  std::uint32_t rows(int plane) const { return rows_[plane]; }
  std::uint8_t* data(int plane) { return buf_.data() + offset_[plane]; }
  const std::uint8_t* data(int plane) const { return buf_.data() + offset_[plane]; }
  std::size_t plane_bytes(int plane) const { return static_cast<std::size_t>(stride_[plane]) * rows_[plane]; }

 private:
  Picture() = default;
  PixelFormat format_ = PixelFormat::Nv12;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t stride_[2] = {0, 0};
  std::uint32_t rows_[2] = {0, 0};
  std::size_t offset_[2] = {0, 0};
  std::vector<std::uint8_t> buf_;
};

using PixelBuffer = std::shared_ptr<Picture>;

namespace macos::host {

// One captured picture. Moved, never copied in the pipeline; dropping it
// drops its reference to the pixels.
struct Captured {
  std::chrono::steady_clock::time_point captured{};  // when the stream output received it
  PixelBuffer pixels;                                // NV12 or BGRA
  std::uint64_t wall_us = 0;                         // wall clock at reception, µs since the epoch (0 before it)
  std::uint32_t sck_us = 0;                          // reception minus the grab's presentation time when in [0, 1 s), else 0
};

}  // namespace macos::host
}  // namespace mavu_media
