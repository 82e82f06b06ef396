// Screen capture under a real X server: painted patterns arrive at the right
// size, format and colours; monitors side by side make one canvas; a removed
// monitor is followed; a cursor change gives one shape; the wallpaper comes
// from the root picture; an absent display refuses before any thread starts;
// another client's server grab holds up neither a listing's limit nor a
// stop, and a server that is gone ends the capture with an error.
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>

#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "mavu_base/log_setup.hpp"
#include "mavu_media/convert.hpp"
#include "mavu_media/pipeline.hpp"
#include "mavu_media/wallpaper.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/x_grab.hpp"
#include "mavu_testing/xvfb.hpp"
#include "x_painter.hpp"

namespace {

using namespace std::chrono_literals;
using namespace mavu_media;
using namespace mavu_media::macos::host;
using mavu_testing::eventually;
using mavu_testing::Xvfb;

// Packed as 0xRRGGBB. The painter hands the number to the server unchanged as a pixel value, and
// expected() splits it again by shifts of 16, 8 and 0.
constexpr std::uint32_t kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00ff00, kWhite = 0xffffff;

// Collects what the pipeline reports. The sink holds a bare pointer to this object, so it must
// outlive the pipeline; the tests keep it in the fixture, or declare it ahead of the pipeline.
struct Events {
  std::mutex mu;
  std::vector<HostEvent> all;
  Sink sink() {
    return std::make_shared<const std::function<void(HostEvent)>>([this](HostEvent e) {
      std::lock_guard lock(mu);
      all.push_back(std::move(e));
    });
  }
  // The events of one kind, in order of arrival. They are copied out under the lock, so a test can
  // look at them while the pipeline goes on adding more.
  template <class T>
  std::vector<T> of() {
    std::lock_guard lock(mu);
    std::vector<T> out;
    for (auto& e : all)
      if (auto* p = std::get_if<T>(&e)) out.push_back(*p);
    return out;
  }
};

// The encoder seam: keeps the newest picture for the test.
struct Grabbed {
  std::mutex mu;
  // Only the newest picture is kept; `count` is what tells a new one from one already seen. Both
  // are guarded by `mu`.
  std::optional<Captured> last;
  int count = 0;
  // Stands in for the encoder thread's loop. It also passes picture settings on to the capture as
  // a Configure command, without which a height cap sent to `control` would have no effect on the
  // pictures in these tests.
  EncoderBody body() {
    return [this](EncoderInputs in) {
      while (true) {
        HostControl c;
        // Polled without waiting, one message a pass; the wait is in the picture receive below.
        // With no pictures coming, a Stop is therefore seen after about 5 ms.
        if (in.control.try_recv(c) == RecvStatus::Ok) {
          if (std::holds_alternative<control::Stop>(c)) return;
          if (auto* p = std::get_if<control::PictureSettings>(&c))
            in.capture.send(cmd::Configure{p->max_height, p->fps, p->max_kbps});
        }
        Captured pic;
        if (in.captured.recv_for(pic, 5ms) == RecvStatus::Ok) {
          std::lock_guard lock(mu);
          last = std::move(pic);
          ++count;
        }
      }
    };
  }
  // A picture received after this call that satisfies `pred`; `then` runs
  // once the count is taken (a change to draw, for a stream that may have
  // given its first picture already: the capture takes only changes).
  std::optional<Captured> wait(std::function<bool(const Picture&)> pred, std::function<void()> then = {}) {
    // The count is taken before `then` runs, so a picture caused by `then` counts as new however
    // fast it arrives. Taken afterwards, that picture could be missed, and a still screen would
    // give no other.
    int after;
    {
      std::lock_guard lock(mu);
      after = count;
    }
    if (then) then();
    std::optional<Captured> found;
    // `pred` runs with `mu` held, so it must not call back into this object. It sees only the
    // newest picture at each look: one that matched but was replaced between two looks goes
    // unnoticed.
    eventually([&] {
      std::lock_guard lock(mu);
      if (count > after && last && pred(*last->pixels)) {
        found = Captured{last->captured, last->pixels, last->wall_us, last->sck_us};
        return true;
      }
      return false;
    });
    return found;
  }
};

// Plane 0 holds one luma byte a pixel, plane 1 one Cb,Cr byte pair for each 2 x 2 block. The
// division before the doubling finds the start of the pair: x = 5 gives byte 4, the pair shared by
// columns 4 and 5.
Ycc nv12_at(const Picture& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* uv = p.data(1) + static_cast<std::size_t>(y / 2) * p.stride(1) + (x / 2) * 2;
  return {p.data(0)[static_cast<std::size_t>(y) * p.stride(0) + x], uv[0], uv[1]};
}

// BT.709 limited range, from the standard's coefficients.
Ycc expected(std::uint32_t rgb) {
  // Traced for red (1, 0, 0): y = 0.2126, so luma is 16 + 46.56 = 63 rounded; cb = -0.1146 gives
  // 128 - 25.66 = 102; cr = 0.5 gives 128 + 112 = 240.
  double r = (rgb >> 16 & 255) / 255.0, g = (rgb >> 8 & 255) / 255.0, b = (rgb & 255) / 255.0;
  double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring both differences into -0.5
  // to 0.5, and so into 16 to 240 after scaling by 224.
  double cb = (b - y) / 1.8556, cr = (r - y) / 1.5748;
  auto q = [](double v) { return static_cast<std::uint8_t>(std::lround(v)); };
  return {q(16 + 219 * y), q(128 + 224 * cb), q(128 + 224 * cr)};
}

// The tolerance holds for each component by itself, not for their sum.
bool near(const Ycc& a, const Ycc& b, int tol = 2) {
  return std::abs(a.y - b.y) <= tol && std::abs(a.cb - b.cb) <= tol && std::abs(a.cr - b.cr) <= tol;
}

TEST(Convert, Bt709LimitedRangeOfKnownColours) {
  struct Case {
    std::uint32_t rgb;
    Ycc want;
  };
  for (auto c : std::vector<Case>{{kWhite, {235, 128, 128}},
                                  {0x000000, {16, 128, 128}},
                                  {kRed, {63, 102, 240}},
                                  {kGreen, {173, 42, 26}},
                                  {kBlue, {32, 240, 118}}}) {
    Ycc e = expected(c.rgb);
    // The helper must match the table exactly, because the capture tests below measure pictures
    // against it. The converter itself may be off by one from rounding.
    EXPECT_TRUE(near(e, c.want, 0)) << std::hex << c.rgb;
    Ycc got = rgb_to_ycc709(c.rgb >> 16 & 255, c.rgb >> 8 & 255, c.rgb & 255);
    EXPECT_TRUE(near(got, c.want, 1)) << std::hex << c.rgb << " " << int(got.y) << "," << int(got.cb) << ","
                                      << int(got.cr);
  }
}

class X11Capture : public ::testing::Test {
 protected:
  // The order matters: the painter and the source both connect to the server that the first step
  // starts. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(Xvfb::binary()) << "Xvfb is not installed (scripts/setup installs it)";
    xvfb.emplace(std::nullopt, "1600x900x24");
    painter.emplace(xvfb->name());
    source = create_screen_source(xvfb->env());
  }
  PipelineOptions options() {
    PipelineOptions o;
    o.source = source;
    o.env = mavu_base::Env::table({{"DISPLAY", xvfb->name()}, {"MAVU_SCK_INTERVAL_US", "20000"}});
    // Short waits keep the tests quick; a test that needs a longer settling time overrides it on
    // the returned options.
    o.timings.capture.settle = 50ms;
    o.timings.capture.refresh_delay = 50ms;
    o.timings.cursor.pass = 5ms;
    o.encoder = grabbed.body();
    return o;
  }
  // Declared first and so destroyed last: it still records while the other members are torn down.
  mavu_base::log::Capture cap{"info"};
  std::optional<Xvfb> xvfb;
  std::optional<x11_test::Painter> painter;
  std::shared_ptr<ScreenSource> source;
  // The sink and the encoder body point into these two members. Each test holds its pipeline in a
  // local variable, which is gone before the fixture is.
  Events events;
  Grabbed grabbed;
};

