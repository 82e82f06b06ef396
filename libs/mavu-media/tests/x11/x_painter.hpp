#pragma once
// A small X client for the capture tests: paints rectangles on the root
// window, defines RandR monitors, changes the root cursor and sets a root
// picture the way desktop setters do (_XROOTPMAP_ID).
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

extern "C" char** environ;

namespace x11_test {

class Painter {
 public:
  explicit Painter(const std::string& display) : display_(display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot open " + display);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen_->root;
    // The server treats a client that has not asked for RandR 1.5 as not
    // knowing monitors.
    std::free(xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr));
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, root_, 0, nullptr);
  }
  ~Painter() { xcb_disconnect(c_); }

  void fill(std::uint32_t rgb, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
            xcb_drawable_t where = 0) {
    std::uint32_t v[] = {rgb};
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, v);
    xcb_rectangle_t r{x, y, w, h};
    xcb_poly_fill_rectangle(c_, where ? where : root_, gc_, 1, &r);
    sync();
  }

  xcb_atom_t atom(const char* name) {
    auto r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }

  // The root window's first RandR output.
  xcb_randr_output_t first_output() {
    auto r = xcb_randr_get_screen_resources_current_reply(c_, xcb_randr_get_screen_resources_current(c_, root_), nullptr);
    xcb_randr_output_t o = 0;
    if (r && xcb_randr_get_screen_resources_current_outputs_length(r) > 0)
      o = xcb_randr_get_screen_resources_current_outputs(r)[0];
    std::free(r);
    return o;
  }

  // Defines or removes a RandR monitor with the xrandr tool; false when
  // the tool is missing or fails.
  bool xrandr(std::vector<std::string> args) {
    std::vector<std::string> all{"xrandr", "-d", display_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xrandr", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Switches the root window's cursor to a glyph of the cursor font.
  void root_cursor(std::uint16_t glyph) {
    xcb_font_t font = xcb_generate_id(c_);
    xcb_open_font(c_, font, 6, "cursor");
    xcb_cursor_t cur = xcb_generate_id(c_);
    xcb_create_glyph_cursor(c_, cur, font, font, glyph, glyph + 1, 0, 0, 0, 0xffff, 0xffff, 0xffff);
    std::uint32_t v[] = {cur};
    xcb_change_window_attributes(c_, root_, XCB_CW_CURSOR, v);
    sync();
  }

  // A root picture of one colour, as wallpaper setters leave it.
  void root_picture(std::uint32_t rgb, std::uint16_t w, std::uint16_t h) {
    xcb_pixmap_t pm = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen_->root_depth, pm, root_, w, h);
    fill(rgb, 0, 0, w, h, pm);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 32, 1, &pm);
    sync();
  }

  void warp(std::int16_t x, std::int16_t y) {
    xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, x, y);
    sync();
  }

  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  void check(xcb_void_cookie_t ck, const char* what) {
    if (auto* e = xcb_request_check(c_, ck)) {
      int code = e->error_code;
      std::free(e);
      throw std::runtime_error(std::string(what) + " failed: X error " + std::to_string(code));
    }
  }
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_gcontext_t gc_ = 0;
};

// A screen that keeps changing, as a desktop in use does: a corner of it
// is painted in another colour every `every` until destruction (the
// capture takes pictures of changes only).
class Flicker {
 public:
  explicit Flicker(const std::string& display, std::chrono::milliseconds every = std::chrono::milliseconds(20))
      : painter_(display), thread_([this, every] {
          std::unique_lock lock(mu_);
          for (std::uint32_t i = 0; !cv_.wait_for(lock, every, [&] { return done_; }); ++i)
            painter_.fill(i % 2 ? 0x202020 : 0xe0e0e0, 0, 0, 32, 32);
        }) {}
  ~Flicker() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Flicker(const Flicker&) = delete;
  Flicker& operator=(const Flicker&) = delete;

 private:
  Painter painter_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace x11_test
