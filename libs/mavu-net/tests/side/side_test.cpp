// Rendezvous side sockets on loopback: the limit, the type-1 answer rules,
// and a QUIC connection arriving through a side socket.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <map>
#include <cstring>

#include "mavu_base/log_setup.hpp"
#include "mavu_net/side.hpp"
#include "mavu_testing/eventually.hpp"
#include "node/loopback.hpp"

namespace mavu_net::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A plain UDP socket of the test: the controller's side of the punching.
struct Udp {
  int fd = -1;
  uint16_t port = 0;
  Udp() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto a = loopback(0);
    ::bind(fd, a.sa(), a.len());
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len)->port();
  }
  ~Udp() { ::close(fd); }
  void send(const SocketAddr& to, const Bytes& b) { ::sendto(fd, b.data(), b.size(), 0, to.sa(), to.len()); }
  // One datagram within `wait` (real time), or nothing.
  std::optional<std::pair<Bytes, SocketAddr>> recv(std::chrono::milliseconds wait) {
    auto us = std::max<int64_t>(1, std::chrono::microseconds(wait).count());
    timeval tv{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Bytes b(2048);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t n = ::recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&ss), &len);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<size_t>(n));
    return std::pair{b, *SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len)};
  }
  void drain() {
    while (recv(0ms)) {
    }
  }
  // The TTL of each datagram received from now on, from recv_ttl.
  void want_ttl() {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
  }
  // One datagram within `wait`: its source and the TTL it arrived with.
  std::optional<std::pair<SocketAddr, int>> recv_ttl(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      timeval tv{0, 100'000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      uint8_t b[2048];
      sockaddr_storage ss{};
      iovec iov{b, sizeof b};
      alignas(cmsghdr) char control[64];
      msghdr msg{};
      msg.msg_name = &ss;
      msg.msg_namelen = sizeof ss;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      if (::recvmsg(fd, &msg, 0) < 0) continue;
      auto from = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), msg.msg_namelen);
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (from && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
          int ttl = 0;
          std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
          return std::pair{*from, ttl};
        }
    }
    return std::nullopt;
  }
};

class Side : public NodePair {
 protected:
  std::atomic<uint32_t> open_count{0};
  void SetUp() override { make_nodes(); }
  side::Options opts(std::shared_ptr<mavu_base::Clock> clock = nullptr) {
    side::Options o;
    o.clock = std::move(clock);
    o.open = &open_count;
    return o;
  }
  uint32_t open_on_runtime(uint64_t session, const SocketAddr& peer, side::Options o,
                           std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false),
                           side::Hooks hooks = {}) {
    auto go = [&]() -> rt::awaitable<uint32_t> {
      co_return side::open(host, session, peer, raw::Role::Host, stop, std::move(hooks), o);
    };
    return run(go());
  }
  // Two side sockets towards `ctrl`, each seen by its first punch (opening
  // waits 20 ms after each socket, one per batch here); their addresses.
  std::vector<SocketAddr> open_two(Udp& ctrl, const std::shared_ptr<mavu_base::ManualClock>& clock, uint64_t session) {
    open_count = 126;  // two places: two side sockets
    std::vector<SocketAddr> sides;
    if (open_on_runtime(session, loopback(ctrl.port), opts(clock)) != 2u) return sides;
    for (int i = 0; i < 2; ++i) {
      auto got = ctrl.recv(5s);
      if (!got) break;
      EXPECT_EQ(raw::read_punch(got->first), (raw::PunchPacket{session, 2}));
      sides.push_back(got->second);
      clock->advance(20ms);
    }
    if (sides.size() == 2) EXPECT_NE(sides[0], sides[1]);
    return sides;
  }
};

TEST_F(Side, TheProcessWideLimit) {
  mavu_base::log::Capture cap("info");
  auto stop = std::make_shared<std::atomic<bool>>(true);  // open nothing for real
  open_count = 100;
  EXPECT_EQ(open_on_runtime(1, loopback(9), opts(), stop), 28u);
  ASSERT_TRUE(mavu_testing::eventually([&] { return open_count.load() == 100; }));  // none opened: given back
  open_count = 128;
  EXPECT_EQ(open_on_runtime(1, loopback(9), opts(), stop), 0u);
  ASSERT_EQ(cap.records().size() >= 1, true);
  bool limit = false;
  for (const auto& r : cap.records())
    if (r.message == "side sockets: limit reached, none opened") limit = r.field("open") == "128";
  EXPECT_TRUE(limit);
  // IPv6 peers open nothing and log nothing.
  cap.clear();
  open_count = 0;
  auto six = SocketAddr::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 9);
  EXPECT_EQ(open_on_runtime(1, six, opts(), stop), 0u);
  EXPECT_EQ(open_count.load(), 0u);
  EXPECT_TRUE(cap.records().empty());
}

