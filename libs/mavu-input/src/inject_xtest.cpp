// Injection on X11 through XTest. Key codes: the macOS virtual key code is
// mapped to the Linux evdev code, and the X key code is evdev + 8 (the evdev
// keymap of Xorg and Xvfb). Buttons 0..4 are X buttons 1, 3, 2, 8, 9. Scroll
// pixels become wheel clicks of buttons 4..7, one click per kPixelsPerClick,
// the remainder kept for the next scroll.
//
// Text is typed on spare key codes (codes without symbols), each mapped to one
// character's keysym. Applications translate a key code with the keyboard
// table they fetch after the MappingNotify that precedes the press, and they
// fetch it when they get round to it: by then the server holds whatever was
// mapped since. So a code, once mapped, keeps its character (a repeated
// character types on the same code again and changes no mapping), up to
// kMaxSpares codes are used, and the least recently used one is given to
// another character only after kReuseAfter has passed since its last press.
// The codes get their empty mapping back when the backend closes. X works out
// click counts and modifier state itself, so those fields are not sent.
// Active displays are the RandR monitors, in the server's order.
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_input/inject_backend.hpp"

namespace mavu_input {

namespace {

using mavu_base::Error;

constexpr double kPixelsPerClick = 20;
// Enough for a slow application to translate a press before its code changes
// meaning; leaves the other spare codes to other clients.
constexpr std::size_t kMaxSpares = 16;
constexpr auto kReuseAfter = std::chrono::milliseconds(100);

// macOS virtual key code -> Linux evdev key code (0 = none).
constexpr std::array<std::uint8_t, 128> kEvdev = [] {
  std::array<std::uint8_t, 128> t{};
  auto set = [&t](int mac, int ev) { t[static_cast<std::size_t>(mac)] = static_cast<std::uint8_t>(ev); };
  // letters
  set(0, 30); set(1, 31); set(2, 32); set(3, 33); set(4, 35); set(5, 34); set(6, 44); set(7, 45);
  set(8, 46); set(9, 47); set(11, 48); set(12, 16); set(13, 17); set(14, 18); set(15, 19); set(16, 21);
  set(17, 20); set(31, 24); set(32, 22); set(34, 23); set(35, 25); set(37, 38); set(38, 36); set(40, 37);
  set(45, 49); set(46, 50);
  // digits and punctuation
  set(18, 2); set(19, 3); set(20, 4); set(21, 5); set(22, 7); set(23, 6); set(25, 10); set(26, 8);
  set(28, 9); set(29, 11); set(24, 13); set(27, 12); set(30, 27); set(33, 26); set(39, 40); set(41, 39);
  set(42, 43); set(43, 51); set(44, 53); set(47, 52); set(50, 41); set(10, 86);
  // editing and modifiers
  set(36, 28); set(48, 15); set(49, 57); set(51, 14); set(53, 1); set(54, 126); set(55, 125); set(56, 42);
  set(57, 58); set(58, 56); set(59, 29); set(60, 54); set(61, 100); set(62, 97);
  // function keys
  set(122, 59); set(120, 60); set(99, 61); set(118, 62); set(96, 63); set(97, 64); set(98, 65);
  set(100, 66); set(101, 67); set(109, 68); set(103, 87); set(111, 88); set(105, 183); set(107, 184);
  set(113, 185); set(106, 186); set(64, 187); set(79, 188); set(80, 189);
  // keypad
  set(65, 83); set(67, 55); set(69, 78); set(71, 69); set(75, 98); set(76, 96); set(78, 74); set(81, 117);
  set(82, 82); set(83, 79); set(84, 80); set(85, 81); set(86, 75); set(87, 76); set(88, 77); set(89, 71);
  set(91, 72); set(92, 73);
  // navigation
  set(114, 110); set(115, 102); set(116, 104); set(117, 111); set(119, 107); set(121, 109);
  set(123, 105); set(124, 106); set(125, 108); set(126, 103);
  // Japanese keys
  set(93, 124); set(94, 89); set(102, 123); set(104, 122);
  return t;
}();

std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "connection error";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_PARSE_ERR: return "bad display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen";
    default: return "error " + std::to_string(code);
  }
}

template <class T>
using XPtr = std::unique_ptr<T, decltype(&std::free)>;

class XTestBackend final : public InjectBackend {
 public:
  explicit XTestBackend(const std::string& display) {
    int screen_number = 0;
    {
      // libXau keeps the authority file's name in a static buffer.
      static std::mutex connect_mu;
      std::lock_guard lock(connect_mu);
      c_ = xcb_connect(display.c_str(), &screen_number);
    }
    if (int e = xcb_connection_has_error(c_)) {
      xcb_disconnect(c_);
      throw Error("cannot open display \"" + display + "\": " + connection_error_text(e));
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    XPtr<xcb_test_get_version_reply_t> v(xcb_test_get_version_reply(c_, xcb_test_get_version(c_, 2, 2), nullptr),
                                         &std::free);
    if (!v) {
      xcb_disconnect(c_);
      throw Error("XTEST is not available on \"" + display + "\"");
    }
    // The server lists monitors only to clients that asked for RandR 1.5.
    std::free(xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr));
    const xcb_setup_t* setup = xcb_get_setup(c_);
    min_keycode_ = setup->min_keycode;
    max_keycode_ = setup->max_keycode;
  }

