// The capture thread, composer, pointer thread and pipeline on the fake
// screen source, with short timings.
#include <gtest/gtest.h>

#include <thread>

#include "fake_source.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_media/compose.hpp"
#include "mavu_media/pipeline.hpp"
#include "mavu_testing/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using namespace mavu_media;
using namespace mavu_media::macos::host;
using capture_test::disp;
using capture_test::FakeSource;
using mavu_testing::eventually;

// Events arrive on pipeline threads while the test thread reads them, hence the mutex. The sink
// captures this object by pointer, so an Events must outlive the thread that holds its sink.
struct Events {
  std::mutex mu;
  std::vector<HostEvent> all;
  Sink sink() {
    return std::make_shared<const std::function<void(HostEvent)>>([this](HostEvent e) {
      std::lock_guard lock(mu);
      all.push_back(std::move(e));
    });
  }
  // Returns copies of the events of type T in arrival order. Copying under the lock lets a test
  // poll the result while more events come in.
  template <class T>
  std::vector<T> of() {
    std::lock_guard lock(mu);
    std::vector<T> out;
    for (auto& e : all)
      if (auto* p = std::get_if<T>(&e)) out.push_back(*p);
    return out;
  }
};

// Short enough to keep the tests fast, but settle still has to outlast the few sends that follow
// start(), because several tests rely on those commands landing inside the window.
CaptureTimings quick() {
  CaptureTimings t;
  t.settle = 100ms;
  t.poll = 20ms;
  t.refresh_delay = 10ms;
  t.find_limit = 150ms;
  t.find_retry = 10ms;
  t.compose_wait = 20ms;
  return t;
}

// Matches the whole message exactly, not a part of it; fields are kept apart from the message.
bool logged(mavu_base::log::Capture& cap, std::string_view msg) {
  for (auto& r : cap.records())
    if (r.message == msg) return true;
  return false;
}

class CaptureThread : public ::testing::Test {
 protected:
  void SetUp() override {
    src = std::make_shared<FakeSource>();
    src->set_displays({disp(1, 0, 0, 1920, 1080), disp(2, 1920, 0, 1280, 1024)}, 1);
  }
  // Runs capture_thread on the displays the fake source lists at this moment, so a test that wants
  // another list must set it before calling. The test keeps the command sender and a receiver for
  // the pictures.
  void start(std::uint32_t first = 1) {
    auto [ctx, crx] = channel<CaptureCmd>();
    auto [ptx, prx] = channel<Captured>(kCapturedCapacity);
    cmds = ctx;
    pictures = prx;
    CaptureEnv ce{src, mavu_base::Env::table({}), mavu_base::Clock::system(), quick()};
    DisplayList l = list_displays(*src);
    MacDisplay initial = l.displays.front();
    // If no display has the id `first`, the front of the list stays the initial one.
    for (auto& d : l.displays)
      if (d.id == first) initial = d;
    // OutputState takes both ends of the picture channel, because offering to a full channel has
    // to drop the oldest entry to make room.
    CaptureInputs in{initial, stop, events.sink(), fps, OutputState{ptx, prx}, crx};
    thread = std::thread([ce, in]() mutable { capture_thread(std::move(ce), std::move(in)); });
  }
  void TearDown() override {
    // The flag comes before the join, since the capture loop needs it to end. Joining here also
    // ends the thread before the fixture members it uses are destroyed.
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
  // Plays the part of the screen source by calling the stream's handler on the test thread with a
  // picture of the configured size. Plane 0 alone is filled; in NV12 the chroma keeps what
  // Picture::make left there.
  void deliver(const std::shared_ptr<FakeSource::Stream>& s, std::uint8_t luma = 50) {
    auto p = Picture::make(s->config.format, s->config.width, s->config.height);
    std::memset(p->data(0), luma, p->plane_bytes(0));
    s->handler(p, std::chrono::steady_clock::now());
  }

  mavu_base::log::Capture cap{"info"};
  std::shared_ptr<FakeSource> src;
  Events events;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint32_t>> fps = std::make_shared<std::atomic<std::uint32_t>>(30);
  Sender<CaptureCmd> cmds;
  Receiver<Captured> pictures;
  std::thread thread;
};

TEST_F(CaptureThread, SettleWindowCommandsShapeTheFirstStream) {
  start();
  cmds.send(cmd::PointerInPicture{true});
  cmds.send(cmd::Rgb{true});
  cmds.send(cmd::Configure{720, 30, 0});
  ASSERT_TRUE(eventually([&] { return src->live().size() == 1; }));
  auto s = src->live()[0];
  // Counts closed streams as well: one in total shows that the three commands were folded into the
  // first open instead of each replacing a stream.
  EXPECT_EQ(src->all_streams().size(), 1u);
  // The width follows from the asked height and the display's shape: 1920 * 720 / 1080 = 1280.
  EXPECT_EQ(s->config.width, 1280u);
  EXPECT_EQ(s->config.height, 720u);
  EXPECT_TRUE(s->config.shows_cursor);
  EXPECT_EQ(s->config.format, PixelFormat::Bgra);
  EXPECT_EQ(s->config.min_interval_us, 30000);  // 60 Hz display at 30 fps: 0.9 of the frame time
  // Displays then VideoFormat, published once at start.
  auto d = events.of<event::Displays>();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].shown, "display-1");
  ASSERT_EQ(d[0].displays.size(), 2u);
  EXPECT_TRUE(d[0].displays[0].main);
  EXPECT_TRUE(logged(cap, "capture interval"));
  EXPECT_TRUE(logged(cap, "screen capture started"));
}

