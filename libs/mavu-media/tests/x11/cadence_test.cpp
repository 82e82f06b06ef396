// The X11 capture's cadence on a screen that keeps changing, timed on a
// manual clock under a real X server: a wake-up a little after the
// interval's end does not push the later pictures back, and a change taken
// late after a quiet spell still starts a whole interval.
#include <gtest/gtest.h>

#include <mutex>

#include "mavu_base/clock.hpp"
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

constexpr auto kInterval = 100ms;

TEST(CaptureCadence, LateWakeUpsKeepTheCadence) {
  ASSERT_TRUE(Xvfb::binary()) << "Xvfb is not installed (scripts/setup installs it)";
  Xvfb xvfb(std::nullopt, "320x240x24");
  x11_test::Painter painter(xvfb.name());
  painter.fill(0xff0000, 0, 0, 320, 240);
  auto clock = std::make_shared<mavu_base::ManualClock>();
  auto source = create_screen_source(xvfb.env(), clock);
  std::mutex mu;
  std::vector<Instant> shots;
  auto count = [&] {
    std::lock_guard lock(mu);
    return shots.size();
  };
  auto at = [&](std::size_t i) {
    std::lock_guard lock(mu);
    return shots.at(i);
  };
  StreamConfig c;
  c.display_id = source->shareable().main_id;
  c.width = 320;
  c.height = 240;
  c.format = PixelFormat::Bgra;
  c.min_interval_us = std::chrono::microseconds(kInterval).count();
  auto stream = source->start_stream(c, [&](PixelBuffer, Instant presented) {
    std::lock_guard lock(mu);
    shots.push_back(presented);
  });
  ASSERT_TRUE(eventually([&] { return count() >= 1; }));
  const Instant t0 = at(0);

  // A change within the interval, the wait ending 1 ms after its end.
  clock->advance(kInterval * 4 / 10);
  painter.fill(0x0000ff, 0, 0, 320, 240);
  clock->advance(kInterval * 6 / 10 + 1ms);
  ASSERT_TRUE(eventually([&] { return count() >= 2; }));
  EXPECT_EQ(at(1), t0 + kInterval + 1ms);
  // The next one is due at the cadence's next step, not 1 ms after it.
  painter.fill(0x00ff00, 0, 0, 320, 240);
  clock->advance(kInterval - 1ms);
  ASSERT_TRUE(eventually([&] { return count() >= 3; })) << "the lateness pushed the cadence back";
  EXPECT_EQ(at(2), t0 + 2 * kInterval);

  // A change well after the interval's end is taken at once, and the next
  // one waits a whole interval from it.
  clock->advance(kInterval + 30ms);
  painter.fill(0xff0000, 0, 0, 320, 240);
  ASSERT_TRUE(eventually([&] { return count() >= 4; }));
  EXPECT_EQ(at(3), t0 + 3 * kInterval + 30ms);
  painter.fill(0x0000ff, 0, 0, 320, 240);
  clock->advance(kInterval - 30ms);
  ASSERT_TRUE(x11_test::settled(painter));
  EXPECT_EQ(count(), 4u) << "taken sooner than the interval after the last";
  clock->advance(30ms);
  ASSERT_TRUE(eventually([&] { return count() >= 5; }));
  EXPECT_EQ(at(4), t0 + 4 * kInterval + 30ms);
}

}  // namespace
