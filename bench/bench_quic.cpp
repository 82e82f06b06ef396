// links: mavu_net
// Loopback throughput of the QUIC endpoint (one bulk stream, a datagram
// flood) beside raw UDP of the same payload size: sendmmsg/recvmmsg, and the
// real limit, segmentation offload on send with receive offload on receive;
// and those two beside a plain C pair of processes (udp_pair) in the same run.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "mavu_base/clock.hpp"

#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/quic.hpp"

namespace asio = boost::asio;
using namespace mavu_net;

namespace {

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

constexpr size_t kPayload = 1200;

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

using Clock = std::chrono::steady_clock;

// Pins the calling thread to the core it runs on now (where the scheduler
// found room), or to another one this process may use if that is `taken`.
// Returns the core, or -1 when there are not two to choose from. The raw pairs
// put the sender and the reader on different cores this way, as two
// independent processes would be: on one core the pair turns into a ping-pong
// that measures wake-up latency, not the socket path.
int pin_to_a_core(int taken) {
  cpu_set_t s;
  CPU_ZERO(&s);
  if (sched_getaffinity(0, sizeof s, &s) != 0 || CPU_COUNT(&s) < 2) return -1;
  int cpu = sched_getcpu();
  if (cpu < 0 || cpu == taken || !CPU_ISSET(cpu, &s)) {
    cpu = -1;
    for (int i = 1; i <= CPU_SETSIZE && cpu < 0; ++i) {
      const int c = (taken + i + CPU_SETSIZE) % CPU_SETSIZE;
      if (c != taken && CPU_ISSET(c, &s)) cpu = c;
    }
  }
  CPU_ZERO(&s);
  CPU_SET(cpu, &s);
  sched_setaffinity(0, sizeof s, &s);
  return cpu;
}

// Loopback UDP with nothing on top, the baseline of the QUIC rows: sendmmsg of
// 1200-byte datagrams read with recvmmsg, or (offload) 54 x 1200 bytes per
// sendmsg with UDP_SEGMENT (64800 bytes, the most under one UDP datagram's
// 65507) read with UDP_GRO into 64 KiB buffers.
//
// The sender keeps at most kWindow bytes unread, since loss would flatter raw
// UDP. Every datagram (every segment) carries the run's number, so one left
// over from an earlier run is never counted in this one, and every wait ends
// at a deadline with an error rather than spinning on.
class RawUdp {
 public:
  static constexpr int64_t kWindow = 8 << 20;
  static constexpr int kSendBatch = 32, kSegs = 54;
  static constexpr auto kDeadline = std::chrono::seconds(20);
  static constexpr auto kQuiet = std::chrono::milliseconds(100);

