/*
 * Produces a small JPEG of the desktop wallpaper together with an id derived from its bytes. A
 * capture is stripped of its fourth channel, encoded at falling quality until it fits the size
 * limit, then hashed. The outcome is cached under a mutex, and the free function picture() shares
 * one process-wide instance.
 */
#include "mavu_host/wallpaper.hpp"

#include <turbojpeg.h>

#include <limits>

#include "mavu_base/log.hpp"

namespace mavu_host::wallpaper {

namespace {
constexpr std::string_view kTarget = "mavu_host::wallpaper";
constexpr int kQualities[] = {80, 60, 40};
}  // namespace

// An incomplete pixel at the end is dropped: 10 input bytes give 6 output bytes.
std::vector<std::uint8_t> rgb(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> out;
  out.reserve(rgba.size() / 4 * 3);
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) out.insert(out.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return out;
}

// 64-bit FNV-1a over the encoded bytes, so equal files get equal ids. A hash of 0 becomes 1, which
// keeps 0 from ever being an id.
std::uint64_t picture_id(std::span<const std::uint8_t> jpeg) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (auto b : jpeg) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h <= 1 ? 1 : h;
}

// The pixels must hold width * height * 3 bytes without row padding; picture() checks this
// beforehand.
std::optional<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                     std::uint32_t height, int quality) {
  if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    return std::nullopt;
  tjhandle h = tjInitCompress();
  if (!h) return std::nullopt;
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  const int rc = tjCompress2(h, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB, &buf, &len,
                             TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  std::optional<std::vector<std::uint8_t>> out;
  if (rc == 0 && buf) out.emplace(buf, buf + len);
  // The library allocated this buffer, so it goes back through tjFree, after the copy and also
  // when compression failed.
  if (buf) tjFree(buf);
  tjDestroy(h);
  return out;
}

Pictures::Pictures(std::shared_ptr<const mavu_base::Clock> clock, Source source, JpegEncoder encoder)
    : clock_(std::move(clock)), source_(std::move(source)), encoder_(std::move(encoder)) {
  if (!source_) source_ = [](std::uint32_t w) { return mavu_media::macos::host::wallpaper(w); };
}

Pictures& Pictures::process() {
  static Pictures p;
  return p;
}

// The lock is held through capture and encoding, so concurrent callers wait and then share one
// result.
Result Pictures::picture() {
  std::lock_guard lk(mu_);
  const auto now = clock_->now();
  if (cache_) {
    const auto at = cache_->first;
    // Whole seconds are compared, so 59.9 s still counts as fresh, as does a clock that went
    // backwards.
    if (now < at || std::chrono::duration_cast<std::chrono::seconds>(now - at).count() < 60) return cache_->second;
  }
  Result result;
  if (auto shot = source_(kWidth)) {
    auto& [w, h, rgba] = *shot;
    const auto pixels = rgb(rgba);
    const std::uint64_t row = static_cast<std::uint64_t>(w) * 3;
    // Checked by division before row * h is formed, since a wrapped product could pass the size
    // test.
    const bool fits = h == 0 || row <= std::numeric_limits<std::uint64_t>::max() / h;
    if (fits && row * h <= pixels.size()) {
      for (int q : kQualities) {
        auto jpeg = encoder_(pixels, w, h, q);
        if (jpeg && jpeg->size() <= kMaxBytes) {
          const auto id = picture_id(*jpeg);
          result.emplace(id, std::move(*jpeg));
          break;
        }
      }
    }
  }
  if (result) {
    MAVU_INFO(kTarget, "wallpaper for the device list", {{"bytes", result->second.size()}});
  } else {
    MAVU_INFO(kTarget, "wallpaper for the device list");
  }
  // Failures are cached too, so a missing picture is not retried for a minute.
  cache_.emplace(now, result);
  return result;
}

Result picture() { return Pictures::process().picture(); }

}  // namespace mavu_host::wallpaper
