// links: mavu_agent_core mavu_testing xcb
// Glass to glass on loopback at 1080p: from a change painted on an Xvfb
// screen to the first picture a controller has decoded that shows it. The
// whole road is the real one: the agent state and its accept path, a test
// controller authenticating with the temporary password, the session with
// its capture hub (XCB/MIT-SHM capture, H.264 through FFmpeg), the paced
// shard datagrams over QUIC, and the session client putting pictures back
// together and decoding them to RGB on its own thread.
//
// A square in the middle of a busy, still screen switches between two
// colours; each change is painted (and the X server synced) once every
// controller has seen the previous one, after a random pause of up to two
// capture intervals so that the paints fall on every phase of the capture
// clock. Per case (a frame rate every controller wishes, and how many): the
// median and 95th percentile over all changes and all controllers, beside
// them the host's own encoder time (the session's statistics messages), the
// QUIC round-trip time the controllers measure in the same run, and a split
// into paint -> capture (the capture time in the shard header) and capture ->
// decoded. That rest is split again, median and 95th percentile of each stage
// (host and controllers share one clock on loopback):
//   enc   capture -> encoded (waiting for the encoder included)
//   send  encoded -> the picture's data shards handed to QUIC (the hub's
//         hand-over to the session, packetizing, pacing)
//   net   -> the shard that completed the picture arrived at the controller
//   asm   -> its decoding began (putting it together, the decoder's queue)
//   dec   -> decoded to RGB
// The host's times come from its stage log ("picture sent", one per picture
// and session). A last case times the decoder alone on pictures of the same
// scene.
//
// Needs the test fixtures (a build with tests): run through bench/glass.sh.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mavu_agent/accept.hpp"
#include "mavu_agent/pending.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_media/encoder.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_testing/session_client.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/test_controller.hpp"
#include "mavu_testing/xvfb.hpp"

namespace {

namespace rt = mavu_rt;
namespace ps = mavu_proto::session;
using mavu_testing::RgbPicture;
using mavu_testing::SessionClient;
using mavu_testing::TestController;
using namespace std::chrono_literals;

constexpr std::uint16_t kWidth = 1920, kHeight = 1080;
// The square that changes, and its two colours (far apart in every channel
// but green, so that neither is mistaken for the other after encoding).
constexpr std::int16_t kBoxX = 800, kBoxY = 420;
constexpr std::uint16_t kBoxW = 320, kBoxH = 240;
constexpr std::uint32_t kColours[2] = {0xE03020, 0x2060E0};
constexpr int kChanges = 200;
constexpr auto kSeenLimit = 2s;  // a change no controller shows by then counts as missed

std::uint64_t wall_us() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// ---- the screen

// Paints the Xvfb root: a busy still background (bands, and a checkerboard
// of small cells, so that keyframes cost what a desktop's would) and the
// square. Each paint returns once the server has carried it out.
class Painter {
 public:
  explicit Painter(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, root_, 0, nullptr);
  }
  ~Painter() { xcb_disconnect(c_); }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  void background() {
    for (int i = 0; i < 24; ++i)
      fill(0x102030u * static_cast<std::uint32_t>(i + 1), static_cast<std::int16_t>(i * 80), 0, 80, kHeight);
    for (int y = 0; y < 360; y += 12) {
      for (int x = (y / 12) % 2 * 12; x < kWidth; x += 24)
        fill(0xF0F0F0u - static_cast<std::uint32_t>((x * 7 + y * 3) % 200) * 0x010101u, static_cast<std::int16_t>(x),
             static_cast<std::int16_t>(700 + y), 12, 12);
    }
    sync();
  }
  void box(std::uint32_t rgb) {
    fill(rgb, kBoxX, kBoxY, kBoxW, kBoxH);
    sync();
  }