  explicit RawUdp(bool offload) : offload_(offload), data_(kPayload * kSegs, 1) {
    rx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    tx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Room for the window several times over, counted in kernel buffer sizes.
    int buf = 32 << 20, on = 1;
    setsockopt(rx_, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf);
    setsockopt(tx_, SOL_SOCKET, SO_SNDBUFFORCE, &buf, sizeof buf);
    if (offload_ && setsockopt(rx_, SOL_UDP, UDP_GRO, &on, sizeof on) != 0) {
      error_ = "no UDP_GRO";
      return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000001);
    socklen_t l = sizeof a;
    if (::bind(rx_, (sockaddr*)&a, sizeof a) != 0 || getsockname(rx_, (sockaddr*)&a, &l) != 0 ||
        ::connect(tx_, (sockaddr*)&a, sizeof a) != 0) {
      error_ = "loopback sockets";
      return;
    }
    // The reader looks at its stop flag this often when nothing comes.
    timeval tv{0, 20000};
    setsockopt(rx_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawUdp() {
    ::close(rx_);
    ::close(tx_);
  }
  const char* error() const { return error_; }

  struct Result {
    const char* error = nullptr;
    int64_t sent = 0, got = 0, stale = 0;
  };

  // Sends `total` bytes (rounded up to whole datagrams) and reads them back.
  Result run(int64_t total) {
    constexpr int64_t kDatagram = kPayload;
    total = (total + kDatagram - 1) / kDatagram * kDatagram;
    drain();
    const uint32_t run_id = ++runs_;
    for (size_t off = 0; off < data_.size(); off += kPayload) std::memcpy(&data_[off], &run_id, sizeof run_id);
    const auto deadline = Clock::now() + kDeadline;
    std::atomic<int64_t> got{0}, stale{0}, sent{0};
    std::atomic<bool> stop{false}, sender_done{false};
    std::atomic<const char*> failure{nullptr};
    std::atomic<int> reader_cpu{-2};
    std::thread reader([&] {
      reader_cpu = pin_to_a_core(-1);
      read_loop(run_id, total, got, stale, stop);
    });
    std::thread sender([&] {
      while (reader_cpu == -2 && Clock::now() < deadline) std::this_thread::yield();
      pin_to_a_core(reader_cpu);
      if (const char* e = send_loop(total, deadline, got, sent)) failure = e;
      sender_done = true;
    });
    // Everything sent read, or nothing more for a while (some was lost).
    int64_t last = -1;
    auto since = Clock::now();
    for (;;) {
      const auto now = Clock::now();
      const int64_t g = got.load();
      if (sender_done && (failure || g >= sent.load())) break;
      if (g != last) {
        last = g;
        since = now;
      } else if (sender_done && now - since > kQuiet) {
        break;
      }
      if (now > deadline + kQuiet) {
        failure = "the run did not finish in time";
        break;
      }
      mavu_base::sleep_blocking(*mavu_base::Clock::system(), std::chrono::microseconds(100));
    }
    sender.join();  // its own waits end at the deadline
    stop = true;
    reader.join();  // done, or wakes within the receive timeout
    return {failure.load(), sent.load(), got.load(), stale.load()};
  }

 private:
  // Whatever an earlier run left queued.
  void drain() {
    std::vector<uint8_t> r(65536);
    while (::recv(rx_, r.data(), r.size(), MSG_DONTWAIT) >= 0) {
    }
  }

  // Ends once all of the run is read (no receive timeout to sit out in the
  // timed part), or when told to after a loss or a failure.
  void read_loop(uint32_t run_id, int64_t total, std::atomic<int64_t>& got, std::atomic<int64_t>& stale,
                 std::atomic<bool>& stop) {
    const int batch = offload_ ? 16 : 64;
    const size_t len = offload_ ? 65536 : kPayload;
    struct Ctrl {
      alignas(cmsghdr) char b[CMSG_SPACE(sizeof(int))];
    };
    std::vector<uint8_t> r(len * batch);
    std::vector<mmsghdr> m(batch);
    std::vector<iovec> iov(batch);
    std::vector<Ctrl> ctrl(batch);
    int64_t mine = 0, old = 0;
    while (mine < total && !stop.load(std::memory_order_relaxed)) {
      for (int i = 0; i < batch; ++i) {
        iov[i] = {r.data() + i * len, len};
        m[i] = {};
        m[i].msg_hdr.msg_iov = &iov[i];
        m[i].msg_hdr.msg_iovlen = 1;
        if (offload_) {
          m[i].msg_hdr.msg_control = ctrl[i].b;
          m[i].msg_hdr.msg_controllen = sizeof ctrl[i].b;
        }
      }
      // MSG_WAITFORONE: take what is queued, never wait for a full batch.
      int n = recvmmsg(rx_, m.data(), batch, MSG_WAITFORONE, nullptr);
      if (n <= 0) continue;
      for (int i = 0; i < n; ++i) {
        const size_t got_len = m[i].msg_len;
        size_t seg = got_len;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m[i].msg_hdr); c; c = CMSG_NXTHDR(&m[i].msg_hdr, c))
          if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
            int s = 0;
            std::memcpy(&s, CMSG_DATA(c), sizeof s);
            if (s > 0) seg = static_cast<size_t>(s);
          }
        const uint8_t* p = r.data() + i * len;
        for (size_t off = 0; off < got_len; off += seg) {
          const size_t k = std::min(seg, got_len - off);
          uint32_t id = 0;
          if (k >= sizeof id) std::memcpy(&id, p + off, sizeof id);
          (id == run_id ? mine : old) += static_cast<int64_t>(k);
        }
      }
      got.store(mine, std::memory_order_release);
      stale.store(old, std::memory_order_relaxed);
    }
  }

