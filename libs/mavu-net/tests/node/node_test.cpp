// A node on loopback: its port and candidates, the controller it really
// runs, and the broadcast of raw datagrams.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "mavu_base/log_setup.hpp"
#include "node/loopback.hpp"

namespace mavu_net::test {
namespace {

using Bytes = std::vector<uint8_t>;
using mavu_rt::broadcast::Closed;
using mavu_rt::broadcast::Lagged;
using node::RawSubscriber;

// A plain UDP socket that sends datagrams to the node.
class Udp {
 public:
  Udp() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Udp() { ::close(fd_); }
  void send(uint16_t port, const Bytes& b) {
    auto to = loopback(port);
    EXPECT_EQ(::sendto(fd_, b.data(), b.size(), 0, to.sa(), to.len()), static_cast<ssize_t>(b.size()));
  }
  SocketAddr local() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    return *SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  }

 private:
  int fd_;
};

Bytes raw(uint8_t n) { return {'*', 'M', 'V', 1, n}; }

class Node_ : public NodePair {
 protected:
  // Loopback may drop any datagram: a datagram is sent again every 20 ms until
  // the subscriber `sub` has it, so a subscriber may see copies. Returns what
  // `sub` received on the way (the datagram last).
  std::vector<Bytes> send_until_received(Udp& peer, RawSubscriber& sub, const Bytes& d) {
    std::vector<Bytes> seen;
    for (int attempt = 0; attempt < 500; ++attempt) {
      peer.send(host->port(), d);
      for (;;) {
        auto r = runtime.block_on([](RawSubscriber& sub) -> rt::awaitable<std::optional<rt::broadcast::RecvResult<mux::RawDatagram>>> {
          try {
            co_return co_await rt::timeout(std::chrono::milliseconds(20), rt::on::recv(sub));
          } catch (const rt::TimedOut&) {
            co_return std::nullopt;
          }
        }(sub));
        if (!r) break;  // nothing within 20 ms: send again
        EXPECT_EQ(r->index(), 0u);
        if (r->index() != 0) return seen;
        seen.push_back(std::get<0>(*r).bytes);
        if (seen.back() == d) return seen;
      }
    }
    ADD_FAILURE() << "never received";
    return seen;
  }