TEST_F(CaptureThread, NoCommandOpensAtNativeSizeAfterTheWindow) {
  start();
  ASSERT_TRUE(eventually([&] { return src->live().size() == 1; }));
  EXPECT_EQ(src->live()[0]->config.width, 1920u);
  EXPECT_EQ(src->live()[0]->config.height, 1080u);
  // NV12 is the format unless an Rgb command asks for BGRA.
  EXPECT_EQ(src->live()[0]->config.format, PixelFormat::Nv12);
}

TEST_F(CaptureThread, SwitchInTheWindowAndToAnUnknownKey) {
  start();
  cmds.send(cmd::SwitchDisplay{"display-2"});
  ASSERT_TRUE(eventually([&] { return src->live().size() == 1; }));
  EXPECT_EQ(src->live()[0]->config.display_id, 2u);
  EXPECT_EQ(src->all_streams().size(), 1u);  // the first stream already shows it
  cmds.send(cmd::SwitchDisplay{"display-99"});
  ASSERT_TRUE(eventually([&] { return logged(cap, "display not found"); }));
  // A stream that must not appear cannot be polled for, so this gives a mistaken switch time to
  // show before the checks.
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(src->live().size(), 1u);
  EXPECT_EQ(src->live()[0]->config.display_id, 2u);
  // The field holds the key in its quoted form, so the expected text includes the quote marks.
  for (auto& r : cap.records())
    if (r.message == "display not found") EXPECT_EQ(r.field("name"), "\"display-99\"");
}

