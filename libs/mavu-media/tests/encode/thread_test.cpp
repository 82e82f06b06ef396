/*
 * Drives EncoderLoop pass by pass on the test's own thread under a manual clock, so that seconds
 * of repeats, deadlines and failures take no real waiting. Harness feeds pictures and commands
 * into the loop's channels, and its wait and sleep seams move the clock on instead of blocking.
 * The loop gets its encoders from a factory that returns FakeEncoder, which answers as Script
 * tells it and records there what was asked. Tests then read the Script, the pictures in `sunk`
 * and the commands sent to the capture side. One test runs the real encoder_thread instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "mavu_base/error.hpp"
#include "mavu_media/encoder_thread.hpp"

namespace mavu_media::macos::host {
namespace {

using namespace std::chrono_literals;
using encoder::FrameKind;
using encoder::Options;
using encoder::Output;

struct Submission {
  bool force;
  FrameKind kind;
  std::uint32_t width;
};

// An encoder that answers every submission at once with `size` bytes.
struct Script {
  // Holds the options of failed creations too, so its size counts attempts, not working encoders.
  std::vector<Options> made;
  std::vector<Submission> submitted;
  std::vector<std::int32_t> bitrates;
  std::size_t fresh_size = 20000, repeat_size = 20000;
  int fail_creations = 0;          // creations that throw
  bool fail_hevc = false;          // HEVC creations throw
  int fail_outputs = 0;            // outputs with a non-zero status
  Duration engine = 5ms;
};

// Queues one output within submit() itself, so a result is ready as soon as the loop looks for it
// and nothing is ever in flight. What it records goes to the Script, which outlives it and so
// spans several encoders.
class FakeEncoder final : public encoder::VideoEncoder {
 public:
  FakeEncoder(Script& s, const Options& o, std::shared_ptr<mavu_base::ManualClock> c) : s_(s), o_(o), clock_(std::move(c)) {}
  void submit(const PixelBuffer& b, bool force, const encoder::FrameInfo& info) override {
    s_.submitted.push_back({force, info.kind, b->width()});
    Output out;
    out.info = info;
    // The finishing time lies ahead of the clock by the scripted engine time, although the output
    // can be popped at once.
    out.done = clock_->now() + s_.engine;
    out.keyframe = force;
    if (s_.fail_outputs > 0) {
      --s_.fail_outputs;
      // A failed output has a non-zero status and no bytes, and uses up one of the scripted
      // failures.
      out.status = -5;
    } else {
      // Refine and KeepAlive frames both count as repeats here and share one size.
      out.bytes = std::vector<std::uint8_t>(info.kind == FrameKind::Fresh ? s_.fresh_size : s_.repeat_size);
    }
    q_.push(std::move(out));
  }
  encoder::OutputQueue& outputs() override { return q_; }
  std::uint64_t in_flight() const override { return 0; }
  std::uint32_t width() const override { return o_.width; }
  std::uint32_t height() const override { return o_.height; }
  bool hevc() const override { return o_.hevc; }
  void set_average_bitrate(std::int32_t b) override { s_.bitrates.push_back(b); }

 private:
  Script& s_;
  Options o_;
  std::shared_ptr<mavu_base::ManualClock> clock_;
  encoder::OutputQueue q_;
};

// Owns both the loop and the test's ends of its channels. Members are destroyed in reverse order,
// so the loop and its encoder go before the `script` they refer to.
struct Harness {
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  Script script;
  std::vector<event::Picture> sunk;
  Sender<Captured> pic_tx;
  Receiver<Captured> pic_rx;
  Sender<HostControl> commands;
  Receiver<CaptureCmd> capture;
  std::shared_ptr<std::atomic<std::uint32_t>> fps = std::make_shared<std::atomic<std::uint32_t>>(30);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<EncoderLoop> loop;
  std::optional<mavu_base::Clock::Instant> until;  // where run_to cuts the waits short

  // Makes new channels at every call and replaces the ends kept here, so a loop built from an
  // earlier call can no longer be reached through them.
  EncoderInputs inputs() {
    auto [ptx, prx] = channel<Captured>(kCapturedCapacity);
    auto [ctx, crx] = channel<HostControl>();
    auto [ktx, krx] = channel<CaptureCmd>();
    pic_tx = ptx;
    pic_rx = prx;
    commands = ctx;
    capture = krx;
    auto sink = std::make_shared<const std::function<void(HostEvent)>>([this](HostEvent e) {
      // Throws if the event is not a picture, so an unexpected kind of event does not pass
      // unnoticed. No lock is needed while the loop runs on the test's thread.
      sunk.push_back(std::get<event::Picture>(std::move(e)));
    });
    return EncoderInputs{30, 8'000'000, fps, stop, prx, crx, ktx, sink, nullptr};
  }

  Harness() {
    // The flag belongs to the process, so a test that sets it would otherwise affect the next one.
    encoder::PREFER_SOFTWARE.store(false);
    EncoderSeams seams;
    seams.clock = clock;
    seams.factory = [this](const Options& o) -> std::unique_ptr<encoder::VideoEncoder> {
      // Recorded before the scripted failures, so that attempts which throw are seen as well.
      script.made.push_back(o);
      if (script.fail_creations > 0) {
        --script.fail_creations;
        throw mavu_base::Error("avcodec_open2: -22");
      }
      if (script.fail_hevc && o.hevc) throw mavu_base::Error("avcodec_open2: -1");
      return std::make_unique<FakeEncoder>(script, o, clock);
    };
    seams.wait = [this](Duration d) {
      // Without the cut a wait could jump past the target: with 5 ms left until `until`, a wait of
      // 33 ms moves the clock by 5 ms only.
      if (until && *until > clock->now()) d = std::min<Duration>(d, *until - clock->now());
      clock->advance(d);
    };
    seams.sleep = [this](Duration d) { clock->advance(d); };
    loop = std::make_unique<EncoderLoop>(inputs(), std::move(seams));
  }
  void picture(std::uint32_t w = 64, std::uint32_t h = 32) {
    send_keep_newest(pic_tx, pic_rx, Captured{clock->now(), Picture::make(PixelFormat::Nv12, w, h), 1000, 3});
  }
  // Checks the time between passes only, so the last wait may carry the clock beyond `d`. False
  // means that the loop has ended.
  bool run_for(Duration d) {
    auto end = clock->now() + d;
    while (clock->now() < end)
      if (!loop->pass()) return false;
    return true;
  }
  // Runs to `t` exactly, so that what comes at `t` comes on time.
  void run_to(mavu_base::Clock::Instant t) {
    until = t;
    while (clock->now() < t && loop->pass()) {
    }
    // Cleared so that later calls to pass() or run_for() wait their full length again.
    until.reset();
  }
  std::size_t count(FrameKind k) const {
    std::size_t n = 0;
    for (auto& s : script.submitted) n += s.kind == k;
    return n;
  }
  // Takes the oldest unread command, so successive calls follow the order of sending; nothing if
  // none can be received.
  std::optional<CaptureCmd> capture_cmd() {
    CaptureCmd c;
    if (capture.try_recv(c) != RecvStatus::Ok) return std::nullopt;
    return c;
  }
};

// Without a picture there is no size to build an encoder for, so none is made in two seconds of
// passes.
TEST(EncoderThread, NothingCapturedNothingEncoded) {
  Harness h;
  EXPECT_TRUE(h.run_for(2s));
  EXPECT_TRUE(h.script.made.empty());
  EXPECT_TRUE(h.sunk.empty());
  h.commands.send(control::Stop{});
  EXPECT_FALSE(h.loop->pass());
}

TEST(EncoderThread, OnePictureThenSilence) {
  Harness h;
  h.picture();
  h.loop->pass();
  ASSERT_EQ(h.script.submitted.size(), 1u);
  EXPECT_TRUE(h.script.submitted[0].force);
  EXPECT_EQ(h.script.submitted[0].kind, FrameKind::Fresh);
  h.run_for(3s);  // the refinement period
  std::size_t refines = h.count(FrameKind::Refine);
  // Three seconds at 30 repeats a second make about 90; the range leaves room for where the first
  // and last fall.
  EXPECT_GE(refines, 85u);
  EXPECT_LE(refines, 91u);
  EXPECT_EQ(h.count(FrameKind::KeepAlive), 0u);
  h.run_for(2s + 5ms);
  EXPECT_EQ(h.count(FrameKind::Refine), refines);
  // Once refinement is over, repeats slow down to about one every 500 ms: four in two seconds.
  EXPECT_EQ(h.count(FrameKind::KeepAlive), 4u);
  EXPECT_EQ(h.sunk.size(), h.script.submitted.size());
  EXPECT_TRUE(h.sunk[0].keyframe);
  EXPECT_FALSE(h.sunk[1].keyframe);
  EXPECT_EQ(h.sunk[0].capture_us, 1000u);
}

// Six repeats take about 200 ms at 30 a second, far less than the full refinement period, which
// leaves time within the second for a keep-alive to come due.
TEST(EncoderThread, SmallRepeatsEndRefinementEarly) {
  Harness h;
  h.script.repeat_size = 900;  // six repeats: 5400 bytes
  h.picture();
  h.run_for(1s);
  EXPECT_EQ(h.count(FrameKind::Refine), 6u);
  EXPECT_GE(h.count(FrameKind::KeepAlive), 1u);
  EXPECT_FALSE(h.loop->refining());
}

// A screen that keeps changing: a repeat that would still be in the encoder
// when the next picture is due waits until after it; when the pictures stop,
// the refinement goes on.
TEST(EncoderThread, RepeatsKeepOutOfTheWayOfTheNextPicture) {
  struct Case {
    Duration every;       // between two new pictures
    std::size_t repeats;  // repeats that fit between two of them
  };
  // At 33.3 ms between pictures a repeat would fall due together with the next picture, so none
  // fits. At 100 ms those at about 33 and 67 ms fit, and a third would meet the next picture.
  const Case cases[] = {{std::chrono::nanoseconds(1s) / 30, 0}, {100ms, 2}};
  for (const auto& c : cases) {
    Harness h;
    const auto t0 = h.clock->now();
    std::size_t before = 0;  // the first gap: no period known yet
    for (int i = 0; i < 20; ++i) {
      // Counted from `t0` and not from the previous picture, so small delays do not add up over
      // the 20 pictures.
      h.run_to(t0 + c.every * i);
      h.picture();
      h.loop->pass();
      if (i == 1) before = h.count(FrameKind::Refine);
    }
    EXPECT_EQ(h.count(FrameKind::Fresh), 20u);
    // Pictures 1 to 19 have 18 gaps between them, so the 100 ms case expects 36 repeats. Those
    // from the gap before picture 1 are in `before` and are taken off.
    EXPECT_EQ(h.count(FrameKind::Refine) - before, 18 * c.repeats) << c.every.count();
    std::size_t moving = h.count(FrameKind::Refine);
    h.run_to(h.clock->now() + 1s);
    EXPECT_GE(h.count(FrameKind::Refine), moving + 25) << c.every.count();
  }
}

TEST(EncoderThread, KeyframeRequestWhileIdleReencodesAtOnce) {
  Harness h;
  // Small repeats end the refinement within the 600 ms below, so the loop is idle when the request
  // comes.
  h.script.repeat_size = 100;
  h.picture();
  h.run_for(600ms);
  std::size_t before = h.script.submitted.size();
  h.commands.send(control::Hold{10s});
  h.commands.send(control::ExpectChange{10s});
  // Sent after two 10 s deadlines, to show that neither delays a requested keyframe. The retained
  // picture is encoded again, hence KeepAlive and not Fresh.
  h.commands.send(control::Keyframe{});
  h.loop->pass();
  ASSERT_EQ(h.script.submitted.size(), before + 1);
  EXPECT_TRUE(h.script.submitted.back().force);
  EXPECT_EQ(h.script.submitted.back().kind, FrameKind::KeepAlive);
}

TEST(EncoderThread, DeadlinesHoldNewPicturesAndRepeats) {
  struct Case {
    HostControl command;
    bool fresh_waits;   // a new picture waits for the deadline
    bool repeats_wait;  // repeats wait for it
  };
  const Case cases[] = {{control::Hold{200ms}, true, true}, {control::Gate{200ms}, true, true}, {control::ExpectChange{200ms}, false, true}};
  for (const auto& c : cases) {
    Harness h;
    h.picture();
    h.loop->pass();
    // The second pass submits nothing, as the next line checks, so the counts below start from
    // exactly one fresh picture.
    h.loop->pass();
    ASSERT_EQ(h.script.submitted.size(), 1u);
    h.commands.send(c.command);
    h.picture();
    // Stops 50 ms short of the 200 ms deadline; the 100 ms run further down ends 50 ms after it,
    // which is time enough for the held picture and a repeat.
    h.run_for(150ms);
    std::size_t fresh = h.count(FrameKind::Fresh);
    EXPECT_EQ(fresh, c.fresh_waits ? 1u : 2u) << c.command.index();
    if (c.repeats_wait) {
      EXPECT_EQ(h.count(FrameKind::Refine), 0u) << c.command.index();
    }
    h.run_for(100ms);
    EXPECT_EQ(h.count(FrameKind::Fresh), 2u) << c.command.index();
    EXPECT_GT(h.count(FrameKind::Refine), 0u) << c.command.index();
  }
}

TEST(EncoderThread, GateCounting) {
  Harness h;
  h.commands.send(control::Gate{100ms});  // counted
  h.commands.send(control::Gate{100ms});  // previous still running
  h.commands.send(control::Hold{1ms});    // every hold counts
  h.commands.send(control::Hold{1ms});
  h.loop->pass();
  // The first gate and the two holds; the second gate came while the first was still running.
  EXPECT_EQ(h.loop->stats().held, 3u);
  // Lets the 100 ms gate run out, so that the zero gates go uncounted for being zero and not
  // because another gate is running.
  h.run_for(200ms);
  h.commands.send(control::Gate{0ms});  // zero: not counted
  h.commands.send(control::Gate{0ms});
  h.loop->pass();
  EXPECT_EQ(h.loop->stats().held, 3u);
}

TEST(EncoderThread, HevcTwiceKeepsTheEncoderButDropsTheRetainedPicture) {
  Harness h;
  h.commands.send(control::Hevc{true});
  h.picture();
  h.run_for(10ms);
  ASSERT_EQ(h.script.made.size(), 1u);
  EXPECT_TRUE(h.script.made[0].hevc);
  EXPECT_FALSE(std::get<cmd::Rgb>(*h.capture_cmd()).on);
  // Asking for the codec already in use makes no new encoder and sends nothing to the capture
  // side, yet the retained picture is dropped, so the loop stays silent until a new one comes.
  h.commands.send(control::Hevc{true});
  h.loop->pass();
  std::size_t after = h.script.submitted.size();
  h.run_for(2s);
  EXPECT_EQ(h.script.made.size(), 1u);
  EXPECT_EQ(h.script.submitted.size(), after);  // no repeats without a retained picture
  EXPECT_FALSE(h.capture_cmd());
  EXPECT_TRUE(h.sunk.back().hevc);
}

TEST(EncoderThread, NewSizeMakesANewEncoderAndAKeyframe) {
  Harness h;
  h.picture(64, 32);
  h.run_for(100ms);
  h.picture(128, 64);
  // A waiting repeat result may be taken first.
  for (int i = 0; i < 3 && h.script.made.size() < 2; ++i) h.loop->pass();
  ASSERT_EQ(h.script.made.size(), 2u);
  EXPECT_EQ(h.script.made[1].width, 128u);
  // A new encoder has no earlier frame to predict from, so its first picture must be a keyframe.
  EXPECT_TRUE(h.script.submitted.back().force);
  EXPECT_EQ(h.script.submitted.back().kind, FrameKind::Fresh);
}

TEST(EncoderThread, SettingsAndBitrateClamps) {
  Harness h;
  // Each value is clamped on its own: height to 240..4320, rate to 5..240, kbps to 500..300000. A
  // zero height or kbps passes through as zero, while a zero rate becomes 5.
  h.commands.send(control::PictureSettings{100, 0, 100});
  h.commands.send(control::PictureSettings{0, 1000, 0});
  h.commands.send(control::PictureSettings{5000, 30, 400000});
  h.loop->pass();
  // Consumes one command per call, so the three checks below also test that the settings arrive in
  // order.
  auto configure = [&h] {
    auto c = std::get<cmd::Configure>(*h.capture_cmd());
    return std::make_tuple(c.max_height, c.fps, c.max_kbps);
  };
  EXPECT_EQ(configure(), std::make_tuple(240u, 5u, 500u));
  EXPECT_EQ(configure(), std::make_tuple(0u, 240u, 0u));
  EXPECT_EQ(configure(), std::make_tuple(4320u, 30u, 300000u));
  EXPECT_EQ(h.fps->load(), 30u);
  // Bitrates are recorded by the encoder, so one must exist before they are sent.
  h.picture();
  h.loop->pass();
  // Beyond the range of a signed 32-bit integer, so it must arrive as the largest such value
  // instead of wrapping to a negative one.
  h.commands.send(control::Bitrate{4'000'000'000u});
  h.commands.send(control::Bitrate{1'000'000});
  h.loop->pass();
  EXPECT_EQ(h.script.bitrates, (std::vector<std::int32_t>{2'147'483'647, 1'000'000}));
}

TEST(EncoderThread, FullChromaOnlyUpTo2560x1440) {
  // One row over the limit is enough to lose full chroma. Both wishes are sent before the picture,
  // so they already apply to the first encoder.
  for (auto [height, full] : {std::pair{1440u, true}, std::pair{1441u, false}}) {
    Harness h;
    h.commands.send(control::Hevc{true});
    h.commands.send(control::FullChroma{true});
    h.picture(2560, height);
    h.loop->pass();
    ASSERT_EQ(h.script.made.size(), 1u);
    EXPECT_EQ(h.script.made[0].full_chroma, full) << height;
  }
}

TEST(EncoderThread, HevcFailureFallsBackToH264AndKeepsTheWish) {
  Harness h;
  h.script.fail_hevc = true;
  h.commands.send(control::Hevc{true});
  h.picture(64, 32);
  h.loop->pass();
  // Both attempts happen within one pass: HEVC throws, then H.264 is made for the same picture.
  ASSERT_EQ(h.script.made.size(), 2u);
  EXPECT_TRUE(h.script.made[0].hevc);
  EXPECT_FALSE(h.script.made[1].hevc);
  h.loop->pass();
  ASSERT_FALSE(h.sunk.empty());
  EXPECT_FALSE(h.sunk.back().hevc);
  h.picture(32, 32);  // a new size tries HEVC first again
  h.run_for(5ms);
  EXPECT_TRUE(h.script.made[2].hevc);
}

TEST(EncoderThread, CreationFailureKeepsTheNewPicturePending) {
  // One failed creation must not lose the picture: the next pass submits it, still as Fresh, and a
  // single failure leaves the software switch alone.
  Harness h;
  h.script.fail_creations = 1;
  h.picture();
  h.loop->pass();
  EXPECT_TRUE(h.script.submitted.empty());
  h.loop->pass();
  ASSERT_EQ(h.script.submitted.size(), 1u);
  EXPECT_EQ(h.script.submitted[0].kind, FrameKind::Fresh);
  EXPECT_FALSE(encoder::PREFER_SOFTWARE.load());
}

TEST(EncoderThread, ThreeFailuresSwitchTheProcessToSoftware) {
  Harness h;
  h.script.fail_outputs = 2;
  h.script.fail_creations = 0;
  h.picture();
  h.run_for(200ms);
  EXPECT_FALSE(encoder::PREFER_SOFTWARE.load());  // two failures, then good pictures reset the count
  Harness g;
  g.script.fail_outputs = 3;  // each failure destroys the encoder; the keyframe goes to a new one
  g.picture();
  g.run_for(200ms);
  // The first encoder and one replacement after each of the three failures.
  EXPECT_EQ(g.script.made.size(), 4u);
  EXPECT_TRUE(encoder::PREFER_SOFTWARE.load());
  // Other tests in this process may read the flag without building a Harness first.
  encoder::PREFER_SOFTWARE.store(false);
}

// The flag ends the loop without a Stop command, and the loop lets go of its encoder on the way
// out.
TEST(EncoderThread, StopFlagEndsTheLoop) {
  Harness h;
  h.picture();
  h.loop->pass();
  h.stop->store(true);
  EXPECT_FALSE(h.loop->pass());
  EXPECT_EQ(h.loop->current_encoder(), nullptr);
}

TEST(EncoderThread, RealThreadWithAClosedChannelServesCommands) {
  Harness h;  // only its channels
  // This second call swaps the harness's channel ends, so `h.commands` now reaches the real thread
  // and not the loop built by the constructor, which is discarded next.
  EncoderInputs in = h.inputs();
  h.loop.reset();
  in.sink = nullptr;
  EncoderSeams seams;
  seams.factory = [](const Options&) -> std::unique_ptr<encoder::VideoEncoder> { throw mavu_base::Error("none"); };
  // Drops the sender for pictures before the thread starts. A closed picture channel must not end
  // the thread before it has read its commands.
  h.pic_tx.reset();  // the capture side has gone
  std::thread t([in, seams]() mutable { encoder_thread(std::move(in), std::move(seams)); });
  h.commands.send(control::PictureSettings{0, 60, 0});
  h.commands.send(control::Stop{});
  t.join();
  // The settings were sent before Stop, so they must have been applied by the time the thread is
  // joined.
  EXPECT_EQ(h.fps->load(), 60u);
}

}  // namespace
}  // namespace mavu_media::macos::host

namespace mavu_media::macos::host {
namespace {

TEST(EncoderThread, PressureFromTheOutputWindow) {
  Harness h;
  h.commands.send(control::Bitrate{1'000'000});  // pressure at 50 kB within 0.5 s
  h.picture();
  // Repeats fall due at about 33 and 67 ms, so the running total goes 20, 40, 60 kB and passes 50
  // kB with the third output only.
  h.run_for(70ms);  // the picture and two repeats, 20 kB each
  ASSERT_GE(h.sunk.size(), 3u);
  EXPECT_FALSE(h.sunk[0].pressure);
  EXPECT_FALSE(h.sunk[1].pressure);
  EXPECT_TRUE(h.sunk[2].pressure);
  // Half a second later the window has emptied down to the newest outputs.
  Harness g;
  g.script.repeat_size = 100;
  g.picture();
  g.run_for(2s);
  EXPECT_FALSE(g.sunk.back().pressure);
}

}  // namespace
}  // namespace mavu_media::macos::host