 private:
  void fill(std::uint32_t rgb, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
    std::uint32_t v[] = {rgb};
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, v);
    xcb_rectangle_t r{x, y, w, h};
    xcb_poly_fill_rectangle(c_, root_, gc_, 1, &r);
  }
  // A round trip: every request before it has been carried out.
  void sync() {
    xcb_flush(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_gcontext_t gc_;
};

bool near(std::array<std::uint8_t, 3> got, std::uint32_t rgb) {
  const int want[3] = {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                       static_cast<int>(rgb & 0xFF)};
  for (int i = 0; i < 3; ++i) {
    if (std::abs(static_cast<int>(got[i]) - want[i]) > 40) return false;
  }
  return true;
}

// The square shows `rgb` at its centre and near its four corners.
bool shows(const RgbPicture& p, std::uint32_t rgb) {
  if (p.width != kWidth || p.height != kHeight) return false;
  const std::uint32_t x0 = kBoxX + 16, y0 = kBoxY + 16, x1 = kBoxX + kBoxW - 16, y1 = kBoxY + kBoxH - 16;
  return near(p.at((x0 + x1) / 2, (y0 + y1) / 2), rgb) && near(p.at(x0, y0), rgb) && near(p.at(x1, y0), rgb) &&
         near(p.at(x0, y1), rgb) && near(p.at(x1, y1), rgb);
}

// ---- what the controllers saw

// The picture that first showed a change to one controller, its times in
// wall-clock microseconds.
struct Sample {
  std::size_t who = 0;
  std::uint32_t picture = 0;
  std::uint64_t painted = 0, captured = 0, first_shard = 0, complete = 0, decode_start = 0, decoded = 0;
  // From the host's stage log, when its record was found.
  std::optional<std::uint64_t> ready, handed, sent;
};

// The change in flight and what each controller made of it; shared with the
// decoding threads of every controller.
struct Watch {
  using Hit = RgbPicture;  // without its pixels
  std::mutex mu;
  std::condition_variable cv;
  bool armed = false;
  std::uint32_t colour = 0;
  std::vector<std::optional<Hit>> hits;
  std::size_t hit_count = 0;
  std::vector<std::uint64_t> decoded;  // pictures per controller

  explicit Watch(std::size_t controllers) : hits(controllers), decoded(controllers, 0) {}

  void picture(std::size_t who, const RgbPicture& p) {
    std::lock_guard lk(mu);
    ++decoded[who];
    if (!armed || hits[who] || !shows(p, colour)) return;
    Hit& h = hits[who].emplace();
    h.picture = p.picture;
    h.timestamp = p.timestamp;
    h.first_shard_us = p.first_shard_us;
    h.complete_us = p.complete_us;
    h.decode_start_us = p.decode_start_us;
    h.decoded_us = p.decoded_us;
    ++hit_count;
    cv.notify_all();
  }
};

// ---- the host and the controllers

struct Viewer {
  std::unique_ptr<TestController> ctl;
  std::unique_ptr<SessionClient> session;
};

struct Figures {
  std::vector<Sample> samples;
  int missed = 0;
  std::uint64_t decoded = 0;  // pictures decoded by all controllers during the changes
  double seconds = 0;         // the changes' duration
  std::vector<double> rtt_ms, min_rtt_ms;
  std::vector<ps::Stats> stats;  // the host's statistics messages during the changes
  std::size_t unmatched = 0;     // samples without the host's record of their picture
  std::string error;
};

// The host's stage log: per session (its viewer) and picture number, the
// capture time and the times it was encoded, handed to the session and sent.
struct HostPicture {
  std::uint64_t capture = 0, ready = 0, handed = 0, sent = 0;
};
using HostPictures = std::map<std::uint64_t, std::map<std::uint32_t, HostPicture>>;

HostPictures host_pictures(const mavu_base::log::Capture& log) {
  HostPictures out;
  for (const auto& r : log.records()) {
    if (r.message != "picture sent") continue;
    auto num = [&](const char* k) { return std::strtoull(r.field(k).value_or("0").c_str(), nullptr, 10); };
    out[num("viewer")][static_cast<std::uint32_t>(num("frame"))] =
        HostPicture{num("capture_us"), num("ready_us"), num("handed_us"), num("sent_us")};
  }
  return out;
}

// Gives each sample its host times: each controller is the session whose
// pictures (number and capture time) its samples match best.
void match_host(Figures& f, std::size_t controllers, const HostPictures& host) {
  std::vector<bool> taken;
  std::vector<const std::map<std::uint32_t, HostPicture>*> sessions;
  for (const auto& [viewer, pics] : host) sessions.push_back(&pics);
  taken.assign(sessions.size(), false);
  for (std::size_t who = 0; who < controllers; ++who) {
    auto matches = [&](const std::map<std::uint32_t, HostPicture>& pics) {
      std::size_t n = 0;
      for (const auto& s : f.samples) {
        if (s.who != who) continue;
        auto it = pics.find(s.picture);
        n += it != pics.end() && it->second.capture == s.captured;
      }
      return n;
    };
    std::optional<std::size_t> best;
    std::size_t best_n = 0;
    for (std::size_t v = 0; v < sessions.size(); ++v) {
      if (taken[v]) continue;
      const std::size_t n = matches(*sessions[v]);
      if (!best || n > best_n) best = v, best_n = n;
    }
    if (!best) continue;
    taken[*best] = true;
    for (auto& s : f.samples) {
      if (s.who != who) continue;
      auto it = sessions[*best]->find(s.picture);
      if (it == sessions[*best]->end() || it->second.capture != s.captured) continue;
      s.ready = it->second.ready;
      s.handed = it->second.handed;
      s.sent = it->second.sent;
    }
  }
  for (const auto& s : f.samples) f.unmatched += !s.sent;
}

Figures glass(std::size_t controllers, std::uint32_t fps, const mavu_base::log::Capture& log) {
  Figures f;
  // The capture follows the controllers' wish; the host logs each picture's times.
  ::unsetenv("MAVU_SCK_INTERVAL_US");
  ::setenv("MAVU_STAGE_LOG", "1", 1);
  mavu_testing::TempDir data;
  ::setenv("MAVU_AGENT_DATA", data.path().c_str(), 1);  // the connection log goes here
  mavu_testing::Xvfb xvfb(std::nullopt, "1920x1080x24");
  // The session's capture finds the display as the agent's would.
  ::setenv("DISPLAY", xvfb.name().c_str(), 1);
  Painter painter(xvfb.name());
  painter.background();
  painter.box(kColours[1]);

  // The host's runtime apart from the controllers', as in two processes.
  rt::Runtime host_rt(rt::RuntimeOptions{.threads = 4, .max_blocking_threads = 16, .name = "glass-host"});
  rt::Runtime ctl_rt(rt::RuntimeOptions{.threads = 4, .max_blocking_threads = 16, .name = "glass-ctl"});
  auto identity = std::make_shared<const mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  mavu_agent::config::Config cfg;
  cfg.fps = fps;
  cfg.device_name = "Bench host";
  auto st = std::make_shared<mavu_agent::state::AgentState>(cfg, identity, mavu_agent::state::Options{});
  auto pending = std::make_shared<mavu_agent::PendingRequests>();
  std::shared_ptr<mavu_net::node::Node> node;
  auto create = [&]() -> rt::awaitable<void> {
    std::vector<mavu_crypto::Bytes> alpn;
    for (auto& p : mavu_proto::protocol_ids()) alpn.emplace_back(p.begin(), p.end());
    node = mavu_net::node::Node::create(identity, 0, alpn, mavu_base::Env::table({}));
    co_return;
  };
  host_rt.block_on(create());
  auto serving = host_rt.spawn(mavu_agent::serve(node, st, pending));
  const auto host = mavu_net::SocketAddr::v4({127, 0, 0, 1}, node->port());

  Watch watch(controllers);
  std::vector<Viewer> viewers(controllers);
  std::vector<std::size_t> stats_from(controllers, 0);

  // Connects and authenticates every controller, asks for `fps` and waits
  // until each decodes pictures.
  auto open = [&]() -> rt::awaitable<void> {
    const std::string password = st->secrets().temp_password;
    for (std::size_t i = 0; i < controllers; ++i) {
      mavu_testing::ControllerOptions o;
      o.limit = 30s;
      o.device_id = 500'000'000 + i;  // one device each: a second session of a device would end the first
      o.name = "Glass " + std::to_string(i);
      auto connecting = TestController::connect(host, o);
      viewers[i].ctl = co_await std::move(connecting);
      auto& ctl = *viewers[i].ctl;
      const std::uint64_t session = 100 + i;
      pending->insert(mavu_agent::Pending(ctl.peer_info(session), mavu_proto::AuthMode::Password));
      co_await ctl.open_control();
      co_await ctl.hello(session, mavu_proto::AuthMode::Password, mavu_proto::SessionKind::View);
      mavu_testing::PasswordPlan plan;
      plan.guesses = {password};
      auto end = co_await ctl.password(plan);
      if (!end.accepted()) throw std::runtime_error("controller " + std::to_string(i) + " was refused");
      mavu_testing::SessionClientOptions so;
      so.limit = 30s;
      so.on_picture = [&watch, i](const RgbPicture& p) { watch.picture(i, p); };
      viewers[i].session = SessionClient::start(ctl, so);
      viewers[i].session->options(false, mavu_proto::quality::Quality{0, fps, 0}, false);
    }
    for (auto& v : viewers) {
      auto first = v.session->wait_pictures(5);
      co_await std::move(first);
    }
    // The rate settles past its start (and any keyframe of a late joiner leaves).
    co_await rt::sleep(3s);
    co_return;
  };
  auto close = [&]() -> rt::awaitable<void> {
    for (auto& v : viewers) {
      if (v.session) v.session->close("done");
    }
    for (auto& v : viewers) {
      if (!v.session) continue;
      auto ended = v.session->wait_control_end();
      co_await std::move(ended);
    }
    for (auto& v : viewers) v.session.reset();
    for (auto& v : viewers) v.ctl.reset();
    co_return;
  };

  try {
    ctl_rt.block_on(rt::timeout(120s, open()));
    for (std::size_t i = 0; i < controllers; ++i) stats_from[i] = viewers[i].session->messages().size();
    {
      std::lock_guard lk(watch.mu);
      std::fill(watch.decoded.begin(), watch.decoded.end(), 0);
    }

    std::mt19937 rng(2718);
    std::uniform_int_distribution<int> pause_us(0, static_cast<int>(2'000'000 / fps));  // two capture intervals
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kChanges; ++n) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
      {
        // Armed before the paint, so that no picture showing it can slip by.
        std::lock_guard lk(watch.mu);
        watch.colour = kColours[n % 2];
        std::fill(watch.hits.begin(), watch.hits.end(), std::nullopt);
        watch.hit_count = 0;
        watch.armed = true;
      }
      painter.box(kColours[n % 2]);
      const std::uint64_t painted = wall_us();  // the server has carried the paint out
      std::unique_lock lk(watch.mu);
      const bool all = watch.cv.wait_for(lk, kSeenLimit, [&] { return watch.hit_count == controllers; });
      if (!all) f.missed += static_cast<int>(controllers - watch.hit_count);
      watch.armed = false;
      for (std::size_t who = 0; who < controllers; ++who) {
        const auto& h = watch.hits[who];
        if (!h) continue;
        Sample s;
        s.who = who;
        s.picture = h->picture;
        s.painted = painted;
        s.captured = h->timestamp;
        s.first_shard = h->first_shard_us;
        s.complete = h->complete_us;
        s.decode_start = h->decode_start_us;
        s.decoded = h->decoded_us;
        f.samples.push_back(s);
      }
      lk.unlock();
      for (auto& v : viewers) {
        const auto s = v.ctl->connection().stats();
        f.rtt_ms.push_back(std::chrono::duration<double, std::milli>(s.smoothed_rtt).count());
        f.min_rtt_ms.push_back(std::chrono::duration<double, std::milli>(s.min_rtt).count());
      }
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
      std::lock_guard lk(watch.mu);
      for (auto d : watch.decoded) f.decoded += d;
    }
    for (std::size_t i = 0; i < controllers; ++i) {
      auto msgs = viewers[i].session->messages();
      for (std::size_t m = stats_from[i]; m < msgs.size(); ++m) {
        if (auto* s = std::get_if<ps::Stats>(&msgs[m].msg)) f.stats.push_back(*s);
      }
    }
  } catch (const std::exception& e) {
    f.error = e.what();
  }
  try {
    ctl_rt.block_on(rt::timeout(30s, close()));
  } catch (const std::exception& e) {
    if (f.error.empty()) f.error = std::string("closing: ") + e.what();
  }
  auto stop = [&]() -> rt::awaitable<void> {
    co_await node->shutdown();
    co_await serving.join();
  };
  try {
    host_rt.block_on(rt::timeout(30s, stop()));
  } catch (const std::exception& e) {
    if (f.error.empty()) f.error = std::string("stopping: ") + e.what();
  }
  match_host(f, controllers, host_pictures(log));
  return f;
}