TEST_F(CaptureThread, AllWithOneDisplayIsSingleModeWithTwoComposes) {
  // Replaces the two displays from SetUp before start() reads the list.
  src->set_displays({disp(1, 0, 0, 1920, 1080)}, 1);
  start();
  cmds.send(cmd::SwitchDisplay{"*all"});
  ASSERT_TRUE(eventually([&] { return src->live().size() == 1; }));
  // With a single display, "*all" resolves to that display, and the event names it by its own key.
  EXPECT_EQ(events.of<event::Displays>().back().shown, "display-1");

  src->set_displays({disp(1, 0, 0, 1920, 1080), disp(2, 1920, 0, 1280, 1024)}, 1);
  // The same command now gives another result, because the list has grown to two displays since
  // the first one.
  cmds.send(cmd::SwitchDisplay{"*all"});
  ASSERT_TRUE(eventually([&] { return src->live().size() == 2; }));
  ASSERT_TRUE(eventually([&] { return events.of<event::Displays>().back().shown == "*all"; }));
  auto f = events.of<event::VideoFormat>().back();
  ASSERT_TRUE(f.span);
  // The span covers both displays side by side: 1920 + 1280 = 3200.
  EXPECT_EQ(f.span->w, 3200);
  ASSERT_TRUE(eventually([&] { return logged(cap, "all displays: canvas copies on the GPU"); }));
  // A picture from one display gives a composed canvas of the canvas size.
  auto live = src->live();
  // The second display sends nothing, so this also shows that a canvas goes out without waiting
  // for a picture from each display.
  deliver(live[0], 200);
  Captured c;
  ASSERT_EQ(pictures.recv_for(c, 2s), RecvStatus::Ok);
  EXPECT_EQ(c.pixels->width(), f.width);
  EXPECT_EQ(c.pixels->height(), f.height);
}

TEST_F(CaptureThread, VanishedDisplayIsFollowedAfterRefresh) {
  start(2);
  ASSERT_TRUE(eventually([&] { return src->live().size() == 1; }));
  EXPECT_EQ(src->live()[0]->config.display_id, 2u);
  // A mode change only republishes.
  src->set_displays({disp(1, 0, 0, 1920, 1080), disp(2, 1920, 0, 1600, 900)}, 1);
  cmds.send(cmd::RefreshDisplays{});
  // One Displays event comes from the start and the second from the refresh.
  ASSERT_TRUE(eventually([&] { return events.of<event::Displays>().size() == 2; }));
  EXPECT_EQ(src->all_streams().size(), 1u);
  // The running stream keeps its 1280 width although the display is now 1600 wide; the refresh
  // does not resize it.
  EXPECT_EQ(src->live()[0]->config.width, 1280u);

  src->set_displays({disp(1, 0, 0, 1920, 1080)}, 1);
  cmds.send(cmd::RefreshDisplays{});
  ASSERT_TRUE(eventually([&] { return logged(cap, "shown display went away"); }));
  // The size is checked first because the list can be empty between the old stream closing and the
  // new one opening.
  ASSERT_TRUE(eventually([&] { return src->live().size() == 1 && src->live()[0]->config.display_id == 1; }));
  EXPECT_EQ(events.of<event::Displays>().back().shown, "display-1");
}

TEST_F(CaptureThread, ConfigureSameSizeUpdatesInPlaceAndStreamErrorsAreLogged) {
  start();
  cmds.send(cmd::Configure{0, 30, 0});
  ASSERT_TRUE(eventually([&] { return src->live().size() == 1; }));
  // Only the frame rate differs from the first Configure, so the open stream is updated instead of
  // being replaced.
  cmds.send(cmd::Configure{0, 60, 0});
  ASSERT_TRUE(eventually([&] { return src->live()[0]->updates == 1; }));
  EXPECT_EQ(src->all_streams().size(), 1u);
  // 1,000,000 / 60 cut to whole microseconds. At the display's own rate the interval is the full
  // frame time, without the 0.9 factor seen at 30 fps.
  EXPECT_EQ(src->live()[0]->config.min_interval_us, 16666);

  // A running stream is not affected by this; the error shows at the next start, which the change
  // to BGRA below forces.
  src->start_error = "refused";
  cmds.send(cmd::Rgb{true});
  ASSERT_TRUE(eventually([&] { return logged(cap, "screen capture: start capture: refused"); }));
  // The old stream is already gone when the new one fails to start, so none is left.
  EXPECT_TRUE(src->live().empty());
}

