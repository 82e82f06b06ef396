// Controller messages, local answers and switches on fakes: the dispatch
// without a connection, on a manual clock.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_host/delivery.hpp"
#include "mavu_proto/quality_cap.hpp"
#include "mavu_testing/fake_pasteboard.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace session_test {
namespace {

using namespace std::chrono_literals;
namespace ps = mavu_proto::session;
namespace in = mavu_proto::input;
namespace imp = mavu_host::hub::imp;
using hs::SessionMsg;
using Text = mavu_proto::text::Text;
using mavu_proto::Enhancement;

// Accepts each datagram with 16 MiB (16 << 20 bytes) of send buffer reported free whatever has
// been sent, so the buffer figure never shrinks under a test.
class FakeConn final : public hs::DeliveryConn {
 public:
  std::size_t datagram_send_buffer_space() const override { return 16u << 20; }
  void send_datagram(std::span<const std::uint8_t> d) override {
    // The lock covers the append only; sent is a public member, so a reader on another thread has
    // to take mu itself.
    std::lock_guard lk(mu);
    sent.emplace_back(d.begin(), d.end());
  }
  std::optional<std::size_t> max_datagram_size() const override { return 1452; }
  // Handed out as it stands by stats(), so a test picks the round trip time by writing here before
  // it sends the message that depends on it.
  mavu_net::quic::ConnStats st;
  mavu_net::quic::ConnStats stats() const override { return st; }
  std::mutex mu;
  std::vector<Bytes> sent;
};

// Records what the dispatch asks of the viewer.
class RecViewing final : public hs::Viewing {
 public:
  // The sender is stored next to the receiver although nothing here sends through it, so that both
  // ends of the channel live as long as the fake.
  RecViewing() {
    auto [tx, rx] = rt::mpsc::unbounded_channel<imp::Event>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  std::uint64_t id() const override { return 1; }
  std::size_t others() override { return 0; }
  imp::EventReceiver& events() override { return rx_; }
  void keyframe() override { ++keyframes; }
  void set_bitrate(std::uint32_t bps) override { bitrates.push_back(bps); }
  mavu_proto::quality::Quality quality() override { return in_force; }
  // Keeps the wish and its outcome apart: a wish of height 720 with applies set to {0, 30, 0}
  // leaves 720 in qualities, while quality() answers height 0 from then on.
  void set_quality(mavu_proto::quality::Quality q) override {
    qualities.push_back(q);
    in_force = applies ? *applies : q;
  }
  void set_codec(bool hevc) override { codecs.push_back(hevc); }
  void set_pointer_in_picture(bool on) override { pointer.push_back(on); }
  void set_full_chroma(bool on) override { chroma.push_back(on); }
  void expect_change() override { ++changes; }
  void select_display(const std::string& key) override { selected.push_back(key); }
  void refresh_displays() override { ++refreshed; }

  int keyframes = 0, changes = 0, refreshed = 0;
  std::vector<std::uint32_t> bitrates;
  std::vector<mavu_proto::quality::Quality> qualities;
  std::optional<mavu_proto::quality::Quality> applies;  // what the hub makes of a wish
  // Height 0 and kbit/s 0 stand for no limit, so the fake begins with only the frame rate bounded,
  // at 30.
  mavu_proto::quality::Quality in_force{0, 30, 0};
  std::vector<bool> codecs, pointer, chroma;
  std::vector<std::string> selected;

 private:
  imp::EventSender tx_;
  imp::EventReceiver rx_;
};

// A capture that starts (or fails) on demand and counts starts and stops.
struct Captures {
  std::mutex mu;
  int started = 0, stopped = 0;
  bool fail = false;
  // The returned function keeps a pointer to this object, and so does each handle it makes, so a
  // Captures must outlive the Audio that uses it. Rig declares the two in that order.
  imp::AudioStart starter() {
    return [this](std::int32_t, imp::AudioPackets) -> std::unique_ptr<imp::AudioCapture> {
      // Dropping the handle is how a capture ends, so counting in the destructor catches a stop by
      // whatever path the owner lets go.
      struct Handle : imp::AudioCapture {
        Captures* c;
        ~Handle() override {
          std::lock_guard lk(c->mu);
          ++c->stopped;
        }
      };
      std::lock_guard lk(mu);
      // Throws before started is raised, so a failed attempt leaves both counters as they were.
      if (fail) {
        mavu_base::Error e("no sound server");
        e.context("connect to the sound server");
        throw e;
      }
      ++started;
      auto h = std::make_unique<Handle>();
      // The destructor dereferences c, so it has to be set before the handle can be dropped.
      h->c = this;
      return h;
    };
  }
};

// Members are built in the order they are declared, and later ones take earlier ones: del uses
// conn, out, viewer and rc, audio uses captures, and d uses del. Moving a line up or down can hand
// a constructor something not yet built.
struct Rig {
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  // Read once at the start, so tests can write times as t0 plus an offset even after the clock has
  // been advanced.
  hs::Instant t0 = clock->now();
  std::shared_ptr<FakeConn> conn = std::make_shared<FakeConn>();
  std::shared_ptr<FakeEnv> env = std::make_shared<FakeEnv>();
  RecViewing viewer;
  mavu_core::ratectl::RateController rc{2'500'000, 300'000, 50'000'000, t0};
  std::pair<hs::Out, rt::mpsc::Receiver<hs::OutItem>> out = hs::Out::channel();
  hs::Delivery del{conn, out.first, viewer, rc, 50'000'000, 30, 11, t0};
  Captures captures;
  imp::Audio audio{captures.starter(), clock};
  std::vector<hs::InputMsg> inputs;
  std::vector<mavu_core::auth::ApprovalRequest> asked;
  hs::Dispatch d{out.first, del, viewer, rc, env, clock};

  // The values set here come back in expectations further down: session 4 in the recorded mode
  // changes and local switches, Ann and 77 in the approval request. The callbacks capture this, so
  // a Rig has to stay where it was built.
  Rig() {
    d.session_id = 4;
    d.peer_name = "Ann";
    d.peer_device_id = 77;
    d.peer_version = 11;
    d.audio = &audio;
    // Stands in for the input thread: events are kept in arrival order and nothing is injected.
    d.to_input = [this](hs::InputMsg m) { inputs.push_back(std::move(m)); };
    d.ask = [this](mavu_core::auth::ApprovalRequest r) { asked.push_back(std::move(r)); };
  }
  // Passes 0 as the read time, the value that ends up in read_us of an input event. Takes the
  // message by value because the dispatch is given a named object. A result means the session is
  // to end.
  std::optional<hs::Ending> send(SessionMsg m) { return d.message(0, m); }
  // Drains the queue, so each call returns only what was sent since the one before. An item's
  // first is the message and its second the optional Text that goes with it.
  std::vector<hs::OutItem> replies() {
    std::vector<hs::OutItem> m;
    while (auto it = out.second.try_recv()) m.push_back(std::move(*it));
    return m;
  }
  int listeners() { return static_cast<int>(audio.listeners()); }
};

// ------------------------------------------------------------------ audio

TEST(Dispatch, AudioStartsStopsAndFollowsThePermission) {
  // The counters tell sharing from restarting: two "on" messages must give one start and one
  // listener, while "on then off" gives one start and one stop, because the capture ends with its
  // last listener.
  struct Case {
    const char* name;
    bool allowed;
    std::vector<bool> asks;  // Audio(on) messages in order
    int listening;           // listeners at the end
    int started, stopped;
  } cases[] = {
      {"on", true, {true}, 1, 1, 0},
      {"on twice: one listener", true, {true, true}, 1, 1, 0},
      {"on then off", true, {true, false}, 0, 1, 1},
      {"off without a listener", true, {false}, 0, 0, 0},
      {"not allowed", false, {true}, 0, 0, 0},
  };
  for (auto& c : cases) {
    Rig r;
    // The first flag governs the clipboard and the second sound; only the second varies here.
    r.env->set_features({true, c.allowed, true, true});
    // An empty result means the session goes on, which must hold for a refused request too.
    for (bool on : c.asks) EXPECT_FALSE(r.send(SessionMsg{ps::Audio{on}})) << c.name;
    EXPECT_EQ(r.listeners(), c.listening) << c.name;
    EXPECT_EQ(r.captures.started, c.started) << c.name;
    EXPECT_EQ(r.captures.stopped, c.stopped) << c.name;
    // The controller gets no answer to an audio request, not even when sound is not allowed.
    EXPECT_TRUE(r.replies().empty()) << c.name;
  }
}

TEST(Dispatch, AudioThatCannotStartIsLoggedAndTriedAgain) {
  // Has to exist before the message is sent, since it gathers records as they are logged.
  mavu_base::log::Capture logs("warn");
  Rig r;
  r.captures.fail = true;
  r.send(SessionMsg{ps::Audio{true}});
  EXPECT_EQ(r.listeners(), 0);
  // A failed start must leave no listener behind. A second "on" while one exists adds nothing, so
  // a leftover would block the retry below.
  EXPECT_FALSE(r.d.listener);
  bool warned = false;
  for (auto& rec : logs.records()) {
    // The record joins three parts from the outside in: the dispatch's own words, the context
    // added to the error, then the error's first text.
    if (rec.message == "audio capture unavailable: connect to the sound server: no sound server") warned = true;
  }
  EXPECT_TRUE(warned);
  r.captures.fail = false;
  r.send(SessionMsg{ps::Audio{true}});
  EXPECT_EQ(r.listeners(), 1);
}

TEST(Dispatch, StatisticsTickDropsSoundNoLongerAllowed) {
  Rig r;
  r.send(SessionMsg{ps::Audio{true}});
  r.d.stats_tick();
  EXPECT_EQ(r.listeners(), 1);  // still allowed
  // Taking the permission away sends no message, so it is the next statistics tick that looks at
  // it again and lets the listener go. With the last listener gone the capture stops as well.
  r.env->set_features({true, false, true, true});
  r.d.stats_tick();
  EXPECT_EQ(r.listeners(), 0);
  EXPECT_EQ(r.captures.stopped, 1);
}


// ------------------------------------------------------------------ input

TEST(Dispatch, InputWhileViewOnlyIsCountedAndNeverPosted) {
  Rig r;
  // View-only is checked ahead of all the bookkeeping: a discarded event raises dropped_input but
  // adds no held key and announces no change to the viewer.
  r.d.view_only = true;
  r.send(SessionMsg{ps::Input{in::Key{30, false, true}}});
  r.send(SessionMsg{ps::Input{in::Button{mavu_proto::PointerButton::Left, true}}});
  EXPECT_EQ(r.d.dropped_input, 2u);
  EXPECT_TRUE(r.inputs.empty());
  EXPECT_EQ(r.viewer.changes, 0);
  EXPECT_TRUE(r.d.pressed.empty());
}

TEST(Dispatch, InputTellsTheViewerWhatChangesThePicture) {
  // Both counts run on from step to step. A held key is known by its code together with the
  // extended flag, so code 30 can be held twice, once plain and once extended.
  struct Step {
    mavu_proto::InputEvent event;
    int changes;          // expect_change calls so far
    std::size_t pressed;  // keys held so far
  };
  // Presses, clicks, scrolling and text count as changes; a key release, a repeat, a pointer move
  // and ReleaseAll do not. Before the last step two keys are held, 30 and extended 30, and
  // ReleaseAll empties the set while the change count stays at 6.
  const std::vector<Step> steps = {
      {in::Key{30, false, true}, 1, 1},    // press
      {in::Key{30, false, true}, 1, 1},    // the held key repeating
      {in::Key{30, true, true}, 2, 2},     // the extended key of that code is another key
      {in::Key{30, false, false}, 2, 1},   // release
      {in::Key{30, false, true}, 3, 2},    // pressed again: a change again
      {in::MoveAbsolute{5, 5}, 3, 2},      // pointer moves come with the picture anyway
      {in::Button{mavu_proto::PointerButton::Left, true}, 4, 2},
      {in::Scroll{0, 4}, 5, 2},
      {in::Text{"a"}, 6, 2},
      {in::ReleaseAll{}, 6, 0},
  };
  Rig r;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    r.send(SessionMsg{ps::Input{steps[i].event}});
    EXPECT_EQ(r.viewer.changes, steps[i].changes) << "step " << i;
    EXPECT_EQ(r.d.pressed.size(), steps[i].pressed) << "step " << i;
  }
  ASSERT_EQ(r.inputs.size(), steps.size());  // every event reaches the input thread
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Compared by position, so order counts too; the repeated press is passed on although the
    // viewer is not told of it.
    EXPECT_EQ(std::get<hs::InputMsg::Event>(r.inputs[i].value).event, steps[i].event) << "step " << i;
  }
  EXPECT_EQ(r.d.dropped_input, 0u);
}

// The read time travels in both cases, here 1234; only the timed flag says whether it is meant to
// be used.
TEST(Dispatch, StageTimesGoWithInputOnlyWhenStageLoggingIsOn) {
  for (bool staged : {false, true}) {
    Rig r;
    r.d.stage_log = staged;
    SessionMsg m{ps::Input{in::MoveAbsolute{1, 2}}};
    r.d.message(1234, m);
    ASSERT_EQ(r.inputs.size(), 1u);
    const auto& e = std::get<hs::InputMsg::Event>(r.inputs[0].value);
    EXPECT_EQ(e.timed, staged);
    EXPECT_EQ(e.read_us, 1234u);
  }
}

// --------------------------------------------------------------- keyframes

TEST(Dispatch, KeyframeRequestWithinOneRoundTripIsIgnoredLaterOnesServedByTheRateTick) {
  Rig r;
  r.conn->st.smoothed_rtt = 100ms;
  // Requests are measured from this moment. With a round trip of 100 ms, one arriving 60 ms later
  // was sent before the controller could have seen that keyframe, so serving it would send a
  // second one for nothing.
  r.del.last_keyframe = r.t0;
  r.clock->advance(60ms);
  r.send(SessionMsg{ps::KeyframeRequest{}});
  EXPECT_FALSE(r.del.keyframe_wanted);  // crossed the last keyframe
  r.clock->advance(240ms);              // 300 ms after it
  r.send(SessionMsg{ps::KeyframeRequest{}});
  EXPECT_TRUE(r.del.keyframe_wanted);
  EXPECT_EQ(r.viewer.keyframes, 0);  // not at once: the rate tick spaces them
  // Ticks are given their own times and do not read the clock. At 400 ms the wish is still too
  // close to the keyframe at t0, at 500 ms it is served, and at 600 ms nothing is left to serve
  // because serving cleared the flag.
  for (int ms : {400, 500, 600}) {
    r.del.rate_tick(r.t0 + std::chrono::milliseconds(ms));
    EXPECT_EQ(r.viewer.keyframes, ms >= 500 ? 1 : 0) << ms;
  }
  EXPECT_FALSE(r.del.keyframe_wanted);
}

// -------------------------------------------------------- simple answers

TEST(Dispatch, TimeProbeIsAnsweredWithTheWallClock) {
  Rig r;
  // The reply counts microseconds since the epoch: 1'700'000'000 s is 1'700'000'000'000'000, and
  // the 250 us are added to that.
  r.clock->set_wall(mavu_base::Clock::WallTime{} + 1'700'000'000s + 250us);
  r.send(SessionMsg{ps::TimeProbe{42}});
  auto m = r.replies();
  ASSERT_EQ(m.size(), 1u);
  const auto& t = std::get<ps::TimeReply>(m[0].first);
  EXPECT_EQ(t.echo, 42u);
  EXPECT_EQ(t.host_time, 1'700'000'000'000'250u);
  // The reply field is unsigned, so a time before the epoch has to be held at 0; minus 5 s would
  // otherwise wrap to a huge number.
  r.clock->set_wall(mavu_base::Clock::WallTime{} - 5s);  // before the epoch
  r.send(SessionMsg{ps::TimeProbe{1}});
  EXPECT_EQ(std::get<ps::TimeReply>(r.replies().at(0).first).host_time, 0u);
}

TEST(Dispatch, CloseEndsWithTheControllersText) {
  Rig r;
  // Close is answered by an Ending instead of a message. It is not marked interrupted, because the
  // controller chose to leave.
  auto e = r.send(SessionMsg{ps::Close{"done"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->reason, "controller closed: done");
  EXPECT_FALSE(e->interrupted);
}

TEST(Dispatch, ViewerWishesPassThrough) {
  Rig r;
  r.send(SessionMsg{ps::Codecs{true}});
  r.send(SessionMsg{ps::PointerInPicture{true}});
  r.send(SessionMsg{ps::FullChroma{false}});
  r.send(SessionMsg{ps::ChooseDisplay{"display-7"}});
  EXPECT_EQ(r.viewer.codecs, std::vector<bool>{true});
  EXPECT_EQ(r.viewer.pointer, std::vector<bool>{true});
  EXPECT_EQ(r.viewer.chroma, std::vector<bool>{false});
  EXPECT_EQ(r.viewer.selected, std::vector<std::string>{"display-7"});
  EXPECT_TRUE(r.replies().empty());
}

TEST(Dispatch, WhatOnlyTheHostSendsIsIgnoredSilently) {
  // Captures from the lowest level, so even a trace line about an ignored message fails the test.
  mavu_base::log::Capture logs("trace");
  Rig r;
  const std::vector<SessionMsg> msgs = {
      ps::StreamFormat{}, ps::PointerShape{}, ps::Flag{}, ps::TimeReply{}, ps::Stats{}, ps::ResumeToken{},
      ps::VideoFormat{}, ps::CopiedFiles{}, ps::Displays{}, ps::PrivacyScreenState{}, ps::HostPlatform{},
      ps::Unnamed22{}, ps::Notice{}, ps::VirtualDisplayState{}, ps::DeviceName{}, ps::NetworkCeiling{},
      ps::Restarting{}, ps::ViewOnlyState{}, ps::FilesTicket{}, ps::Enhancements{}};
  // Copies each message because the dispatch takes one it may change. The index is read
  // beforehand, so a failure names the kind that was sent.
  for (auto m : msgs) {
    const auto idx = m.index();
    EXPECT_FALSE(r.d.message(0, m)) << idx;
  }
  EXPECT_TRUE(r.replies().empty());
  EXPECT_TRUE(logs.records().empty());
  EXPECT_TRUE(r.inputs.empty());
}

// --------------------------------------------------------- reception report

TEST(Dispatch, ReceptionReportsMoveTheRecoveryRatioAndTheLossFlags) {
  // With a = r5 / (r4 + r5), or b = r3 / r4, the target is 0.05 + 3 times the loss, at most 0.4.
  // So r4 = 4 and r5 = 1 give a = 0.2 and 0.65, cut to 0.4, and r4 = 49 with r5 = 1 gives 0.02 and
  // 0.11. A target above the ratio applies at once; one below it moves the ratio by a twentieth.
  struct Case {
    const char* name;
    float ratio;
    std::uint32_t r3, r4, r5;
    float want;
    // The flags are not opposites: a loss of 0.05 is both low and seen, 0.02 is low only, and 0.2
    // is seen only.
    bool low, seen;
  } cases[] = {
      {"nothing reported: towards 0.05", 0.2f, 0, 0, 0, 0.95f * 0.2f + 0.05f * 0.05f, true, false},
      {"a = 0.2: 0.65 clamped, at once", 0.05f, 0, 4, 1, 0.4f, false, true},
      {"a = 0.05: 0.2 at once", 0.05f, 0, 19, 1, 0.2f, true, true},
      {"a = 0.05 below the ratio: smoothed", 0.3f, 0, 19, 1, 0.95f * 0.3f + 0.05f * 0.2f, true, true},
      {"b alone: r3 / r4", 0.05f, 1, 100, 0, 0.08f, true, false},
      {"a = 0.02: low, not seen", 0.05f, 0, 49, 1, 0.11f, true, false},
  };
  for (auto& c : cases) {
    Rig r;
    r.rc.fec_ratio = c.ratio;
    // The fields filled with 9 have no influence on the results checked here.
    r.send(SessionMsg{ps::ReceiveReport{9, 9, c.r3, c.r4, c.r5, 9, 9}});
    // The ratio is a float reached by several multiplications, so it is compared within a
    // tolerance.
    EXPECT_NEAR(r.rc.fec_ratio, c.want, 1e-5) << c.name;
    EXPECT_EQ(r.rc.receiver_loss_low, c.low) << c.name;
    EXPECT_EQ(r.rc.receiver_loss_seen, c.seen) << c.name;
  }
}

// ----------------------------------------------------------------- quality

TEST(Dispatch, QualityWishesAreSanitized) {
  using Q = mavu_proto::quality::Quality;
  // Fields are height, frames per second and kbit/s. A 0 for height or kbit/s means no limit and
  // stays 0, while other values are brought into 240 to 4320 and 500 to 300'000. The frame rate
  // has no such exception: it goes into 5 to 240, so 0 becomes 5.
  struct Case {
    Q in, want;
  } cases[] = {
      {{0, 0, 0}, {0, 5, 0}},                 // no limits; fps at least 5
      {{100, 30, 100}, {240, 30, 500}},       // raised to the floors
      {{5000, 300, 400'000}, {4320, 240, 300'000}},
      {{720, 60, 8000}, {720, 60, 8000}},
  };
  for (auto& c : cases) {
    const Q got = hs::sanitize_quality(c.in);
    EXPECT_EQ(got.max_height, c.want.max_height) << c.in.max_height;
    EXPECT_EQ(got.fps, c.want.fps) << c.in.fps;
    EXPECT_EQ(got.max_kbps, c.want.max_kbps) << c.in.max_kbps;
  }
}

TEST(Dispatch, QualitySetsTheCapAndTellsTheStreamFormat) {
  using Q = mavu_proto::quality::Quality;
  // The new maximum is the kbit/s asked for, or failing that the default for the picture as it
  // will be sent, and in either case no more than the session cap.
  struct Case {
    const char* name;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> picture;  // a known video format
    Q wish;
    std::optional<Q> hub_applies;  // the hub keeps another height (other viewers)
    std::uint32_t session_cap;
    std::uint32_t want_max;
    std::optional<std::array<std::uint32_t, 3>> want_format;
  };
  // The default cap is in kbit/s and the rate controller works in bit/s, hence the factor 1000.
  const auto cap_of = [](std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
    return static_cast<std::uint32_t>(mavu_proto::quality::default_cap_kbps(w, h, fps) * 1000);
  };
  // Width follows height: 1920 x 1080 brought to 720 lines is 1280 wide. A wish of 100 kbit/s is
  // raised to 500 first and so gives 500'000 bit/s. With the hub answering height 0, the 720 asked
  // for is dropped and both cap and format are those of the full picture.
  std::vector<Case> cases = {
      {"no format yet: full HD", std::nullopt, {720, 30, 0}, std::nullopt, 50'000'000, cap_of(1920, 1080, 30),
       std::nullopt},
      {"scaled to the height", std::pair{1920u, 1080u}, {720, 30, 0}, std::nullopt, 50'000'000,
       cap_of(1280, 720, 30), std::array<std::uint32_t, 3>{1280, 720, 30}},
      {"kbit/s asked", std::pair{1920u, 1080u}, {0, 60, 100}, std::nullopt, 50'000'000, 500'000,
       std::array<std::uint32_t, 3>{1920, 1080, 60}},
      {"never above the session cap", std::pair{1920u, 1080u}, {0, 30, 250'000}, std::nullopt, 3'000'000,
       3'000'000, std::array<std::uint32_t, 3>{1920, 1080, 30}},
      {"the hub's height wins", std::pair{1920u, 1080u}, {720, 30, 0}, Q{0, 30, 0}, 50'000'000,
       cap_of(1920, 1080, 30), std::array<std::uint32_t, 3>{1920, 1080, 30}},
  };
  for (auto& c : cases) {
    Rig r;
    // The session cap is a constructor argument, so each case builds its own delivery and
    // dispatch. They share the rig's channel, viewer and rate controller, which is why replies()
    // and r.rc still show their work.
    hs::Delivery del{r.conn, r.out.first, r.viewer, r.rc, c.session_cap, 30, 11, r.t0};
    hs::Dispatch d{r.out.first, del, r.viewer, r.rc, r.env, r.clock};
    // Without a known picture size the cap is worked out for 1920 x 1080 and no StreamFormat is
    // sent.
    del.picture_size = c.picture;
    // Must be set before the message, because the fake decides within set_quality what quality()
    // will answer.
    r.viewer.applies = c.hub_applies;
    SessionMsg m{ps::Quality{c.wish}};
    d.message(0, m);
    EXPECT_EQ(r.rc.max, c.want_max) << c.name;
    ASSERT_FALSE(r.viewer.bitrates.empty()) << c.name;
    EXPECT_EQ(r.viewer.bitrates.back(), r.rc.rate) << c.name;
    ASSERT_EQ(r.viewer.qualities.size(), 1u) << c.name;
    // The viewer receives the sanitized figure: the wish of 100 kbit/s arrives as 500.
    EXPECT_EQ(r.viewer.qualities[0].max_kbps, hs::sanitize_quality(c.wish).max_kbps) << c.name;
    EXPECT_EQ(del.request.fps, c.wish.fps) << c.name;
    std::optional<std::array<std::uint32_t, 3>> format;
    for (auto& it : r.replies()) {
      // Other kinds of reply are passed over, and format stays empty if no StreamFormat was sent.
      if (auto* f = std::get_if<ps::StreamFormat>(&it.first)) format = std::array<std::uint32_t, 3>{f->width, f->height, f->fps};
    }
    EXPECT_EQ(format, c.want_format) << c.name;
  }
}

// ----------------------------------------------------------- privacy screen

TEST(Dispatch, PrivacyScreenIsAlwaysRefused) {
  // View-only gives its own reason only when the screen is asked to go on; asking for off gives
  // the system's reason in either mode.
  struct Case {
    bool on, view_only;
    const char* key;
  } cases[] = {
      {true, false, "host-mac-no-privacy"},
      {false, false, "host-mac-no-privacy"},
      {false, true, "host-mac-no-privacy"},
      {true, true, "host-view-only-refused"},
  };
  for (auto& c : cases) {
    Rig r;
    r.d.view_only = c.view_only;
    r.send(SessionMsg{ps::PrivacyScreen{c.on}});
    auto m = r.replies();
    ASSERT_EQ(m.size(), 1u);
    const auto& st = std::get<ps::PrivacyScreenState>(m[0].first);
    EXPECT_FALSE(st.on);
    // Checked with ASSERT because the next line dereferences it.
    ASSERT_TRUE(m[0].second);
    EXPECT_EQ(m[0].second->key, c.key) << c.on << c.view_only;
    // The state carries a plain reason as well as the Text, and both have to be filled.
    EXPECT_TRUE(st.reason && !st.reason->empty());
  }
}

// --------------------------------------------------------- virtual displays

TEST(Dispatch, VirtualDisplaysReportWhatThisSystemCanDo) {
  // A count of 0 succeeds in both modes and carries no reason. For any other count in the table,
  // view-only is looked at before what the system can do, so two displays asked for in view-only
  // get the view-only reason.
  struct Case {
    const char* name;
    std::uint8_t count;
    bool view_only;
    std::optional<std::string> reason;  // the key of the reply's Text
  } cases[] = {
      {"five asked: refused by the system", 5, false, "vd-mac-unsupported"},
      {"none asked: all removed", 0, false, std::nullopt},
      {"view-only", 2, true, "host-view-only-refused"},
      {"view-only may remove", 0, true, std::nullopt},
  };
  for (auto& c : cases) {
    Rig r;
    r.d.view_only = c.view_only;
    r.send(SessionMsg{ps::VirtualDisplays{c.count, 1920, 1080, true}});
    auto m = r.replies();
    ASSERT_EQ(m.size(), 1u) << c.name;
    const auto& st = std::get<ps::VirtualDisplayState>(m[0].first);
    EXPECT_FALSE(st.available) << c.name;  // what the class check found
    EXPECT_EQ(st.count, 0) << c.name;
    // The maximum is reported as 2 even though none can be made.
    EXPECT_EQ(st.max, 2) << c.name;
    if (c.reason) {
      ASSERT_TRUE(m[0].second) << c.name;
      EXPECT_EQ(m[0].second->key, *c.reason) << c.name;
      EXPECT_TRUE(st.reason && !st.reason->empty()) << c.name;
    } else {
      EXPECT_FALSE(m[0].second) << c.name;
      EXPECT_FALSE(st.reason) << c.name;
    }
    // A free function and not part of the rig, so a display left behind by one case would be
    // counted in the next.
    EXPECT_EQ(hs::virtual_count(), 0u) << c.name;
    EXPECT_TRUE(r.viewer.selected.empty()) << c.name;  // nothing new to show
    EXPECT_EQ(r.viewer.refreshed, 0) << c.name;
  }
}

// ------------------------------------------------------------- control mode

struct Mode {
  const char* name;
  bool view_only, forced, same_account;
  // Run in order on a fresh rig; a step is either a message from the controller or the local
  // user's answer.
  std::vector<std::function<void(Rig&)>> steps;
  bool want_view_only;
  std::vector<std::pair<bool, std::optional<std::string>>> want_replies;  // ViewOnlyState (mode, Text key)
  std::size_t want_asked;
  // Session id and new mode. An entry appears only when the mode really changes, whereas a
  // repeated wish is still answered: "to view only twice" has two replies and one change.
  std::vector<std::pair<std::uint64_t, bool>> want_changes;
};

void msg(Rig& r, bool wanted) { r.send(SessionMsg{ps::ViewOnly{wanted}}); }

TEST(Dispatch, ControlModePaths) {
  using R = std::vector<std::pair<bool, std::optional<std::string>>>;
  using C = std::vector<std::pair<std::uint64_t, bool>>;
  auto to_view = [](Rig& r) { msg(r, true); };
  auto to_control = [](Rig& r) { msg(r, false); };
  auto yes = [](Rig& r) { r.d.answer(true); };
  auto no = [](Rig& r) { r.d.answer(false); };
  // Forced is weighed before the account: the second row has both and stays view-only. For another
  // account the request waits for the local user, and while it waits a second one neither asks
  // again nor gets a reply. An answer ends the wait, so the row with a refusal between two
  // requests asks twice.
  std::vector<Mode> modes = {
      {"same account switches at once", true, false, true, {to_control}, false, R{{false, std::nullopt}}, 0,
       C{{4, false}}},
      {"forced view-only stays", true, true, true, {to_control}, true, R{{true, "host-view-only-forced"}}, 0, C{}},
      {"already controlling", false, false, false, {to_control}, false, R{{false, std::nullopt}}, 0, C{}},
      {"asks the local user once", true, false, false, {to_control, to_control}, true, R{}, 1, C{}},
      {"approved", true, false, false, {to_control, yes}, false, R{{false, std::nullopt}}, 1, C{{4, false}}},
      {"denied", true, false, false, {to_control, no}, true, R{{true, "host-control-denied"}}, 1, C{}},
      {"asks again after an answer", true, false, false, {to_control, no, to_control}, true,
       R{{true, "host-control-denied"}}, 2, C{}},
      {"to view only", false, false, false, {to_view}, true, R{{true, std::nullopt}}, 0, C{{4, true}}},
      {"to view only twice", false, false, false, {to_view, to_view}, true,
       R{{true, std::nullopt}, {true, std::nullopt}}, 0, C{{4, true}}},
  };
  for (auto& m : modes) {
    Rig r;
    r.d.view_only = m.view_only;
    // Setting view_only directly does not touch the shared copy, so both are set here. In the rows
    // that never switch, the comparison at the end relies on it.
    r.d.shared_view->store(m.view_only);
    r.d.forced = m.forced;
    r.d.same_account = m.same_account;
    for (auto& s : m.steps) s(r);
    EXPECT_EQ(r.d.view_only, m.want_view_only) << m.name;
    EXPECT_EQ(r.d.shared_view->load(), m.want_view_only) << m.name;
    R got;
    for (auto& it : r.replies()) {
      const auto& st = std::get<ps::ViewOnlyState>(it.first);
      got.emplace_back(st.view_only, it.second ? std::optional<std::string>(it.second->key) : std::nullopt);
      // The plain reason and the Text come together or not at all.
      EXPECT_EQ(st.reason.has_value(), it.second.has_value()) << m.name;
    }
    EXPECT_EQ(got, m.want_replies) << m.name;
    EXPECT_EQ(r.asked.size(), m.want_asked) << m.name;
    for (auto& a : r.asked) {
      EXPECT_EQ(a.name, "Ann");
      EXPECT_EQ(a.code, "");
      EXPECT_EQ(a.device_id, 77u);
    }
    EXPECT_EQ(r.env->view_changes, m.want_changes) << m.name;
  }
}

TEST(Dispatch, GoingViewOnlyReleasesEverythingHeld) {
  Rig r;
  r.send(SessionMsg{ps::Input{in::Key{30, false, true}}});
  // Drops the forwarded key press, so that what is found below was caused by the switch alone.
  r.inputs.clear();
  msg(r, true);
  ASSERT_EQ(r.inputs.size(), 1u);
  // Once view-only, the controller's own key release would be discarded, and key 30 would stay
  // down on the host without this.
  EXPECT_TRUE(std::holds_alternative<in::ReleaseAll>(std::get<hs::InputMsg::Event>(r.inputs[0].value).event));
  EXPECT_TRUE(r.d.pressed.empty());
}

TEST(Dispatch, LocalSwitches) {
  // The switch names a session and the mode: 0 reaches every session, 4 is this rig's own and 9
  // belongs to another. A peer of version 7 switches like the others but gets no message; from 8
  // on it does.
  struct Case {
    const char* name;
    bool view_only, forced;
    std::uint32_t version;
    mavu_host::ViewSwitch sw;
    bool want_view_only;
    std::optional<std::string> reply;  // the Text key of the ViewOnlyState sent
    bool released;
  } cases[] = {
      {"to view", false, false, 11, {4, true}, true, "host-switched-to-view", true},
      {"every session", false, false, 11, {0, true}, true, "host-switched-to-view", true},
      {"another session", false, false, 11, {9, true}, false, std::nullopt, false},
      {"to control", true, false, 11, {0, false}, false, "host-switched-to-control", false},
      {"forced stays", true, true, 11, {0, false}, true, std::nullopt, false},
      {"no change", true, false, 11, {4, true}, true, std::nullopt, false},
      {"version 7 is not told", false, false, 7, {4, true}, true, std::nullopt, true},
      {"version 8 is told", false, false, 8, {4, true}, true, "host-switched-to-view", true},
  };
  for (auto& c : cases) {
    Rig r;
    r.d.view_only = c.view_only;
    r.d.forced = c.forced;
    r.d.peer_version = c.version;
    r.d.local_switch(c.sw);
    EXPECT_EQ(r.d.view_only, c.want_view_only) << c.name;
    auto m = r.replies();
    if (c.reply) {
      ASSERT_EQ(m.size(), 1u) << c.name;
      EXPECT_EQ(std::get<ps::ViewOnlyState>(m[0].first).view_only, c.want_view_only) << c.name;
      ASSERT_TRUE(m[0].second) << c.name;
      EXPECT_EQ(m[0].second->key, *c.reply) << c.name;
    } else {
      EXPECT_TRUE(m.empty()) << c.name;
    }
    // No input is sent in this test, so anything posted comes from the switch. It appears only on
    // going to view-only, since a session taking control had no keys held.
    EXPECT_EQ(!r.inputs.empty(), c.released) << c.name;
    // Worked out from the two modes and not from the reply, because the version 7 peer changes
    // mode without being told.
    const bool changed = c.want_view_only != c.view_only;
    EXPECT_EQ(r.env->view_changes.size(), changed ? 1u : 0u) << c.name;
  }
}

// ------------------------------------------------------------ enhancements

TEST(Suggestions, Rules) {
  // Any instant will do: each case has a fresh Suggestions, so no earlier suggestion can hold this
  // one back.
  const hs::Instant t0{};
  struct Case {
    const char* name;
    // Only 3 and 0 let a suggestion through; with a hold pending or active there is nothing to
    // suggest, and an empty state refuses as well.
    std::optional<std::uint8_t> state;
    bool view_only;
    Enhancement item;
    bool want;
  } cases[] = {
      {"helper missing", 3, false, Enhancement::Boost, true},
      {"helper ready", 0, false, Enhancement::Boost, true},
      {"hold pending", 1, false, Enhancement::Boost, false},
      {"hold active", 2, false, Enhancement::Boost, false},
      {"older controller", std::nullopt, false, Enhancement::Boost, false},
      {"view-only", 3, true, Enhancement::Boost, false},
      {"usb", 3, false, Enhancement::Usb, false},
      {"gamepad", 3, false, Enhancement::Gamepad, false},
  };
  for (auto& c : cases) {
    hs::Suggestions s;
    EXPECT_EQ(s.allow(c.state, c.view_only, c.item, t0), c.want) << c.name;
    // A refusal must leave the list alone, or it would count as a suggestion already made.
    EXPECT_EQ(s.list.size(), c.want ? 1u : 0u) << c.name;
  }
}

// Points the dispatch and the hold at a temporary directory, so whether the helper is installed
// depends on the test and not on the machine it runs on.
struct HelperRig : Rig {
  mavu_testing::TempDir dir;
  // Its configuration reads dir, which therefore has to be declared above it. The interface list
  // is empty, so no real network interface comes into play.
  mavu_core::wifi::Hold hold{[this] {
    mavu_core::wifi::Config c;
    c.root = mavu_base::Root(dir.path());
    c.list_interfaces = [] { return mavu_core::wifi::Interfaces{}; };
    return c;
  }()};
  HelperRig(bool installed) {
    d.root = mavu_base::Root(dir.path());
    d.wifi = mavu_core::wifi::Steady(hold);
    if (installed) {
      // The directories come first because ofstream does not create them; without them the file
      // would silently not appear. A file with a single letter is enough to count as installed.
      std::filesystem::create_directories(d.root.path("/Library/PrivilegedHelperTools"));
      std::ofstream(d.root.path(hs::kHelperPath)) << "x";
    }
    // Records the state as already told to the controller. It must come after the file is written,
    // or the first tick would see a change that never happened.
    d.helper_sent = hs::enhancements(false, d.root);
  }
  void boost(Enhancement e) { send(SessionMsg{ps::Boost{e}}); }
};

TEST(Dispatch, BoostWithoutTheHelperSuggestsItOncePer55Seconds) {
  HelperRig r(false);
  r.boost(Enhancement::Boost);
  // At 54 s the request is refused and does not restart the wait: one more second makes 55 s from
  // the first suggestion, and that is enough.
  r.clock->advance(54s);
  r.boost(Enhancement::Boost);
  EXPECT_EQ(r.env->suggestions.size(), 1u);
  r.clock->advance(1s);  // 55 s after the first
  r.boost(Enhancement::Boost);
  EXPECT_EQ(r.env->suggestions, (std::vector<Enhancement>{Enhancement::Boost, Enhancement::Boost}));
  r.boost(Enhancement::Usb);
  r.boost(Enhancement::Gamepad);
  EXPECT_EQ(r.env->suggestions.size(), 2u);  // never suggested on this host
  // Without the helper the request ends as a suggestion, and no hold is taken.
  EXPECT_EQ(r.hold.holders(), 0u);
}

TEST(Dispatch, BoostWithTheHelperHoldsTheWifiOnlyWhileControlling) {
  HelperRig r(true);
  // In view-only the request has no effect at all: no hold now, and none remembered for when
  // control comes back, so the controller has to ask again.
  r.d.view_only = true;
  r.boost(Enhancement::Boost);
  EXPECT_EQ(r.hold.holders(), 0u);
  EXPECT_FALSE(r.d.wifi.on());
  r.d.view_only = false;
  r.boost(Enhancement::Boost);
  EXPECT_EQ(r.hold.holders(), 1u);
  // Repeating the request keeps the same hold, so a single BoostOff is enough to release it.
  r.boost(Enhancement::Boost);
  EXPECT_EQ(r.hold.holders(), 1u);
  r.boost(Enhancement::BoostOff);
  EXPECT_EQ(r.hold.holders(), 0u);
  EXPECT_TRUE(r.env->suggestions.empty());
}

TEST(Dispatch, ChangedHelperStateIsSentOnceByTheRateTick) {
  // A value shared by the whole process, so it is set before the rig is built and does not depend
  // on which tests ran earlier.
  mavu_core::wifi::ACTIVE = false;
  HelperRig r(true);
  // The rate tick reaches the helper check only through this hook, which the rig leaves unset.
  r.del.hooks.helper_state = [&r] { r.d.helper_tick(); };
  // Drains the replies, so each call lists only the states sent since the last one.
  auto enhancement_states = [&r] {
    std::vector<mavu_proto::HelperState> s;
    for (auto& it : r.replies()) {
      if (auto* e = std::get_if<ps::Enhancements>(&it.first))
        s.push_back(std::get<mavu_proto::enhancement_state::Helper>(e->state).state);
    }
    return s;
  };
  r.del.rate_tick(r.t0 + 100ms);
  EXPECT_TRUE(enhancement_states().empty());  // unchanged since the opening message
  r.boost(Enhancement::Boost);
  r.del.rate_tick(r.t0 + 200ms);
  // The state is still pending, and the first of the two ticks has already sent it, so this one
  // adds nothing.
  r.del.rate_tick(r.t0 + 300ms);
  EXPECT_EQ(enhancement_states(), std::vector<mavu_proto::HelperState>{mavu_proto::HelperState::HoldPending});
  // Releasing the hold is a change too: the state goes back to Installed and is sent by the next
  // tick.
  r.boost(Enhancement::BoostOff);
  r.del.rate_tick(r.t0 + 400ms);
  EXPECT_EQ(enhancement_states(), std::vector<mavu_proto::HelperState>{mavu_proto::HelperState::Installed});

  // An older controller hears nothing of it.
  HelperRig old(true);
  // An empty helper_sent marks a controller that is told no helper states, so the boost that
  // caused a message above passes without one.
  old.d.helper_sent.reset();
  old.boost(Enhancement::Boost);
  old.d.helper_tick();
  EXPECT_TRUE(old.replies().empty());
}

// --------------------------------------------------------------- clipboard

TEST(Dispatch, ClipboardFromTheControllerOnlyWhileAllowedAndControlling) {
  struct Case {
    const char* name;
    bool clipboard, view_only;
    bool set;
  } cases[] = {
      {"allowed", true, false, true},
      {"clipboard off", false, false, false},
      {"view-only", true, true, false},
  };
  for (auto& c : cases) {
    mavu_testing::TempDir dir;
    std::ofstream(dir.path() / "f.txt") << "f";
    auto board = mavu_testing::FakePasteboard::make();
    // Polls every 5 ms to keep the waits below short. The callback for clips copied on this side
    // does nothing, as only the other direction is tested. Declared before the rig, sync outlives
    // the dispatch that points to it.
    auto sync = mavu_core::clipboard::ClipboardSync::start([](mavu_core::clipboard::Clip) {}, board->backend(),
                                                           {std::chrono::milliseconds(5)});
    Rig r;
    r.d.clipboard = &sync;
    r.d.view_only = c.view_only;
    std::vector<std::vector<std::string>> staged_asked;
    // Stands in for the lookup of staged files and notes each call, which shows whether the
    // dispatch got that far: a refused clip must not even ask for the paths.
    r.d.staged_paths = [&](const std::vector<std::string>& names) {
      staged_asked.push_back(names);
      return std::vector<std::filesystem::path>{dir.path() / "f.txt"};
    };
    r.env->set_features({c.clipboard, true, true, true});
    // The clipboard thread keeps only the newest clip: each is given two of
    // its polls to be written before the next, which would supersede it.
    r.send(SessionMsg{ps::ClipboardText{"from the controller"}});
    ASSERT_TRUE(board->wait_polls(2)) << c.name;
    r.send(SessionMsg{ps::ClipboardFiles{{"/staged/f.txt"}}});
    ASSERT_TRUE(board->wait_polls(2)) << c.name;
    // A text that always goes through marks where the thread got to.
    r.d.view_only = false;
    r.env->set_features({true, true, true, true});
    r.send(SessionMsg{ps::ClipboardText{"marker"}});
    // Waits for the marker to be the latest write. The two clips were sent before it, so once it
    // is there a clip not among the writes was refused and is not merely late.
    ASSERT_TRUE(board->wait([](const auto& s) {
      return !s.writes.empty() && s.writes.back() == mavu_core::clipboard::Clip{mavu_core::clipboard::Clip::Text{"marker"}};
    })) << c.name;
    const auto writes = board->seen().writes;
    // Text, files and marker make 3; when both clips are refused only the marker remains.
    EXPECT_EQ(writes.size(), c.set ? 3u : 1u) << c.name;
    if (c.set) {
      EXPECT_EQ(writes[0], mavu_core::clipboard::Clip{mavu_core::clipboard::Clip::Text{"from the controller"}});
      ASSERT_TRUE(writes[1].files()) << c.name;
      EXPECT_EQ(staged_asked, (std::vector<std::vector<std::string>>{{"/staged/f.txt"}})) << c.name;
    } else {
      EXPECT_TRUE(staged_asked.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace session_test
