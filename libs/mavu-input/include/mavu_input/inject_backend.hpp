#pragma once
// What the injector needs of the platform: the active displays and a way to
// post keyboard, mouse, scroll and text events. One backend per platform
// (XTest on X11), reached through create_backend(); tests use a recording fake.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "mavu_base/env.hpp"

namespace mavu_input {

// x, y, width, height in global display coordinates (points).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

enum class MouseType : std::uint8_t {
  Moved,
  LeftDragged,
  RightDragged,
  OtherDragged,
  LeftDown,
  LeftUp,
  RightDown,
  RightUp,
  OtherDown,
  OtherUp,
};

// One mouse event as the injector builds it.
struct MouseEvent {
  MouseType type = MouseType::Moved;
  double x = 0, y = 0;
  std::uint32_t button = 0;                   // mouse button the event is created with
  std::optional<std::int64_t> click_state;    // set on presses and releases
  std::optional<std::int64_t> button_number;  // set for buttons 2..4
  std::optional<std::int64_t> delta_x, delta_y;  // set on relative moves
  std::uint64_t flags = 0;
  bool operator==(const MouseEvent&) const = default;
};

class InjectBackend {
 public:
  virtual ~InjectBackend() = default;
  // At most `max` active displays, in the platform's list order.
  virtual std::vector<Rect> active_displays(std::size_t max) = 0;
  virtual void key(std::uint16_t mac_keycode, bool down, std::uint64_t flags) = 0;
  virtual void mouse(const MouseEvent& event) = 0;
  // Pixel units, wheel 1 vertical, wheel 2 horizontal, signs as given.
  virtual void scroll_pixels(std::int32_t vertical, std::int32_t horizontal, std::uint64_t flags) = 0;
  // A key event of key code 0 carrying these UTF-16 units, flags 0.
  virtual void unicode(std::span<const char16_t> units, bool down) = 0;
};

// Set once by whoever ends the thread a backend posts on: its waits on the
// platform end at once, and nothing but releases is posted any more.
using Stop = std::shared_ptr<const std::atomic<bool>>;

// The platform's backend on the display named by the environment (DISPLAY on
// X11). Throws mavu_base::Error when it cannot be opened. Every wait on the
// platform is bounded; `stop` ends them sooner.
std::unique_ptr<InjectBackend> create_backend(const mavu_base::Env& env, Stop stop = nullptr);

}  // namespace mavu_input
