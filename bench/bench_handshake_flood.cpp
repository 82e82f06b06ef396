// links: mavu_testing
// The real `mavu-agent run` under floods of unauthenticated traffic on its
// QUIC port, sent from many loopback source addresses (127.x.y.z), as
// senders on the same network would:
//   Garbage:  20,000 each of random bytes, short-header lookalikes, STUN
//             lookalikes and "*MV" lookalikes;
//   Initials: 5,000 and 30,000 crafted client Initials (one in ten without
//             transport parameters), at about 1,000 a second;
//   Rounds:   three rounds of 5,000 Initials on one agent;
// and under the attacks on its admission, each while a real controller asks
// for a connection through the (fake) signalling server every 2 s and
// authenticates with the permanent password (ControllersAlone: the same
// controllers without an attack):
//   PartialFrames: 4 connections from one address that finish TLS with a key
//             of their own, open the control stream, announce a 4 MiB frame
//             and send 2 MiB of it, renewed as soon as they are gone;
//   LengthsOnly: 4,200 such connections from 200 addresses that send only a
//             frame's 4-byte length;
//   PartialFramesAndLengths: the two at once;
//   RetryAnswerers: Initials from 128 addresses that answer every Retry and
//             never finish, 400 a second;
//   OwnAddress: Initials from the controller's own address (other ports of
//             127.0.0.1, never answering), 1,000 a second;
//   StreamsAfterPassword: after its password, a controller's files
//             connection with 99 streams that each announce a 4 MiB frame
//             and send all but its last byte.
// Each reports resident memory before, at its peak (sampled every 20 ms) and
// 20 s after the flood; the Initials rows the time a real controller's
// handshake took in the middle of the flood, the attack rows how many
// controllers authenticated, how many of them within the goal (2 s, 3 s
// with the own-address flood) and the slowest. Run through
// bench/handshake_flood.sh.
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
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
#include "mavu_net/framing.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/signal.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/quic_flood.hpp"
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

constexpr const char* kPassword = "flood-bench-password";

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
    wait_exit(start(exe, {"set-password", kPassword}, env));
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

// ---- the attacks on admission, with controllers asking to come in

namespace flood = mavu_testing::quic_flood;
namespace sm = mavu_proto::server_msg;
namespace cm = mavu_proto::client_msg;

// The signalling connection the agent is signed in on now.
std::optional<size_t> signed_in(const mavu_testing::FakeSignal& server) {
  std::optional<size_t> found;
  for (size_t i = 0; i < server.connections(); ++i) {
    auto c = server.connection(i);
    if (c.signed_in && !c.closed) found = i;
  }
  return found;
}