TEST_F(Side, EnabledUnlessBirthdayIsZero) {
  EXPECT_FALSE(side::enabled(node::Env::table({{"MAVU_BIRTHDAY", "0"}})));
  for (const char* v : {"00", "false", "1", ""}) EXPECT_TRUE(side::enabled(node::Env::table({{"MAVU_BIRTHDAY", v}})));
  EXPECT_TRUE(side::enabled(node::Env::table({})));
}

TEST_F(Side, PunchesAndAnswersOnLoopback) {
  Udp ctrl, ctrl2;
  auto clock = std::make_shared<mavu_base::ManualClock>();
  const uint64_t session = 0x1122334455667788;
  const auto sides = open_two(ctrl, clock, session);
  ASSERT_EQ(sides.size(), 2u);
  auto punch = [&](uint64_t s, uint8_t role) { return raw::encode(raw::PunchPacket{s, role}); };
  ctrl.drain();
  // A good one from another port of the controller's IP is answered.
  ctrl2.send(sides[0], punch(session, 1));
  auto first = ctrl2.recv(5s);
  while (first && first->second != sides[0]) first = ctrl2.recv(5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(raw::read_punch(first->first), (raw::PunchPacket{session, 2}));
}

TEST_F(Side, PunchesOnlyOpenOurNatUntilTheControllerFindsTheSocket) {
  Udp ctrl;
  ctrl.want_ttl();
  auto clock = std::make_shared<mavu_base::ManualClock>();
  host->mux()->set_opener_hops(3);
  const uint64_t session = 0x1122334455667788;
  const auto sides = open_two(ctrl, clock, session);
  ASSERT_EQ(sides.size(), 2u);
  // The controller's probe finds the first side socket; the second stays
  // unfound. The next round: the found one at full range, the other an
  // opener, which dies past our NATs.
  int full = 64;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_default_ttl", "r")) {
    if (std::fscanf(f, "%d", &full) != 1) full = 64;
    std::fclose(f);
  }
  ctrl.send(sides[0], raw::encode(raw::PunchPacket{session, 1}));
  auto answer = ctrl.recv_ttl(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (std::pair{sides[0], full}));
  // The round: one socket per batch here, 6.25 ms apart; the clock moves
  // on while nothing arrives, whenever the task parks.
  clock->advance(200ms);
  std::map<std::string, int> ttl;
  for (int tries = 0; ttl.size() < 2 && tries < 500; ++tries) {
    if (auto got = ctrl.recv_ttl(10ms))
      ttl.emplace(got->first.to_string(), got->second);
    else
      clock->advance(5ms);
  }
  ASSERT_EQ(ttl.size(), 2u);
  EXPECT_EQ(ttl[sides[0].to_string()], full);
  EXPECT_EQ(ttl[sides[1].to_string()], 3);
}

