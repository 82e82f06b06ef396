/*
 * Derives a default bitrate cap from picture size and frame rate, interpolating between
 * pixel-count steps and scaling by a power of the rate.
 */
#include "mavu_proto/quality_cap.hpp"

#include <algorithm>
#include <cmath>

namespace mavu_proto::quality {

uint32_t default_cap_kbps(uint32_t width, uint32_t height, uint32_t fps) {
  uint64_t p = uint64_t{width} * height;
  uint64_t b;
  if (p <= 2'073'600) {
    b = p * 8000 / 2'073'600;
  } else if (p < 3'686'400) {
    b = static_cast<uint64_t>(8000.0 + 4000.0 * static_cast<double>(p - 2'073'600) / 1'612'800.0);
  } else if (p < 8'294'400) {
    b = static_cast<uint64_t>(12000.0 + 2000.0 * static_cast<double>(p - 3'686'400) / 4'608'000.0);
  } else {
    b = 14'000;
  }
  double k = std::pow(static_cast<double>(std::clamp<uint32_t>(fps, 5, 240)) / 60.0, 0.6);
  uint64_t v = static_cast<uint64_t>(k * static_cast<double>(b));
  // Floor of 2000, then rounding to the nearest hundred: 1920x1080 at 30 fps gives 5278, which
  // becomes 5300.
  return static_cast<uint32_t>((std::max<uint64_t>(v, 2000) + 50) / 100 * 100);
}

}  // namespace mavu_proto::quality
