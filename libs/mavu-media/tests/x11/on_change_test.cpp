// When the X11 capture takes its pictures, timed on a manual clock under a
// real X server: a change after a quiet spell is taken at once, one sooner
// after the last picture waits for the interval's end, nothing changed gives
// no picture, a drawn-in pointer that moves is a change; and a server without
// XDamage is grabbed every interval, which is logged once.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "mavu_base/clock.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_media/screen_source.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/xvfb.hpp"
#include "settled.hpp"
#include "x_painter.hpp"

namespace {

using namespace std::chrono_literals;
using namespace mavu_media;
using namespace mavu_media::macos::host;
using mavu_testing::eventually;
using mavu_testing::Xvfb;
using Instant = std::chrono::steady_clock::time_point;

constexpr std::uint32_t kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00ff00;
constexpr auto kInterval = 100ms;
constexpr const char* kOnChange = "screen capture: on change (XDamage)";
constexpr const char* kEveryInterval = "screen capture: no XDamage, grabbing every interval";

struct Shot {
  Instant presented;
  std::uint32_t rgb;  // at (10, 10)
};

struct Shots {
  std::mutex mu;
  std::vector<Shot> all;
  FrameHandler handler() {
    return [this](PixelBuffer pic, Instant presented) {
      const std::uint8_t* px = pic->data(0) + 10 * pic->stride(0) + 10 * 4;  // BGRA
      std::lock_guard lock(mu);
      all.push_back({presented, static_cast<std::uint32_t>(px[2]) << 16 | px[1] << 8 | px[0]});
    };
  }
  std::size_t size() {
    std::lock_guard lock(mu);
    return all.size();
  }
  Shot at(std::size_t i) {
    std::lock_guard lock(mu);
    return all.at(i);
  }
  bool reach(std::size_t n) {
    return eventually([&] { return size() >= n; });
  }
};

class Capture : public ::testing::Test {
 protected:
  void start_server(std::vector<std::string> extra = {}) {
    ASSERT_TRUE(Xvfb::binary()) << "Xvfb is not installed (scripts/setup installs it)";
    xvfb.emplace(std::nullopt, "320x240x24", std::move(extra));
    painter.emplace(xvfb->name());
    painter->fill(kRed, 0, 0, 320, 240);
    source = create_screen_source(xvfb->env(), clock);
  }
  StreamConfig config(bool pointer = false) {
    StreamConfig c;
    c.display_id = source->shareable().main_id;
    c.width = 320;
    c.height = 240;
    c.format = PixelFormat::Bgra;
    c.min_interval_us = std::chrono::microseconds(kInterval).count();
    c.shows_cursor = pointer;
    return c;
  }
  // Starts a stream and waits for its first picture, taken at once.
  std::unique_ptr<ScreenStream> start(bool pointer = false) {
    auto s = source->start_stream(config(pointer), shots.handler());
    EXPECT_TRUE(shots.reach(1));
    EXPECT_EQ(shots.at(0).presented, clock->now());
    return s;
  }
  bool settled() { return x11_test::settled(*painter); }
  int logged(const char* message) {
    int n = 0;
    for (auto& r : cap.records()) n += r.message == message;
    return n;
  }
  mavu_base::log::Capture cap{"info"};
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::optional<Xvfb> xvfb;
  std::optional<x11_test::Painter> painter;
  std::shared_ptr<ScreenSource> source;
  Shots shots;
};

TEST_F(Capture, AChangeAfterAQuietSpellIsTakenAtOnce) {
  start_server();
  auto s = start();
  Instant t0 = shots.at(0).presented;
  EXPECT_EQ(shots.at(0).rgb, kRed);
  clock->advance(3 * kInterval);
  ASSERT_TRUE(settled());
  ASSERT_EQ(shots.size(), 1u) << "a picture of nothing new";
  painter->fill(kBlue, 0, 0, 320, 240);
  // The clock stands still: a picture taken at the next tick would never come.
  ASSERT_TRUE(shots.reach(2));
  EXPECT_EQ(shots.at(1).rgb, kBlue);
  EXPECT_EQ(shots.at(1).presented, t0 + 3 * kInterval);
  ASSERT_TRUE(settled());
  EXPECT_EQ(shots.size(), 2u) << "one change, one picture";
}

TEST_F(Capture, AChangeWithinTheIntervalIsTakenAtItsEnd) {
  start_server();
  auto s = start();
  Instant t0 = shots.at(0).presented;
  clock->advance(kInterval * 4 / 10);
  painter->fill(kBlue, 0, 0, 320, 240);
  ASSERT_TRUE(settled());
  EXPECT_EQ(shots.size(), 1u) << "taken before the interval's end";
  clock->advance(kInterval * 3 / 10);
  ASSERT_TRUE(settled());
  EXPECT_EQ(shots.size(), 1u) << "taken before the interval's end";
  clock->advance(kInterval * 3 / 10);
  ASSERT_TRUE(shots.reach(2));
  EXPECT_EQ(shots.at(1).rgb, kBlue);
  EXPECT_EQ(shots.at(1).presented, t0 + kInterval);

  // Two changes within one interval make one picture, of the later one.
  painter->fill(kGreen, 0, 0, 320, 240);
  painter->fill(kRed, 0, 0, 320, 240);
  clock->advance(kInterval);
  ASSERT_TRUE(shots.reach(3));
  EXPECT_EQ(shots.at(2).rgb, kRed);
  EXPECT_EQ(shots.at(2).presented, t0 + 2 * kInterval);
  ASSERT_TRUE(settled());
  EXPECT_EQ(shots.size(), 3u);
}

TEST_F(Capture, NothingChangedGivesNoPicture) {
  start_server();
  auto s = start();
  Instant t0 = shots.at(0).presented;
  for (int i = 0; i < 5; ++i) {
    clock->advance(kInterval);
    ASSERT_TRUE(settled());
  }
  // A new configuration is no change of the picture either.
  s->update(config());
  ASSERT_TRUE(settled());
  EXPECT_EQ(shots.size(), 1u);
  painter->fill(kBlue, 0, 0, 320, 240);
  ASSERT_TRUE(shots.reach(2));
  EXPECT_EQ(shots.at(1).rgb, kBlue);
  EXPECT_EQ(shots.at(1).presented, t0 + 5 * kInterval);
}

TEST_F(Capture, AConfigurationThatReshapesThePictureGivesOneOnAStillScreen) {
  start_server();
  auto s = start();
  Instant t0 = shots.at(0).presented;
  clock->advance(kInterval);
  // Another format: whoever kept the last picture needs one of the new kind.
  auto nv12 = config();
  nv12.format = PixelFormat::Nv12;
  s->update(nv12);
  ASSERT_TRUE(shots.reach(2));
  EXPECT_EQ(shots.at(1).presented, t0 + kInterval);
  // Another size, at the interval's end.
  auto half = nv12;
  half.width = 160;
  half.height = 120;
  s->update(half);
  ASSERT_TRUE(settled());
  EXPECT_EQ(shots.size(), 2u);
  clock->advance(kInterval);
  ASSERT_TRUE(shots.reach(3));
  EXPECT_EQ(shots.at(2).presented, t0 + 2 * kInterval);
}

TEST_F(Capture, APointerMovedIsAChangeOnlyWhenDrawnIn) {
  start_server();
  painter->warp(100, 100);
  {
    auto s = start(false);
    clock->advance(3 * kInterval);
    painter->warp(200, 150);
    for (int i = 0; i < 5; ++i) {
      clock->advance(30ms);
      ASSERT_TRUE(settled());
    }
    EXPECT_EQ(shots.size(), 1u) << "the pointer thread tells of the pointer, not the picture";
  }
  {
    std::lock_guard lock(shots.mu);
    shots.all.clear();
  }
  auto s = start(true);
  clock->advance(3 * kInterval);
  ASSERT_TRUE(settled());
  painter->warp(50, 50);
  // Looked at every pass of the pointer thread: one asks where it is, a
  // later one reads the answer and takes the picture. An answer asked for
  // before the move costs a pass more, and a busy server answers a pass or
  // two late: the picture only has to come without the screen changing.
  for (int i = 0; i < 10 && shots.size() < 2; ++i) {
    clock->advance(30ms);
    ASSERT_TRUE(settled());
  }
  EXPECT_EQ(shots.size(), 2u);
}

TEST_F(Capture, WithoutXDamageEveryIntervalIsGrabbedAndThatIsLoggedOnce) {
  start_server({"-extension", "DAMAGE"});
  auto s = start();
  Instant t0 = shots.at(0).presented;
  for (int i = 1; i <= 3; ++i) {
    clock->advance(kInterval);
    ASSERT_TRUE(shots.reach(static_cast<std::size_t>(i) + 1));
    EXPECT_EQ(shots.at(i).presented, t0 + i * kInterval);
  }
  s.reset();
  auto again = source->start_stream(config(), shots.handler());
  EXPECT_EQ(logged(kEveryInterval), 1);
  EXPECT_EQ(logged(kOnChange), 0);
}

TEST_F(Capture, WithXDamageTheChoiceIsLoggedOnce) {
  start_server();
  auto s = start();
  auto again = source->start_stream(config(), shots.handler());
  EXPECT_EQ(logged(kOnChange), 1);
  EXPECT_EQ(logged(kEveryInterval), 0);
}

TEST_F(Capture, ADisplayWithoutARateIsTakenAsSixtyHertz) {
  start_server();
  for (const auto& d : source->shareable().displays) EXPECT_EQ(d.refresh_hz, 60);
}

}  // namespace
