#pragma once
// The narrow platform seam of screen capture: list the displays, run one
// grabbing stream per display, read the pointer image, wake the display and
// read the desktop picture. `create_screen_source` gives the X11 backend
// (screen_source_x11.cpp); tests use a fake.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/error.hpp"
#include "mavu_media/frame.hpp"

namespace mavu_media::macos::host {

// The display server went away: thrown by a source that reached its server
// before and can no longer (a listing, a stream start). No picture comes
// from that server again.
class DisplayLost : public mavu_base::Error {
 public:
  explicit DisplayLost(std::string message) : Error(std::move(message)) {}
};

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// One display as the system lists it.
struct SourceDisplay {
  std::uint32_t id = 0;
  Rect bounds;                             // points
  std::uint32_t mode_w = 0, mode_h = 0;    // pixels of the current mode; 0 when unreadable
  double refresh_hz = 0;                   // of the current mode; 0 when unreadable
};

struct Shareable {
  std::vector<SourceDisplay> displays;  // in the system's order
  std::uint32_t main_id = 0;
};

struct StreamConfig {
  std::uint32_t display_id = 0;
  std::uint32_t width = 0, height = 0;  // delivered picture size
  PixelFormat format = PixelFormat::Nv12;
  std::int64_t min_interval_us = 0;
  bool shows_cursor = false;
};

// Receives the stream's pictures on the stream's own thread, with the
// instant the picture was taken from the screen.
using FrameHandler = std::function<void(PixelBuffer, std::chrono::steady_clock::time_point presented)>;

class ScreenStream {
 public:
  virtual ~ScreenStream() = default;  // stops without waiting for the system
  // Applies a new configuration to the running stream.
  virtual void update(const StreamConfig& config) = 0;
  // Why the stream ended for good (its display server went away), once it
  // has; nothing while it runs.
  virtual std::optional<std::string> lost() const { return std::nullopt; }
};

// A pointer image: premultiplied RGBA bytes, its size in points and hot spot.
struct CursorImage {
  double width = 0, height = 0;
  double hot_x = 0, hot_y = 0;
  std::uint32_t pixel_w = 0, pixel_h = 0;
  std::vector<std::uint8_t> rgba;  // pixel_w * pixel_h * 4, premultiplied
};

// Straight RGBA pixels, rows packed.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // Throws a TextError "screen-recording-unavailable" (argument "error") when
  // screen capture is refused, or "screen capture did not answer"; DisplayLost
  // when a server reached before went away.
  virtual Shareable shareable() = 0;
  // Starts grabbing; throws with the failure's words (DisplayLost as above).
  virtual std::unique_ptr<ScreenStream> start_stream(const StreamConfig& config, FrameHandler handler) = 0;
  // The current pointer image, or nothing.
  virtual std::optional<CursorImage> cursor() = 0;
  // Wakes the display; failures are ignored.
  virtual void wake() = 0;
  // The desktop picture scaled to `width` x `height`; throws with the reason.
  virtual RgbaImage desktop_picture(std::uint32_t width, std::uint32_t height) = 0;
};

// The X11 backend on the display that `env`'s DISPLAY names. Never fails:
// a display that cannot be opened makes `shareable` refuse. Its streams time
// their pictures, and stamp them, on `clock`.
std::shared_ptr<ScreenSource> create_screen_source(
    const mavu_base::Env& env, std::shared_ptr<const mavu_base::Clock> clock = mavu_base::Clock::system());

}  // namespace mavu_media::macos::host
