// Controller messages, local answers and switches on fakes: the dispatch
// without a connection, on a manual clock.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_host/delivery.hpp"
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

class FakeConn final : public hs::DeliveryConn {
 public:
  std::size_t datagram_send_buffer_space() const override { return 16u << 20; }
  void send_datagram(std::span<const std::uint8_t> d) override {
    std::lock_guard lk(mu);
    sent.emplace_back(d.begin(), d.end());
  }
  std::optional<std::size_t> max_datagram_size() const override { return 1452; }
  mavu_net::quic::ConnStats st;
  mavu_net::quic::ConnStats stats() const override { return st; }
  std::mutex mu;
  std::vector<Bytes> sent;
};

// Records what the dispatch asks of the viewer.
class RecViewing final : public hs::Viewing {
 public:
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
  imp::AudioStart starter() {
    return [this](std::int32_t, imp::AudioPackets) -> std::unique_ptr<imp::AudioCapture> {
      struct Handle : imp::AudioCapture {
        Captures* c;
        ~Handle() override {
          std::lock_guard lk(c->mu);
          ++c->stopped;
        }
      };
      std::lock_guard lk(mu);
      if (fail) {
        mavu_base::Error e("no sound server");
        e.context("connect to the sound server");
        throw e;
      }
      ++started;
      auto h = std::make_unique<Handle>();
      h->c = this;
      return h;
    };
  }
};

struct Rig {
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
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

  Rig() {
    d.session_id = 4;
    d.peer_name = "Ann";
    d.peer_device_id = 77;
    d.peer_version = 11;
    d.audio = &audio;
    d.to_input = [this](hs::InputMsg m) { inputs.push_back(std::move(m)); };
    d.ask = [this](mavu_core::auth::ApprovalRequest r) { asked.push_back(std::move(r)); };
  }
  std::optional<hs::Ending> send(SessionMsg m) { return d.message(0, m); }
  std::vector<hs::OutItem> replies() {
    std::vector<hs::OutItem> m;
    while (auto it = out.second.try_recv()) m.push_back(std::move(*it));
    return m;
  }
  int listeners() { return static_cast<int>(audio.listeners()); }
};

// ------------------------------------------------------------------ audio

TEST(Dispatch, AudioStartsStopsAndFollowsThePermission) {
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
    r.env->set_features({true, c.allowed, true, true});
    for (bool on : c.asks) EXPECT_FALSE(r.send(SessionMsg{ps::Audio{on}})) << c.name;
    EXPECT_EQ(r.listeners(), c.listening) << c.name;
    EXPECT_EQ(r.captures.started, c.started) << c.name;
    EXPECT_EQ(r.captures.stopped, c.stopped) << c.name;
    EXPECT_TRUE(r.replies().empty()) << c.name;
  }
}

TEST(Dispatch, AudioThatCannotStartIsLoggedAndTriedAgain) {
  mavu_base::log::Capture logs("warn");
  Rig r;
  r.captures.fail = true;
  r.send(SessionMsg{ps::Audio{true}});
  EXPECT_EQ(r.listeners(), 0);
  EXPECT_FALSE(r.d.listener);
  bool warned = false;
  for (auto& rec : logs.records()) {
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
  r.env->set_features({true, false, true, true});
  r.d.stats_tick();
  EXPECT_EQ(r.listeners(), 0);
  EXPECT_EQ(r.captures.stopped, 1);
}

}  // namespace
}  // namespace session_test
