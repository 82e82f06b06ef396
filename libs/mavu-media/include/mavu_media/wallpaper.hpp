#pragma once
// A small picture of the desktop wallpaper: the root window's picture from
// the screen, else the configured wallpaper file when it is one of the
// system's own pictures (under /usr/share/).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_media/screen_source.hpp"

namespace mavu_media::macos::host {

struct WallpaperOptions {
  std::shared_ptr<ScreenSource> source;  // default: the X11 source on DISPLAY
  // The wallpaper file; default: MAVU_WALLPAPER_FILE from the environment.
  std::optional<std::filesystem::path> file;
  mavu_base::Env env = mavu_base::Env::process();
  std::filesystem::path system_pictures = "/usr/share/";
};

using Wallpaper = std::tuple<std::uint32_t, std::uint32_t, std::vector<std::uint8_t>>;  // width, height, RGBA
std::optional<Wallpaper> wallpaper(std::uint32_t width, WallpaperOptions options = {});

// The file rule: height = H * width / W, 1 when 0, at most 4096.
std::uint32_t file_height(std::uint32_t W, std::uint32_t H, std::uint32_t width);
// Decodes a PNG or JPEG file to straight RGBA; nothing when it cannot.
std::optional<RgbaImage> load_picture(const std::filesystem::path& path);

}  // namespace mavu_media::macos::host
