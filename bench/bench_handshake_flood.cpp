// links: mavu_testing
// The real `mavu-agent run` under floods of unauthenticated datagrams on its
// QUIC port, sent from many loopback source addresses (127.77.x.y), as a
// sender on the same network that spoofs its address would:
//   Garbage:  20,000 each of random bytes, short-header lookalikes, STUN
//             lookalikes and "*MV" lookalikes;
//   Initials: 5,000 and 30,000 crafted client Initials (one in ten without
//             transport parameters), at about 1,000 a second;
//   Rounds:   three rounds of 5,000 Initials on one agent.
// Each reports resident memory before, at its peak (sampled every 20 ms) and
// 20 s after the flood, and the time a real controller's handshake took in
// the middle of the flood. Run through bench/handshake_flood.sh.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "agent_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "mavu_base/clock.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/quic_initial.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/test_controller.hpp"

namespace {

namespace fs = std::filesystem;
namespace qi = mavu_testing::quic_initial;

// The benchmark runs in real time against a real process: its times and
// waits come from the system clock of the clock seam.
mavu_base::Clock::Instant now() { return mavu_base::Clock::system()->now(); }
void pause(std::chrono::nanoseconds d) { mavu_base::sleep_blocking(*mavu_base::Clock::system(), d); }

using bench_agent::agent_bin;
using bench_agent::start;
using bench_agent::wait_exit;

double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The UDP ports the process has bound: its socket inodes looked up in the
// kernel's UDP tables.
std::vector<uint16_t> udp_ports(pid_t pid) {
  std::vector<std::string> inodes;
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    auto t = fs::read_symlink(e.path(), ec).string();
    if (t.rfind("socket:[", 0) == 0) inodes.push_back(t.substr(8, t.size() - 9));
  }
  std::vector<uint16_t> ports;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, st, q, tr, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> st >> q >> tr >> retr >> uid >> timeout >> inode;
      if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
      ports.push_back(static_cast<uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

struct Agent {
  mavu_testing::TempDir dir{"mavu-flood"};
  mavu_testing::FakeStunServer stun;
  std::unique_ptr<mavu_testing::FakeSignal> server;
  pid_t pid = -1;
  uint16_t port = 0;

  bool start_agent(const fs::path& exe) {
    mavu_testing::FakeSignalOptions o;
    o.script.welcome.stun = {"stun:127.0.0.1:" + std::to_string(stun.port())};
    server = std::make_unique<mavu_testing::FakeSignal>(o);
    std::vector<std::string> env{"MAVU_AGENT_DATA=" + (dir / "data").string(), "HOME=" + dir.path().string(),
                                 "MAVU_LAN=0", "MAVU_PORTMAP=0", "MAVU_NO_PANEL=1",
                                 "MAVU_UPDATE_URL=http://127.0.0.1:9",
                                 "PATH=/usr/local/bin:/usr/bin:/bin"};
    wait_exit(start(exe, {"config", "--server", server->url(), "--name", "flood", "--keep-awake", "false"}, env));
    pid = start(exe, {"run"}, env);
    if (pid < 0 || !server->wait_signed_in(1, std::chrono::seconds(30))) return false;
    auto ports = udp_ports(pid);
    if (ports.empty()) return false;
    port = ports.front();
    return true;
  }
  ~Agent() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      wait_exit(pid);
    }
  }
};

// Senders bound to 127.77.x.y, one socket per source address.
class Flooder {
 public:
  explicit Flooder(uint16_t port, size_t sources = 256) : to_(port) {
    for (size_t i = 0; i < sources; ++i) {
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl((127u << 24) | (77u << 16) | static_cast<uint32_t>(1 + i));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) fds_.push_back(fd);
      else ::close(fd);
    }
  }
  ~Flooder() {
    for (int fd : fds_) ::close(fd);
  }
  void send(const std::vector<uint8_t>& d) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fds_[next_++ % fds_.size()], d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

 private:
  uint16_t to_;
  std::vector<int> fds_;
  size_t next_ = 0;
};

std::vector<uint8_t> garbage(std::mt19937& rng, int kind) {
  std::vector<uint8_t> d(40 + rng() % 1200);
  for (auto& b : d) b = static_cast<uint8_t>(rng());
  switch (kind) {
    case 1: d[0] = static_cast<uint8_t>(0x40 | (d[0] & 0x3f)); break;           // short header
    case 2: d[0] = 0; d[1] = 1; d[4] = 0x21; d[5] = 0x12; d[6] = 0xa4; d[7] = 0x42; break;  // STUN
    case 3: d[1] = '*'; d[2] = 'M'; d[3] = 'V'; break;                           // "*MV"
    default: break;
  }
  return d;
}

// Peak resident memory while `work` runs, sampled every 20 ms.
template <class F>
double peak_during(pid_t pid, F&& work) {
  std::atomic<bool> done{false};
  std::atomic<double> peak{rss_mb(pid)};
  std::thread sampler([&] {
    while (!done) {
      double r = rss_mb(pid);
      if (r > peak) peak = r;
      pause(std::chrono::milliseconds(20));
    }
  });
  work();
  done = true;
  sampler.join();
  return std::max(peak.load(), rss_mb(pid));
}