// One controller: a request through the server, the connection, the
// password; the controller once in, or null.
std::unique_ptr<mavu_testing::TestController> let_in(Agent& a, mavu_rt::Runtime& rt, uint64_t session,
                                                     mavu_proto::SessionKind kind) {
  auto conn = signed_in(*a.server);
  if (!conn) return nullptr;
  try {
    mavu_testing::ControllerOptions co;
    co.limit = std::chrono::seconds(10);
    auto ctl = rt.block_on(mavu_testing::TestController::connect(mavu_net::SocketAddr::v4({127, 0, 0, 1}, a.port), co));
    a.server->push_incoming(*conn, sm::Incoming{mavu_proto::AuthMode::Password, ctl->peer_info(session), false});
    // The wait holds the server's lock: it reads the records it is given.
    const bool answered = a.server->wait(
        [&](const std::vector<mavu_testing::SignalConnection>& cs) {
          if (*conn >= cs.size()) return false;
          for (auto& m : cs[*conn].messages)
            if (auto* ans = m ? std::get_if<cm::Answer>(&*m) : nullptr; ans && ans->session == session) return true;
          return false;
        },
        std::chrono::seconds(10));
    if (!answered) return nullptr;
    auto auth = [](mavu_testing::TestController* c, uint64_t s, mavu_proto::SessionKind k) -> mavu_rt::awaitable<bool> {
      co_await c->open_control();
      co_await c->hello(s, mavu_proto::AuthMode::Password, k);
      mavu_testing::PasswordPlan plan;
      plan.guesses = {kPassword, kPassword};
      auto end = co_await c->password(std::move(plan));
      co_return end.accepted();
    };
    if (!rt.block_on(auth(ctl.get(), session, kind))) return nullptr;
    return ctl;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// How long one controller took to get in, or nothing when it did not.
std::optional<double> controller_attempt(Agent& a, mavu_rt::Runtime& rt, uint64_t session) {
  const auto t0 = now();
  auto ctl = let_in(a, rt, session, mavu_proto::SessionKind::Control);
  if (!ctl) return std::nullopt;
  const double ms = std::chrono::duration<double, std::milli>(now() - t0).count();
  ctl->close();
  return ms;
}

// Controllers every 2 s while `attack` runs (it gets a flag to stop at),
// for `span`; the memory and the controllers' outcomes as counters.
template <class Attack>
void under_attack(benchmark::State& state, Agent& a, std::chrono::seconds span, double goal_ms, Attack&& attack) {
  mavu_rt::Runtime rt(mavu_rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 4, .name = "flood-ctl"});
  const double before = rss_mb(a.pid);
  std::atomic<bool> stop{false};
  size_t tried = 0, in = 0, in_time = 0;
  double slowest = 0;
  size_t sent = 0;
  double peak = peak_during(a.pid, [&] {
    std::thread attacker([&] { sent = attack(rt, stop); });
    pause(std::chrono::seconds(2));  // the attack in full swing first
    const auto end = now() + span;
    for (uint64_t session = 7000; now() < end; ++session) {
      const auto next = now() + std::chrono::seconds(2);
      ++tried;
      if (auto ms = controller_attempt(a, rt, session)) {
        ++in;
        in_time += *ms <= goal_ms;
        slowest = std::max(slowest, *ms);
      }
      pause(std::chrono::duration_cast<std::chrono::nanoseconds>(next - now()));
    }
    stop = true;
    attacker.join();
  });
  state.counters["controllers_tried"] = static_cast<double>(tried);
  state.counters["controllers_in"] = static_cast<double>(in);
  state.counters["controllers_in_goal"] = static_cast<double>(in_time);
  state.counters["slowest_ms"] = slowest;
  state.counters["attack_sent"] = static_cast<double>(sent);
  report_after(state, a, before, peak);
}

// Opens `n` held connections per source in turn, until stopped; renews
// them once the host has closed them all.
size_t hold(mavu_rt::Runtime& rt, const std::atomic<bool>& stop, const mavu_net::SocketAddr& host,
            std::vector<mavu_net::SocketAddr> sources, size_t per_source, std::vector<uint8_t> first, bool renew) {
  size_t opened = 0;
  while (!stop) {
    auto held = std::make_shared<flood::Holders>(host);
    auto open_all = [](std::shared_ptr<flood::Holders> h, std::vector<mavu_net::SocketAddr> from, size_t n,
                       std::vector<uint8_t> bytes, const std::atomic<bool>* stop) -> mavu_rt::awaitable<void> {
      for (auto& f : from) {
        if (*stop) break;
        co_await h->open(f, n, bytes, std::chrono::seconds(2));
      }
    };
    rt.block_on(open_all(held, sources, per_source, first, &stop));
    while (!stop && (!renew || held->closed() < held->held())) pause(std::chrono::milliseconds(20));
    opened += held->held();
    rt.block_on(held->shutdown());
  }
  return opened;
}

std::vector<uint8_t> announce(uint32_t length, size_t sent) {
  std::vector<uint8_t> b{uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  b.resize(4 + sent, 0x5A);
  return b;
}

// One row: a fresh agent, then the attack (what it sent: connections or
// Initials) with controllers beside it.
template <class Attack>
void attack_row(benchmark::State& state, double goal_ms, Attack&& attack) {
  Agent a;
  if (!a.start_agent(agent_bin())) return state.SkipWithError("the agent did not start");
  pause(std::chrono::seconds(3));
  for (auto _ : state)
    under_attack(state, a, std::chrono::seconds(20), goal_ms,
                 [&](mavu_rt::Runtime& rt, const std::atomic<bool>& stop) -> size_t { return attack(rt, stop, a); });
}

mavu_net::SocketAddr host_of(const Agent& a) { return mavu_net::SocketAddr::v4({127, 0, 0, 1}, a.port); }

// The controllers alone: what their password derivations (19 MiB of
// Argon2id each, two at once) and sessions cost, for the rows below.
void BM_ControllersAlone(benchmark::State& state) {
  attack_row(state, 2000, [](mavu_rt::Runtime&, const std::atomic<bool>& stop, Agent&) -> size_t {
    while (!stop) pause(std::chrono::milliseconds(20));
    return 0;
  });
}

void BM_PartialFrames(benchmark::State& state) {
  attack_row(state, 2000, [](mavu_rt::Runtime& rt, const std::atomic<bool>& stop, Agent& a) {
    return hold(rt, stop, host_of(a), flood::sources(41, 1), 4, announce(mavu_net::framing::kMaxFrame, 2 << 20), true);
  });
}

void BM_LengthsOnly(benchmark::State& state) {
  attack_row(state, 2000, [](mavu_rt::Runtime& rt, const std::atomic<bool>& stop, Agent& a) {
    return hold(rt, stop, host_of(a), flood::sources(42, 200), 21, announce(mavu_net::framing::kMaxPreAuthFrame, 0),
                false);
  });
}

// The first two at once.
void BM_PartialFramesAndLengths(benchmark::State& state) {
  attack_row(state, 2000, [](mavu_rt::Runtime& rt, const std::atomic<bool>& stop, Agent& a) {
    size_t partial = 0;
    std::thread renewing([&] {
      partial = hold(rt, stop, host_of(a), flood::sources(44, 1), 4, announce(mavu_net::framing::kMaxFrame, 2 << 20), true);
    });
    const size_t lengths =
        hold(rt, stop, host_of(a), flood::sources(45, 200), 21, announce(mavu_net::framing::kMaxPreAuthFrame, 0), false);
    renewing.join();
    return partial + lengths;
  });
}

void BM_RetryAnswerers(benchmark::State& state) {
  attack_row(state, 2000, [](mavu_rt::Runtime&, const std::atomic<bool>& stop, Agent& a) -> size_t {
    flood::RetryAnswerers peers(host_of(a), flood::sources(43, 128));
    peers.run(1'000'000, 400, &stop);
    return peers.initials_sent();
  });
}

void BM_OwnAddress(benchmark::State& state) {
  attack_row(state, 3000, [](mavu_rt::Runtime&, const std::atomic<bool>& stop, Agent& a) -> size_t {
    const auto host = host_of(a);
    // Other ports of the controller's own address, never read: what a
    // spoofer or a neighbour behind the same NAT sends.
    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) {
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in l{};
      l.sin_family = AF_INET;
      l.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&l), sizeof l) == 0) fds.push_back(fd);
      else ::close(fd);
    }
    if (fds.empty()) return size_t{0};
    const auto t0 = now();
    size_t i = 0;
    for (; !stop; ++i) {
      auto d = qi::make_client_initial().packet;
      ::sendto(fds[i % fds.size()], d.data(), d.size(), 0, host.sa(), host.len());
      auto due = t0 + std::chrono::duration<double>(static_cast<double>(i + 1) / 1000.0);
      pause(std::chrono::duration_cast<std::chrono::nanoseconds>(due - now()));
    }
    for (int fd : fds) ::close(fd);
    return i;
  });
}

