/*
 * Builds one picture out of the latest pictures of several displays, on one loop that runs until
 * the stop flag is set or a display channel closes. Each pass waits for a picture, drains the
 * channels into one slot per display, picks a pooled canvas that no consumer still holds, copies
 * in the tiles that canvas lacks and offers it onward. Sequence numbers tie slots to canvases:
 * every stored picture gets a new one, and each canvas remembers which it last took per tile.
 * Canvas pixels are shared with the consumer, so their reference count decides when a canvas may
 * be written again.
 */
#include "mavu_media/compose.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "mavu_base/log.hpp"

namespace mavu_media::macos::compose {

using macos::host::Captured;

namespace {

// Layout of one plane: how many picture columns and rows one sample group covers, and the bytes it
// takes. The second NV12 plane is {2, 2, 2}: one Cb Cr pair for each 2 x 2 block.
struct PlaneRule {
  std::uint32_t col_div, row_div, bytes;
};

std::vector<PlaneRule> planes_of(PixelFormat f) {
  if (f == PixelFormat::Bgra) return {{1, 1, 4}};
  return {{1, 1, 1}, {2, 2, 2}};
}

constexpr std::string_view kTarget = "mavu_media::macos::compose";

}  // namespace

void clear_black(Picture& p) {
  // Black in limited-range NV12 is luma 16 with neutral chroma 128; zeroed planes would show as
  // green. BGRA needs its alpha bytes set back to 255 after the zero fill.
  if (p.format() == PixelFormat::Nv12) {
    std::memset(p.data(0), 16, p.plane_bytes(0));
    std::memset(p.data(1), 128, p.plane_bytes(1));
  } else {
    std::uint8_t* d = p.data(0);
    std::size_t n = p.plane_bytes(0);
    std::memset(d, 0, n);
    for (std::size_t i = 3; i < n; i += 4) d[i] = 255;
  }
}

void copy_tile(Picture& dst, const Picture& src, const span::Tile& tile) {
  // The subtraction is unsigned, so a tile that starts past the canvas edge must give 0 here
  // instead of wrapping to a huge size.
  auto room = [](std::uint32_t canvas, std::uint32_t at) { return canvas > at ? canvas - at : 0u; };
  std::uint32_t cw = std::min({src.width(), tile.w, room(dst.width(), tile.x)});
  std::uint32_t ch = std::min({src.height(), tile.h, room(dst.height(), tile.y)});
  auto rules = planes_of(dst.format());
  for (int pl = 0; pl < static_cast<int>(rules.size()); ++pl) {
    const auto& r = rules[pl];
    if (ch < r.row_div) continue;
    std::uint32_t rows = ch / r.row_div;
    // Offsets and lengths are counted in whole sample groups, so chroma pairs stay aligned. For
    // NV12 chroma, x = 100 gives byte 50 * 2 = 100, and a width of 1281 gives 640 pairs, or 1280
    // bytes.
    std::size_t at = static_cast<std::size_t>(tile.x / r.col_div) * r.bytes;
    std::size_t want = static_cast<std::size_t>(cw / r.col_div) * r.bytes;
    std::size_t len = std::min(want, dst.stride(pl) > at ? dst.stride(pl) - at : 0);
    std::uint32_t row0 = tile.y / r.row_div;
    for (std::uint32_t y = 0; y < rows && row0 + y < dst.rows(pl) && y < src.rows(pl); ++y)
      std::memcpy(dst.data(pl) + static_cast<std::size_t>(row0 + y) * dst.stride(pl) + at,
                  src.data(pl) + static_cast<std::size_t>(y) * src.stride(pl), len);
  }
}

void Composer::run(std::vector<Receiver<Captured>> displays, std::shared_ptr<Signal> signal,
                   macos::host::OutputState out, std::shared_ptr<std::atomic<bool>> stop) {
  struct Slot {
    std::optional<Captured> pic;
    std::uint64_t seq = 0;
  };
  // Slots outlive a pass, so a display that sends nothing new still supplies its last picture to
  // whichever canvas is used next.
  std::vector<Slot> slots(displays.size());
  std::uint64_t counter = 0;
  std::vector<Canvas> pool;
  bool warned = false;
  // No GPU on this platform: every copy is a CPU copy.
  MAVU_INFO(kTarget, "all displays: canvas copies on the GPU", {{"gpu", false}});

  // The counter is shared by all displays and starts at 1, so a larger seq means received later,
  // whichever display it came from.
  auto store = [&](std::size_t k, Captured c) {
    slots[k].pic = std::move(c);
    slots[k].seq = ++counter;
  };

  while (!stop->load()) {
    // Wait for a picture on any display channel.
    std::optional<std::size_t> trigger;
    bool closed = false;
    auto scan = [&] {
      for (std::size_t k = 0; k < displays.size() && !trigger; ++k) {
        Captured c;
        switch (displays[k].try_recv(c)) {
          case RecvStatus::Ok:
            store(k, std::move(c));
            trigger = k;
            break;
          // One closed channel ends the whole composition, not just that display's tile.
          case RecvStatus::Disconnected:
            closed = true;
            return;
          case RecvStatus::Timeout:
            break;
        }
      }
    };
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (!trigger && !closed && !stop->load()) {
      // The epoch is read before the scan, so a signal that arrives between the scan and the wait
      // changes it and the wait does not miss the picture.
      std::uint64_t seen = signal->epoch();
      scan();
      if (trigger || closed) break;
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) break;
      signal->wait_change(seen, left);
    }
    if (closed) break;
    // A timeout without a picture goes back to the outer loop, which offers nothing and starts a
    // new deadline.
    if (!trigger) continue;
    // Drain everything already waiting.
    for (std::size_t k = 0; k < displays.size(); ++k) {
      Captured c;
      while (displays[k].try_recv(c) == RecvStatus::Ok) store(k, std::move(c));
    }
    // A free canvas: nobody else holds its pixels.
    Canvas* canvas = nullptr;
    for (auto& c : pool)
      if (c.pixels.use_count() == 1) {
        canvas = &c;
        break;
      }
    if (!canvas && pool.size() < kMaxCanvases) {
      Canvas c;
      c.pixels = Picture::make(format, width, height);
      clear_black(*c.pixels);
      c.tiles.assign(tiles.size(), {});
      pool.push_back(std::move(c));
      // The pointer is taken after push_back, which may move the pool's elements.
      canvas = &pool.back();
    }
    // The new pictures stay in their slots, so a later pass that finds a free canvas still copies
    // them. The warning is logged once per run.
    if (!canvas) {
      if (!warned) MAVU_WARN(kTarget, "all displays: no canvas picture free (encoder holds them all)");
      warned = true;
      continue;
    }
    for (std::size_t i = 0; i < slots.size() && i < tiles.size(); ++i) {
      if (!slots[i].pic) continue;
      auto& v = canvas->tiles[i];
      // Canvases rotate and so lag by different amounts. If this one holds seq 5 and 6 while the
      // slots are at 9 and 6, the first tile is copied and the second skipped.
      if (v.filled && v.seq == slots[i].seq) continue;
      const Picture& src = *slots[i].pic->pixels;
      if (src.format() == canvas->pixels->format()) copy_tile(*canvas->pixels, src, tiles[i]);
      v.filled = true;
      v.seq = slots[i].seq;
    }
    // Colour tags have no counterpart here: pictures carry BT.709 by contract.
    const Slot* newest = nullptr;
    for (const auto& s : slots)
      if (s.pic && (!newest || s.seq > newest->seq)) newest = &s;
    Captured outp;
    outp.captured = newest->pic->captured;
    outp.wall_us = newest->pic->wall_us;
    outp.sck_us = newest->pic->sck_us;
    // Sharing the pointer raises the use count, which keeps this canvas out of the free search
    // until the receiver lets go.
    outp.pixels = canvas->pixels;
    out.offer(std::move(outp));
  }
}

}  // namespace mavu_media::macos::compose