TEST_F(X11Capture, PaintedPatternArrivesInSizeFormatAndColour) {
  // Painted before the pipeline starts, so that the first picture already shows the pattern and
  // nothing has to change on the screen afterwards.
  painter->fill(kRed, 0, 0, 800, 900);
  painter->fill(kBlue, 800, 0, 800, 900);
  auto p = HostPipeline::start(30, 1000000, events.sink(), options());
  auto pic = grabbed.wait([](const Picture& p) { return p.width() == 1600; });
  ASSERT_TRUE(pic);
  const Picture& px = *pic->pixels;
  EXPECT_EQ(px.format(), PixelFormat::Nv12);
  EXPECT_EQ(px.height(), 900u);
  // Both samples lie well away from the colour edge at x = 800, where scaling or shared chroma
  // could mix red and blue.
  EXPECT_TRUE(near(nv12_at(px, 100, 100), expected(kRed)));
  EXPECT_TRUE(near(nv12_at(px, 1500, 800), expected(kBlue)));
  EXPECT_GT(pic->wall_us, 0u);
  auto vf = events.of<event::VideoFormat>();
  ASSERT_FALSE(vf.empty());
  EXPECT_EQ(vf[0].width, 1600u);
  EXPECT_EQ(vf[0].height, 900u);

  // Capped and in RGB.
  p.control.send(control::PictureSettings{450, 30, 0});
  // This goes straight to the capture, while the height cap takes the way through the encoder
  // body. Either may take effect first, so the wait below asks for the size and the format
  // together.
  p.capture.send(cmd::Rgb{true});
  auto small = grabbed.wait([](const Picture& p) { return p.height() == 450 && p.format() == PixelFormat::Bgra; });
  ASSERT_TRUE(small);
  const Picture& b = *small->pixels;
  // The cap halves the height from 900 to 450, and the width follows in proportion: 1600 * 450 /
  // 900 = 800.
  EXPECT_EQ(b.width(), 800u);
  // Bytes lie in the order B, G, R, A. Pixel (100, 100) of the halved picture is about (200, 200)
  // on the screen.
  const std::uint8_t* at = b.data(0) + 100 * b.stride(0) + 100 * 4;  // left half: red
  EXPECT_EQ(at[0], 0);
  EXPECT_EQ(at[2], 255);
  EXPECT_EQ(at[3], 255);
}

