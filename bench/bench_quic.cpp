// links: mavu_net
// Loopback throughput of the QUIC endpoint (one bulk stream, a datagram
// flood) beside raw UDP of the same payload size: sendmmsg/recvmmsg, and the
// real limit, segmentation offload on send with receive offload on receive.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstring>
#include <thread>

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

void BM_RawUdp(benchmark::State& state) {
  int rx = ::socket(AF_INET, SOCK_DGRAM, 0), tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  int buf = 8 << 20;
  setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7f000001);
  ::bind(rx, (sockaddr*)&a, sizeof a);
  socklen_t l = sizeof a;
  getsockname(rx, (sockaddr*)&a, &l);
  ::connect(tx, (sockaddr*)&a, sizeof a);
  timeval tv{0, 200000};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  constexpr int kBatch = 32;
  std::vector<uint8_t> data(kPayload * kBatch, 1);
  uint64_t bytes = 0;
  double cpu0 = cpu_seconds();
  for (auto _ : state) {
    const uint64_t total = 64ull << 20;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> got{0};
    std::thread reader([&] {
      std::vector<uint8_t> r(kPayload * kBatch);
      mmsghdr m[kBatch];
      iovec iov[kBatch];
      while (!done) {
        for (int i = 0; i < kBatch; ++i) {
          iov[i] = {r.data() + i * kPayload, kPayload};
          m[i] = {};
          m[i].msg_hdr.msg_iov = &iov[i];
          m[i].msg_hdr.msg_iovlen = 1;
        }
        int n = recvmmsg(rx, m, kBatch, 0, nullptr);
        for (int i = 0; i < n; ++i) got += m[i].msg_len;
      }
    });
    uint64_t sent = 0;
    mmsghdr m[kBatch];
    iovec iov[kBatch];
    while (sent < total) {
      for (int i = 0; i < kBatch; ++i) {
        iov[i] = {data.data() + i * kPayload, kPayload};
        m[i] = {};
        m[i].msg_hdr.msg_iov = &iov[i];
        m[i].msg_hdr.msg_iovlen = 1;
      }
      int n = sendmmsg(tx, m, kBatch, 0);
      if (n > 0) sent += n * kPayload;
      // Keep the receiver from being overrun (loss would flatter raw UDP).
      while (sent - got > (4u << 20)) std::this_thread::yield();
    }
    while (got < total * 99 / 100) std::this_thread::yield();
    done = true;
    reader.join();
    bytes += got;
  }
  double cpu = cpu_seconds() - cpu0;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["cpu_s_per_GB"] = cpu / (bytes / 1e9);
  ::close(rx);
  ::close(tx);
}
BENCHMARK(BM_RawUdp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

// 1200-byte datagrams sent 54 at a time with UDP_SEGMENT (64800 bytes, the
// most under one UDP datagram's 65507), read with UDP_GRO into 64 KiB buffers.
void BM_RawUdpGsoGro(benchmark::State& state) {
  int rx = ::socket(AF_INET, SOCK_DGRAM, 0), tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  int buf = 8 << 20, on = 1;
  setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf);
  setsockopt(tx, SOL_SOCKET, SO_SNDBUFFORCE, &buf, sizeof buf);
  if (setsockopt(rx, SOL_UDP, UDP_GRO, &on, sizeof on) != 0) {
    state.SkipWithError("no UDP_GRO");
    return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7f000001);
  ::bind(rx, (sockaddr*)&a, sizeof a);
  socklen_t l = sizeof a;
  getsockname(rx, (sockaddr*)&a, &l);
  ::connect(tx, (sockaddr*)&a, sizeof a);
  timeval tv{0, 200000};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  constexpr int kSegs = 54, kRecvBatch = 8;
  constexpr size_t kBuf = 65536;
  std::vector<uint8_t> data(kPayload * kSegs, 1);
  uint64_t bytes = 0;
  double cpu0 = cpu_seconds();
  for (auto _ : state) {
    const uint64_t total = 256ull << 20;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> got{0};
    std::thread reader([&] {
      std::vector<uint8_t> r(kBuf * kRecvBatch);
      mmsghdr m[kRecvBatch];
      iovec iov[kRecvBatch];
      alignas(cmsghdr) char ctrl[kRecvBatch][CMSG_SPACE(sizeof(int))];
      while (!done) {
        for (int i = 0; i < kRecvBatch; ++i) {
          iov[i] = {r.data() + i * kBuf, kBuf};
          m[i] = {};
          m[i].msg_hdr.msg_iov = &iov[i];
          m[i].msg_hdr.msg_iovlen = 1;
          m[i].msg_hdr.msg_control = ctrl[i];
          m[i].msg_hdr.msg_controllen = sizeof ctrl[i];
        }
        int n = recvmmsg(rx, m, kRecvBatch, 0, nullptr);
        for (int i = 0; i < n; ++i) got += m[i].msg_len;
      }
    });
    uint64_t sent = 0;
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(uint16_t))] = {};
    while (sent < total) {
      iovec iov{data.data(), data.size()};
      msghdr m{};
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = ctrl;
      m.msg_controllen = sizeof ctrl;
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      uint16_t seg = kPayload;
      std::memcpy(CMSG_DATA(c), &seg, sizeof seg);
      ssize_t n = sendmsg(tx, &m, 0);
      if (n > 0) sent += static_cast<uint64_t>(n);
      // Keep the receiver from being overrun (loss would flatter raw UDP).
      while (sent - got > (4u << 20)) std::this_thread::yield();
    }
    while (got < total * 99 / 100) std::this_thread::yield();
    done = true;
    reader.join();
    bytes += got;
  }
  double cpu = cpu_seconds() - cpu0;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["cpu_s_per_GB"] = cpu / (bytes / 1e9);
  ::close(rx);
  ::close(tx);
}
BENCHMARK(BM_RawUdpGsoGro)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

struct Pair {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::shared_ptr<quic::Endpoint> host, ctrl;
  quic::Connection c, h;
  Pair() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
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
  Pair p;
  uint64_t bytes = 0;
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
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["cpu_s_per_GB"] = cpu / (bytes / 1e9);
  state.counters["lost"] = static_cast<double>(s.packets_lost);
  state.counters["mtu"] = static_cast<double>(s.path_mtu);
}
BENCHMARK(BM_QuicBulkStream)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