  const char* send_loop(int64_t total, Clock::time_point deadline, std::atomic<int64_t>& got,
                        std::atomic<int64_t>& sent_out) {
    int64_t sent = 0;
    mmsghdr m[kSendBatch];
    iovec iov[kSendBatch];
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(uint16_t))] = {};
    while (sent < total) {
      // Signed: the reader may be ahead of this count for a moment, never wrap.
      while (sent - got.load(std::memory_order_acquire) > kWindow) {
        if (Clock::now() > deadline) return "the reader stopped reading";
        std::this_thread::yield();
      }
      ssize_t n = -1;
      if (offload_) {
        // The last call sends no more than the rest: the reader stops at total.
        iovec v{data_.data(), std::min<size_t>(data_.size(), static_cast<size_t>(total - sent))};
        msghdr h{};
        h.msg_iov = &v;
        h.msg_iovlen = 1;
        h.msg_control = ctrl;
        h.msg_controllen = sizeof ctrl;
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        uint16_t seg = kPayload;
        std::memcpy(CMSG_DATA(c), &seg, sizeof seg);
        n = sendmsg(tx_, &h, 0);
      } else {
        for (int i = 0; i < kSendBatch; ++i) {
          iov[i] = {data_.data() + i * kPayload, kPayload};
          m[i] = {};
          m[i].msg_hdr.msg_iov = &iov[i];
          m[i].msg_hdr.msg_iovlen = 1;
        }
        int k = sendmmsg(tx_, m, static_cast<unsigned>(std::min<int64_t>(kSendBatch, (total - sent) / kPayload)), 0);
        n = k > 0 ? static_cast<ssize_t>(k * kPayload) : k;
      }
      if (n > 0) {
        sent += n;
        sent_out.store(sent, std::memory_order_relaxed);
      } else if (errno != EAGAIN && errno != ENOBUFS && errno != EINTR) {
        return "send failed";
      }
      if (Clock::now() > deadline) return "the sender did not finish in time";
    }
    return nullptr;
  }

  bool offload_;
  int rx_ = -1, tx_ = -1;
  const char* error_ = nullptr;
  uint32_t runs_ = 0;
  std::vector<uint8_t> data_;
};

void raw_udp(benchmark::State& state, bool offload, int64_t total) {
  RawUdp pair(offload);
  if (pair.error()) return state.SkipWithError(pair.error());
  int64_t bytes = 0, sent = 0, stale = 0;
  double cpu0 = cpu_seconds();
  for (auto _ : state) {
    auto r = pair.run(total);
    if (!r.error && r.got < r.sent * 99 / 100) r.error = "the reader lost more than 1 %";
    if (r.error) {
      state.SkipWithError(r.error);
      break;
    }
    bytes += r.got;
    sent += r.sent;
    stale += r.stale;
  }
  double cpu = cpu_seconds() - cpu0;
  state.SetBytesProcessed(bytes);
  state.counters["cpu_s_per_GB"] = cpu / (bytes / 1e9);
  state.counters["lost_pct"] = 100.0 * (sent - bytes) / std::max<double>(1, sent);
  state.counters["stale_bytes"] = static_cast<double>(stale);
}