// After the password: one controller's files connection with 99 streams,
// each announcing the largest frame and sending all but its last byte, held
// for the row; the memory of its connection is its frame budget.
void BM_StreamsAfterPassword(benchmark::State& state) {
  attack_row(state, 2000, [](mavu_rt::Runtime& rt, const std::atomic<bool>& stop, Agent& a) -> size_t {
    auto ctl = let_in(a, rt, 6000, mavu_proto::SessionKind::Files);
    if (!ctl) return 0;
    std::vector<std::pair<mavu_net::quic::SendStream, mavu_net::quic::RecvStream>> streams;
    streams.reserve(99);  // the writers hold references into it
    std::vector<mavu_rt::JoinHandle<void>> writers;
    auto open_all = [](mavu_testing::TestController* c, decltype(streams)* out,
                       decltype(writers)* w) -> mavu_rt::awaitable<void> {
      for (int i = 0; i < 99; ++i) {
        auto opening = c->connection().open_bi();
        out->push_back(co_await std::move(opening));
        w->push_back(mavu_rt::spawn([](mavu_net::quic::SendStream& tx) -> mavu_rt::awaitable<void> {
          std::vector<uint8_t> frame(4 + mavu_net::framing::kMaxFrame - 1, 0x5A);
          for (int b = 0; b < 4; ++b) frame[b] = static_cast<uint8_t>(mavu_net::framing::kMaxFrame >> (8 * b));
          try {
            co_await tx.write_all(frame);
          } catch (const std::exception&) {
            // the host stopped it
          }
        }(out->back().first)));
      }
    };
    rt.block_on(open_all(ctl.get(), &streams, &writers));
    while (!stop) pause(std::chrono::milliseconds(20));
    ctl->close();
    for (auto& w : writers) w.abort();
    for (auto& w : writers) {
      try {
        rt.block_on(w.join());
      } catch (const std::exception&) {
      }
    }
    return streams.size();
  });
}

BENCHMARK(BM_HalfOpenHeap)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Garbage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Initials)->Arg(5000)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Rounds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ControllersAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PartialFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LengthsOnly)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PartialFramesAndLengths)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RetryAnswerers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_OwnAddress)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StreamsAfterPassword)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