// Five offers go into a channel that holds two. Pictures 1 to 3 are pushed out, and 4 and 5 remain
// in order.
TEST(Channel, FullChannelKeepsTheTwoNewest) {
  auto [tx, rx] = channel<Captured>(kCapturedCapacity);
  OutputState out{tx, rx};
  for (std::uint64_t i = 1; i <= 5; ++i) {
    Captured c;
    c.wall_us = i;
    out.offer(std::move(c));
  }
  Captured a, b, none;
  ASSERT_EQ(rx.try_recv(a), RecvStatus::Ok);
  ASSERT_EQ(rx.try_recv(b), RecvStatus::Ok);
  EXPECT_EQ(a.wall_us, 4u);
  EXPECT_EQ(b.wall_us, 5u);
  // An empty channel whose sender is still alive reports Timeout.
  EXPECT_EQ(rx.try_recv(none), RecvStatus::Timeout);
}

TEST(StreamOutput, StampsLatencyAndWallClock) {
  // The manual clock stands still between calls, so latencies can be compared exactly.
  auto clock = std::make_shared<mavu_base::ManualClock>();
  auto [tx, rx] = channel<Captured>(kCapturedCapacity);
  auto out = stream_output(OutputState{tx, rx}, clock);
  out(Picture::make(PixelFormat::Bgra, 4, 4), clock->now() - 1500us);
  // A latency of two seconds is taken as implausible and reported as 0, not as 2,000,000.
  out(Picture::make(PixelFormat::Bgra, 4, 4), clock->now() - 2s);
  // A picture stamped later than now also gives 0; an unsigned difference would otherwise wrap to
  // a huge number.
  out(Picture::make(PixelFormat::Bgra, 4, 4), clock->now() + 1ms);
  Captured c;
  ASSERT_EQ(rx.try_recv(c), RecvStatus::Ok);  // the first was replaced
  EXPECT_EQ(c.sck_us, 0u);
  ASSERT_EQ(rx.try_recv(c), RecvStatus::Ok);
  EXPECT_EQ(c.sck_us, 0u);
  EXPECT_EQ(c.wall_us, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                           clock->wall_now().time_since_epoch()).count()));
  // A new channel, because the 1500 us picture was pushed out of the first one by the two after
  // it.
  auto [tx2, rx2] = channel<Captured>(kCapturedCapacity);
  auto out2 = stream_output(OutputState{tx2, rx2}, clock);
  out2(Picture::make(PixelFormat::Bgra, 4, 4), clock->now() - 1500us);
  ASSERT_EQ(rx2.try_recv(c), RecvStatus::Ok);
  EXPECT_EQ(c.sck_us, 1500u);
}

// --- composer ---

struct ComposerRig {
  // One signal is shared by the display channels, so the composer can wait for a picture from any
  // of them in one place.
  std::shared_ptr<Signal> signal = std::make_shared<Signal>();
  std::vector<Sender<Captured>> displays;
  Receiver<Captured> out_rx;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  // Makes one channel per tile, in tile order, so index k in send() addresses tile k.
  ComposerRig(std::vector<span::Tile> tiles, std::uint32_t w, std::uint32_t h, PixelFormat f) {
    std::vector<Receiver<Captured>> rxs;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      auto [tx, rx] = channel<Captured>(kCapturedCapacity, signal);
      displays.push_back(tx);
      rxs.push_back(rx);
    }
    auto [otx, orx] = channel<Captured>(kCapturedCapacity);
    out_rx = orx;
    macos::compose::Composer c{tiles, w, h, f, 20ms};
    // The thread gets its own copies of the channel ends and shared pointers and does not reach
    // back into the rig. The lambda is mutable so that it can move them into run().
    thread = std::thread([c, rxs, sig = signal, out = OutputState{otx, orx}, st = stop]() mutable {
      c.run(std::move(rxs), sig, std::move(out), st);
    });
  }
  ~ComposerRig() {
    // The flag must be set before the join, as run() is told to end through it.
    stop->store(true);
    thread.join();
  }
  void send(std::size_t k, PixelBuffer p, std::uint64_t wall) {
    Captured c;
    c.pixels = std::move(p);
    c.wall_us = wall;
    // A full channel fails the test here, so a test must let the composer drain a tile's channel
    // before sending much more to it.
    ASSERT_EQ(displays[k].try_send(c), SendResult::Ok);
  }
  Captured next() {
    Captured c;
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function with a result.
    EXPECT_EQ(out_rx.recv_for(c, 2s), RecvStatus::Ok);
    return c;
  }
};