void BM_RawUdp(benchmark::State& state) { raw_udp(state, false, 64ll << 20); }
BENCHMARK(BM_RawUdp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RawUdpGsoGro(benchmark::State& state) { raw_udp(state, true, 256ll << 20); }
BENCHMARK(BM_RawUdpGsoGro)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same transfer by udp_pair (plain C, beside this binary): a sender and a
// reader process on cores of their own. What the machine moves, for the rows
// above; window 0 sends flat out and counts what arrives.
void BM_PlainCUdpPair(benchmark::State& state) {
  const bool offload = state.range(0) != 0;
  const std::string exe = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "udp_pair").string();
  const std::string mib = offload ? "256" : "64", window = std::to_string(state.range(1));
  int64_t bytes = 0, sent = 0;
  double cpu = 0;
  for (auto _ : state) {
    int out[2];
    if (::pipe(out) != 0) return state.SkipWithError("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(exe.c_str(), exe.c_str(), offload ? "gso" : "plain", mib.c_str(), window.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // udp_pair bounds its own waits; this one bounds the wait for udp_pair.
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(45);
    char b[256];
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      if (Clock::now() > deadline) break;
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(out[0], b, sizeof b);
      if (n <= 0) break;
      line.append(b, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    long long got = 0, put = 0;
    double elapsed = 0, c = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(line.c_str(), "%lld %lld %lf %lf", &got, &put, &elapsed, &c) != 4 || elapsed <= 0) {
      state.SkipWithError(("udp_pair failed: " + exe).c_str());
      break;
    }
    state.SetIterationTime(elapsed);
    bytes += got;
    sent += put;
    cpu += c;
  }
  state.SetBytesProcessed(bytes);
  state.counters["cpu_s_per_GB"] = cpu / (bytes / 1e9);
  state.counters["lost_pct"] = 100.0 * (sent - bytes) / std::max<double>(1, sent);
}
BENCHMARK(BM_PlainCUdpPair)
    ->ArgNames({"offload", "window_kib"})
    ->Args({0, RawUdp::kWindow >> 10})
    ->Args({1, RawUdp::kWindow >> 10})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

struct Pair {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::shared_ptr<quic::Endpoint> host, ctrl;
  quic::Connection c, h;
  explicit Pair(int io_threads = 2) {
    for (int i = 0; i < io_threads; ++i) threads.emplace_back([this] { io.run(); });
    auto host_id = mavu_crypto::Identity::generate();
    auto ctrl_id = mavu_crypto::Identity::generate();
    std::string p = "mavu-p2p/15";
    std::vector<mavu_crypto::Bytes> alpn{mavu_crypto::Bytes(p.begin(), p.end())};
    auto [hm, hr] = mux::MuxSocket::bind(io.get_executor(), 0);
    auto [cm, cr] = mux::MuxSocket::bind(io.get_executor(), 0);
    quic::EndpointConfig hc;
    hc.server_tls = mavu_crypto::server_tls(host_id, alpn);
    host = quic::Endpoint::create(io.get_executor(), hm, hc);
    ctrl = quic::Endpoint::create(io.get_executor(), cm, {});
    auto acc = asio::co_spawn(io, host->accept(), asio::use_future);
    c = asio::co_spawn(io,
                       ctrl->connect(SocketAddr::v4({127, 0, 0, 1}, hm->local_addr().port()),
                                     mavu_crypto::client_tls(ctrl_id, alpn)),
                       asio::use_future)
            .get();
    h = *acc.get();
    // As a session does once its peer is known: unread data is then bounded by
    // the windows alone, not by the limits for unknown peers.
    h.mark_authenticated();
  }
  ~Pair() {
    ctrl->close();
    host->close();
    for (int i = 0; i < 200 && (ctrl->connection_count() || host->connection_count()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctrl.reset();
    host.reset();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

void BM_QuicBulkStream(benchmark::State& state) {
  Pair p(static_cast<int>(state.range(0)));
  uint64_t bytes = 0;
  const auto tx0 = p.c.stats(), rx0 = p.h.stats();
  double cpu0 = cpu_seconds();
  for (auto _ : state) {
    const size_t total = 64u << 20;
    auto rx_done = asio::co_spawn(
        p.io,
        [h = p.h]() mutable -> asio::awaitable<size_t> {
          auto rx = co_await h.accept_uni();
          std::vector<uint8_t> buf(256 * 1024);
          size_t n = 0;
          while (auto k = co_await rx.read(buf)) n += *k;
          co_return n;
        },
        asio::use_future);
    asio::co_spawn(
        p.io,
        [c = p.c, total]() mutable -> asio::awaitable<void> {
          auto tx = co_await c.open_uni();
          std::vector<uint8_t> chunk(1 << 20, 3);
          for (size_t s = 0; s < total; s += chunk.size()) co_await tx.write_all(chunk);
          tx.finish();
        },
        asio::use_future)
        .get();
    bytes += rx_done.get();
  }
  double cpu = cpu_seconds() - cpu0;
  auto s = p.c.stats();
  auto r = p.h.stats();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["cpu_s_per_GB"] = cpu / (bytes / 1e9);
  state.counters["lost"] = static_cast<double>(s.packets_lost);
  // The receiver's packets (acknowledgements, window updates) per 100 data packets.
  state.counters["acks_pct"] = 100.0 * static_cast<double>(r.packets_sent - rx0.packets_sent) /
                               std::max<double>(1, static_cast<double>(s.packets_sent - tx0.packets_sent));
  state.counters["mtu"] = static_cast<double>(s.path_mtu);
}
// Both endpoints share the io threads: with 2 each side's strand competes
// with the other's and with the sending tasks.
BENCHMARK(BM_QuicBulkStream)->ArgName("io_threads")->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

long rss_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory of two endpoints with one connection between them, idle
// after the handshake and after a burst. Run it alone: memory the heap kept
// from an earlier benchmark hides what this one takes.
void BM_QuicIdlePairMemory(benchmark::State& state) {
  for (auto _ : state) {
    const long before = rss_kib();
    Pair p;
    mavu_base::sleep_blocking(*mavu_base::Clock::system(), std::chrono::milliseconds(100));
    state.counters["rss_kib_idle"] = static_cast<double>(rss_kib() - before);
    // A burst, then some quiet traffic: the receive buffers go back.
    asio::co_spawn(
        p.io,
        [c = p.c, h = p.h]() mutable -> asio::awaitable<void> {
          auto tx = co_await c.open_uni();
          std::vector<uint8_t> chunk(1 << 20, 3);
          for (int i = 0; i < 8; ++i) co_await tx.write_all(chunk);
          tx.finish();
          auto rx = co_await h.accept_uni();
          std::vector<uint8_t> buf(256 * 1024);
          while (co_await rx.read(buf)) {
          }
          for (int i = 0; i < 64; ++i) {
            auto s = co_await c.open_bi();
            uint8_t one = 1;
            co_await s.first.write_all(std::span<const uint8_t>(&one, 1));
            s.first.finish();
            auto r = co_await h.accept_bi();
            while (co_await r.second.read(buf)) {
            }
          }
        },
        asio::use_future)
        .get();
    mavu_base::sleep_blocking(*mavu_base::Clock::system(), std::chrono::milliseconds(100));
    state.counters["rss_kib_after_burst"] = static_cast<double>(rss_kib() - before);
  }
}
BENCHMARK(BM_QuicIdlePairMemory)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_QuicDatagramFlood(benchmark::State& state) {
  Pair p;
  uint64_t bytes = 0, sent_bytes = 0;
  double cpu0 = cpu_seconds();
  for (auto _ : state) {
    const size_t count = 40000;
    size_t size = std::min<size_t>(kPayload, p.c.max_datagram_size().value_or(1100));
    std::atomic<bool> stop{false};
    auto rx_done = asio::co_spawn(
        p.io,
        [h = p.h, &stop]() mutable -> asio::awaitable<size_t> {
          size_t n = 0;
          while (!stop) {
            auto d = co_await h.read_datagram();
            n += d.size();
            if (d.size() == 1) break;  // end marker
          }
          co_return n;
        },
        asio::use_future);
    std::vector<uint8_t> d(size, 5);
    for (size_t i = 0; i < count; ++i) {
      // Pace on the send buffer like the session does: keep ~1 MiB queued.
      for (int spin = 0; p.c.datagram_send_buffer_space() < (15u << 20) && spin < 1000000; ++spin)
        std::this_thread::yield();
      p.c.send_datagram(d);
      sent_bytes += d.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<uint8_t> end(1, 0);
    p.c.send_datagram(end);
    for (int i = 0; i < 20 && rx_done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
      stop = true;
      p.c.send_datagram(end);
    }
    if (rx_done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
      state.SkipWithError("datagram receiver stuck");
      break;
    }
    bytes += rx_done.get();
  }
  double cpu = cpu_seconds() - cpu0;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["delivered_pct"] = 100.0 * bytes / std::max<double>(1, sent_bytes);
  state.counters["cpu_s_per_GB"] = cpu / (bytes / 1e9);
}
BENCHMARK(BM_QuicDatagramFlood)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
