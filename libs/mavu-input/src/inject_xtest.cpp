// Injection on X11 through XTest. Key codes: the macOS virtual key code is
// mapped to the Linux evdev code, and the X key code is evdev + 8 (the evdev
// keymap of Xorg and Xvfb). Buttons 0..4 are X buttons 1, 3, 2, 8, 9. Scroll
// pixels become wheel clicks of buttons 4..7, one click per kPixelsPerClick,
// the remainder kept for the next scroll, at most kMaxClicks per axis and call.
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
//
// The server may keep us waiting for as long as it likes (another client's
// server grab) or go away, and nothing here waits for it without a limit.
// The display is opened on a thread of its own: awaited kOpenLimit at first,
// then taken up whenever it is there, events before that being dropped. A
// question (the keyboard table, a mapping change, the monitors) waits at most
// kAskLimit. Events run ahead of the server's answers by at most kAhead
// writes, each write carrying a check when none is owed, so our socket never
// fills; beyond that the server stalls, and presses, moves and text are
// dropped without waiting until it answers again. Releases of what we pressed
// always go out, so nothing stays held once it answers. A stop ends every
// wait at once, and the close gives the server at most kCloseLimit.
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_input/inject_backend.hpp"
#include "mavu_x11/wait.hpp"

namespace mavu_input {

namespace {

using mavu_base::Error;
using mavu_x11::Got;
using Clock = mavu_x11::Clock;

constexpr const char* kTarget = "mavu_input";
constexpr double kPixelsPerClick = 20;
// Above what one scroll of kMaxScrollPixels makes.
constexpr int kMaxClicks = 128;
// Enough for a slow application to translate a press before its code changes
// meaning; leaves the other spare codes to other clients.
constexpr std::size_t kMaxSpares = 16;
constexpr auto kReuseAfter = std::chrono::milliseconds(100);
// The server's first answers, like the capture's listing.
constexpr auto kOpenLimit = std::chrono::seconds(5);
// One question while posting.
constexpr auto kAskLimit = std::chrono::milliseconds(200);
// Releases and the spare codes given back at the end.
constexpr auto kCloseLimit = std::chrono::milliseconds(250);
// Writes beyond the last one the server answered. Each is a buffer of its own
// in the kernel (well under 2 KiB with its overhead), so our socket takes
// them all, and the releases of everything pressed, without blocking.
constexpr std::uint64_t kAhead = 32;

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

// An open connection and what its opening learnt.
struct Link {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_NONE;
  std::uint8_t min_keycode = 8, max_keycode = 255;
  bool randr = false;
  ~Link() {
    if (c) xcb_disconnect(c);
  }
};

// On a thread of its own: xcb waits for the connection setup without a limit.
std::shared_ptr<Link> open_link(const std::string& display) {
  auto link = std::make_shared<Link>();
  const xcb_screen_t* screen = mavu_x11::open_display(display, link->c);
  xcb_connection_t* c = link->c;
  link->root = screen->root;
  const xcb_setup_t* setup = xcb_get_setup(c);
  link->min_keycode = setup->min_keycode;
  link->max_keycode = setup->max_keycode;
  const auto deadline = Clock::now() + kOpenLimit;
  auto answer = [&](unsigned int seq) {
    void* r = nullptr;
    if (mavu_x11::await(c, seq, deadline, nullptr, &r) == Got::Late) {
      xcb_discard_reply(c, seq);
      throw Error("the X server of \"" + display + "\" does not answer");
    }
    std::free(r);
  };
  // xcb asks for an extension's opcode at its first request and waits for
  // the answer without a limit: asked for now, and at hand after the sync.
  xcb_prefetch_extension_data(c, &xcb_test_id);
  xcb_prefetch_extension_data(c, &xcb_randr_id);
  answer(xcb_get_input_focus(c).sequence);
  const xcb_query_extension_reply_t* test = xcb_get_extension_data(c, &xcb_test_id);
  mavu_x11::check(c);
  if (!test || !test->present) throw Error("XTEST is not available on \"" + display + "\"");
  answer(xcb_test_get_version(c, 2, 2).sequence);
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  link->randr = randr && randr->present;
  // The server lists monitors only to clients that asked for RandR 1.5.
  if (link->randr) answer(xcb_randr_query_version(c, 1, 5).sequence);
  mavu_x11::check(c);
  return link;
}

class XTestBackend final : public InjectBackend {
 public:
  XTestBackend(const std::string& display, Stop stop)
      : stop_(std::move(stop)), opening_(std::in_place, [display] { return open_link(display); }) {
    // Whether there is anything to post on is told at once, within a limit;
    // an opening held up longer is taken up when it arrives.
    if (auto got = opening_->wait(Clock::now() + kOpenLimit, stop_.get())) {
      link_ = *got;
      opening_.reset();
    }
  }

