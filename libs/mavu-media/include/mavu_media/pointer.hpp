#pragma once
// The pointer shape thread and its pure pieces.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "mavu_media/host.hpp"
#include "mavu_media/screen_source.hpp"

namespace mavu_media::macos::host {

// SipHash-1-3, 64-bit output.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(const std::uint8_t* data, std::size_t n);
  void write_u64(std::uint64_t v);
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

// Undoes premultiplied alpha in place (RGBA rows).
void unpremultiply(std::vector<std::uint8_t>& rgba);
// Rounds a size in points to pixels: halves away from zero, negatives to 0.
std::uint32_t round_size(double v);
// A hot-spot coordinate: negatives and NaN as 0, truncated, at most limit - 1.
std::uint32_t clamp_hot(double v, std::uint32_t size);
// The shape's hash over size, hot spot (truncated to i64), byte count and bytes.
std::uint64_t shape_hash(std::uint32_t w, std::uint32_t h, double hot_x, double hot_y,
                         const std::vector<std::uint8_t>& rgba);
// The image drawn into a zero-filled premultiplied RGBA buffer of width x
// height (nearest-neighbour scaling); nothing for a size of 0.
std::optional<std::vector<std::uint8_t>> draw_rgba(const CursorImage& image, std::uint32_t width,
                                                   std::uint32_t height);
// The shape of one pass, or nothing when the pass is skipped.
std::optional<event::PointerShape> shape_of(const CursorImage& image);

struct CursorTimings {
  std::chrono::milliseconds pass{30};
};

void cursor_thread(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> pointer_in_picture,
                   Sink sink, std::shared_ptr<ScreenSource> source, CursorTimings timings = {});

}  // namespace mavu_media::macos::host
