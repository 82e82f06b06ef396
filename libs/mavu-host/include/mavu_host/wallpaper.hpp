#pragma once
// The small wallpaper picture for the account's device list: a JPEG of at
// most 512 KiB with an id that changes when the picture does, cached for
// 60 s (failures too).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_media/wallpaper.hpp"

namespace mavu_host::wallpaper {

using Result = std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>>;  // id, JPEG

inline constexpr std::uint32_t kWidth = 1280;
inline constexpr std::size_t kMaxBytes = 524'288;

// Keeps the first 3 bytes of every complete group of 4.
std::vector<std::uint8_t> rgb(std::span<const std::uint8_t> rgba);
// 64-bit FNV-1a; 0 and 1 become 1.
std::uint64_t picture_id(std::span<const std::uint8_t> jpeg);

using Source = std::function<std::optional<mavu_media::macos::host::Wallpaper>(std::uint32_t width)>;
// 8-bit RGB to JPEG at a quality; nothing when it fails.
using JpegEncoder = std::function<std::optional<std::vector<std::uint8_t>>(
    std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, int quality)>;

// libturbojpeg.
std::optional<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                     std::uint32_t height, int quality);

class Pictures {
 public:
  explicit Pictures(std::shared_ptr<const mavu_base::Clock> clock = mavu_base::Clock::system(), Source source = {},
                    JpegEncoder encoder = encode_jpeg);
  static Pictures& process();
  // Blocks: may take a screenshot and encode.
  Result picture();

 private:
  std::shared_ptr<const mavu_base::Clock> clock_;
  Source source_;
  JpegEncoder encoder_;
  std::mutex mu_;
  std::optional<std::pair<mavu_base::Clock::Instant, Result>> cache_;
};

Result picture();

}  // namespace mavu_host::wallpaper
