/*
 * Places a set of screens on one shared canvas. layout() takes the bounding box of the screens,
 * gets a canvas size from the caller or from native(), and scales each screen's edges into an
 * even-aligned tile, in input order. native() derives its size from the same box, enlarged by the
 * highest screen scale and then shrunk to the side and pixel limits. The functions share no state.
 */
#include "mavu_media/span.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mavu_media::span {

namespace {

// min and max that ignore a NaN operand.
double fmin_nan(double a, double b) { return std::fmin(a, b); }
double fmax_nan(double a, double b) { return std::fmax(a, b); }

struct Box {
  double left, top, right, bottom;
};

Box bounding(const std::vector<Screen>& screens) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN marks "nothing seen yet": the first screen's edges replace it, whereas a start of 0 would
  // pull in the origin even when no screen touches it.
  Box b{nan, nan, nan, nan};
  for (const auto& s : screens) {
    b.left = fmin_nan(b.left, s.x);
    b.top = fmin_nan(b.top, s.y);
    b.right = fmax_nan(b.right, s.x + s.w);
    b.bottom = fmax_nan(b.bottom, s.y + s.h);
  }
  return b;
}

std::uint32_t even(std::uint32_t v) { return v & ~1u; }
std::uint32_t at_least_2(std::uint32_t v) { return v < 3 ? 2 : v; }

}  // namespace

std::uint32_t to_u32(double v) {
  // The range is settled before the cast, because converting an out-of-range or NaN double to an
  // unsigned integer is undefined.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

double round_half_away(double v) { return std::round(v); }

std::pair<std::uint32_t, std::uint32_t> native(const std::vector<Screen>& screens) {
  if (screens.empty()) return {2, 2};
  double s = 1;
  for (const auto& sc : screens) s = fmax_nan(s, sc.scale);
  Box b = bounding(screens);
  std::uint32_t w0 = at_least_2(to_u32(std::round((b.right - b.left) * s)));
  std::uint32_t h0 = at_least_2(to_u32(std::round((b.bottom - b.top) * s)));
  double W0 = w0, H0 = h0;
  double k = std::min({kMaxSide / W0, kMaxSide / H0, 1.0});
  // Scaling both sides by k multiplies the area by k squared, so the excess is taken off through a
  // square root.
  if (W0 * H0 * k * k > kMaxPixels) k = k * std::sqrt(kMaxPixels / (W0 * H0 * k * k));
  std::uint32_t w = to_u32(k * W0), h = to_u32(k * H0);
  w = w < 3 ? 2 : even(w);
  h = h < 3 ? 2 : even(h);
  return {w, h};
}

std::optional<SpanLayout> layout(const std::vector<Screen>& screens,
                                 std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas) {
  if (screens.empty()) return std::nullopt;
  Box b = bounding(screens);
  SpanLayout out;
  out.x = b.left;
  out.y = b.top;
  out.w = fmax_nan(b.right - b.left, 1);
  out.h = fmax_nan(b.bottom - b.top, 1);
  auto [width, height] = canvas ? *canvas : native(screens);
  out.width = width;
  out.height = height;
  double kx = width / out.w, ky = height / out.h;
  auto edge = [](double v) { return even(to_u32(fmax_nan(std::round(v), 0))); };
  std::uint32_t max_x = width < 2 ? 0 : width - 2;
  std::uint32_t max_y = height < 2 ? 0 : height - 2;
  for (const auto& s : screens) {
    Tile t;
    t.x = std::min(edge((s.x - out.x) * kx), max_x);
    t.y = std::min(edge((s.y - out.y) * ky), max_y);
    // The right edge is scaled by itself instead of adding a scaled width, so neighbours meet: at
    // kx 0.5, a shared edge at 1365 gives 682.5, rounds to 683 and becomes 682 for both tiles.
    std::uint32_t right = std::min(edge((s.x + s.w - out.x) * kx), width);
    std::uint32_t bottom = std::min(edge((s.y + s.h - out.y) * ky), height);
    // Comparing before subtracting keeps the unsigned difference from wrapping when clamping or
    // rounding leaves right at or below t.x.
    t.w = right > t.x + 2 ? right - t.x : 2;
    t.h = bottom > t.y + 2 ? bottom - t.y : 2;
    out.tiles.push_back(t);
  }
  return out;
}

}  // namespace mavu_media::span
