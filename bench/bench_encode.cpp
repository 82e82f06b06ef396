// links: mavu_media xcb
// Video encoding at 1080p: the encoder alone on captured pictures, against the
// whole pipeline under Xvfb (capture, conversion, channel, encoder thread) at
// 30 fps; and 60 fps with a picture that changes every frame. Figures are
// reported as counters (milliseconds, pictures per second): overhead_ms is
// the pipeline's median encoder time less the encoder alone's, fresh_fps the
// new pictures encoded a second, replaced those the encoder never took,
// behind_repeat the share of new pictures that waited for a repeat.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_media/encoder.hpp"
#include "mavu_media/encoder_thread.hpp"
#include "mavu_media/pipeline.hpp"

namespace {

using namespace std::chrono_literals;
using namespace mavu_media;
using namespace mavu_media::macos::host;
using mavu_media::macos::encoder::FrameInfo;
using mavu_media::macos::encoder::VtEncoder;

std::uint64_t wall_us() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Paints the Xvfb root: a gradient of bands and a block that moves each step.
class Painter {
 public:
  explicit Painter(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, root_, 0, nullptr);
    for (int i = 0; i < 24; ++i) fill(0x102030u * static_cast<std::uint32_t>(i + 1), static_cast<std::int16_t>(i * 80), 0, 80, 1080);
  }
  ~Painter() { xcb_disconnect(c_); }
  void step(int n) {
    fill(0x3060C0u ^ static_cast<std::uint32_t>(n * 0x010203), static_cast<std::int16_t>((n * 37) % 1600), 300, 320, 240);
    fill(0xFFFFFFu - static_cast<std::uint32_t>(n), 0, 1000, 1920, 8);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  void fill(std::uint32_t rgb, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
    std::uint32_t v[] = {rgb};
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, v);
    xcb_rectangle_t r{x, y, w, h};
    xcb_poly_fill_rectangle(c_, root_, gc_, 1, &r);
  }
  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_gcontext_t gc_;
};

// A 1920x1080 Xvfb of the benchmark's own (the test fixtures are not built with benchmarks).
struct Xvfb {
  pid_t pid = -1;
  std::string display;
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(fds[1], 3);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[32];
    ssize_t n;
    while (out.find('\n') == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (out.empty()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      std::abort();
    }
    char name[16];
    std::snprintf(name, sizeof name, ":%d", std::stoi(out));
    display = name;
  }
  ~Xvfb() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  mavu_base::Env env() const { return mavu_base::Env::table({{"DISPLAY", display}}); }
};

struct Screen {
  Xvfb xvfb;
  Painter painter{xvfb.display};
};

Screen& screen() {
  static Screen s;
  return s;
}

// Pictures as the capture side hands them over, grabbed through the pipeline.
std::vector<PixelBuffer> captured_pictures(int count) {
  auto& s = screen();
  std::mutex mu;
  std::vector<PixelBuffer> got;
  PipelineOptions o;
  o.env = s.xvfb.env();
  o.encoder = [&](EncoderInputs in) {
    while (!in.stop->load()) {
      Captured c;
      if (in.captured.recv_for(c, 20ms) == RecvStatus::Ok) {
        std::lock_guard lock(mu);
        if (static_cast<int>(got.size()) < count) got.push_back(c.pixels);
      }
    }
  };
  auto sink = std::make_shared<const std::function<void(HostEvent)>>([](HostEvent) {});
  auto p = HostPipeline::start(30, 8'000'000, sink, o);
  for (int n = 0; n < 400; ++n) {
    s.painter.step(n);
    std::this_thread::sleep_for(34ms);
    std::lock_guard lock(mu);
    if (static_cast<int>(got.size()) >= count) break;
  }
  std::lock_guard lock(mu);
  return got;
}

const std::vector<PixelBuffer>& pictures() {
  static const std::vector<PixelBuffer> p = captured_pictures(30);
  return p;
}

// One picture at a time through the encoder alone: submission to result, in ms.
class Alone {
 public:
  explicit Alone(bool hevc)
      : enc_(VtEncoder::with_options(1920, 1080, 30, 8'000'000, hevc, false, mavu_base::Env::table({}))) {}
  double encode() {
    const auto& pics = pictures();
    auto t0 = mavu_base::Clock::system()->now();
    enc_->submit(pics[i_ % pics.size()], i_ == 0, FrameInfo{t0, 0, 0, macos::encoder::FrameKind::Fresh});
    ++i_;
    std::optional<macos::encoder::Output> o;
    while (!(o = enc_->outputs().try_pop())) std::this_thread::yield();
    return std::chrono::duration<double, std::milli>(o->done - t0).count();
  }

 private:
  std::unique_ptr<VtEncoder> enc_;
  std::size_t i_ = 0;
};