  ~XTestBackend() override {
    xcb_connection_t* c = conn();
    if (!c) return;
    close_by_ = Clock::now() + kCloseLimit;
    bool released = false;
    for (Spare& s : spares_) {
      if (!s.held) continue;
      fake(c, XCB_KEY_RELEASE, s.code);
      released = true;
    }
    if (released) write(c);
    // Give the spare key codes their empty mapping back, those still ours;
    // a server that does not answer keeps them.
    for (const Spare& s : spares_) {
      if (stalled_ || s.sym == XCB_NO_SYMBOL) continue;
      auto now_mapped = mapping(c, s.code, 1);
      if (now_mapped.empty() || now_mapped[0] != s.sym) continue;
      std::vector<xcb_keysym_t> none(width_, XCB_NO_SYMBOL);
      xcb_change_keyboard_mapping(c, 1, s.code, width_, none.data());
    }
    // Everything reaches the server before the connection closes.
    if (!stalled_) ask(c, xcb_get_input_focus(c).sequence);
  }

  std::vector<Rect> active_displays(std::size_t max) override {
    std::vector<Rect> out;
    xcb_connection_t* c = conn();
    if (!c || !link_->randr || !room()) return out;
    void* r = nullptr;
    if (ask(c, xcb_randr_get_monitors(c, link_->root, 1).sequence, &r) != Got::Reply) return out;
    std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)> m(
        static_cast<xcb_randr_get_monitors_reply_t*>(r), &std::free);
    for (auto it = xcb_randr_get_monitors_monitors_iterator(m.get()); it.rem && out.size() < max;
         xcb_randr_monitor_info_next(&it)) {
      out.push_back(Rect{static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                         static_cast<double>(it.data->width), static_cast<double>(it.data->height)});
    }
    return out;
  }