TEST_F(X11Capture, TwoMonitorsComposeAndARemovedMonitorIsFollowed) {
  auto out = painter->first_output();
  ASSERT_NE(out, 0u);
  // The geometry reads width in pixels / millimetres x height in pixels / millimetres + x + y.
  // LEFT takes over the real output, while RIGHT has none behind it.
  painter->xrandr({"--setmonitor", "LEFT", "800/200x900/225+0+0", "screen"});
  painter->xrandr({"--setmonitor", "RIGHT", "800/200x900/225+800+0", "none"});
  painter->fill(kGreen, 0, 0, 800, 900);
  painter->fill(kWhite, 800, 0, 800, 900);
  auto list = list_displays(*source);
  // Some Xvfb builds accept SetMonitor and list nothing new.
  if (list.displays.size() != 2) GTEST_SKIP() << "this X server ignores RandR monitors";
  EXPECT_EQ(list.displays[0].id, out);  // the primary monitor comes first
  EXPECT_EQ(list.displays[1].bounds.x, 800);

  auto p = HostPipeline::start(30, 1000000, events.sink(), options());
  p.capture.send(cmd::SwitchDisplay{"*all"});
  // The first canvases may hold one display only: wait for both tiles.
  auto canvas = grabbed.wait([](const Picture& p) {
    // White has luma 235 and green 173. Only the white tile can pass the limit of 200, and an
    // undrawn black tile, at 16, fails either one.
    return p.width() == 1600 && p.height() == 900 && nv12_at(p, 1200, 450).y > 200 && nv12_at(p, 400, 450).y > 100;
  });
  ASSERT_TRUE(canvas);
  ASSERT_TRUE(eventually([&] { return events.of<event::Displays>().back().shown == "*all"; }));
  EXPECT_TRUE(near(nv12_at(*canvas->pixels, 400, 450), expected(kGreen)));
  EXPECT_TRUE(near(nv12_at(*canvas->pixels, 1200, 450), expected(kWhite)));

  // Show the right monitor, then take it away.
  std::string right = display_key(list.displays[1].id);
  p.capture.send(cmd::SwitchDisplay{right});
  // The canvas was 1600 wide, so a width of 800 shows that the switch took effect before the
  // monitor is removed.
  ASSERT_TRUE(grabbed.wait([](const Picture& p) { return p.width() == 800; }));
  painter->xrandr({"--delmonitor", "RIGHT"});
  p.capture.send(cmd::RefreshDisplays{});
  ASSERT_TRUE(eventually([&] {
    for (auto& r : cap.records())
      if (r.message == "shown display went away") return true;
    return false;
  }));
  // The left and right monitors are both 800 wide, so a picture's width cannot tell them apart.
  // This event has to say that the left one is shown before its picture is judged.
  ASSERT_TRUE(eventually([&] { return events.of<event::Displays>().back().shown == display_key(out); }));
  // Painting again is needed here: the stream may have given its first picture before the wait
  // began, and an unchanged screen gives no second one.
  auto left = grabbed.wait([](const Picture& p) { return p.width() == 800; },
                          [&] { painter->fill(kGreen, 0, 0, 800, 900); });
  ASSERT_TRUE(left);
  EXPECT_TRUE(near(nv12_at(*left->pixels, 400, 450), expected(kGreen)));
}

