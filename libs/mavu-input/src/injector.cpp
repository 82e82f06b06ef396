// The injector's logic: target mapping, clamping, click counts, held keys and
// buttons, modifier flags, scroll remainders, text as UTF-16 units. Posting is
// the backend's.
#include "mavu_input/injector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"

namespace mavu_input {

// With no screens the point comes back untouched. Otherwise it is clamped into each screen in
// turn, and the candidate with the smallest squared distance from the original wins; a point
// already inside a screen has distance 0 and stays put.
std::pair<double, double> clamp_to_screens(std::span<const Rect> screens, double x, double y) {
  if (screens.empty()) return {x, y};
  std::pair<double, double> best{x, y};
  double best_d = std::numeric_limits<double>::infinity();
  for (const Rect& s : screens) {
    // The last point inside a screen is origin plus size minus one, so a 100-wide screen at 0 ends
    // at 99. The max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    double cx = std::clamp(x, s.x, s.x + std::max(s.width - 1, 0.0));
    double cy = std::clamp(y, s.y, s.y + std::max(s.height - 1, 0.0));
    double d = (cx - x) * (cx - x) + (cy - y) * (cy - y);
    // Strictly less, so on a tie the earlier screen is kept.
    if (d < best_d) {
      best_d = d;
      best = {cx, cy};
    }
  }
  return best;
}

namespace macos {

namespace {

constexpr std::size_t kMaxDisplays = 16;
constexpr auto kDoubleClick = std::chrono::milliseconds(500);
constexpr double kClickSlop = 4;

// Left and right variants of a modifier share one flag. Zero means the key is no modifier, and
// key() relies on that to leave flags_ alone.
std::uint64_t modifier_flag(std::uint16_t keycode) {
  switch (keycode) {
    case 54:
    case 55: return kFlagCommand;
    case 56:
    case 60: return kFlagShift;
    case 58:
    case 61: return kFlagAlternate;
    case 59:
    case 62: return kFlagControl;
    default: return 0;
  }
}

// Code points of UTF-8 text, at most `limit`; a byte that starts no valid
// sequence stands for U+FFFD. `more`: the text goes on beyond them.
std::vector<char32_t> code_points(const std::string& s, std::size_t limit, bool& more) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  for (; i < s.size() && out.size() < limit;) {
    char32_t cp = 0;
    std::size_t n = mavu_base::utf8::decode(s, i, cp);
    // Stepping over a single byte guarantees progress and lets decoding resume at the very next
    // byte.
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    out.push_back(cp);
    i += n;
  }
  more = i < s.size();
  return out;
}

}  // namespace

Injector::Injector(const InputGeometry& geometry, std::unique_ptr<InjectBackend> backend,
                   std::shared_ptr<mavu_base::Clock> clock)
    : backend_(std::move(backend)), clock_(std::move(clock)) {
  // Runs in the body because set_target asks backend_ for the displays, so the backend must
  // already have been moved in and must not be null.
  set_target(geometry);
}

// The body runs before the members are destroyed, so the backend still exists to receive the
// releases.
Injector::~Injector() { release_all(); }

void Injector::set_target(const InputGeometry& g) {
  std::vector<Rect> displays = backend_->active_displays(kMaxDisplays);
  if (displays.size() > kMaxDisplays) displays.resize(kMaxDisplays);
  screens_.clear();
  // A span may have gaps between displays, so their rectangles are kept for clamping. In the other
  // two cases screens_ stays empty and target_ alone bounds the pointer.
  if (g.span) {
    target_ = *g.span;
    screens_ = displays;
    return;
  }
  for (const Rect& d : displays) {
    // Display origins are doubles and the requested ones integers, so they are compared after
    // truncation. On a match the display's own size is used, not the width and height in g.
    if (static_cast<std::int64_t>(std::trunc(d.x)) == g.left && static_cast<std::int64_t>(std::trunc(d.y)) == g.top) {
      target_ = d;
      return;
    }
  }
  // No display starts there, so the requested rectangle is used, at least one point each way; the
  // width - 1 in the move code then cannot go negative.
  target_ = Rect{static_cast<double>(g.left), static_cast<double>(g.top), static_cast<double>(std::max<std::uint32_t>(g.width, 1)),
                 static_cast<double>(std::max<std::uint32_t>(g.height, 1))};
}

void Injector::inject(const mavu_proto::InputEvent& event) {
  namespace in = mavu_proto::input;
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, in::Key>) {
          key(e.scan_code, e.extended, e.down);
        } else if constexpr (std::is_same_v<T, in::MoveAbsolute>) {
          move_absolute(e.x, e.y);
        } else if constexpr (std::is_same_v<T, in::Button>) {
          button(static_cast<std::uint32_t>(e.button), e.down);
        } else if constexpr (std::is_same_v<T, in::Scroll>) {
          scroll(e.dx, e.dy);
        } else if constexpr (std::is_same_v<T, in::ReleaseAll>) {
          release_all();
        } else if constexpr (std::is_same_v<T, in::Text>) {
          text(e.text);
        } else if constexpr (std::is_same_v<T, in::MoveRelative>) {
          move_relative(e.dx, e.dy);
        }
        // The unnamed variants and game controllers post nothing here.
      },
      event);
}

