// links: mavu_testing
// The agent online for days, pressed into minutes: the real `mavu-agent run`
// (signed in at a fake signalling server, a permanent password) on an Xvfb
// screen that keeps changing, with a PulseAudio tone, in a network namespace
// of its own where nftables drops a share of every UDP datagram
// (`numgen random mod 100 < LOSS drop` in an output chain: both ways, since
// everything travels over that namespace's loopback) and the agent's link
// emulator adds delay and jitter both ways (MAVU_EMU_UP, MAVU_EMU_DOWN).
//
//   1. N controllers (default 8) ask for the host through the server,
//      authenticate and watch for M minutes (default 10), with sound;
//   2. all of them leave, and the agent is watched for another minute;
//   3. one controller connects, watches until its first picture and leaves,
//      100 times;
//   4. crowds of connections (default 600, then 4,200) finish the handshake,
//      announce their first frame, send 16 bytes of it and wait until the
//      host closes them at its authentication deadline.
//
// Sampled every second: the agent's resident and anonymous memory, threads
// and descriptors; per controller its pictures per second, pictures rebuilt
// from recovery shards, resend requests, audio packets and freezes (no new
// picture for over a second, looked at every 100 ms). Printed: start, peak
// and end of each figure, the figures after each phase, and the goals. Not a
// test: run through bench/soak.sh (root, for the namespace), on a machine
// whose load is printed beside the figures.
#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_process.hpp"

#include "mavu_base/clock.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_base/tool.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_testing/agent_run.hpp"
#include "mavu_testing/crowd.hpp"
#include "mavu_testing/netns.hpp"
#include "mavu_testing/proc_stats.hpp"
#include "mavu_testing/pulse.hpp"
#include "mavu_testing/session_client.hpp"
#include "mavu_testing/test_screen.hpp"
#include "mavu_testing/xvfb.hpp"

namespace {

namespace rt = mavu_rt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mavu_testing::AgentRun;
using mavu_testing::ProcStats;

struct Options {
  std::string agent;
  unsigned controllers = 8;
  double minutes = 10;
  unsigned loss = 5;      // percent of UDP datagrams dropped
  unsigned delay = 20;    // ms each way
  unsigned jitter = 10;   // ms each way
  unsigned after = 60;    // seconds watched after everyone left
  unsigned cycles = 100;  // connect/disconnect cycles
  std::vector<unsigned> crowds{600, 4200};
  std::string size = "1920x1080";
  std::string wrap;  // the agent runs under this command (heaptrack -o FILE)
  bool hevc = false; // the controllers take HEVC (H.264 otherwise)
  unsigned hold = 0;  // seconds the agent is left running at the end, for a look from outside
  bool netns = true;
};

void say(const std::string& s) {
  std::printf("soak: %s\n", s.c_str());
  std::fflush(stdout);
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return "load " + a + " " + b + " " + c;
}

// ---- the namespace: loopback only, with a share of UDP dropped

void enter_namespace(unsigned loss) {
  if (::unshare(CLONE_NEWNET) != 0) throw std::runtime_error("unshare(CLONE_NEWNET): run as root, or pass --no-netns");
  mavu_testing::netns::set_up("lo", true);
  if (loss == 0) return;
  const std::string rules = "table inet soak {\n  chain out {\n    type filter hook output priority 0;\n"
                            "    meta l4proto udp numgen random mod 100 < " +
                            std::to_string(loss) + " drop\n  }\n}\n";
  auto r = mavu_base::tool::Runner::process().run({.program = "nft", .args = {"-f", "-"}, .input = rules});
  if (!r.ok()) throw std::runtime_error("nft: " + r.error + r.err);
}

// ---- figures

struct Sample {
  double t = 0;  // seconds since the start
  ProcStats s;
};

struct Phase {
  std::string name;
  std::vector<Sample> samples;
};

// The agent's figures every second, filed under the phase running.
class Sampler {
 public:
  explicit Sampler(pid_t pid) : pid_(pid), t0_(Clock::now()) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (auto s = mavu_testing::proc_stats(pid_)) {
          std::lock_guard lk(mu_);
          phases_.back().samples.push_back({seconds(), *s});
        }
        for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~Sampler() {
    stop_ = true;
    thread_.join();
  }
  void phase(const std::string& name) {
    std::lock_guard lk(mu_);
    phases_.push_back({name, {}});
  }
  double seconds() const { return std::chrono::duration<double>(Clock::now() - t0_).count(); }
  std::vector<Phase> phases() {
    std::lock_guard lk(mu_);
    return phases_;
  }
  ProcStats now() {
    auto s = mavu_testing::proc_stats(pid_);
    return s ? *s : ProcStats{};
  }