PixelBuffer solid(PixelFormat f, std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  auto p = Picture::make(f, w, h);
  for (int pl = 0; pl < p->planes(); ++pl) std::memset(p->data(pl), v, p->plane_bytes(pl));
  return p;
}

TEST(Composer, CopiesOnlyChangedTilesAndLeavesOtherFormatsBlack) {
  mavu_base::log::Capture cap("info");
  ComposerRig rig({{0, 0, 64, 32}, {64, 0, 64, 32}}, 128, 32, PixelFormat::Nv12);
  rig.send(0, solid(PixelFormat::Nv12, 64, 32, 100), 1);
  auto a = rig.next();
  EXPECT_EQ(a.wall_us, 1u);
  EXPECT_EQ(a.pixels->data(0)[0], 100);
  // Byte 64 of the first row is the first column of the second tile. Black in video range is luma
  // 16 with both chroma values at 128.
  EXPECT_EQ(a.pixels->data(0)[64], 16);    // second tile still black
  // NV12 chroma has half as many columns but two bytes in each, so the second tile starts at byte
  // 64 here too.
  EXPECT_EQ(a.pixels->data(1)[64], 128);
  rig.send(1, solid(PixelFormat::Bgra, 64, 32, 200), 2);  // wrong format: tile stays black
  auto b = rig.next();
  // The rejected picture still produces a canvas, and that canvas carries its time.
  EXPECT_EQ(b.wall_us, 2u);
  EXPECT_EQ(b.pixels->data(0)[64], 16);
  // Releases both canvases, so the loop below starts with the full number free.
  a = {};
  b = {};
  // Held canvas: the composer makes another. With all 8 held, it warns once.
  std::vector<Captured> held;
  for (int i = 0; i < 10; ++i) {
    rig.send(0, solid(PixelFormat::Nv12, 64, 32, static_cast<std::uint8_t>(i)), 10 + i);
    Captured c;
    // Each canvas received is kept, so after eight the last two rounds get nothing and time out.
    if (rig.out_rx.recv_for(c, 200ms) == RecvStatus::Ok) held.push_back(std::move(c));
  }
  EXPECT_EQ(held.size(), macos::compose::kMaxCanvases);
  int warnings = 0;
  for (auto& r : cap.records())
    if (r.message == "all displays: no canvas picture free (encoder holds them all)") ++warnings;
  EXPECT_EQ(warnings, 1);
}

TEST(Composer, CropsToTileAndCanvasAndReusesFreeCanvases) {
  ComposerRig rig({{0, 0, 8, 4}, {8, 0, 8, 4}}, 16, 4, PixelFormat::Bgra);
  rig.send(1, solid(PixelFormat::Bgra, 32, 32, 7), 1);  // larger than its tile
  auto a = rig.next();
  const Picture& p = *a.pixels;
  // BGRA has four bytes per pixel: pixel 8 is the first of the second tile and pixel 15 the last
  // of the canvas. The picture was 32 wide and is cut there.
  EXPECT_EQ(p.data(0)[8 * 4], 7);
  EXPECT_EQ(p.data(0)[15 * 4], 7);
  EXPECT_EQ(p.data(0)[7 * 4], 0);      // first tile black
  EXPECT_EQ(p.data(0)[7 * 4 + 3], 255);  // with opaque alpha
  // The address is kept only for comparison; the canvas itself is released on the next line so
  // that it can be used again.
  auto* first = a.pixels.get();
  a = {};
  rig.send(0, solid(PixelFormat::Bgra, 2, 2, 9), 2);  // smaller: top-left of the tile only
  auto b = rig.next();
  EXPECT_EQ(b.pixels.get(), first);  // the freed canvas is reused
  EXPECT_EQ(b.pixels->data(0)[0], 9);
  EXPECT_EQ(b.pixels->data(0)[2 * 4], 0);
  EXPECT_EQ(b.pixels->data(0)[8 * 4], 7);  // unchanged tile kept
}