// Initials at about `rate` a second; a controller connects halfway through.
double flood_initials(Agent& a, size_t n, double rate, double& handshake_ms, bool& handshake_ok) {
  Flooder f(a.port);
  mavu_rt::Runtime rt;
  std::thread controller;
  std::atomic<double> ms{-1};
  auto t0 = now();
  double peak = peak_during(a.pid, [&] {
    for (size_t i = 0; i < n; ++i) {
      qi::Options o;
      if (i % 10 == 9) o.params = qi::Params::Missing;
      f.send(qi::make_client_initial(o).packet);
      if (i == n / 2)
        controller = std::thread([&] {
          auto c0 = now();
          try {
            mavu_testing::ControllerOptions co;
            co.limit = std::chrono::seconds(10);
            auto ctl = rt.block_on(mavu_testing::TestController::connect(
                mavu_net::SocketAddr::v4({127, 0, 0, 1}, a.port), co));
            ms = std::chrono::duration<double, std::milli>(now() - c0).count();
            ctl.reset();
          } catch (...) {
          }
        });
      auto due = t0 + std::chrono::duration<double>(static_cast<double>(i + 1) / rate);
      pause(std::chrono::duration_cast<std::chrono::nanoseconds>(due - now()));
    }
    if (controller.joinable()) controller.join();
  });
  handshake_ms = ms;
  handshake_ok = ms >= 0;
  return peak;
}

void report_after(benchmark::State& state, Agent& a, double before, double peak) {
  pause(std::chrono::seconds(20));
  state.counters["before_MB"] = before;
  state.counters["peak_MB"] = peak;
  state.counters["after20s_MB"] = rss_mb(a.pid);
}

void BM_Garbage(benchmark::State& state) {
  Agent a;
  if (!a.start_agent(agent_bin())) return state.SkipWithError("the agent did not start");
  pause(std::chrono::seconds(3));
  for (auto _ : state) {
    double before = rss_mb(a.pid);
    std::mt19937 rng(7);
    Flooder f(a.port);
    double peak = peak_during(a.pid, [&] {
      for (int kind = 0; kind < 4; ++kind)
        for (int i = 0; i < 20000; ++i) {
          f.send(garbage(rng, kind));
          if (i % 200 == 199) pause(std::chrono::milliseconds(1));
        }
    });
    report_after(state, a, before, peak);
  }
}

void BM_Initials(benchmark::State& state) {
  Agent a;
  if (!a.start_agent(agent_bin())) return state.SkipWithError("the agent did not start");
  pause(std::chrono::seconds(3));
  for (auto _ : state) {
    double before = rss_mb(a.pid);
    double ms = -1;
    bool ok = false;
    double peak = flood_initials(a, static_cast<size_t>(state.range(0)), 1000, ms, ok);
    state.counters["controller_handshake_ms"] = ms;
    report_after(state, a, before, peak);
  }
}

void BM_Rounds(benchmark::State& state) {
  Agent a;
  if (!a.start_agent(agent_bin())) return state.SkipWithError("the agent did not start");
  pause(std::chrono::seconds(3));
  for (auto _ : state) {
    for (int r = 1; r <= 3; ++r) {
      double before = rss_mb(a.pid);
      double ms = -1;
      bool ok = false;
      double peak = flood_initials(a, 5000, 1000, ms, ok);
      pause(std::chrono::seconds(20));
      auto k = "round" + std::to_string(r) + "_";
      state.counters[k + "before_MB"] = before;
      state.counters[k + "peak_MB"] = peak;
      state.counters[k + "after20s_MB"] = rss_mb(a.pid);
      state.counters[k + "controller_ms"] = ms;
    }
  }
}

// The heap one half-open connection holds (ngtcp2, GnuTLS, the writer and
// the endpoint's books), measured in this process: Initials from distinct
// sources, the limits out of the way, allocated bytes before and after.
void BM_HalfOpenHeap(benchmark::State& state) {
  namespace asio = boost::asio;
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<std::vector<uint8_t>> initials;
  for (size_t i = 0; i < n; ++i) initials.push_back(qi::make_client_initial().packet);
  auto id = mavu_crypto::Identity::generate();
  std::vector<mavu_crypto::Bytes> alpn;
  for (int v = 15; v >= 1; --v) {
    std::string s = "mavu-p2p/" + std::to_string(v);
    alpn.emplace_back(s.begin(), s.end());
  }
  for (auto _ : state) {
    asio::io_context io;
    auto [mux, raw] = mavu_net::mux::MuxSocket::bind(io.get_executor(), 0, {});
    mavu_net::quic::EndpointConfig cfg;
    cfg.server_tls = mavu_crypto::server_tls(id, alpn);
    cfg.handshake_limits.retry_above = n + 1;
    cfg.handshake_limits.max_half_open = n + 1;
    auto ep = mavu_net::quic::Endpoint::create(io.get_executor(), mux, cfg);
    io.poll();
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    for (size_t i = 0; i < n; ++i) {
      auto src = mavu_net::SocketAddr::v4({127, 78, static_cast<uint8_t>(i / 250), static_cast<uint8_t>(1 + i % 250)}, 4000);
      auto f = asio::co_spawn(io, ep->receive(initials[i], src), asio::use_future);
      while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
      f.get();
    }
    for (int i = 0; i < 64 && io.poll() > 0; ++i) {
    }
    const size_t after = mallinfo2().uordblks;
    state.counters["half_open"] = static_cast<double>(ep->handshake_counters().half_open);
    state.counters["heap_KiB_each"] = static_cast<double>(after - before) / 1024.0 / static_cast<double>(n);
    auto done = asio::co_spawn(io, ep->shutdown(), asio::use_future);
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  }
}

BENCHMARK(BM_HalfOpenHeap)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Garbage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Initials)->Arg(5000)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Rounds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
