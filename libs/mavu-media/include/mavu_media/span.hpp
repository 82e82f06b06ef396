#pragma once
// Layout of all displays on one canvas: the span of their rectangles in
// points, the canvas size in pixels and one even-aligned tile per display.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace mavu_media::span {

struct Screen {
  double x = 0, y = 0, w = 0, h = 0;  // points
  double scale = 1;                   // pixels per point
};

struct Tile {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;  // canvas pixels
  bool operator==(const Tile&) const = default;
};

struct SpanLayout {
  std::vector<Tile> tiles;
  double x = 0, y = 0, w = 1, h = 1;
  std::uint32_t width = 2, height = 2;
};

inline constexpr std::uint32_t kMaxSide = 4096;
inline constexpr double kMaxPixels = 8847360.0;  // 4096 x 2160

std::pair<std::uint32_t, std::uint32_t> native(const std::vector<Screen>& screens);
std::optional<SpanLayout> layout(const std::vector<Screen>& screens,
                                 std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas = std::nullopt);

// Helpers of the layout, shared with the display list.
std::uint32_t to_u32(double v);  // truncates toward zero, saturating at 0 and 2^32 - 1; NaN gives 0
double round_half_away(double v);

}  // namespace mavu_media::span
