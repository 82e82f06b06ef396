#include "mavu_testing/x_text_reader.hpp"

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

// Xlib last: its macros (None, Bool, Status) clash with names in other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace mavu_testing {

namespace {

// The character a keysym stands for, 0 for none: Latin-1 keysyms are their
// code point, 0x01000000 + c is any other code point (what toolkits read);
// the keys of control characters give what a terminal gets (Return "\r").
char32_t char_of(KeySym sym) {
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<char32_t>(sym);
  if (sym >= 0x01000100 && sym <= 0x0110FFFF) return static_cast<char32_t>(sym - 0x01000000);
  switch (sym) {
    case XK_BackSpace: return 0x08;
    case XK_Tab: return 0x09;
    case XK_Return: return 0x0D;
    case XK_Escape: return 0x1B;
    case XK_Delete: return 0x7F;
    default: return 0;
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

struct XTextReader::State {
  Display* dpy = nullptr;
  Window win = 0;
  std::chrono::milliseconds lag{};
  std::atomic<bool> stop{false};
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::string text;
  std::size_t presses = 0;
  std::thread thread;

  void run() {
    const int fd = ConnectionNumber(dpy);
    while (!stop) {
      if (XPending(dpy) == 0) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 20);
        continue;
      }
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
      } else if (e.type == KeyPress) {
        if (lag.count() > 0) std::this_thread::sleep_for(lag);
        char buf[16];
        KeySym sym = 0;
        XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
        std::lock_guard lock(mu);
        if (char32_t c = char_of(sym)) append_utf8(text, c);
        ++presses;
        cv.notify_all();
      }
    }
  }
};

XTextReader::XTextReader(const std::string& display, std::chrono::milliseconds lag) : s_(std::make_unique<State>()) {
  s_->lag = lag;
  s_->dpy = XOpenDisplay(display.c_str());
  if (!s_->dpy) throw std::runtime_error("text reader cannot open the X display " + display);
  Display* d = s_->dpy;
  const int screen = DefaultScreen(d);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.event_mask = KeyPressMask | KeyReleaseMask;
  s_->win = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(DisplayWidth(d, screen)),
                          static_cast<unsigned>(DisplayHeight(d, screen)), 0, 0, InputOnly, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &a);
  XMapRaised(d, s_->win);
  XSync(d, False);
  XSetInputFocus(d, s_->win, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  // Load the keyboard table now, as an application does before the user types.
  KeySym sym = 0;
  XKeyEvent k{};
  k.type = KeyPress;
  k.display = d;
  k.keycode = 38;
  char buf[16];
  XLookupString(&k, buf, sizeof buf, &sym, nullptr);
  // Loading it also asks for the keyboard's change notices: have the server take that request now.
  XSync(d, False);
  s_->thread = std::thread([s = s_.get()] { s->run(); });
}

XTextReader::~XTextReader() {
  s_->stop = true;
  s_->thread.join();
  XCloseDisplay(s_->dpy);
}

std::string XTextReader::text() const {
  std::lock_guard lock(s_->mu);
  return s_->text;
}

std::size_t XTextReader::presses() const {
  std::lock_guard lock(s_->mu);
  return s_->presses;
}

bool XTextReader::wait_presses(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_for(lock, limit, [&] { return s_->presses >= n; });
}

void XTextReader::clear() {
  std::lock_guard lock(s_->mu);
  s_->text.clear();
  s_->presses = 0;
}

}  // namespace mavu_testing