TEST_F(X11Capture, CursorChangeGivesOneShape) {
  auto p = HostPipeline::start(30, 1000000, events.sink(), options());
  // One shape is reported for the cursor found at the start; the change below must add exactly one
  // more.
  ASSERT_TRUE(eventually([&] { return events.of<event::PointerShape>().size() == 1; }));
  painter->warp(10, 10);
  painter->root_cursor(68);  // XC_left_ptr
  ASSERT_TRUE(eventually([&] { return events.of<event::PointerShape>().size() == 2; }));
  // About twenty passes of the 5 ms pointer look, time enough for a shape wrongly reported again
  // to show up in the count.
  std::this_thread::sleep_for(100ms);
  auto shapes = events.of<event::PointerShape>();
  EXPECT_EQ(shapes.size(), 2u);
  EXPECT_NE(shapes[0].hash, shapes[1].hash);
  EXPECT_EQ(shapes[1].rgba.size(), shapes[1].width * shapes[1].height * 4u);
}

TEST_F(X11Capture, PointerDrawnIntoThePictureWhenAsked) {
  painter->fill(kGreen, 0, 0, 1600, 900);
  painter->root_cursor(68);  // XC_left_ptr: black with a white outline
  painter->warp(400, 400);
  auto p = HostPipeline::start(30, 1000000, events.sink(), options());
  // Counts the pixels in the 25 x 25 square around the pointer that are not background green. The
  // tolerance of 12 is wide, so that small conversion differences do not count as a drawn pointer.
  auto touched = [](const Picture& px) {
    int off = 0;
    for (std::uint32_t y = 395; y < 420; ++y)
      for (std::uint32_t x = 395; x < 420; ++x)
        if (!near(nv12_at(px, x, y), expected(kGreen), 12)) ++off;
    return off;
  };
  auto plain = grabbed.wait([](const Picture& px) { return px.width() == 1600; });
  ASSERT_TRUE(plain);
  EXPECT_EQ(touched(*plain->pixels), 0);
  // Stored before the command is sent, so the flag is already true when the capture receives the
  // command.
  p.pointer_in_picture->store(true);
  p.capture.send(cmd::PointerInPicture{true});
  auto drawn = grabbed.wait([&](const Picture& px) { return px.width() == 1600 && touched(px) > 10; });
  EXPECT_TRUE(drawn);
}

