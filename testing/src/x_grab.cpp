/*
 * Grabs the X server, which holds up other clients' requests, until release() is called or the
 * limit passes. The watchdog thread ungrabs in both cases; release() only wakes and joins it.
 */
#include "mavu_testing/x_grab.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <stdexcept>

namespace mavu_testing {

XGrab::XGrab(const std::string& display, std::chrono::seconds limit) {
  c_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c_)) {
    xcb_disconnect(c_);
    throw std::runtime_error("cannot open " + display);
  }
  xcb_grab_server(c_);
  // The answer comes once the grab is in force.
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  watchdog_ = std::thread([this, limit] {
    std::unique_lock lock(mu_);
    // Tests done_ before sleeping, so an earlier release() is not missed.
    cv_.wait_for(lock, limit, [&] { return done_; });
    xcb_ungrab_server(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  });
}

void XGrab::release() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

XGrab::~XGrab() {
  release();
  xcb_disconnect(c_);
}

}  // namespace mavu_testing