// Maps 0 to the first point of the target and 65535 to its last: on a display at 1920 that is 1280
// wide, 65535 gives 1920 + 1279 = 3199.
void Injector::move_absolute(std::uint16_t x, std::uint16_t y) {
  double px = target_.x + (static_cast<double>(x) / 65535.0) * (target_.width - 1);
  double py = target_.y + (static_cast<double>(y) / 65535.0) * (target_.height - 1);
  if (!screens_.empty()) std::tie(px, py) = clamp_to_screens(screens_, px, py);
  px_ = px;
  py_ = py;
  MouseEvent ev;
  ev.x = px;
  ev.y = py;
  ev.flags = flags_;
  // One event can name only one drag, so button 0 wins over 1, and 1 over the rest. Buttons 2 to 4
  // all drag as button 2.
  if (held_buttons_.empty()) {
    ev.type = MouseType::Moved;
  } else if (held_buttons_.contains(0)) {
    ev.type = MouseType::LeftDragged;
  } else if (held_buttons_.contains(1)) {
    ev.type = MouseType::RightDragged;
    ev.button = 1;
  } else {
    ev.type = MouseType::OtherDragged;
    ev.button = 2;
  }
  backend_->mouse(ev);
}

void Injector::move_relative(std::int32_t dx, std::int32_t dy) {
  // Widened to 64 bits first, since the absolute value of the smallest 32-bit integer does not fit
  // in 32 bits.
  if (std::abs(static_cast<std::int64_t>(dx)) > kMaxMovePoints || std::abs(static_cast<std::int64_t>(dy)) > kMaxMovePoints) {
    cut("relative move");
    dx = std::clamp(dx, -kMaxMovePoints, kMaxMovePoints);
    dy = std::clamp(dy, -kMaxMovePoints, kMaxMovePoints);
  }
  double qx = px_ + dx;
  double qy = py_ + dy;
  if (!screens_.empty()) {
    std::tie(qx, qy) = clamp_to_screens(screens_, qx, qy);
  } else {
    // A target narrower than one point (a span with no display) pins to its origin.
    qx = std::clamp(qx, target_.x, std::max(target_.x, target_.x + target_.width - 1));
    qy = std::clamp(qy, target_.y, std::max(target_.y, target_.y + target_.height - 1));
  }
  px_ = qx;
  py_ = qy;
  MouseEvent ev;
  ev.type = MouseType::Moved;
  ev.x = qx;
  ev.y = qy;
  // The deltas are the bounded request, not the distance travelled, so motion is still reported
  // when an edge stops the pointer.
  ev.delta_x = dx;
  ev.delta_y = dy;
  ev.flags = flags_;
  backend_->mouse(ev);
}

