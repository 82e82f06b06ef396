/*
 * Covers a whole X display with a moving test pattern and reports the keys pressed there. The
 * constructor maps the window, paints frame 0 and creates an XTextReader on the same display, and
 * only then starts the thread; from that point run() alone paints, until the destructor sets
 * stop_. The key counts and the text come from the reader, which has its own connection and lock.
 */
#include "mavu_testing/test_screen.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "mavu_testing/x_text_reader.hpp"

namespace mavu_testing {

namespace {

constexpr uint32_t kBars[] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0, 0x202020};
// The strip shows the low 16 bits of the frame number, so it repeats after 65536 frames, about 36
// minutes at 33 ms each.
constexpr int kBits = 16;

}  // namespace

TestScreen::TestScreen(const std::string& display) {
  int screen = 0;
  c_ = xcb_connect(display.c_str(), &screen);
  if (xcb_connection_has_error(c_)) {
    xcb_disconnect(c_);
    throw std::runtime_error("cannot open the X display " + display);
  }
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  width_ = s->width_in_pixels;
  height_ = s->height_in_pixels;
  win_ = xcb_generate_id(c_);
  // No window manager runs: override-redirect; the text reader takes the focus.
  uint32_t values[] = {s->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
  // The server reads the values in ascending order of the mask bits: back pixel,
  // override-redirect, event mask.
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, 0, 0, width_, height_, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c_, win_);
  gc_ = xcb_generate_id(c_);
  xcb_create_gc(c_, gc_, win_, 0, nullptr);
  // The reply comes after the requests before it are handled, so this window is mapped before the
  // reader raises its own above it.
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  paint(0);
  // Over the window (input only, so the pattern shows) and with the focus.
  try {
    reader_ = std::make_unique<XTextReader>(display);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the connection is closed here.
    xcb_disconnect(c_);
    throw;
  }
  thread_ = std::thread([this] { run(); });
}

TestScreen::~TestScreen() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  reader_.reset();
  xcb_disconnect(c_);
}

uint64_t TestScreen::key_presses() const { return reader_->presses(); }

std::string TestScreen::typed_text() const { return reader_->text(); }

void TestScreen::paint(uint64_t frame) {
  auto fill = [this](uint32_t rgb, int x, int y, int w, int h) {
    uint32_t v[] = {rgb};
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, v);
    xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h)};
    xcb_poly_fill_rectangle(c_, win_, gc_, 1, &r);
  };
  const int w = width_, h = height_;
  // Rounded up so that no gap is left at the right: 1366 pixels give bars of 171, while 170 would
  // leave 6 uncovered.
  const int bar = (w + 7) / 8;
  const int strip = h / 12;
  for (int i = 0; i < 8; ++i) fill(kBars[i], i * bar, 0, bar, h - strip);
  // The moving square: across the bars and back, down and up at another pace.
  const int side = h / 5;
  const int span_x = w - side, span_y = h - strip - side;
  const int px = static_cast<int>(frame * 8 % (2 * span_x));
  const int py = static_cast<int>(frame * 3 % (2 * span_y));
  fill(0xFFFFFF, px < span_x ? px : 2 * span_x - px, py < span_y ? py : 2 * span_y - py, side, side);
  // The frame count in binary along the bottom: every picture differs.
  const int cell = w / kBits;
  for (int b = 0; b < kBits; ++b) {
    const bool on = (frame >> (kBits - 1 - b)) & 1;
    fill(on ? 0xF0F0F0 : 0x101010, b * cell, h - strip, cell, strip);
  }
  xcb_flush(c_);
}

void TestScreen::run() {
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(33);
  auto next = clock::now() + period;
  uint64_t frame = 1;
  const int fd = xcb_get_file_descriptor(c_);
  while (!stop_ && !xcb_connection_has_error(c_)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now()).count();
    if (left <= 0) {
      paint(frame++);
      frames_.store(frame);
      next += period;
      // After a stall the missed frames are skipped, not painted in a burst.
      if (next < clock::now()) next = clock::now() + period;
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
  }
}

}  // namespace mavu_testing