TEST_F(X11Capture, WallpaperFromTheRootPicture) {
  painter->root_picture(kBlue, 320, 180);
  WallpaperOptions o;
  o.source = source;
  // An empty environment names neither a display nor a picture file, which leaves `source` as the
  // only place the picture can come from.
  o.env = mavu_base::Env::table({});
  auto w = wallpaper(160, o);
  ASSERT_TRUE(w);
  auto& [width, height, rgba] = *w;
  EXPECT_EQ(width, 160u);
  // 160 * 900 / 1600 = 90. The pixmap is 320 x 180, the same shape as the display.
  EXPECT_EQ(height, 90u);  // from the 1600 x 900 main display
  ASSERT_EQ(rgba.size(), 160u * 90 * 4);
  EXPECT_EQ(rgba[0], 0);
  EXPECT_EQ(rgba[2], 255);
  EXPECT_EQ(rgba[3], 255);
}

TEST_F(X11Capture, ASilentServerDoesNotAnswerWithinTheLimit) {
  // The connection must exist before the server is frozen; otherwise the test would measure a
  // failing connect instead of an unanswered request.
  ASSERT_FALSE(list_displays(*source).displays.empty());  // connected
  // A stopped process keeps its sockets open but reads nothing. The client sees no error, only
  // silence, so nothing but the time limit can end the wait.
  ASSERT_EQ(::kill(xvfb->pid(), SIGSTOP), 0);
  try {
    list_displays(*source);
    ADD_FAILURE() << "answered";
  } catch (const mavu_proto::text::TextError& e) {
    // A text error would mean the capture was refused as unavailable. Running into the limit must
    // come out as the plain error below.
    ADD_FAILURE() << e.to_string();
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.to_string(), "screen capture did not answer");
  }
  ::kill(xvfb->pid(), SIGCONT);
  // The next listing reconnects.
  EXPECT_TRUE(eventually([&] {
    try {
      // Attempts may still throw while the server wakes up and the source reconnects; each failure
      // just means another try until eventually() gives up.
      return !list_displays(*source).displays.empty();
    } catch (const std::exception&) {
      return false;
    }
  }));
}

// A grab outlasting every limit of ours: a stop, or a listing, that waits
// for the server shows as waiting for the whole grab.
constexpr auto kGrab = 20s;

TEST_F(X11Capture, AServerGrabHoldsUpNeitherTheListingLimitNorTheStop) {
  // Both ways of reading the pointer are tried, since each can leave a different thread waiting
  // for the server. The log and the events carry over from the first round to the second.
  for (bool drawn : {false, true}) {
    SCOPED_TRACE(drawn ? "pointer drawn into the picture" : "pointer shapes read");
    std::optional<HostPipeline> p = HostPipeline::start(30, 1000000, events.sink(), options());
    ASSERT_TRUE(grabbed.wait([](const Picture& px) { return px.width() == 1600; }));
    if (drawn) {
      auto started = [&] {
        int n = 0;
        for (auto& r : cap.records()) n += r.message == "screen capture started";
        return n;
      };
      // Earlier starts, those of the first round included, are in the log already, so only a rise
      // in the number shows that the stream was reopened.
      int before = started();
      p->pointer_in_picture->store(true);
      p->capture.send(cmd::PointerInPicture{true});
      ASSERT_TRUE(eventually([&] { return started() > before; }));  // reopened with the pointer drawn in
      // A fresh change proves that the reopened stream delivers pictures before the server is
      // grabbed.
      ASSERT_TRUE(grabbed.wait([](const Picture& px) { return px.width() == 1600; },
                               [&] { painter->fill(kRed, 0, 0, 1600, 900); }));
    } else {
      ASSERT_TRUE(eventually([&] { return !events.of<event::PointerShape>().empty(); }));
    }

    mavu_testing::XGrab grab(xvfb->name(), kGrab);
    std::this_thread::sleep_for(300ms);  // the frame grab and the pointer read are now waiting on the server
    if (!drawn) {
      // The pointer thread's read must not keep the listing from its limit.
      auto t0 = std::chrono::steady_clock::now();
      try {
        list_displays(*source);
        ADD_FAILURE() << "answered during the grab";
      } catch (const mavu_base::Error& e) {
        EXPECT_EQ(e.to_string(), "screen capture did not answer");
      }
      // Far below the 20 s grab, so a listing that waited for the grab to end could not pass.
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
    }
    // Measured while the grab is still on: the stop has to break off the waiting requests rather
    // than sit them out.
    auto t0 = std::chrono::steady_clock::now();
    p.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  }
}