TEST(SideReader, TheAnswerRules) {
  const SocketAddr peer = loopback(5000);
  const uint64_t session = 77;
  side::One one;
  one.virtual_addr = mux::virtual_addr(1);
  side::Stats stats;
  auto punch = [&](uint64_t s, uint8_t role) { return raw::encode(raw::PunchPacket{s, role}); };
  bool new_hit = false, first_hit = false;
  auto act = [&](const Bytes& d, const SocketAddr& from, uint64_t ms) {
    return side::on_datagram(one, stats, d, from, peer, session, raw::Role::Host, ms, new_hit, first_hit);
  };
  using side::Action;
  Bytes short_one = punch(session, 1);
  short_one.pop_back();
  EXPECT_EQ(act(punch(session + 1, 1), peer, 10), Action::Ignore);
  EXPECT_EQ(act(punch(session, 2), peer, 10), Action::Ignore);
  EXPECT_EQ(act(punch(session, 0), peer, 10), Action::Ignore);
  EXPECT_EQ(act(short_one, peer, 10), Action::Ignore);
  EXPECT_EQ(act(punch(session, 1), SocketAddr::v4({127, 0, 0, 2}, 5000), 10), Action::Ignore);  // another IP
  EXPECT_EQ(stats.sent.load(), 0u);
  EXPECT_EQ(act(punch(session, 1), SocketAddr::v4({127, 0, 0, 1}, 6000), 10), Action::Answer);  // any port
  EXPECT_TRUE(new_hit);
  EXPECT_TRUE(first_hit);
  EXPECT_EQ(act(punch(session, 1), peer, 59), Action::Ignore);  // within 50 ms
  EXPECT_EQ(act(punch(session, 1), peer, 60), Action::Answer);
  EXPECT_FALSE(new_hit);
  EXPECT_EQ(stats.hits.load(), 1u);
  EXPECT_EQ(stats.first_hit_ms.load(), 10u);
  EXPECT_EQ(stats.sent.load(), 2u);
  // A second side socket's first hit is its own, not the call's first.
  side::One two;
  EXPECT_EQ(side::on_datagram(two, stats, punch(session, 1), peer, peer, session, raw::Role::Host, 70, new_hit, first_hit),
            Action::Answer);
  EXPECT_TRUE(new_hit);
  EXPECT_FALSE(first_hit);
  // QUIC only from the peer exactly.
  Bytes quic{0x41, 1, 2, 3};
  EXPECT_EQ(act(quic, SocketAddr::v4({127, 0, 0, 1}, 5001), 80), Action::Ignore);
  EXPECT_FALSE(stats.quic.load());
  EXPECT_EQ(act(quic, to_mapped(peer), 80), Action::Ignore);  // callers pass canonical sources
  EXPECT_EQ(act(quic, peer, 80), Action::Inject);
  EXPECT_TRUE(stats.quic.load());
  EXPECT_EQ(one.quic_ms.load(), 80u);
  EXPECT_EQ(one.quic_in.load(), 1u);
}

TEST_F(Side, AConnectionArrivesThroughASideSocketUnderItsVirtualAddress) {
  mavu_base::log::Capture cap("info");
  auto [hits_tx, hits_rx] = rt::mpsc::unbounded_channel<SocketAddr>();
  auto [opened_tx, opened_rx] = rt::oneshot::channel<std::monostate>();
  side::Hooks hooks;
  hooks.hits = hits_tx;
  hooks.opened = std::move(opened_tx);
  open_count = 124;  // four side sockets
  auto sub = ctrl->subscribe_raw();
  const SocketAddr ctrl_addr = loopback(ctrl->port());
  ASSERT_EQ(open_on_runtime(7, ctrl_addr, opts(), std::make_shared<std::atomic<bool>>(false), std::move(hooks)), 4u);
  run(opened_rx.recv());
  // The controller hears a punch packet, answers it (a hit), and connects
  // to that side socket.
  auto r = run(sub.recv());
  ASSERT_EQ(r.index(), 0u);
  auto from = std::get<0>(r).from;
  ctrl->mux()->send_raw(from, raw::encode(raw::PunchPacket{7, 1}));
  auto virt = run(hits_rx.recv());
  ASSERT_TRUE(virt);
  EXPECT_TRUE(mux::is_virtual(*virt));
  auto accepted = runtime.spawn(host->endpoint()->accept());
  auto tls = mavu_crypto::client_tls(*ctrl_id, protocols(15, 8));
  auto conn = run(ctrl->endpoint()->connect(from, tls));
  auto h = run(accepted.join());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->remote_address(), *virt);
  auto echo = [&]() -> rt::awaitable<Bytes> {
    auto tx = co_await conn.open_uni();
    Bytes b{4, 5, 6};
    co_await tx.write_all(b);
    tx.finish();
    auto rx = co_await h->accept_uni();
    co_return co_await rx.read_to_end(100);
  };
  EXPECT_EQ(run(echo()), (Bytes{4, 5, 6}));
  ASSERT_TRUE(mavu_testing::eventually([&] {
    for (const auto& rec : cap.records())
      if (rec.message == "side sockets: punching over") return true;
    return false;
  }));
  conn.close(0, "done");
}

}  // namespace
}  // namespace mavu_net::test