void report(benchmark::State& state, const Figures& f, std::size_t controllers) {
  // Milliseconds from `a` to `b`, none before 0.
  auto ms = [](std::uint64_t a, std::uint64_t b) { return b > a ? static_cast<double>(b - a) / 1000.0 : 0.0; };
  std::vector<double> total, to_capture, after, enc, send, net, assemble, dec, handoff;
  for (const auto& s : f.samples) {
    total.push_back(s.decoded > s.painted ? ms(s.painted, s.decoded) : -ms(s.decoded, s.painted));
    to_capture.push_back(ms(s.painted, s.captured));
    after.push_back(ms(s.captured, s.decoded));
    if (s.sent) {
      enc.push_back(ms(s.captured, *s.ready));
      send.push_back(ms(*s.ready, *s.sent));
      handoff.push_back(ms(*s.ready, *s.handed));
      net.push_back(ms(*s.sent, s.complete));
    }
    assemble.push_back(ms(s.complete, s.decode_start));
    dec.push_back(ms(s.decode_start, s.decoded));
  }
  state.SetIterationTime(percentile(total, 0.5) / 1000.0);
  state.counters["median_ms"] = percentile(total, 0.5);
  state.counters["p95_ms"] = percentile(total, 0.95);
  state.counters["max_ms"] = total.empty() ? 0 : *std::max_element(total.begin(), total.end());
  // Where the median goes: waiting for the capture, then everything after it.
  state.counters["paint_capture_ms"] = percentile(to_capture, 0.5);
  state.counters["capture_decoded_ms"] = percentile(after, 0.5);
  state.counters["capture_decoded_p95"] = percentile(after, 0.95);
  // The rest, stage by stage (see the top of the file).
  auto stage = [&](const char* name, const std::vector<double>& v) {
    state.counters[std::string(name) + "_ms"] = percentile(v, 0.5);
    state.counters[std::string(name) + "_p95"] = percentile(v, 0.95);
  };
  stage("enc", enc);
  stage("send", send);
  stage("net", net);
  stage("asm", assemble);
  stage("dec", dec);
  state.counters["handoff_ms"] = percentile(handoff, 0.5);  // of send: the hub's hand-over to the session
  state.counters["unmatched"] = static_cast<double>(f.unmatched);
  // The host's own stage times, averaged over its pictures: waiting for the
  // encoder, and the encoder itself.
  double pics = 0, wait = 0, encoder = 0, kbps = 0;
  for (const auto& s : f.stats) {
    pics += s.pictures;
    wait += static_cast<double>(s.first_stage_ms) * s.pictures;
    encoder += static_cast<double>(s.second_stage_ms) * s.pictures;
    kbps += s.target_kbps;
  }
  state.counters["encoder_ms"] = pics > 0 ? encoder / pics : 0;
  state.counters["enc_wait_ms"] = pics > 0 ? wait / pics : 0;
  state.counters["target_kbps"] = f.stats.empty() ? 0 : kbps / static_cast<double>(f.stats.size());
  state.counters["rtt_ms"] = percentile(f.rtt_ms, 0.5);
  state.counters["min_rtt_ms"] = percentile(f.min_rtt_ms, 0.5);
  state.counters["pictures"] = static_cast<double>(f.decoded);
  state.counters["fps"] = f.seconds > 0 ? static_cast<double>(f.decoded) / static_cast<double>(controllers) / f.seconds : 0;
  state.counters["changes"] = static_cast<double>(f.samples.size());
  state.counters["missed"] = f.missed;
}