TEST_F(X11Capture, AServerGoneEndsTheCaptureWithAnError) {
  // Held in an optional so that the stop can be run and timed by reset() in the middle of the
  // test.
  std::optional<HostPipeline> p = HostPipeline::start(30, 1000000, events.sink(), options());
  p->pointer_in_picture->store(true);  // the frame grab reads the pointer too
  p->capture.send(cmd::PointerInPicture{true});
  ASSERT_TRUE(grabbed.wait([](const Picture& px) { return px.width() == 1600; }));
  // The painter has its own connection and leaves while the server is still there.
  painter.reset();
  xvfb->stop();
  EXPECT_TRUE(eventually([&] {
    for (auto& r : cap.records())
      if (r.level == mavu_base::log::Level::error && r.message == "screen capture: X connection lost") return true;
    return false;
  }));
  // Whoever shows the capture hears that it ended, once.
  ASSERT_TRUE(eventually([&] { return !events.of<event::Ended>().empty(); }));
  EXPECT_EQ(events.of<event::Ended>().at(0).error, "screen capture: X connection lost");
  auto t0 = std::chrono::steady_clock::now();
  p.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // Counted after the pipeline is gone, so a second event sent during the stop would be caught as
  // well.
  EXPECT_EQ(events.of<event::Ended>().size(), 1u);
}

// Gone after the pipeline listed the displays and before the stream opened.
TEST_F(X11Capture, AServerGoneBeforeTheStreamOpensEndsTheCaptureToo) {
  auto o = options();
  // The long settling time leaves a gap between the listing of displays and the opening of the
  // stream, and the server is stopped within it.
  o.timings.capture.settle = 2s;  // the stream opens at its end
  std::optional<HostPipeline> p = HostPipeline::start(30, 1000000, events.sink(), o);
  painter.reset();
  xvfb->stop();
  ASSERT_TRUE(eventually([&] { return !events.of<event::Ended>().empty(); }));
  // rfind with position 0 matches only at the very start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(events.of<event::Ended>().at(0).error.rfind("screen capture: ", 0), 0u) << events.of<event::Ended>()[0].error;
  p.reset();
  EXPECT_EQ(events.of<event::Ended>().size(), 1u);
}

TEST(X11NoShm, ShareableRefusesWithoutSharedMemory) {
  ASSERT_TRUE(Xvfb::binary()) << "Xvfb is not installed (scripts/setup installs it)";
  // The server runs without the shared memory extension, so connecting works and the refusal has
  // to come from the check for the extension.
  Xvfb x(std::nullopt, "640x480x24", {"-extension", "MIT-SHM"});
  auto source = create_screen_source(x.env());
  try {
    source->shareable();
    FAIL() << "listed";
  } catch (const mavu_proto::text::TextError& e) {
    EXPECT_EQ(e.text().key, "screen-recording-unavailable");
    // The first argument of the text carries the reason, which tells this refusal from others
    // under the same key.
    EXPECT_EQ(std::get<std::string>(e.text().args.at(0).second.value), "MIT-SHM missing");
  }
}

TEST(X11Absent, StartRefusesBeforeAnyThread) {
  PipelineOptions o;
  // A display number at which no server is expected, so the connection itself fails.
  o.env = mavu_base::Env::table({{"DISPLAY", ":4093"}});
  Events events;
  try {
    auto p = HostPipeline::start(30, 1000000, events.sink(), o);
    FAIL() << "started";
  } catch (const mavu_proto::text::TextError& e) {
    EXPECT_EQ(e.text().key, "screen-recording-unavailable");
  }
  EXPECT_TRUE(events.all.empty());
}

