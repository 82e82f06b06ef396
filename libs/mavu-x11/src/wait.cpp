/*
 * Opens X displays and waits for single replies in short polls. open_display goes through connect,
 * which settles SIGPIPE before it takes the lock, and then has screen_of find the root for the
 * number xcb parsed from the display name. await works on an open connection and turns a broken
 * one into ConnectionLost through check.
 */
#include "mavu_x11/wait.hpp"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>

namespace mavu_x11 {

std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "connection error";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "bad display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen";
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return "file descriptor passing failed";
    default: return "error " + std::to_string(code);
  }
}

void check(xcb_connection_t* c) {
  if (xcb_connection_has_error(c)) throw ConnectionLost();
}

namespace {

void on_broken_pipe(int) {}

// xcb writes with writev: a server gone away would end the whole process with
// SIGPIPE at the next request. With a handler of its own (unless the program
// chose one) the write fails and the connection reports the error; a handler,
// unlike an ignored signal, does not carry over into programs we start.
void quiet_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (::sigaction(SIGPIPE, nullptr, &old) != 0) return;
    // sa_handler holds a value only without SA_SIGINFO, so the flag is tested first. SIG_IGN
    // counts as a choice too and stays.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    struct sigaction sa {};
    sa.sa_handler = on_broken_pipe;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

}  // namespace

xcb_connection_t* connect(const std::string& display, int* screen) {
  quiet_broken_pipes();
  static std::mutex mu;
  std::lock_guard lock(mu);
  // Null makes xcb take the name from DISPLAY.
  return xcb_connect(display.empty() ? nullptr : display.c_str(), screen);
}

xcb_screen_t* screen_of(xcb_connection_t* c, int number) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (!setup) return nullptr;
  auto it = xcb_setup_roots_iterator(setup);
  // With one root and number 1, the single step brings rem to 0 and the result is null.
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  return it.rem ? it.data : nullptr;
}

xcb_screen_t* open_display(const std::string& display, xcb_connection_t*& c) {
  int number = 0;
  c = connect(display, &number);
  const auto fail = [&](const std::string& why) {
    return mavu_base::Error("cannot open display \"" + display + "\": " + why);
  };
  if (int e = xcb_connection_has_error(c)) throw fail(connection_error_text(e));
  xcb_screen_t* screen = screen_of(c, number);
  if (!screen) throw fail("no such screen");
  return screen;
}

Got await(xcb_connection_t* c, unsigned int seq, Clock::time_point deadline, const std::atomic<bool>* stop,
          void** reply) {
  // A request still in xcb's output buffer would never be answered.
  xcb_flush(c);
  while (true) {
    void* r = nullptr;
    xcb_generic_error_t* err = nullptr;
    // Polled before the stop and the deadline are looked at, so an answer already here is returned
    // even when the deadline has passed.
    if (xcb_poll_for_reply(c, seq, &r, &err)) {
      if (err) {
        std::free(err);
        return Got::Refused;
      }
      // A broken connection also ends up here, with neither reply nor error.
      if (!r) check(c);
      *reply = r;
      return Got::Reply;
    }
    check(c);
    if (stop && stop->load()) return Got::Stopped;
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Got::Late;
    // Rounded up: 0.4 ms left becomes 1, where 0 would make poll return at once and the loop spin
    // until the deadline.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(ms, 10)));
  }
}

}  // namespace mavu_x11