 private:
  pid_t pid_;
  Clock::time_point t0_;
  std::mutex mu_;
  std::vector<Phase> phases_{{"start", {}}};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One figure over a run of per-second values: the first ten seconds, the
// largest, the last ten seconds.
struct Figure {
  std::vector<double> v;
  double start() const { return mean(0, std::min<size_t>(10, v.size())); }
  double end() const { return mean(v.size() - std::min<size_t>(10, v.size()), v.size()); }
  double peak() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
  double low() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
  double mean(size_t a, size_t b) const {
    if (b <= a) return 0;
    double s = 0;
    for (size_t i = a; i < b; ++i) s += v[i];
    return s / static_cast<double>(b - a);
  }
};

// ---- controllers

struct Watcher {
  std::unique_ptr<mavu_testing::TestController> ctl;
  std::unique_ptr<mavu_testing::SessionClient> session;
  uint64_t pictures = 0;
  Clock::time_point last_picture{};
  bool frozen = false;
  uint64_t freezes = 0;
  double longest_gap = 0;  // seconds
  // Last second's totals, for the per-second rates.
  uint64_t p1 = 0, rebuilt1 = 0, resends1 = 0, audio1 = 0;
  Figure pps, rebuilt, resends, audio;
};

MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")
rt::awaitable<void> join(AgentRun* agent, Watcher* w, std::string name, bool sound, bool hevc) {
  auto connecting = agent->controller(std::move(name));
  w->ctl = co_await std::move(connecting);
  mavu_testing::SessionClientOptions so;
  so.decode = false;  // the host is measured; the controllers only count
  so.limit = 60s;
  w->session = mavu_testing::SessionClient::start(*w->ctl, so);
  w->session->options(hevc, mavu_proto::quality::Quality{}, sound);
  auto first = w->session->wait_pictures(1);
  co_await std::move(first);
}

rt::awaitable<void> leave(Watcher* w) {
  if (w->session) {
    w->session->close("soak over");
    auto ended = w->session->wait_control_end();
    try {
      co_await std::move(ended);
    } catch (const std::exception&) {
    }
  }
  w->session.reset();
  w->ctl.reset();
}

// Connects, watches until the first picture, leaves.
rt::awaitable<void> cycle(AgentRun* agent, int i) {
  Watcher w;
  auto joining = join(agent, &w, "cycle " + std::to_string(i), false, false);
  co_await std::move(joining);
  auto leaving = leave(&w);
  co_await std::move(leaving);
}
MAVU_GCC_IGNORE_END

// Looks at every controller: a picture count that did not move for over a
// second is a freeze; every tenth look the per-second rates are filed.
void look(std::vector<Watcher>& ws, bool file) {
  const auto now = Clock::now();
  for (auto& w : ws) {
    if (!w.session) continue;
    const auto v = w.session->video();
    const uint64_t p = v.assembly.pictures;
    if (p != w.pictures) {
      w.pictures = p;
      w.last_picture = now;
      w.frozen = false;
    } else {
      const double gap = std::chrono::duration<double>(now - w.last_picture).count();
      w.longest_gap = std::max(w.longest_gap, gap);
      if (gap > 1.0 && !w.frozen) {
        w.frozen = true;
        ++w.freezes;
      }
    }
    if (!file) continue;
    const uint64_t rb = v.assembly.recovered, rs = v.assembly.resend_requests, au = w.session->audio().packets;
    w.pps.v.push_back(static_cast<double>(p - w.p1));
    w.rebuilt.v.push_back(static_cast<double>(rb - w.rebuilt1));
    w.resends.v.push_back(static_cast<double>(rs - w.resends1));
    w.audio.v.push_back(static_cast<double>(au - w.audio1));
    w.p1 = p, w.rebuilt1 = rb, w.resends1 = rs, w.audio1 = au;
  }
}

// ---- the run

std::string mb(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

void row(const std::string& name, const std::vector<std::string>& cells) {
  std::printf("  %-26s", name.c_str());
  for (auto& c : cells) std::printf(" %10s", c.c_str());
  std::printf("\n");
}

// The largest value of a figure in a phase.
double peak_of(const Phase& p, double (*f)(const ProcStats&)) {
  double m = 0;
  for (auto& s : p.samples) m = std::max(m, f(s.s));
  return m;
}

double rss(const ProcStats& s) { return s.rss_mb; }
double anon(const ProcStats& s) { return s.anon_mb; }
double threads(const ProcStats& s) { return s.threads; }
double fds(const ProcStats& s) { return s.fds; }

int run(const Options& o) {
  say(load() + " at the start");
  if (o.netns) enter_namespace(o.loss);
  mavu_testing::Xvfb x(std::nullopt, o.size + "x24");
  mavu_testing::TestScreen screen(x.name());
  std::optional<mavu_testing::PulseAudio> pulse;
  std::optional<mavu_testing::TonePlayer> tone;
  if (mavu_testing::PulseAudio::binary()) {
    try {
      pulse.emplace();
      tone.emplace(pulse->server(), 440.0, 0.4f);
    } catch (const std::exception& e) {
      pulse.reset();
      say(std::string("no sound: ") + e.what());
    }
  }
  mavu_testing::AgentRunOptions ao;
  ao.exe = o.agent;
  ao.env = {{"DISPLAY", x.name()}};
  if (pulse) ao.env["PULSE_SERVER"] = pulse->server();
  if (o.delay || o.jitter) {
    const std::string link = "delay=" + std::to_string(o.delay) + ", jitter=" + std::to_string(o.jitter);
    ao.env["MAVU_EMU_UP"] = link;
    ao.env["MAVU_EMU_DOWN"] = link;
  }
  if (!o.wrap.empty()) {
    std::istringstream words(o.wrap);
    for (std::string w; words >> w;) ao.wrap.push_back(w);
  }
  AgentRun agent(ao);
  say("agent " + std::to_string(agent.pid()) + " signed in; " + o.size + ", " + std::to_string(o.loss) +
      " % UDP loss, " + std::to_string(o.delay) + " ms ± " + std::to_string(o.jitter) + " ms each way");
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 4, .name = "soak-ctl"}};
  Sampler sampler(agent.pid());
  std::this_thread::sleep_for(5s);
  const ProcStats idle = sampler.now();