TEST(Wallpaper, FileOnlyUnderSystemPicturesAndItsHeightRule) {
  mavu_base::log::Capture cap("info");
  // The height keeps the picture's shape: 1280 * 3384 / 6016 = 720. The next two cases reach the
  // limits: 12,800,000 is cut to 4096, and 0.128 is raised to 1.
  EXPECT_EQ(file_height(6016, 3384, 1280), 720u);
  EXPECT_EQ(file_height(10, 100000, 1280), 4096u);
  EXPECT_EQ(file_height(100000, 10, 1280), 1u);
  WallpaperOptions o;
  o.env = mavu_base::Env::table({{"DISPLAY", ":4093"}});
  o.file = "/root/picture.png";
  EXPECT_FALSE(wallpaper(1280, o));
  // As text this begins with /usr/share, but it resolves to /root/picture.png, so comparing the
  // unresolved path would not be enough.
  o.file = "/usr/share/../../root/picture.png";
  EXPECT_FALSE(wallpaper(1280, o));
  bool logged = false;
  for (auto& r : cap.records())
    if (r.message.starts_with("wallpaper: not from the screen (")) logged = true;
  EXPECT_TRUE(logged);
}

}  // namespace

namespace {

TEST(Wallpaper, FromAPictureFileUnderTheSystemFolderOnly) {
  mavu_testing::TempDir tmp;
  auto system = tmp.path() / "share";
  auto home = tmp.path() / "home";
  std::filesystem::create_directories(system);
  std::filesystem::create_directories(home);
  // A 600 x 300 PNG, left half red, right half blue; the same as JPEG.
  std::vector<std::uint8_t> rgba(600 * 300 * 4);
  // i % 600 is the column. Green is never written and stays 0 from the vector's initial fill.
  for (std::size_t i = 0; i < 600 * 300; ++i) {
    bool left = i % 600 < 300;
    rgba[4 * i] = left ? 255 : 0;
    rgba[4 * i + 2] = left ? 0 : 255;
    rgba[4 * i + 3] = 255;
  }
  // libpng's simplified interface wants the structure zeroed and its version set before use. The
  // stride of 0 passed below means tightly packed rows.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = 600;
  img.height = 300;
  img.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&img, (system / "pic.png").c_str(), 0, rgba.data(), 0, nullptr));
  // The same picture outside the system folder, so that its refusal below can only be due to where
  // it lies.
  ASSERT_TRUE(png_image_write_to_file(&img, (home / "pic.png").c_str(), 0, rgba.data(), 0, nullptr));
  {
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself, which is why tjFree
    // releases it. 4:4:4 sampling keeps the red and blue edge from bleeding.
    ASSERT_EQ(tjCompress2(tj, rgba.data(), 600, 0, 300, TJPF_RGBA, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    std::ofstream(system / "pic.jpg", std::ios::binary).write(reinterpret_cast<char*>(jpeg), static_cast<long>(size));
    tjFree(jpeg);
    tjDestroy(tj);
  }
  // The link's own path lies in the system folder while its target does not, so the check has to
  // follow links.
  std::filesystem::create_symlink(home / "pic.png", system / "link.png");

  WallpaperOptions o;
  o.env = mavu_base::Env::table({{"DISPLAY", ":4093"}});  // no screen: the file is the source
  o.system_pictures = system;
  for (const char* name : {"pic.png", "pic.jpg"}) {
    o.file = system / name;
    auto w = wallpaper(160, o);
    ASSERT_TRUE(w) << name;
    auto& [width, height, px] = *w;
    EXPECT_EQ(width, 160u);
    // 160 * 300 / 600 = 80, from the file's own shape, as there is no display to take one from.
    EXPECT_EQ(height, 80u);
    ASSERT_EQ(px.size(), 160u * 80 * 4);
    EXPECT_NEAR(px[0], 255, 8);
    // Row 40, column 150, blue byte. The colours meet at column 80 after scaling, so this lies in
    // the blue half, and the tolerance of 8 allows for JPEG loss.
    EXPECT_NEAR(px[(40 * 160 + 150) * 4 + 2], 255, 8);
  }
  o.file = home / "pic.png";  // a user's own picture
  EXPECT_FALSE(wallpaper(160, o));
  o.file = system / "link.png";  // a link out of the system folder
  EXPECT_FALSE(wallpaper(160, o));
  o.file = std::nullopt;  // the environment names the file
  o.env = mavu_base::Env::table({{"DISPLAY", ":4093"}, {"MAVU_WALLPAPER_FILE", (system / "pic.png").string()}});
  EXPECT_TRUE(wallpaper(160, o));
}

}  // namespace
