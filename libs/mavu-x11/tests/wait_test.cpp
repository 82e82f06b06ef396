// Waiting on a server that keeps us waiting or goes away: a wait ends at its
// deadline or its stop, and a lost connection is an error, never an answer
// without a reply.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "mavu_testing/x_grab.hpp"
#include "mavu_testing/xvfb.hpp"
#include "mavu_x11/wait.hpp"

namespace {

using namespace std::chrono_literals;
using mavu_x11::Clock;
using mavu_x11::Got;

TEST(Await, AnsweredLateStoppedAndLost) {
  ASSERT_TRUE(mavu_testing::Xvfb::binary()) << "Xvfb is not installed (package xvfb)";
  mavu_testing::Xvfb x;
  int screen = 0;
  xcb_connection_t* c = mavu_x11::connect(x.name(), &screen);
  ASSERT_FALSE(xcb_connection_has_error(c));
  ASSERT_NE(mavu_x11::screen_of(c, screen), nullptr);
  void* r = nullptr;
  ASSERT_EQ(mavu_x11::await(c, xcb_get_input_focus(c).sequence, Clock::now() + 5s, nullptr, &r), Got::Reply);
  EXPECT_NE(r, nullptr);
  std::free(r);
  {
    mavu_testing::XGrab grab(x.name(), 30s);
    const auto seq = xcb_get_input_focus(c).sequence;
    EXPECT_EQ(mavu_x11::await(c, seq, Clock::now() + 100ms, nullptr, &r), Got::Late);
    const std::atomic<bool> stop{true};
    EXPECT_EQ(mavu_x11::await(c, seq, Clock::now() + 30s, &stop, &r), Got::Stopped);
    xcb_discard_reply(c, seq);
  }
  // Asked while the server was there, awaited once it is gone.
  const auto seq = xcb_get_input_focus(c).sequence;
  x.stop();
  r = nullptr;
  EXPECT_THROW(mavu_x11::await(c, seq, Clock::now() + 5s, nullptr, &r), mavu_x11::ConnectionLost);
  EXPECT_EQ(r, nullptr);
  EXPECT_THROW(mavu_x11::check(c), mavu_x11::ConnectionLost);
  xcb_disconnect(c);
}

// A request written after the server went away fails on the connection and
// leaves the process running (no SIGPIPE).
TEST(Connect, AServerGoneIsAnErrorOfTheConnectionNotTheEndOfTheProcess) {
  ASSERT_TRUE(mavu_testing::Xvfb::binary()) << "Xvfb is not installed (package xvfb)";
  mavu_testing::Xvfb x;
  int screen = 0;
  xcb_connection_t* c = mavu_x11::connect(x.name(), &screen);
  ASSERT_FALSE(xcb_connection_has_error(c));
  // Requests keep going out while the server ends, as a session's do.
  std::thread ending([&] {
    std::this_thread::sleep_for(20ms);
    x.stop();
  });
  while (!xcb_connection_has_error(c)) {
    for (int i = 0; i < 64; ++i) xcb_no_operation(c);
    xcb_flush(c);
  }
  ending.join();
  EXPECT_TRUE(xcb_connection_has_error(c));
  EXPECT_THROW(mavu_x11::check(c), mavu_x11::ConnectionLost);
  xcb_disconnect(c);
}

}  // namespace