  // 1. the crowd of controllers
  sampler.phase("watching");
  std::vector<Watcher> ws(o.controllers);
  for (unsigned i = 0; i < o.controllers; ++i)
    runtime.block_on(join(&agent, &ws[i], "soak " + std::to_string(i + 1), pulse.has_value(), o.hevc));
  // The rates count from here, when everyone watches.
  for (auto& w : ws) {
    const auto v = w.session->video();
    w.pictures = w.p1 = v.assembly.pictures;
    w.rebuilt1 = v.assembly.recovered;
    w.resends1 = v.assembly.resend_requests;
    w.audio1 = w.session->audio().packets;
    w.last_picture = Clock::now();
  }
  say(std::to_string(o.controllers) + " controllers watching");
  const auto watch_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.minutes * 60));
  std::optional<ProcStats> at2min;
  const auto t_watch = Clock::now();
  const ProcStats at_watch = sampler.now();
  for (int tick = 1; Clock::now() < watch_end; ++tick) {
    std::this_thread::sleep_for(100ms);
    look(ws, tick % 10 == 0);
    if (!at2min && Clock::now() - t_watch >= 2min) at2min = sampler.now();
  }
  const ProcStats watched = sampler.now();
  const double watch_s = std::chrono::duration<double>(Clock::now() - t_watch).count();

  // 2. everyone leaves
  sampler.phase("after leaving");
  for (auto& w : ws) runtime.block_on(leave(&w));
  const auto left = Clock::now();
  std::this_thread::sleep_for(10s);
  const ProcStats after10 = sampler.now();
  const auto rest = std::chrono::seconds(o.after) - (Clock::now() - left);
  if (rest > 0s) std::this_thread::sleep_for(rest);
  const ProcStats after60 = sampler.now();

  // 3. cycles of one controller
  sampler.phase("cycles");
  size_t cycles_failed = 0;
  std::vector<ProcStats> every10;
  for (unsigned i = 0; i < o.cycles; ++i) {
    try {
      runtime.block_on(cycle(&agent, static_cast<int>(i)));
    } catch (const std::exception& e) {
      ++cycles_failed;
      say(std::string("cycle failed: ") + e.what());
    }
    if ((i + 1) % 10 == 0) every10.push_back(sampler.now());
  }
  std::this_thread::sleep_for(10s);
  const ProcStats after_cycles = sampler.now();

  // 4. crowds of connections that never authenticate
  struct CrowdFigures {
    unsigned n = 0;
    size_t got_in = 0;
    ProcStats before, held, after10, after20;
    double peak_rss = 0;
  };
  std::vector<CrowdFigures> crowds;
  for (unsigned n : o.crowds) {
    sampler.phase("crowd of " + std::to_string(n));
    CrowdFigures f;
    f.n = n;
    f.before = sampler.now();
    auto crowd = runtime.block_on(mavu_testing::Crowd::make());
    // The host lets a source hold 16 half-open connections: 16 at a time.
    runtime.block_on(crowd->gather(agent.port(), n, 16));
    f.got_in = crowd->size();
    f.held = sampler.now();
    runtime.block_on(crowd->until_closed());
    runtime.block_on(crowd->disperse());
    std::this_thread::sleep_for(10s);
    f.after10 = sampler.now();
    std::this_thread::sleep_for(10s);
    f.after20 = sampler.now();
    auto phases = sampler.phases();
    f.peak_rss = peak_of(phases.back(), rss);
    crowds.push_back(f);
    say("crowd of " + std::to_string(n) + ": " + std::to_string(f.got_in) + " got in, " +
        std::to_string(crowd->failed()) + " failed");
  }
  sampler.phase("end");
  const std::string end_load = load();

  // ---- report
  auto phases = sampler.phases();
  std::printf("\nthe agent (%s MB before the first session: rss %s, anon %s)\n", "idle", mb(idle.rss_mb).c_str(),
              mb(idle.anon_mb).c_str());
  row("", {"start", "peak", "at 2 min", "end", "left +10s", "left +" + std::to_string(o.after) + "s", "cycles"});
  const Phase* watching = nullptr;
  for (auto& p : phases)
    if (p.name == "watching") watching = &p;
  auto line = [&](const std::string& name, double (*f)(const ProcStats&), bool one_digit) {
    auto fmt = [&](double v) { return one_digit ? mb(v) : std::to_string(static_cast<long>(v)); };
    row(name, {fmt(f(idle)), fmt(watching ? peak_of(*watching, f) : 0), at2min ? fmt(f(*at2min)) : "-",
               fmt(f(watched)), fmt(f(after10)), fmt(f(after60)), fmt(f(after_cycles))});
  };
  line("resident MB", rss, true);
  line("anonymous MB", anon, true);
  line("threads", threads, false);
  line("descriptors", fds, false);
  std::printf("  CPU while watching: %.0f %% of a core\n", 100.0 * (watched.cpu_s - at_watch.cpu_s) / std::max(1.0, watch_s));
  if (at2min) {
    double later = 0;
    if (watching)
      for (auto& s : watching->samples)
        if (s.t >= watching->samples.front().t + 120) later = std::max(later, s.s.rss_mb);
    std::printf("  growth after the first 2 minutes: resident %+.1f MB at its largest, %+.1f MB at the end, anonymous %+.1f MB\n",
                later - at2min->rss_mb, watched.rss_mb - at2min->rss_mb, watched.anon_mb - at2min->anon_mb);
  }

  std::printf("\ncontrollers (per second: first 10 s / lowest / largest / last 10 s; totals)\n");
  std::printf("  %-10s %-26s %-22s %-22s %-22s %s\n", "", "pictures/s", "rebuilt/s", "resend requests/s", "audio packets/s",
              "freezes (longest gap)");
  uint64_t freezes = 0;
  for (size_t i = 0; i < ws.size(); ++i) {
    const auto& w = ws[i];
    char b[256];
    auto four = [](const Figure& f) {
      char c[64];
      std::snprintf(c, sizeof c, "%.1f/%.0f/%.0f/%.1f", f.start(), f.low(), f.peak(), f.end());
      return std::string(c);
    };
    auto total = [](const Figure& f) {
      double s = 0;
      for (double v : f.v) s += v;
      return static_cast<long>(s);
    };
    std::snprintf(b, sizeof b, "  %-10s %-26s %-22s %-22s %-22s %lu (%.1f s)", ("soak " + std::to_string(i + 1)).c_str(),
                  four(w.pps).c_str(), (four(w.rebuilt) + " " + std::to_string(total(w.rebuilt))).c_str(),
                  (four(w.resends) + " " + std::to_string(total(w.resends))).c_str(),
                  (four(w.audio) + " " + std::to_string(total(w.audio))).c_str(), static_cast<unsigned long>(w.freezes),
                  w.longest_gap);
    std::printf("%s\n", b);
    freezes += w.freezes;
  }

  if (!every10.empty()) {
    std::printf("\n%u connect/disconnect cycles (%zu failed): anonymous MB right after every 10th:", o.cycles,
                cycles_failed);
    for (auto& s : every10) std::printf(" %.1f", s.anon_mb);
    const double per = (after_cycles.anon_mb - after60.anon_mb) * 1024.0 / std::max(1u, o.cycles);
    std::printf("\n  10 s after the last: anonymous %.1f MB, %+.1f kB a cycle against the end of the wait before\n",
                after_cycles.anon_mb, per);
  }

  for (auto& c : crowds) {
    std::printf("\ncrowd of %u (%zu got in): resident %s MB before, %s MB held, %s MB at its peak, %s MB 10 s and %s MB 20 s "
                "after they were closed; anonymous %s, %s, %s, %s MB\n",
                c.n, c.got_in, mb(c.before.rss_mb).c_str(), mb(c.held.rss_mb).c_str(), mb(c.peak_rss).c_str(),
                mb(c.after10.rss_mb).c_str(), mb(c.after20.rss_mb).c_str(), mb(c.before.anon_mb).c_str(),
                mb(c.held.anon_mb).c_str(), mb(c.after10.anon_mb).c_str(), mb(c.after20.anon_mb).c_str());
  }

  auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
  std::printf("\ngoals\n");
  std::printf("  10 s after the last controller left, anonymous within 8 MB of before the first session: %s MB vs %s MB: %s\n",
              mb(after10.anon_mb).c_str(), mb(idle.anon_mb).c_str(), verdict(after10.anon_mb <= idle.anon_mb + 8));
  std::printf("  10 s after, resident under 60 MB: %s MB: %s\n", mb(after10.rss_mb).c_str(), verdict(after10.rss_mb < 60));
  std::printf("  no freeze: %lu: %s\n", static_cast<unsigned long>(freezes), verdict(freezes == 0));
  if (at2min)
    std::printf("  no growth after the first 2 minutes: resident %+.1f MB: %s\n", watched.rss_mb - at2min->rss_mb,
                verdict(watched.rss_mb - at2min->rss_mb < 2.0));
  std::printf("  threads and descriptors back after leaving: %d/%d threads, %d/%d descriptors: %s\n", after60.threads,
              idle.threads, after60.fds, idle.fds, verdict(after60.threads <= idle.threads && after60.fds <= idle.fds));
  for (auto& c : crowds)
    std::printf("  after a crowd of %u was closed, resident within 20 MB of before: %s MB vs %s MB: %s\n", c.n,
                mb(c.after20.rss_mb).c_str(), mb(c.before.rss_mb).c_str(), verdict(c.after20.rss_mb <= c.before.rss_mb + 20));
  std::printf("\n%s at the end\n", end_load.c_str());
  if (o.hold) {
    say("the agent " + std::to_string(agent.pid()) + " stays for " + std::to_string(o.hold) + " s");
    std::this_thread::sleep_for(std::chrono::seconds(o.hold));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.agent = bench_agent::agent_bin().string();
  CLI::App app{"The agent online for days, pressed into minutes (see the top of bench/bench_soak.cpp)"};
  app.add_option("--agent", o.agent, "the mavu-agent program");
  app.add_option("--controllers,-n", o.controllers, "controllers watching at once");
  app.add_option("--minutes,-m", o.minutes, "minutes they watch");
  app.add_option("--loss", o.loss, "percent of UDP datagrams dropped (both ways)");
  app.add_option("--delay", o.delay, "ms added each way");
  app.add_option("--jitter", o.jitter, "ms of jitter each way");
  app.add_option("--after", o.after, "seconds watched after everyone left");
  app.add_option("--cycles", o.cycles, "connect/disconnect cycles");
  app.add_option("--crowds", o.crowds, "sizes of the crowds that never authenticate (0: none)")->delimiter(',');
  app.add_option("--size", o.size, "the screen, WxH");
  app.add_option("--wrap", o.wrap, "a command the agent runs under (\"heaptrack -o FILE\")");
  app.add_flag("--hevc", o.hevc, "the watching controllers take HEVC");
  app.add_option("--hold", o.hold, "seconds the agent stays at the end, for a look from outside");
  bool no_netns = false;
  app.add_flag("--no-netns", no_netns, "stay in this network namespace (no loss then)");
  CLI11_PARSE(app, argc, argv);
  o.netns = !no_netns;
  std::erase(o.crowds, 0u);
  try {
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 1;
  }
}
