/*
 * Supplies a wallpaper as RGBA pixels, trying the screen source first and a picture file second.
 * wallpaper() asks for the first display's desktop picture; an exception there leads to the file
 * named by the options or the environment, which must lie under the system pictures directory.
 * load_picture() decodes that file, and scale() resizes it to the requested width and the height
 * from file_height().
 */
#include "mavu_media/wallpaper.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "mavu_base/log.hpp"
#include "mavu_media/display.hpp"

namespace mavu_media::macos::host {

namespace {

constexpr std::string_view kTarget = "mavu_media::macos::host";

bool under(const std::filesystem::path& file, const std::filesystem::path& dir) {
  std::error_code ec;
  // Both paths are resolved first, so that ".." parts and symbolic links cannot make an outside
  // file match the directory's text.
  auto f = std::filesystem::weakly_canonical(file, ec);
  if (ec) return false;
  auto d = std::filesystem::weakly_canonical(dir, ec);
  if (ec) return false;
  auto fs = f.string(), ds = d.string();
  // The closing slash makes the prefix end at a whole component: without it, /a/bc would count as
  // lying under /a/b.
  if (!ds.empty() && ds.back() != '/') ds += '/';
  return fs.compare(0, ds.size(), ds) == 0;
}

// Nearest-neighbour scaling of RGBA.
std::vector<std::uint8_t> scale(const RgbaImage& img, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    // The product is formed in 64 bits because it can exceed 32. Rounding down keeps sy below
    // img.height: 2 rows stretched to 4 are read as 0, 0, 1, 1.
    std::uint32_t sy = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * img.height / h);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t sx = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * img.width / w);
      std::copy_n(&img.rgba[(static_cast<std::size_t>(sy) * img.width + sx) * 4], 4,
                  &out[(static_cast<std::size_t>(y) * w + x) * 4]);
    }
  }
  return out;
}

}  // namespace

std::uint32_t file_height(std::uint32_t W, std::uint32_t H, std::uint32_t width) {
  // W must be nonzero, which wallpaper() checks before calling. 3840x2160 at width 1920 gives
  // 1080; a very tall picture is capped at 4096 and so loses its proportions.
  std::uint64_t h = static_cast<std::uint64_t>(H) * width / W;
  if (h == 0) h = 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(h, 4096));
}

std::optional<RgbaImage> load_picture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The leading bytes decide the format, not the file name; whatever lacks the PNG signature goes
  // to the JPEG decoder.
  if (bytes.size() > 8 && png_sig_cmp(bytes.data(), 0, 8) == 0) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
      png_image_free(&image);
      return std::nullopt;
    }
    return out;
  }
  tjhandle tj = tjInitDecompress();
  if (!tj) return std::nullopt;
  int w = 0, h = 0, sub = 0, cs = 0;
  std::optional<RgbaImage> result;
  // The header is read first because the output buffer must be sized, at 4 bytes per pixel, before
  // decoding.
  if (tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &cs) == 0 && w > 0 && h > 0) {
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    if (tjDecompress2(tj, bytes.data(), bytes.size(), out.rgba.data(), w, 0, h, TJPF_RGBA, 0) == 0)
      result = std::move(out);
  }
  tjDestroy(tj);
  return result;
}

std::optional<Wallpaper> wallpaper(std::uint32_t width, WallpaperOptions o) {
  if (!o.source) o.source = create_screen_source(o.env);
  try {
    DisplayList list = list_displays(*o.source);
    if (list.displays.empty()) throw mavu_base::Error("no display");
    const Rect& b = list.displays.front().bounds;
    // Keeps the display's proportions: 1440x900 at width 720 asks for 450. The inner max avoids
    // dividing by a zero width, the outer one a zero height.
    auto h = static_cast<std::uint32_t>(std::max(std::round(b.h * width / std::max(b.w, 1.0)), 1.0));
    RgbaImage img = o.source->desktop_picture(width, h);
    // Reports the size the source delivered, which need not be the size requested.
    return Wallpaper{img.width, img.height, std::move(img.rgba)};
  } catch (const std::exception& e) {
    MAVU_INFO(kTarget, std::string("wallpaper: not from the screen (") + e.what() + "), trying its file");
  }
  std::optional<std::filesystem::path> file = o.file;
  if (!file) {
    // The environment is consulted only when the options name no file, and an empty value counts
    // as unset.
    if (auto v = o.env.get("MAVU_WALLPAPER_FILE"); v && !v->empty()) file = *v;
  }
  if (!file || !under(*file, o.system_pictures)) return std::nullopt;
  auto img = load_picture(*file);
  // Zero sizes stop here, since file_height() and scale() divide by them.
  if (!img || img->width == 0 || img->height == 0 || width == 0) return std::nullopt;
  std::uint32_t h = file_height(img->width, img->height, width);
  return Wallpaper{width, h, scale(*img, width, h)};
}

}  // namespace mavu_media::macos::host