void Injector::button(std::uint32_t button, bool down) {
  if (button > 4) return;
  std::uint64_t count = 1;
  if (down) {
    auto now = clock_->now();
    // A press continues the series only with the same button, under 500 ms after the previous
    // press and under 4 points away on each axis. Time and place are measured from the previous
    // press, not the first, so a long series can go on.
    if (last_press_ && last_press_->button == button && now - last_press_->at < kDoubleClick &&
        std::abs(px_ - last_press_->x) < kClickSlop && std::abs(py_ - last_press_->y) < kClickSlop) {
      count = last_press_->count + 1;
    }
    last_press_ = LastPress{now, px_, py_, button, count};
    held_buttons_.insert(button);
  } else {
    // A release without a recorded press is dropped, which also makes a repeated release harmless.
    if (held_buttons_.erase(button) == 0) return;
    // The release repeats the count of the latest press, so both halves of a double click carry 2.
    count = last_press_ ? last_press_->count : 1;
  }
  MouseEvent ev;
  ev.x = px_;
  ev.y = py_;
  ev.button = button;
  ev.flags = flags_;
  ev.click_state = static_cast<std::int64_t>(count);
  switch (button) {
    case 0: ev.type = down ? MouseType::LeftDown : MouseType::LeftUp; break;
    case 1: ev.type = down ? MouseType::RightDown : MouseType::RightUp; break;
    default:
      ev.type = down ? MouseType::OtherDown : MouseType::OtherUp;
      ev.button_number = button;
      break;
  }
  backend_->mouse(ev);
}

void Injector::scroll(std::int32_t dx, std::int32_t dy) {
  // Wheel input comes in quarter pixels; dividing as double keeps the fraction, so 1 becomes 0.25.
  double px = static_cast<double>(dx) / 4, py = static_cast<double>(dy) / 4;
  if (std::abs(px) > kMaxScrollPixels || std::abs(py) > kMaxScrollPixels) {
    cut("scroll");
    px = std::clamp(px, -kMaxScrollPixels, kMaxScrollPixels);
    py = std::clamp(py, -kMaxScrollPixels, kMaxScrollPixels);
  }
  rem_x_ += px;
  rem_y_ += py;
  // Truncation goes toward zero and the fraction keeps its sign: -2.25 posts -2 and leaves -0.25
  // for the next event.
  double wx = std::trunc(rem_x_);
  double wy = std::trunc(rem_y_);
  rem_x_ -= wx;
  rem_y_ -= wy;
  if (wx == 0 && wy == 0) return;
  backend_->scroll_pixels(static_cast<std::int32_t>(wy), static_cast<std::int32_t>(wx), flags_);
}

// Unmapped keys are dropped before they are recorded. A repeated press posts again but is held
// once, so one release ends it.
void Injector::key(std::uint16_t scan_code, bool extended, bool down) {
  auto code = mac_keycode(scan_code, extended);
  if (!code) return;
  if (down) {
    held_keys_.insert({scan_code, extended});
  } else if (held_keys_.erase({scan_code, extended}) == 0) {
    return;
  }
  // Flags change before the post, so a modifier's press already carries its own flag and its
  // release no longer does.
  if (std::uint64_t f = modifier_flag(*code)) {
    if (down) {
      flags_ |= f;
    } else {
      flags_ &= ~f;
    }
  }
  backend_->key(*code, down, flags_);
}

void Injector::text(const std::string& s) {
  bool more = false;
  const std::vector<char32_t> cps = code_points(s, kMaxTextCharacters, more);
  if (more) cut("text");
  for (char32_t cp : cps) {
    char16_t units[2];
    std::size_t n = 1;
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair. U+1F600 leaves 0xF600, whose top bits 0x3D
      // give 0xD83D and low ten bits 0x200 give 0xDE00.
      char32_t v = cp - 0x10000;
      units[0] = static_cast<char16_t>(0xD800 + (v >> 10));
      units[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
      n = 2;
    } else {
      units[0] = static_cast<char16_t>(cp);
    }
    backend_->unicode({units, n}, true);
    backend_->unicode({units, n}, false);
  }
}

void Injector::cut(const char* what) {
  // One warning per injector, whatever kind of input was cut first, so a stream of oversized
  // events cannot flood the log.
  if (cut_logged_) return;
  cut_logged_ = true;
  MAVU_WARN("mavu_input", "input beyond one event's bounds cut", {{"kind", std::string(what)}});
}

void Injector::release_all() {
  // Iterates over copies because key() and button() erase from the held sets. Going through them
  // posts ordinary releases and empties the sets, so a second call posts nothing.
  auto keys = held_keys_;
  for (auto [code, ext] : keys) key(code, ext, false);
  auto buttons = held_buttons_;
  for (auto b : buttons) button(b, false);
  flags_ = 0;
}

}  // namespace macos
}  // namespace mavu_input
