// links: mavu_testing
// The agent program idle: `mavu-agent run` signed in at the fake signalling
// server (whose Welcome names the fake STUN server), on an Xvfb display so
// that the permission watch finds both permissions, left alone for 60 s.
// Reports its resident memory at the end (all resident pages, its
// proportional share, its anonymous and its private pages) and its CPU time
// over the minute.
// The agent is the Release build's mavu-agent beside this program's build
// tree, or $MAVU_AGENT_BIN. Run through bench/agent_idle.sh.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "agent_process.hpp"

#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

using bench_agent::agent_bin;
using bench_agent::start;
using bench_agent::wait_exit;

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "Name:   123 kB" line of a /proc file, in MB.
double kb_field_mb(pid_t pid, const std::string& file, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) return std::stod(line.substr(name.size())) / 1024.0;
  return 0;
}

void BM_AgentIdle(benchmark::State& state) {
  const fs::path exe = agent_bin();
  if (!fs::exists(exe)) {
    state.SkipWithError(("no agent at " + exe.string()).c_str());
    return;
  }
  mavu_testing::TempDir dir{"mavu-idle"};
  mavu_testing::FakeStunServer stun;
  mavu_testing::FakeSignalOptions o;
  o.script.welcome.stun = {"stun:127.0.0.1:" + std::to_string(stun.port())};
  mavu_testing::FakeSignal server(o);
  std::optional<mavu_testing::Xvfb> x;
  if (mavu_testing::Xvfb::binary()) x.emplace();
  std::vector<std::string> env{"MAVU_AGENT_DATA=" + (dir / "data").string(), "HOME=" + dir.path().string(),
                               "MAVU_LAN=0", "MAVU_PORTMAP=0", "MAVU_NO_PANEL=1", "MAVU_UPDATE_URL=http://127.0.0.1:9",
                               "PATH=/usr/local/bin:/usr/bin:/bin"};
  if (x) env.push_back("DISPLAY=" + x->name());
  wait_exit(start(exe, {"config", "--server", server.url(), "--name", "idle", "--keep-awake", "false"}, env));
  for (auto _ : state) {
    pid_t agent = start(exe, {"run"}, env);
    if (agent < 0 || !server.wait_signed_in(1, std::chrono::seconds(30))) {
      state.SkipWithError("the agent did not sign in");
      if (agent > 0) kill(agent, SIGKILL);
      return;
    }
    // Start-up work (identity, gathering, the first probes) is not idle time.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu0 = cpu_seconds(agent);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    const double cpu = cpu_seconds(agent) - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["rss_MB"] = kb_field_mb(agent, "status", "VmRSS:");
    // Resident memory of its own: shared library pages counted by their share.
    state.counters["pss_MB"] = kb_field_mb(agent, "smaps_rollup", "Pss:");
    state.counters["anon_MB"] = kb_field_mb(agent, "smaps_rollup", "Anonymous:");
    // Pages no other process maps: its heap, stacks and relocated data, and
    // the pages of the files only it uses (its own code, libraries only it loads).
    state.counters["private_MB"] = kb_field_mb(agent, "smaps_rollup", "Private_Clean:") +
                                   kb_field_mb(agent, "smaps_rollup", "Private_Dirty:");
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    state.counters["cpu_ms"] = cpu * 1000.0;
    kill(agent, SIGTERM);
    state.counters["exit"] = wait_exit(agent);
  }
}
BENCHMARK(BM_AgentIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
