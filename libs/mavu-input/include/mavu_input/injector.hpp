#pragma once
// The injector: turns the controller's input events into platform input
// events. One per session, used only on that session's input thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_input/inject_backend.hpp"
#include "mavu_proto/session.hpp"

namespace mavu_input {

// The picture geometry pointer positions map onto.
struct InputGeometry {
  std::optional<Rect> span;  // all displays composed into one picture
  std::int32_t left = 0, top = 0;  // origin of the shown display (points)
  std::uint32_t width = 0, height = 0;  // picture size in pixels
};

// The nearest point of the nearest screen; the point itself with no screens.
std::pair<double, double> clamp_to_screens(std::span<const Rect> screens, double x, double y);

namespace macos {

// What one event may ask of the platform, a little above what a real pointer
// or keyboard gives in one event: larger amounts are cut to these, so that one
// message cannot keep the platform busy for long.
inline constexpr double kMaxScrollPixels = 2000;         // per axis and event
inline constexpr std::int32_t kMaxMovePoints = 4000;     // per axis and relative move
inline constexpr std::size_t kMaxTextCharacters = 4096;  // per text event

// Modifier flag bits as set on posted events.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagAlternate = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;

// PC set-1 scan code (E0 prefix as `extended`) to a macOS virtual key code.
std::optional<std::uint16_t> mac_keycode(std::uint16_t scan_code, bool extended);

class Injector {
 public:
  Injector(const InputGeometry& geometry, std::unique_ptr<InjectBackend> backend,
           std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system());
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  void set_target(const InputGeometry& geometry);
  void inject(const mavu_proto::InputEvent& event);
  void key(std::uint16_t scan_code, bool extended, bool down);
  void button(std::uint32_t button, bool down);
  void release_all();

  // For inspection.
  const Rect& target() const { return target_; }
  const std::vector<Rect>& screens() const { return screens_; }
  std::pair<double, double> pointer() const { return {px_, py_}; }
  std::uint64_t flags() const { return flags_; }

 private:
  struct LastPress {
    mavu_base::Clock::Instant at;
    double x, y;
    std::uint32_t button;
    std::uint64_t count;
  };
  void move_absolute(std::uint16_t x, std::uint16_t y);
  void move_relative(std::int32_t dx, std::int32_t dy);
  void scroll(std::int32_t dx, std::int32_t dy);
  void text(const std::string& s);
  void cut(const char* what);

  std::unique_ptr<InjectBackend> backend_;
  std::shared_ptr<mavu_base::Clock> clock_;
  std::vector<Rect> screens_;
  std::optional<LastPress> last_press_;
  std::set<std::pair<std::uint16_t, bool>> held_keys_;
  std::set<std::uint32_t> held_buttons_;
  Rect target_;
  std::uint64_t flags_ = 0;
  double px_ = 0, py_ = 0;
  double rem_x_ = 0, rem_y_ = 0;
  bool cut_logged_ = false;  // an event beyond the bounds above was logged
};

}  // namespace macos
}  // namespace mavu_input
