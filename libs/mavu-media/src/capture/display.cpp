/*
 * Turns what the screen source reports into the display list, geometry and capture settings that
 * the rest of the program works with. Raw displays are normalised by describe, put in a fixed
 * order by sort_displays, and then converted either to protocol entries or to screens for the span
 * layout. publish_displays joins both paths and sends the list first, then the video format. The
 * functions at the end are pure calculations that choose capture size, pixel format and frame
 * interval. Nothing here keeps state between calls.
 */
#include "mavu_media/display.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

#include "mavu_base/log.hpp"
#include "mavu_media/virtual_display.hpp"

namespace mavu_media::macos::host {

namespace {

// Converting a double outside the integer's range is undefined behaviour, so NaN becomes 0 and
// large values saturate. The limit 9.2e18 sits just below 2^63, which is about 9.223e18.
std::int64_t trunc_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int32_t trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::string display_key(std::uint32_t id) { return "display-" + std::to_string(id); }

MacDisplay describe(const SourceDisplay& d) {
  MacDisplay m;
  m.bounds = d.bounds;
  m.id = d.id;
  m.refresh_hz = d.refresh_hz;
  // A size known for a virtual display takes precedence over the reported mode. Either way, a
  // dimension that is still zero falls back to the bounds below, each on its own.
  if (auto vd = virtual_display::pixel_size(d.id)) {
    m.pixel_width = vd->first;
    m.pixel_height = vd->second;
  } else {
    m.pixel_width = d.mode_w;
    m.pixel_height = d.mode_h;
  }
  if (m.pixel_width == 0) m.pixel_width = span::to_u32(d.bounds.w);
  if (m.pixel_height == 0) m.pixel_height = span::to_u32(d.bounds.h);
  return m;
}

void sort_displays(std::vector<MacDisplay>& list, std::uint32_t main_id) {
  auto key = [&](const MacDisplay& d) {
    // false sorts before true, so the main display comes first, then the others from left to right
    // and top to bottom. Whole numbers keep the order well defined even for NaN, and the stable
    // sort keeps displays with equal keys in source order.
    return std::tuple{d.id != main_id, trunc_i64(d.bounds.x), trunc_i64(d.bounds.y)};
  };
  std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

DisplayList list_displays(ScreenSource& source) {
  Shareable content = source.shareable();
  DisplayList out;
  out.main_id = content.main_id;
  for (const auto& d : content.displays) out.displays.push_back(describe(d));
  sort_displays(out.displays, out.main_id);
  return out;
}

mavu_proto::DisplayInfo display_info(const MacDisplay& d, std::uint32_t main_id) {
  mavu_proto::DisplayInfo i;
  i.id = display_key(d.id);
  i.x = trunc_i32(d.bounds.x);
  i.y = trunc_i32(d.bounds.y);
  i.width = span::to_u32(d.bounds.w);
  i.height = span::to_u32(d.bounds.h);
  i.main = d.id == main_id;
  return i;
}

span::Screen span_screen(const MacDisplay& d) {
  // The last value is pixels per unit of bounds width: 2880 pixels over a width of 1440 give 2.
  // The floor of 1.0 avoids dividing by zero.
  return {d.bounds.x, d.bounds.y, d.bounds.w, d.bounds.h, d.pixel_width / std::max(d.bounds.w, 1.0)};
}

std::vector<span::Screen> span_screens(const std::vector<MacDisplay>& list) {
  std::vector<span::Screen> out;
  for (const auto& d : list) out.push_back(span_screen(d));
  return out;
}

event::VideoFormat video_format(const MacDisplay& current, const std::optional<std::vector<MacDisplay>>& all) {
  event::VideoFormat f;
  if (all) {
    // If no layout can be made from the list, control falls through and the current display is
    // described, with f.span left unset.
    if (auto l = span::layout(span_screens(*all))) {
      f.span = event::Span{l->x, l->y, l->w, l->h};
      f.left = trunc_i32(l->x);
      f.top = trunc_i32(l->y);
      f.width = l->width;
      f.height = l->height;
      f.dpi_scale = static_cast<float>(l->width / l->w);
      return f;
    }
  }
  f.left = trunc_i32(current.bounds.x);
  f.top = trunc_i32(current.bounds.y);
  f.width = current.pixel_width;
  f.height = current.pixel_height;
  f.dpi_scale = static_cast<float>(current.pixel_width / std::max(current.bounds.w, 1.0));
  return f;
}

void publish_displays(const Sink& sink, ScreenSource& source, const MacDisplay& current,
                      const std::optional<std::vector<MacDisplay>>& all) {
  DisplayList list;
  try {
    list = list_displays(source);
  } catch (const std::exception&) {
    list = {};
  }
  event::Displays d;
  for (const auto& m : list.displays) d.displays.push_back(display_info(m, list.main_id));
  d.shown = all ? std::string(kAllKey) : display_key(current.id);
  (*sink)(std::move(d));
  (*sink)(video_format(current, all));
}

std::pair<std::uint32_t, std::uint32_t> capture_size(std::uint32_t W, std::uint32_t H, bool configured,
                                                     std::uint32_t max_height) {
  // A limit of 0 means none, and a limit at or above H never enlarges. Passing this test also
  // means H is above 0, so the division below is valid.
  if (configured && max_height != 0 && max_height < H) {
    std::uint32_t mh = max_height & ~1u;
    std::uint32_t height = std::max(mh, 2u);
    // Width follows the even height, rounded to nearest and then down to even. For 3024 x 1964
    // limited to 1080, (3024 * 1080 + 982) / 1964 = 1663, which becomes 1662. The product is
    // 64-bit because it can exceed 32 bits.
    std::uint64_t w = (static_cast<std::uint64_t>(W) * mh + H / 2) / H;
    std::uint32_t width = std::max(static_cast<std::uint32_t>(w) & ~1u, 2u);
    return {width, height};
  }
  return {W & ~1u, H & ~1u};
}

PixelFormat pixel_format_for(bool rgb, std::uint32_t width, std::uint32_t height) {
  return rgb && static_cast<std::uint32_t>(width * height) <= kRgbMaxPixels ? PixelFormat::Bgra : PixelFormat::Nv12;
}

std::int64_t min_interval_us(double refresh_hz, std::uint32_t fps) {
  // A display clearly faster than fps gets an interval close to the full frame time, otherwise
  // half of it. At 60 fps that is about 15000 us on 120 Hz, but 8333 us on 60 Hz, where 60 is not
  // above 61.
  double factor = refresh_hz > static_cast<double>(fps) + 1 ? 0.9 : 0.5;
  return static_cast<std::int64_t>(1000000.0 / std::max(fps, 1u) * factor);
}

std::optional<std::int64_t> interval_override(const mavu_base::Env& env) {
  auto v = env.get("MAVU_SCK_INTERVAL_US");
  if (!v || v->empty()) return std::nullopt;
  std::string_view s = *v;
  // from_chars does not accept a leading plus, so one is removed here; a second one makes the
  // value invalid.
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t out = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be a number that fits, so "8000us" counts as no override instead of 8000.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return out;
}

}  // namespace mavu_media::macos::host