// The encoder thread's own line when the pipeline stops: its percentiles
// over the pipeline's whole run (warm-up included).
void stage_line(benchmark::State& state, const mavu_base::log::Capture& log) {
  for (const auto& r : log.records()) {
    if (r.message.rfind("capture/encode stages", 0) != 0) continue;
    std::fprintf(stderr, "%s\n", r.line.c_str());  // refines, keep-alives, holds beside the figures
    auto text = [&](const char* k) {
      std::string v = r.field(k).value_or("0");
      v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
      return v;
    };
    state.counters["captured_fps"] = std::atof(text("captured_fps").c_str());
    state.counters["encoded_fps"] = std::atof(text("encoded_fps").c_str());
    // "p50/p95/max"
    const std::string enc = text("encode_ms");
    const auto slash = enc.find('/');
    if (slash != std::string::npos) state.counters["encoder_p95_ms"] = std::atof(enc.c_str() + slash + 1);
  }
}

// Args: controllers, and the frame rate each of them wishes (the capture's
// interval follows the hub's merged wish).
void BM_Glass(benchmark::State& state) {
  const auto controllers = static_cast<std::size_t>(state.range(0));
  if (!mavu_testing::Xvfb::binary()) {
    state.SkipWithError("Xvfb is not installed (package xvfb)");
    return;
  }
  mavu_base::log::Capture log{"info"};
  for (auto _ : state) {
    auto f = glass(controllers, static_cast<std::uint32_t>(state.range(1)), log);
    if (!f.error.empty()) {
      state.SkipWithError(f.error.c_str());
      break;
    }
    report(state, f, controllers);
  }
  stage_line(state, log);
  for (const auto& r : log.records()) {
    if (r.level == mavu_base::log::Level::warn || r.level == mavu_base::log::Level::error)
      std::fprintf(stderr, "%s\n", r.line.c_str());
  }
}
BENCHMARK(BM_Glass)
    ->ArgNames({"controllers", "fps"})
    ->Args({1, 60})
    ->Args({8, 60})
    ->Args({1, 30})
    ->Args({8, 30})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- the decoder alone