  ~XTestBackend() override {
    for (const Spare& s : spares_) {
      if (s.held) fake(XCB_KEY_RELEASE, s.code);
    }
    // Give the spare key codes their empty mapping back, those still ours.
    for (const Spare& s : spares_) {
      auto now_mapped = mapping(s.code, 1);
      if (s.sym == XCB_NO_SYMBOL || now_mapped.empty() || now_mapped[0] != s.sym) continue;
      std::vector<xcb_keysym_t> none(width_, XCB_NO_SYMBOL);
      xcb_change_keyboard_mapping(c_, 1, s.code, width_, none.data());
    }
    round_trip();
    xcb_disconnect(c_);
  }

  std::vector<Rect> active_displays(std::size_t max) override {
    std::vector<Rect> out;
    XPtr<xcb_randr_get_monitors_reply_t> r(xcb_randr_get_monitors_reply(c_, xcb_randr_get_monitors(c_, root_, 1), nullptr),
                                           &std::free);
    if (!r) return out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem && out.size() < max;
         xcb_randr_monitor_info_next(&it)) {
      out.push_back(Rect{static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                         static_cast<double>(it.data->width), static_cast<double>(it.data->height)});
    }
    return out;
  }

  void key(std::uint16_t mac_keycode, bool down, std::uint64_t) override {
    if (mac_keycode >= kEvdev.size() || kEvdev[mac_keycode] == 0) return;
    fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(kEvdev[mac_keycode] + 8));
    xcb_flush(c_);
  }

  void mouse(const MouseEvent& ev) override {
    auto x = static_cast<std::int16_t>(std::lround(std::clamp(ev.x, -32768.0, 32767.0)));
    auto y = static_cast<std::int16_t>(std::lround(std::clamp(ev.y, -32768.0, 32767.0)));
    std::uint8_t xbutton = 0;
    bool press = false;
    switch (ev.type) {
      case MouseType::Moved:
      case MouseType::LeftDragged:
      case MouseType::RightDragged:
      case MouseType::OtherDragged:
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
        xcb_flush(c_);
        return;
      case MouseType::LeftDown: press = true; [[fallthrough]];
      case MouseType::LeftUp: xbutton = 1; break;
      case MouseType::RightDown: press = true; [[fallthrough]];
      case MouseType::RightUp: xbutton = 3; break;
      case MouseType::OtherDown: press = true; [[fallthrough]];
      case MouseType::OtherUp: {
        static constexpr std::uint8_t kOther[] = {2, 8, 9};
        std::int64_t n = ev.button_number.value_or(2);
        if (n < 2 || n > 4) return;
        xbutton = kOther[n - 2];
        break;
      }
    }
    // The press lands where the pointer is meant to be, even if nothing moved it yet.
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
    fake(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, xbutton);
    xcb_flush(c_);
  }

  void scroll_pixels(std::int32_t vertical, std::int32_t horizontal, std::uint64_t) override {
    rem_v_ += vertical / kPixelsPerClick;
    rem_h_ += horizontal / kPixelsPerClick;
    double cv = std::trunc(rem_v_);
    double ch = std::trunc(rem_h_);
    rem_v_ -= cv;
    rem_h_ -= ch;
    // Positive vertical is up (button 4), positive horizontal is left (button 6).
    clicks(cv > 0 ? 4 : 5, static_cast<int>(std::abs(cv)));
    clicks(ch > 0 ? 6 : 7, static_cast<int>(std::abs(ch)));
    xcb_flush(c_);
  }

  void unicode(std::span<const char16_t> units, bool down) override {
    char32_t cp = 0;
    if (units.size() == 2 && units[0] >= 0xD800 && units[0] < 0xDC00 && units[1] >= 0xDC00 && units[1] < 0xE000) {
      cp = 0x10000 + ((static_cast<char32_t>(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00);
    } else if (units.size() == 1) {
      cp = units[0];
    } else {
      return;
    }
    const xcb_keysym_t sym = keysym_of(cp);
    if (sym == XCB_NO_SYMBOL) return;
    Spare* s = down ? spare_for(sym) : held_spare(sym);
    if (!s) return;
    s->held = down;
    if (down) s->pressed = std::chrono::steady_clock::now();
    fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, s->code);
    xcb_flush(c_);
  }

 private:
  void fake(std::uint8_t type, std::uint8_t detail) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  void clicks(std::uint8_t button, int n) {
    for (int i = 0; i < n; ++i) {
      fake(XCB_BUTTON_PRESS, button);
      fake(XCB_BUTTON_RELEASE, button);
    }
  }

  void round_trip() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // Latin-1 characters are their own keysym, other characters 0x01000000 +
  // the code point; control characters have none of that form and type as
  // the keys that produce them (a line break as Return). NoSymbol: untypable.
  static xcb_keysym_t keysym_of(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    switch (cp) {
      case 0x08: return 0xFF08;  // BackSpace
      case 0x09: return 0xFF09;  // Tab
      case 0x0A:
      case 0x0D: return 0xFF0D;  // Return
      case 0x1B: return 0xFF1B;  // Escape
      case 0x7F: return 0xFFFF;  // Delete
      default: break;
    }
    if (cp < 0x100 || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) return XCB_NO_SYMBOL;
    return 0x01000000 | cp;
  }

  struct Spare {
    std::uint8_t code = 0;
    xcb_keysym_t sym = XCB_NO_SYMBOL;
    bool held = false;
    std::chrono::steady_clock::time_point pressed{};
  };

  Spare* held_spare(xcb_keysym_t sym) {
    for (Spare& s : spares_) {
      if (s.sym == sym && s.held) return &s;
    }
    return nullptr;
  }

  // The keysyms the server holds for these codes, per code the first that is
  // not NoSymbol (all columns of a spare hold its keysym; NoSymbol for an
  // empty code); empty when unreadable.
  std::vector<xcb_keysym_t> mapping(std::uint8_t first, std::uint8_t count, std::uint8_t* per = nullptr) {
    XPtr<xcb_get_keyboard_mapping_reply_t> r(
        xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, count), nullptr), &std::free);
    if (!r || r->keysyms_per_keycode == 0) return {};
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    const int n = r->keysyms_per_keycode;
    if (per) *per = r->keysyms_per_keycode;
    std::vector<xcb_keysym_t> out(count, XCB_NO_SYMBOL);
    for (int k = 0; k < count; ++k) {
      // A code counts as empty only when every column is.
      for (int j = 0; j < n && out[static_cast<std::size_t>(k)] == XCB_NO_SYMBOL; ++j) {
        out[static_cast<std::size_t>(k)] = syms[k * n + j];
      }
    }
    return out;
  }

  // The spare that types this keysym, mapping one if need be; null when there is none.
  Spare* spare_for(xcb_keysym_t sym) {
    for (Spare& s : spares_) {
      if (s.sym != sym) continue;
      // Someone else (a new keyboard layout) may have mapped the code anew.
      auto now_mapped = mapping(s.code, 1);
      if (!now_mapped.empty() && now_mapped[0] == sym) return &s;
      s.sym = XCB_NO_SYMBOL;
      return assign(s, sym) ? &s : nullptr;
    }
    if (spares_.size() < kMaxSpares) {
      if (auto code = free_code()) {
        spares_.push_back(Spare{*code});
        if (assign(spares_.back(), sym)) return &spares_.back();
        spares_.pop_back();
        return nullptr;
      }
    }
    // Reuse the code pressed longest ago, once applications had time to translate that press.
    Spare* oldest = nullptr;
    for (Spare& s : spares_) {
      if (!s.held && (!oldest || s.pressed < oldest->pressed)) oldest = &s;
    }
    if (!oldest) {
      if (spares_.empty() && !warned_) MAVU_WARN("mavu_input", "no spare key code for text input");
      warned_ = true;
      return nullptr;
    }
    std::this_thread::sleep_until(oldest->pressed + kReuseAfter);
    return assign(*oldest, sym) ? oldest : nullptr;
  }

  bool assign(Spare& s, xcb_keysym_t sym) {
    std::vector<xcb_keysym_t> syms(width_, sym);
    xcb_void_cookie_t ck = xcb_change_keyboard_mapping_checked(c_, 1, s.code, width_, syms.data());
    // Also a round trip: the server has the new mapping before the key arrives.
    if (xcb_generic_error_t* e = xcb_request_check(c_, ck)) {
      std::free(e);
      return false;
    }
    s.sym = sym;
    return true;
  }

  // A key code without symbols that no spare of ours holds, from the top: the
  // low codes are the keyboard's own keys. Read afresh each time, as other
  // clients map codes too.
  std::optional<std::uint8_t> free_code() {
    const auto count = static_cast<std::uint8_t>(max_keycode_ - min_keycode_ + 1);
    std::uint8_t per = 0;
    std::vector<xcb_keysym_t> now = mapping(min_keycode_, count, &per);
    if (now.empty()) return std::nullopt;
    if (spares_.empty()) width_ = per;
    for (int k = count - 1; k >= 0; --k) {
      const auto code = static_cast<std::uint8_t>(min_keycode_ + k);
      bool ours = std::any_of(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.code == code; });
      if (!ours && now[static_cast<std::size_t>(k)] == XCB_NO_SYMBOL) return code;
    }
    return std::nullopt;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  std::uint8_t min_keycode_ = 8, max_keycode_ = 255;
  std::vector<Spare> spares_;
  std::uint8_t width_ = 1;  // keysyms per key code
  bool warned_ = false;
  double rem_v_ = 0, rem_h_ = 0;
};

}  // namespace

std::unique_ptr<InjectBackend> create_backend(const mavu_base::Env& env) {
  auto display = env.get("DISPLAY");
  if (!display || display->empty()) throw Error("cannot open display: DISPLAY is not set");
  return std::make_unique<XTestBackend>(*display);
}

}  // namespace mavu_input
