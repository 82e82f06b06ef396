/*
 * Polls the screen source for the pointer image and hands its shape to the sink when it differs
 * from the one last sent. shape_of resamples the image to its rounded size, undoes the
 * premultiplied alpha and hashes the result, so that cursor_thread can spot a repeat by comparing
 * one number. While the pointer is drawn into the picture nothing is sent and the remembered hash
 * is cleared, so the shape goes out again afterwards.
 */
#include "mavu_media/pointer.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "mavu_base/log.hpp"

namespace mavu_media::macos::host {

namespace {
// b must lie between 1 and 63: at 0 the right shift would be by 64, which is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}
}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

// Bytes gather in tail_, lowest first, and are mixed in once eight are there, so splitting the
// input across calls differently gives the same hash.
void SipHasher13::write(const std::uint8_t* data, std::size_t n) {
  length_ += n;
  for (std::size_t i = 0; i < n; ++i) {
    tail_ |= static_cast<std::uint64_t>(data[i]) << (8 * ntail_);
    if (++ntail_ == 8) {
      v3_ ^= tail_;
      round(v0_, v1_, v2_, v3_);
      v0_ ^= tail_;
      tail_ = 0;
      ntail_ = 0;
    }
  }
}

void SipHasher13::write_u64(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  write(b, 8);
}

// Works on copies of the state, so writing may go on afterwards. The last block holds the 0 to 7
// leftover bytes, with the total length modulo 256 in its top byte.
std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  std::uint64_t b = ((length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

void unpremultiply(std::vector<std::uint8_t>& p) {
  for (std::size_t i = 0; i + 3 < p.size(); i += 4) {
    unsigned a = p[i + 3];
    // Alpha 0 would divide by zero, and 255 needs no change. Otherwise a / 2 makes the division
    // round: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<std::uint8_t>(std::min(255u, (p[i + c] * 255u + a / 2) / a));
  }
}

std::uint32_t round_size(double v) {
  // Negated so that NaN also gives 0.
  if (!(v > 0)) return 0;
  double r = std::round(v);
  return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

// Truncates where round_size rounds, and keeps the hotspot inside the image: for size 32, 31.9 and
// 40 both give 31.
std::uint32_t clamp_hot(double v, std::uint32_t size) {
  std::uint32_t t = 0;
  if (v > 0) t = v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
  return size == 0 ? 0 : std::min(t, size - 1);
}

std::uint64_t shape_hash(std::uint32_t w, std::uint32_t h, double hot_x, double hot_y,
                         const std::vector<std::uint8_t>& rgba) {
  // Casting NaN or an out-of-range double to an integer is undefined, so those cases are settled
  // first.
  auto to_i64 = [](double v) -> std::int64_t {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
  };
  SipHasher13 s;
  s.write_u64(w);
  s.write_u64(h);
  s.write_u64(static_cast<std::uint64_t>(to_i64(hot_x)));
  s.write_u64(static_cast<std::uint64_t>(to_i64(hot_y)));
  s.write_u64(rgba.size());
  s.write(rgba.data(), rgba.size());
  return s.finish();
}

std::optional<std::vector<std::uint8_t>> draw_rgba(const CursorImage& image, std::uint32_t width,
                                                   std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4, 0);
  // An image with too few bytes for its stated size yields a fully transparent picture instead of
  // a read past the end.
  if (image.pixel_w == 0 || image.pixel_h == 0 ||
      image.rgba.size() < static_cast<std::size_t>(image.pixel_w) * image.pixel_h * 4)
    return out;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t sy = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * image.pixel_h / height);
    for (std::uint32_t x = 0; x < width; ++x) {
      // Picks one source pixel without blending: from 64 to 32 wide, x = 5 reads column 10. The
      // 64-bit product cannot overflow.
      std::uint32_t sx = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * image.pixel_w / width);
      const std::uint8_t* s = &image.rgba[(static_cast<std::size_t>(sy) * image.pixel_w + sx) * 4];
      std::copy(s, s + 4, &out[(static_cast<std::size_t>(y) * width + x) * 4]);
    }
  }
  return out;
}

std::optional<event::PointerShape> shape_of(const CursorImage& image) {
  std::uint32_t w = round_size(image.width), h = round_size(image.height);
  if (w == 0 || h == 0 || w > 256 || h > 256) return std::nullopt;
  auto pixels = draw_rgba(image, w, h);
  if (!pixels) return std::nullopt;
  unpremultiply(*pixels);
  event::PointerShape s;
  // The hash reads the pixels, so it must be taken before they are moved out below.
  s.hash = shape_hash(w, h, image.hot_x, image.hot_y, *pixels);
  s.rgba = std::move(*pixels);
  s.width = w;
  s.height = h;
  s.hot_x = clamp_hot(image.hot_x, w);
  s.hot_y = clamp_hot(image.hot_y, h);
  return s;
}

void cursor_thread(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> pointer_in_picture,
                   Sink sink, std::shared_ptr<ScreenSource> source, CursorTimings timings) {
  std::optional<std::uint64_t> last;
  while (!stop->load()) {
    if (pointer_in_picture->load()) {
      last.reset();
    } else if (auto image = source->cursor()) {
      if (auto shape = shape_of(*image); shape && (!last || *last != shape->hash)) {
        // Logs only the first shape after the start or after a spell with the pointer in the
        // picture, not each change.
        if (!last)
          MAVU_INFO("mavu_media::macos::host", "pointer shape",
                    {{"w", shape->width}, {"h", shape->height}, {"hot_x", shape->hot_x}, {"hot_y", shape->hot_y}});
        last = shape->hash;
        (*sink)(std::move(*shape));
      }
    }
    std::this_thread::sleep_for(timings.pass);
  }
}

}  // namespace mavu_media::macos::host
