/*
 * Opens a mapped, focused window over the whole root and turns the X input events it receives into
 * a list that tests can query. The constructor finishes the window setup before it starts a
 * background thread, which drains the connection, converts each event to an XEvent and appends it.
 * Test threads read that list through wait(), events() and clear(), with one mutex guarding it on
 * both sides. After construction only the background thread uses the connection, until the
 * destructor has joined it.
 */
#pragma once
// A recording X client for the injection tests: a full-screen window with the
// input focus that logs key (with keysym), button and motion events.
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mavu_input::test {

// Key events leave x and y at 0, and motion leaves detail and keysym at 0; positions are root
// coordinates.
struct XEvent {
  enum Kind { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion } kind;
  std::uint32_t detail = 0;  // key code or button
  std::uint32_t keysym = 0;  // for keys: the first keysym of the key code when the event arrived
  std::int16_t x = 0, y = 0;
};

class XRecorder {
 public:
  explicit XRecorder(const std::string& display) {
    // An explicit empty authorization keeps xcb from looking one up in the user's authority file.
    xcb_auth_info_t no_auth{};
    int screen = 0;
    c_ = xcb_connect_to_display_with_auth_info(display.c_str(), &no_auth, &screen);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("recorder cannot connect to " + display);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    // The values must follow the bit order of the mask: override-redirect first, which keeps a
    // window manager from intervening, then the event mask.
    std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                     XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
    xcb_map_window(c_, win_);
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, win_, XCB_CURRENT_TIME);
    // The reply arrives only after the server has handled the requests before it, so input
    // injected once the constructor returns finds the window mapped.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    const xcb_setup_t* setup = xcb_get_setup(c_);
    min_ = setup->min_keycode;
    max_ = setup->max_keycode;
    thread_ = std::thread([this] { run(); });
  }
  ~XRecorder() {
    // The thread must end before the disconnect because it still uses c_; an idle poll delays this
    // by about 20 ms.
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }

  // Waits until `done` holds for the events so far (at most 10 s).
  bool wait(const std::function<bool(const std::vector<XEvent>&)>& done) {
    std::unique_lock lock(mu_);
    // The predicate runs with mu_ held, so calling events() or clear() from it would deadlock.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done(events_); });
  }
  std::vector<XEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  std::uint32_t keysym_of(std::uint8_t code) {
    // Asks for one key code and takes column 0, so a shifted A key still reports 'a'; no reply
    // gives 0.
    auto* r = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, code, 1), nullptr);
    std::uint32_t sym = 0;
    if (r && r->keysyms_per_keycode > 0) sym = xcb_get_keyboard_mapping_keysyms(r)[0];
    std::free(r);
    return sym;
  }

  void run() {
    int fd = xcb_get_file_descriptor(c_);
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 20);
      // Waiting for a keysym reply can queue further events inside xcb, where poll() cannot see
      // them, so the queue is emptied before sleeping again.
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        XEvent r{XEvent::Motion};
        bool keep = true;
        // The top bit marks events sent by another client: 0x82 and 0x02 both count as a key
        // press.
        switch (e->response_type & 0x7F) {
          case XCB_KEY_PRESS:
          case XCB_KEY_RELEASE: {
            auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
            r.kind = (e->response_type & 0x7F) == XCB_KEY_PRESS ? XEvent::KeyDown : XEvent::KeyUp;
            r.detail = k->detail;
            // This round trip happens before mu_ is taken, so readers are not held up by the
            // server.
            r.keysym = keysym_of(k->detail);
            break;
          }
          case XCB_BUTTON_PRESS:
          case XCB_BUTTON_RELEASE: {
            auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
            r.kind = (e->response_type & 0x7F) == XCB_BUTTON_PRESS ? XEvent::ButtonDown : XEvent::ButtonUp;
            r.detail = b->detail;
            r.x = b->root_x;
            r.y = b->root_y;
            break;
          }
          case XCB_MOTION_NOTIFY: {
            auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e);
            r.x = m->root_x;
            r.y = m->root_y;
            break;
          }
          default: keep = false;
        }
        std::free(e);
        if (keep) {
          std::lock_guard lock(mu_);
          events_.push_back(r);
          cv_.notify_all();
        }
      }
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t win_ = 0;
  std::uint8_t min_ = 8, max_ = 255;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<XEvent> events_;
  std::thread thread_;
};

}  // namespace mavu_input::test