  // Reads what `sub` holds until `n` datagrams are in `seen`.
  void read_into(RawSubscriber& sub, std::vector<Bytes>& seen, size_t n) {
    while (seen.size() < n) {
      auto r = run(sub.recv());
      ASSERT_EQ(r.index(), 0u);
      seen.push_back(std::get<0>(r).bytes);
    }
  }
};

TEST_F(Node_, PortCandidatesAndNoServerWithoutProtocols) {
  make_nodes();
  EXPECT_NE(host->port(), 0);
  EXPECT_EQ(host->port(), host->mux()->local_addr().port());
  for (const auto& c : host->local_candidates()) {
    EXPECT_EQ(c.addr.port(), host->port());
    EXPECT_EQ(c.kind, mavu_proto::CandidateKind::Host);
    EXPECT_FALSE(c.addr.is_v4() && c.addr.ip4()[0] == 127) << c.addr.to_string();
  }
  EXPECT_NE(host->transport(), nullptr);
  EXPECT_EQ(ctrl->transport(), nullptr);
  EXPECT_EQ(host->identity(), host_id);
}

TEST_F(Node_, SecondNodeOnATakenPortFails) {
  make_nodes();
  auto again = [this]() -> rt::awaitable<void> {
    Node::create(host_id, host->port(), protocols(15, 1), Env::table({}));
    co_return;
  };
  EXPECT_THROW(runtime.block_on(again()), mavu_base::Error);
}

TEST_F(Node_, RawDatagramsReachOnlyLaterSubscribers) {
  make_nodes();
  Udp peer;
  auto a = host->subscribe_raw();
  auto first = run(rt::timeout(std::chrono::seconds(20), [](Udp& peer, uint16_t port, RawSubscriber& a) -> rt::awaitable<mux::RawDatagram> {
    // Until one copy arrives; the source is checked on it.
    for (;;) {
      peer.send(port, raw(1));
      try {
        auto r = co_await rt::timeout(std::chrono::milliseconds(20), rt::on::recv(a));
        if (r.index() == 0) co_return std::get<0>(std::move(r));
      } catch (const rt::TimedOut&) {
      }
    }
  }(peer, host->port(), a)));
  EXPECT_EQ(first.bytes, raw(1));
  EXPECT_EQ(first.from, peer.local());  // plain IPv4, not mapped

  // A new subscriber sees only what arrives from now on: what it gets is what
  // `a` gets from some point on, never a's first datagram.
  auto b = host->subscribe_raw();
  std::vector<Bytes> seen_b = send_until_received(peer, b, raw(2));
  std::vector<Bytes> seen_a{raw(1)};
  read_into(a, seen_a, seen_a.size() + 1);
  while (seen_a.back() != raw(2)) read_into(a, seen_a, seen_a.size() + 1);
  ASSERT_LT(seen_b.size(), seen_a.size());
  EXPECT_TRUE(std::equal(seen_b.begin(), seen_b.end(), seen_a.end() - static_cast<std::ptrdiff_t>(seen_b.size())));
}

TEST_F(Node_, SlowSubscriberLosesTheOldestBeyond256) {
  make_nodes();
  Udp peer;
  auto slow = host->subscribe_raw();
  auto fast = host->subscribe_raw();
  const int total = 300;
  // The fast subscriber keeps up and sees everything that went through, in
  // order, copies included.
  std::vector<Bytes> all;
  for (int i = 0; i < total; ++i) {
    Bytes d = raw(0);
    d.push_back(static_cast<uint8_t>(i >> 8));
    d.push_back(static_cast<uint8_t>(i));
    auto seen = send_until_received(peer, fast, d);
    all.insert(all.end(), seen.begin(), seen.end());
  }
  // The slow one lost all but the newest 256, and is told how many.
  auto r = run(slow.recv());
  ASSERT_EQ(r.index(), 1u);
  const uint64_t lost = std::get<1>(r).missed;
  EXPECT_GE(lost, static_cast<uint64_t>(total - 256));
  std::vector<Bytes> kept;
  read_into(slow, kept, 256);
  read_into(fast, all, lost + 256);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin() + static_cast<std::ptrdiff_t>(lost)));
}

TEST_F(Node_, SubscribersSeeTheEndWhenTheNodeGoes) {
  make_nodes();
  auto sub = host->subscribe_raw();
  drop_host();
  auto r = run(sub.recv());
  EXPECT_EQ(r.index(), 2u);
}

class FixedNode : public NodePair {
 protected:
  Env host_env() override { return Env::table({{"MAVU_CC", "fixed:2500000"}}); }
};

// The endpoint runs ngtcp2's BBR for "fixed", and says so once at start, in
// one information line with the other settings ngtcp2 runs its own way.
TEST_F(FixedNode, RunsBbrAndSaysSoOnce) {
  mavu_base::log::Capture capture("info");
  make_nodes();
  ASSERT_NE(host->transport(), nullptr);
  EXPECT_EQ(host->transport()->asked, (node::CcChoice{node::CcKind::Fixed, 2'500'000}));
  EXPECT_EQ(host->endpoint()->transport().congestion, quic::Congestion::Bbr);
  EXPECT_EQ(host->transport()->running_name(), "bbr");
  int lines = 0;
  for (const auto& r : capture.records()) {
    if (r.target != "mavu_net::node") continue;
    EXPECT_GT(r.level, mavu_base::log::Level::warn) << r.message;  // nothing to warn about
    if (r.message != "transport settings as ngtcp2 runs them") continue;
    ++lines;
    EXPECT_EQ(r.level, mavu_base::log::Level::info);
    EXPECT_EQ(r.field("asked"), "\"fixed\"");
    EXPECT_EQ(r.field("runs"), "\"bbr\"");
    EXPECT_THAT(r.field("differences").value_or(""),
                ::testing::StartsWith("\"congestion controller: asked fixed (Fixed at 2500000 bytes/s, initial "
                                      "window 250000 bytes), runs ngtcp2's BBR (initial window 14520 bytes); "));
  }
  EXPECT_EQ(lines, 1);
  connect();
  EXPECT_EQ(host_conn.alpn(), "mavu-p2p/15");
}

}  // namespace
}  // namespace mavu_net::test