  void key(std::uint16_t mac_keycode, bool down, std::uint64_t) override {
    if (mac_keycode >= kEvdev.size() || kEvdev[mac_keycode] == 0) return;
    const auto code = static_cast<std::uint8_t>(kEvdev[mac_keycode] + 8);
    xcb_connection_t* c = conn();
    if (!c || !room(!down && keys_[code])) return;
    fake(c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code);
    keys_[code] = down;
    write(c);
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
      case MouseType::OtherDragged: {
        xcb_connection_t* c = conn();
        if (!c || !room()) return;
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, link_->root, x, y, 0);
        write(c);
        return;
      }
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
    xcb_connection_t* c = conn();
    if (!c || !room(!press && buttons_[xbutton])) return;
    // The press lands where the pointer is meant to be, even if nothing moved it yet.
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, link_->root, x, y, 0);
    fake(c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, xbutton);
    buttons_[xbutton] = press;
    write(c);
  }

  void scroll_pixels(std::int32_t vertical, std::int32_t horizontal, std::uint64_t) override {
    rem_v_ += vertical / kPixelsPerClick;
    rem_h_ += horizontal / kPixelsPerClick;
    double cv = std::trunc(rem_v_);
    double ch = std::trunc(rem_h_);
    rem_v_ -= cv;
    rem_h_ -= ch;
    xcb_connection_t* c = conn();
    if (!c || !room()) return;
    // Positive vertical is up (button 4), positive horizontal is left (button 6).
    clicks(c, cv > 0 ? 4 : 5, cv);
    clicks(c, ch > 0 ? 6 : 7, ch);
    write(c);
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
    xcb_connection_t* c = conn();
    if (!c || !room(!down)) return;
    Spare* s = down ? spare_for(c, sym) : held_spare(sym);
    if (!s) return;
    s->held = down;
    if (down) s->pressed = std::chrono::steady_clock::now();
    fake(c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, s->code);
    write(c);
  }

 private:
  // The connection, once there and whole; nothing before or after that.
  xcb_connection_t* conn() {
    if (!link_ && opening_) {
      try {
        if (auto got = opening_->wait(Clock::now())) {
          link_ = *got;
          opening_.reset();
        }
      } catch (const std::exception& e) {
        MAVU_WARN(kTarget, std::string("input cannot be posted: ") + e.what());
        opening_.reset();
      }
    }
    if (!link_) return nullptr;
    if (xcb_connection_has_error(link_->c)) {
      if (!lost_) MAVU_WARN(kTarget, "input cannot be posted: X connection lost");
      lost_ = true;
      return nullptr;
    }
    return link_->c;
  }

  // Whether a write may go out now: a release of what we pressed always
  // may, anything else while the server keeps up.
  bool room(bool release = false) {
    xcb_connection_t* c = link_->c;
    settle(c, Clock::now());
    if (release) return true;
    if (stop_ && stop_->load()) return false;
    if (writes_ - answered_ < kAhead) return true;
    // Full: the owed check is awaited a while, and not at all once the
    // server is known to stall.
    settle(c, stalled_ ? Clock::now() : deadline(kAskLimit));
    if (writes_ - answered_ < kAhead) return true;
    stall();
    return false;
  }

  // Takes in the owed check's answer, waiting for it until `until`.
  void settle(xcb_connection_t* c, Clock::time_point until) {
    if (!check_) return;
    void* r = nullptr;
    Got got = Got::Late;
    try {
      got = mavu_x11::await(c, *check_, until, stop_flag(), &r);
    } catch (const mavu_x11::ConnectionLost&) {
      return;
    }
    if (got != Got::Reply && got != Got::Refused) return;
    std::free(r);
    check_.reset();
    answered(checked_);
  }

  void answered(std::uint64_t through) {
    answered_ = std::max(answered_, through);
    if (!stalled_) return;
    stalled_ = false;
    MAVU_INFO(kTarget, "the X server answers again");
  }

  void stall() {
    if (stalled_) return;
    stalled_ = true;
    MAVU_WARN(kTarget, "the X server does not answer: input is dropped until it does");
  }

  // Sends what was queued, with a check of its own when none is owed.
  void write(xcb_connection_t* c) {
    ++writes_;
    if (!check_) {
      check_ = xcb_get_input_focus(c).sequence;
      checked_ = writes_;
    }
    xcb_flush(c);
  }

  // A stop cuts the waits while posting; the close has its own limit.
  const std::atomic<bool>* stop_flag() const { return close_by_ ? nullptr : stop_.get(); }

  Clock::time_point deadline(Clock::duration limit) const {
    auto d = Clock::now() + limit;
    return close_by_ ? std::min(d, *close_by_) : d;
  }

  // Asks and waits for the answer a while, not at all while the server
  // stalls; a late answer is dropped unread and the server counts as stalled.
  // An answer means everything sent before it was handled.
  Got ask(xcb_connection_t* c, unsigned int seq, void** reply = nullptr) {
    ++writes_;
    const std::uint64_t through = writes_;
    void* r = nullptr;
    Got got = Got::Late;
    try {
      got = mavu_x11::await(c, seq, stalled_ ? Clock::now() : deadline(kAskLimit), stop_flag(), &r);
    } catch (const mavu_x11::ConnectionLost&) {
      return Got::Refused;
    }
    if (got == Got::Reply || got == Got::Refused) {
      answered(through);
      if (reply)
        *reply = r;
      else
        std::free(r);
      return got;
    }
    xcb_discard_reply(c, seq);
    if (got == Got::Late) stall();
    return got;
  }

  static void fake(xcb_connection_t* c, std::uint8_t type, std::uint8_t detail) {
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  static void clicks(xcb_connection_t* c, std::uint8_t button, double n) {
    const int count = static_cast<int>(std::min<double>(std::abs(n), kMaxClicks));
    for (int i = 0; i < count; ++i) {
      fake(c, XCB_BUTTON_PRESS, button);
      fake(c, XCB_BUTTON_RELEASE, button);
    }
  }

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
  std::vector<xcb_keysym_t> mapping(xcb_connection_t* c, std::uint8_t first, std::uint8_t count,
                                    std::uint8_t* per = nullptr) {
    void* got = nullptr;
    if (ask(c, xcb_get_keyboard_mapping(c, first, count).sequence, &got) != Got::Reply) return {};
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> r(
        static_cast<xcb_get_keyboard_mapping_reply_t*>(got), &std::free);
    const int n = r->keysyms_per_keycode;
    if (n == 0 || xcb_get_keyboard_mapping_keysyms_length(r.get()) < n * count) return {};
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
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
  Spare* spare_for(xcb_connection_t* c, xcb_keysym_t sym) {
    for (Spare& s : spares_) {
      if (s.sym != sym) continue;
      // Someone else (a new keyboard layout) may have mapped the code anew.
      auto now_mapped = mapping(c, s.code, 1);
      if (!now_mapped.empty() && now_mapped[0] == sym) return &s;
      if (stalled_) return nullptr;
      s.sym = XCB_NO_SYMBOL;
      return assign(c, s, sym) ? &s : nullptr;
    }
    if (spares_.size() < kMaxSpares) {
      if (auto code = free_code(c)) {
        spares_.push_back(Spare{*code});
        if (assign(c, spares_.back(), sym)) return &spares_.back();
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
      if (spares_.empty() && !warned_ && !stalled_) MAVU_WARN(kTarget, "no spare key code for text input");
      warned_ = true;
      return nullptr;
    }
    const auto until = oldest->pressed + kReuseAfter;
    while (std::chrono::steady_clock::now() < until) {
      if (stop_ && stop_->load()) return nullptr;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          until - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
    }
    return assign(c, *oldest, sym) ? oldest : nullptr;
  }

  bool assign(xcb_connection_t* c, Spare& s, xcb_keysym_t sym) {
    std::vector<xcb_keysym_t> syms(width_, sym);
    auto change = xcb_change_keyboard_mapping_checked(c, 1, s.code, width_, syms.data());
    // A round trip: the server has the new mapping before the key arrives,
    // and the change's error, if any, is at hand.
    if (ask(c, xcb_get_input_focus(c).sequence) != Got::Reply) {
      xcb_discard_reply(c, change.sequence);
      return false;
    }
    if (xcb_generic_error_t* e = xcb_request_check(c, change)) {
      std::free(e);
      return false;
    }
    s.sym = sym;
    return true;
  }

  // A key code without symbols that no spare of ours holds, from the top: the
  // low codes are the keyboard's own keys. Read afresh each time, as other
  // clients map codes too.
  std::optional<std::uint8_t> free_code(xcb_connection_t* c) {
    const auto count = static_cast<std::uint8_t>(link_->max_keycode - link_->min_keycode + 1);
    std::uint8_t per = 0;
    std::vector<xcb_keysym_t> now = mapping(c, link_->min_keycode, count, &per);
    if (now.empty()) return std::nullopt;
    if (spares_.empty()) width_ = per;
    for (int k = count - 1; k >= 0; --k) {
      const auto code = static_cast<std::uint8_t>(link_->min_keycode + k);
      bool ours = std::any_of(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.code == code; });
      if (!ours && now[static_cast<std::size_t>(k)] == XCB_NO_SYMBOL) return code;
    }
    return std::nullopt;
  }

  Stop stop_;
  std::optional<mavu_x11::Detached<std::shared_ptr<Link>>> opening_;  // under way, until taken up
  std::shared_ptr<Link> link_;
  bool lost_ = false;  // the connection broke (logged)
  // Writes so far, those the server answered, the owed check and the write that carried it.
  std::uint64_t writes_ = 0, answered_ = 0, checked_ = 0;
  std::optional<unsigned int> check_;
  bool stalled_ = false;  // an answer is late: nothing but releases goes out
  std::optional<Clock::time_point> close_by_;  // the close's limit for every question
  std::bitset<256> keys_, buttons_;            // pressed through us
  std::vector<Spare> spares_;
  std::uint8_t width_ = 1;  // keysyms per key code
  bool warned_ = false;
  double rem_v_ = 0, rem_h_ = 0;
};

}  // namespace

std::unique_ptr<InjectBackend> create_backend(const mavu_base::Env& env, Stop stop) {
  auto display = env.get("DISPLAY");
  if (!display || display->empty()) throw Error("cannot open display: DISPLAY is not set");
  return std::make_unique<XTestBackend>(*display, std::move(stop));
}

}  // namespace mavu_input
