#pragma once
// The all-displays composer: copies each display's newest picture into its
// tile of a canvas and hands the canvas on as an ordinary captured picture.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "mavu_media/host.hpp"
#include "mavu_media/span.hpp"

namespace mavu_media::macos::compose {

inline constexpr std::size_t kMaxCanvases = 8;

struct Canvas {
  struct Version {
    bool filled = false;
    std::uint64_t seq = 0;
  };
  std::vector<Version> tiles;
  PixelBuffer pixels;
};

// Fills a picture with black: luma 16 and chroma 128 for NV12, zero with
// opaque alpha for BGRA (row padding included).
void clear_black(Picture& p);
// Copies the overlap of `src` into `dst` at the tile (formats must match).
void copy_tile(Picture& dst, const Picture& src, const span::Tile& tile);

struct Composer {
  std::vector<span::Tile> tiles;
  std::uint32_t width = 0, height = 0;
  PixelFormat format = PixelFormat::Nv12;
  std::chrono::milliseconds wait{200};

  // Returns when `stop` is seen or a display channel closes. `signal` is the
  // one shared by the display channels.
  void run(std::vector<Receiver<macos::host::Captured>> displays, std::shared_ptr<Signal> signal,
           macos::host::OutputState out, std::shared_ptr<std::atomic<bool>> stop);
};

}  // namespace mavu_media::macos::compose