// --- pointer thread ---

TEST(CursorThread, OneShapePerChangeAndAgainAfterDrawnIn) {
  mavu_base::log::Capture cap("info");
  auto src = std::make_shared<FakeSource>();
  // Two by two pixels at four bytes each make the 16 bytes.
  CursorImage arrow{2, 2, 0, 0, 2, 2, std::vector<std::uint8_t>(16, 255)};
  CursorImage hand = arrow;
  // Only the hot spot differs while the pixels stay equal, and that must still count as a new
  // shape.
  hand.hot_x = 1;
  src->pointer = arrow;
  Events ev;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto pip = std::make_shared<std::atomic<bool>>(false);
  std::thread t([&] { cursor_thread(stop, pip, ev.sink(), src, CursorTimings{2ms}); });
  ASSERT_TRUE(eventually([&] { return ev.of<event::PointerShape>().size() == 1; }));
  // Long compared with the 2 ms timing, so a thread that resent an unchanged shape would be
  // caught.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ev.of<event::PointerShape>().size(), 1u);
  {
    // The pointer thread is reading the source by now, so changes to the pointer take its lock.
    std::lock_guard lock(src->mu);
    src->pointer = hand;
  }
  ASSERT_TRUE(eventually([&] { return ev.of<event::PointerShape>().size() == 2; }));
  {
    std::lock_guard lock(src->mu);
    // Going back to an earlier shape sends it again; the comparison is with the last shape sent,
    // not with those seen before.
    src->pointer = arrow;
  }
  ASSERT_TRUE(eventually([&] { return ev.of<event::PointerShape>().size() == 3; }));
  pip->store(true);
  // The thread has to see the flag set at least once, or the period would pass unnoticed and no
  // fourth event would come.
  std::this_thread::sleep_for(20ms);
  pip->store(false);
  ASSERT_TRUE(eventually([&] { return ev.of<event::PointerShape>().size() == 4; }));
  stop->store(true);
  t.join();
  int logs = 0;
  for (auto& r : cap.records())
    if (r.message == "pointer shape") ++logs;
  EXPECT_EQ(logs, 2);  // first shape, and the first after the drawn-in period
}

// --- pipeline ---

PipelineOptions fake_options(std::shared_ptr<FakeSource> src, EncoderBody enc = {}) {
  PipelineOptions o;
  o.source = std::move(src);
  o.env = mavu_base::Env::table({});
  o.timings.empty_retry = 10ms;
  o.timings.capture = quick();
  o.timings.cursor = CursorTimings{5ms};
  o.encoder = std::move(enc);
  return o;
}

TEST(Pipeline, RefusedCaptureFailsBeforeAnyThreadAndWakesFirst) {
  auto src = std::make_shared<FakeSource>();
  src->refuse("cannot open display \":99\"");
  Events ev;
  try {
    auto p = HostPipeline::start(30, 1000000, ev.sink(), fake_options(src));
    FAIL() << "started";
  } catch (const mavu_proto::text::TextError& e) {
    EXPECT_EQ(e.text().key, "screen-recording-unavailable");
  }
  // The display is woken even though the capture is then refused, so the wake comes before the
  // check.
  EXPECT_EQ(src->wakes, 1);
  EXPECT_TRUE(src->streams.empty());
  EXPECT_TRUE(ev.all.empty());
}