void BM_EncoderAlone_1080p(benchmark::State& state) {
  if (pictures().empty()) {
    state.SkipWithError("no captured picture");
    return;
  }
  Alone alone(state.range(0) != 0);
  std::vector<double> ms;
  for (auto _ : state) ms.push_back(alone.encode());
  state.counters["median_ms"] = median(ms);
}
BENCHMARK(BM_EncoderAlone_1080p)->Arg(0)->Arg(1)->Iterations(120)->Unit(benchmark::kMillisecond);

// The pipeline with the real encoder thread; the screen changes at `fps`.
void run_pipeline(benchmark::State& state, std::uint32_t fps) {
  auto& s = screen();
  std::mutex mu;
  std::vector<double> total_ms, encode_ms, wait_ms;
  std::size_t encoded = 0, fresh = 0, queued = 0;
  std::uint64_t last_repeat_us = 0;  // when the last repeat of a still picture came out
  auto sink = std::make_shared<const std::function<void(HostEvent)>>([&](HostEvent e) {
    auto* p = std::get_if<event::Picture>(&e);
    if (!p) return;
    std::uint64_t now = wall_us();
    std::lock_guard lock(mu);
    ++encoded;
    // Repeats of a still picture go out with a wait of 0; new pictures waited a little.
    if (p->wait_us == 0) {
      last_repeat_us = now;
      return;
    }
    ++fresh;
    // A repeat that came out after this picture went in was ahead of it in the encoder.
    if (last_repeat_us > p->capture_us + p->wait_us) ++queued;
    total_ms.push_back(static_cast<double>(now - std::min(now, p->capture_us)) / 1000.0);
    encode_ms.push_back(p->encode_us / 1000.0);
    wait_ms.push_back(p->wait_us / 1000.0);
  });
  PipelineOptions o;
  o.env = s.xvfb.env();
  // The encoder's stage line (captured and replaced pictures) when the pipeline stops.
  mavu_base::log::Capture log{"info"};
  auto p = std::make_optional(HostPipeline::start(fps, 8'000'000, sink, o));
  p->control.send(control::PictureSettings{0, fps, 0});
  std::this_thread::sleep_for(500ms);
  {
    std::lock_guard lock(mu);
    total_ms.clear();
    encode_ms.clear();
    wait_ms.clear();
    encoded = 0;
    fresh = 0;
    queued = 0;
  }
  auto period = std::chrono::microseconds(1'000'000 / fps);
  auto start = std::chrono::steady_clock::now();
  int n = 0;
  for (auto _ : state) {
    auto next = start + period * (n + 1);
    s.painter.step(n++);
    std::this_thread::sleep_until(next);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  p.reset();
  for (const auto& r : log.records()) {
    if (r.message.rfind("capture/encode stages", 0) != 0) continue;
    auto num = [&](const char* k) {
      std::string v = r.field(k).value_or("0");
      if (!v.empty() && v.front() == '"') v = v.substr(1);
      return std::atof(v.c_str());
    };
    state.counters["replaced"] = num("replaced");
    state.counters["stage_captured_fps"] = num("captured_fps");
    state.counters["stage_encoded_fps"] = num("encoded_fps");
    state.counters["refines"] = num("refines");
    state.counters["stage_engine_ms"] = num("engine_ms");
  }
  std::lock_guard lock(mu);
  state.counters["painted_fps"] = n / secs;
  state.counters["encoded_fps"] = static_cast<double>(encoded) / secs;
  // New pictures encoded a second (encoded_fps counts the repeats of a still one too).
  state.counters["fresh_fps"] = static_cast<double>(fresh) / secs;
  state.counters["capture_to_sink_ms"] = median(total_ms);
  state.counters["encode_ms"] = median(encode_ms);
  state.counters["wait_ms"] = median(wait_ms);
  state.counters["behind_repeat"] = fresh ? static_cast<double>(queued) / static_cast<double>(fresh) : 0;
  // What the pipeline adds to the encoder's own time, against the encoder
  // alone on captured pictures just after (the machine's load drifts).
  if (!pictures().empty()) {
    Alone alone(false);
    std::vector<double> ms;
    for (int i = 0; i < 90; ++i) ms.push_back(alone.encode());
    state.counters["alone_ms"] = median(ms);
    state.counters["overhead_ms"] = median(encode_ms) - median(ms);
  }
}

void BM_Pipeline_1080p30(benchmark::State& state) { run_pipeline(state, 30); }
BENCHMARK(BM_Pipeline_1080p30)->Iterations(150)->Unit(benchmark::kMillisecond);

void BM_Pipeline_1080p60_Changing(benchmark::State& state) { run_pipeline(state, 60); }
BENCHMARK(BM_Pipeline_1080p60_Changing)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
