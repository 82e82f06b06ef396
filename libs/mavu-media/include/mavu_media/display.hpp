#pragma once
// The display list: records, order, keys, the two geometry events, and the
// sizing rules of the capture side.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_media/host.hpp"
#include "mavu_media/screen_source.hpp"
#include "mavu_media/span.hpp"

namespace mavu_media::macos::host {

struct MacDisplay {
  Rect bounds;
  std::uint32_t id = 0;
  std::uint32_t pixel_width = 0, pixel_height = 0;
  double refresh_hz = 0;  // of the current mode, 0 when unreadable
  bool operator==(const MacDisplay&) const = default;
};

inline constexpr std::string_view kAllKey = "*all";
std::string display_key(std::uint32_t id);

MacDisplay describe(const SourceDisplay& d);
// Stable sort: main display first, then by truncated x, then truncated y.
void sort_displays(std::vector<MacDisplay>& list, std::uint32_t main_id);
struct DisplayList {
  std::vector<MacDisplay> displays;
  std::uint32_t main_id = 0;
};
DisplayList list_displays(ScreenSource& source);

mavu_proto::DisplayInfo display_info(const MacDisplay& d, std::uint32_t main_id);
span::Screen span_screen(const MacDisplay& d);
std::vector<span::Screen> span_screens(const std::vector<MacDisplay>& list);

// Displays, then VideoFormat.
void publish_displays(const Sink& sink, ScreenSource& source, const MacDisplay& current,
                      const std::optional<std::vector<MacDisplay>>& all);
event::VideoFormat video_format(const MacDisplay& current, const std::optional<std::vector<MacDisplay>>& all);

// The size to capture a native W x H at, given the capture thread's cap.
std::pair<std::uint32_t, std::uint32_t> capture_size(std::uint32_t W, std::uint32_t H, bool configured,
                                                     std::uint32_t max_height);
inline constexpr std::uint32_t kRgbMaxPixels = 3686400;  // 2560 x 1440
PixelFormat pixel_format_for(bool rgb, std::uint32_t width, std::uint32_t height);
// The minimum frame interval from the display's refresh and the wished rate.
std::int64_t min_interval_us(double refresh_hz, std::uint32_t fps);
// `MAVU_SCK_INTERVAL_US` as a signed decimal (optional sign), when it parses.
std::optional<std::int64_t> interval_override(const mavu_base::Env& env);

}  // namespace mavu_media::macos::host