TEST(Pipeline, EmptyListWaitsThenFailsOrSucceeds) {
  mavu_base::log::Capture cap("info");
  auto src = std::make_shared<FakeSource>();
  Events ev;
  try {
    auto p = HostPipeline::start(0, 1000000, ev.sink(), fake_options(src));
    FAIL() << "started";
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.to_string(), "no display");
  }
  // Eleven list calls before giving up; with 10 ms between them the wait is about 100 ms.
  EXPECT_EQ(src->list_calls, 11);
  int waits = 0;
  for (auto& r : cap.records())
    if (r.message == "no display listed: waiting for the display to wake") ++waits;
  // The wait is logged once, not at each retry.
  EXPECT_EQ(waits, 1);

  // Reset so that the helper thread counts only the calls of the second start.
  src->list_calls = 0;
  // Adds a display once the list has been read three times, so the start must succeed in the
  // middle of its retries. The lock is released before each sleep to let those reads through.
  std::thread later([&] {
    while (true) {
      {
        std::lock_guard lock(src->mu);
        if (src->list_calls >= 3) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    src->set_displays({disp(5, 0, 0, 800, 600)}, 5);
  });
  auto p = HostPipeline::start(0, 1000000, ev.sink(), fake_options(src));
  later.join();
  // The rate of 0 passed to start() is raised to 1.
  EXPECT_EQ(p.fps_cell->load(), 1u);
}

TEST(Pipeline, EncoderSeamGetsPicturesAndDestructionEndsEverything) {
  auto src = std::make_shared<FakeSource>();
  src->set_displays({disp(1, 0, 0, 640, 480)}, 1);
  Events ev;
  auto got = std::make_shared<std::atomic<int>>(0);
  // Counts pictures until a Stop arrives and drops other controls. The 5 ms receive limit keeps
  // the loop coming back to the control channel, since Stop is its only way out.
  EncoderBody enc = [got](EncoderInputs in) {
    while (true) {
      HostControl c;
      if (in.control.try_recv(c) == RecvStatus::Ok && std::holds_alternative<control::Stop>(c)) return;
      Captured pic;
      if (in.captured.recv_for(pic, 5ms) == RecvStatus::Ok) ++*got;
    }
  };
  {
    auto p = HostPipeline::start(30, 1000000, ev.sink(), fake_options(src, enc));
    ASSERT_TRUE(eventually([&] { return src->live().size() == 1; }));
    auto s = src->live()[0];
    auto pic = Picture::make(s->config.format, s->config.width, s->config.height);
    s->handler(pic, std::chrono::steady_clock::now());
    ASSERT_TRUE(eventually([&] { return *got == 1; }));
  }
  // Checked without polling: the destructor has to have closed the stream by the time it returns.
  EXPECT_TRUE(src->live().empty());
}

TEST(Pipeline, DestroyInsideTheSettleWindowAndPlaceholderForwardsSettings) {
  auto src = std::make_shared<FakeSource>();
  src->set_displays({disp(1, 0, 0, 1920, 1080)}, 1);
  Events ev;
  auto o = fake_options(src);
  // Long enough that the second pipeline below is destroyed while its window is still open.
  o.timings.capture.settle = 5s;
  {
    auto p = HostPipeline::start(30, 1000000, ev.sink(), o);
    p.control.send(control::PictureSettings{100, 1000, 0});  // clamps to 240 and 240 fps
    // No encoder body was given, so the settings reach the capture thread through the placeholder.
    ASSERT_TRUE(eventually([&] { return src->live().size() == 1; }));
    EXPECT_EQ(src->live()[0]->config.height, 240u);
    EXPECT_EQ(p.fps_cell->load(), 240u);
  }
  {
    auto p = HostPipeline::start(30, 1000000, ev.sink(), o);
  }  // destroyed while the capture thread waits in its window
  // Reaching this line is the check: destruction returned. The time it took is not measured.
  SUCCEED();
}

}  // namespace