// NV12 pictures of the benchmark's scene, plainly: luma bands, a lighter
// checkerboard, and the square in one of its two shades.
mavu_media::PixelBuffer scene(int which) {
  auto p = mavu_media::Picture::make(mavu_media::PixelFormat::Nv12, kWidth, kHeight);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* row = p->data(0) + static_cast<std::size_t>(y) * p->stride(0);
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t v = static_cast<std::uint8_t>(20 + (x / 80) * 9);
      if (y >= 700 && y < 1060 && ((x / 12 + y / 12) % 2) == 0) v = static_cast<std::uint8_t>(200 - (x * 7 + y * 3) % 180);
      if (x >= static_cast<std::uint32_t>(kBoxX) && x < static_cast<std::uint32_t>(kBoxX + kBoxW) &&
          y >= static_cast<std::uint32_t>(kBoxY) && y < static_cast<std::uint32_t>(kBoxY + kBoxH))
        v = which ? 90 : 120;
      row[x] = v;
    }
  }
  for (std::uint32_t y = 0; y < p->rows(1); ++y) {
    std::uint8_t* row = p->data(1) + static_cast<std::size_t>(y) * p->stride(1);
    const bool in_y = y * 2 >= static_cast<std::uint32_t>(kBoxY) && y * 2 < static_cast<std::uint32_t>(kBoxY + kBoxH);
    for (std::uint32_t x = 0; x < kWidth / 2; ++x) {
      const bool in = in_y && x * 2 >= static_cast<std::uint32_t>(kBoxX) && x * 2 < static_cast<std::uint32_t>(kBoxX + kBoxW);
      row[2 * x] = in ? (which ? 200 : 90) : 128;
      row[2 * x + 1] = in ? (which ? 100 : 220) : 128;
    }
  }
  return p;
}

// The session client's decoder (libavcodec, one thread, then RGB24 through
// libswscale) on what the host's encoder makes of the scene: a keyframe,
// then pictures in which only the square changes.
void BM_DecodeAlone_1080p(benchmark::State& state) {
  namespace enc = mavu_media::macos::encoder;
  const mavu_media::PixelBuffer shades[2] = {scene(0), scene(1)};
  auto e = enc::VtEncoder::with_options(kWidth, kHeight, 30, 8'000'000, false, false, mavu_base::Env::table({}));
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int i = 0; i < 61; ++i) {
    e->submit(shades[i % 2], i == 0, enc::FrameInfo{std::chrono::steady_clock::now(), 0, 0, enc::FrameKind::Fresh});
    std::optional<enc::Output> o;
    while (!(o = e->outputs().try_pop())) std::this_thread::yield();
    if (o->bytes) pictures.push_back(std::move(*o->bytes));
  }
  if (pictures.empty()) {
    state.SkipWithError("the encoder gave nothing");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    mavu_testing::VideoDecoder dec;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto pic = dec.decode(pictures[i], mavu_proto::VideoCodec::H264);
      const auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(pic);
      if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // deltas only
    }
  }
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
}
BENCHMARK(BM_DecodeAlone_1080p)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
