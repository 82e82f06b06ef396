// A node on loopback: its port and candidates, the controller it really
// runs, and the broadcast of raw datagrams.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mavu_base/log_setup.hpp"
#include "node/loopback.hpp"

namespace mavu_net::test {
namespace {

using Bytes = std::vector<uint8_t>;
using mavu_base::rt::broadcast::Closed;
using mavu_base::rt::broadcast::Lagged;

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

using Node_ = NodePair;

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
  peer.send(host->port(), raw(1));
  auto first = run(a.recv());
  ASSERT_EQ(first.index(), 0u);
  EXPECT_EQ(std::get<0>(first).bytes, raw(1));
  EXPECT_EQ(std::get<0>(first).from, peer.local());  // plain IPv4, not mapped

  // Datagram 1 has gone through; a new subscriber starts with datagram 2.
  auto b = host->subscribe_raw();
  peer.send(host->port(), raw(2));
  auto from_b = run(b.recv());
  ASSERT_EQ(from_b.index(), 0u);
  EXPECT_EQ(std::get<0>(from_b).bytes, raw(2));
  auto from_a = run(a.recv());
  ASSERT_EQ(from_a.index(), 0u);
  EXPECT_EQ(std::get<0>(from_a).bytes, raw(2));
}

TEST_F(Node_, SlowSubscriberLosesTheOldestBeyond256) {
  make_nodes();
  Udp peer;
  auto slow = host->subscribe_raw();
  auto fast = host->subscribe_raw();
  const int total = 300;
  for (int i = 0; i < total; ++i) {
    Bytes d = raw(0);
    d.push_back(static_cast<uint8_t>(i >> 8));
    d.push_back(static_cast<uint8_t>(i));
    peer.send(host->port(), d);
    // The fast subscriber keeps up, so every datagram has gone through.
    auto r = run(fast.recv());
    ASSERT_EQ(r.index(), 0u) << i;
    EXPECT_EQ(std::get<0>(r).bytes, d);
  }
  auto r = run(slow.recv());
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<1>(r), Lagged{total - 256});
  auto next = run(slow.recv());
  ASSERT_EQ(next.index(), 0u);
  const auto& bytes = std::get<0>(next).bytes;
  EXPECT_EQ((bytes[5] << 8) | bytes[6], total - 256);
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

// The endpoint runs ngtcp2's BBR for "fixed", and says so once at start.
TEST_F(FixedNode, RunsBbrAndWarnsOnce) {
  mavu_base::log::Capture capture("warn");
  make_nodes();
  ASSERT_NE(host->transport(), nullptr);
  EXPECT_EQ(host->transport()->asked, (node::CcChoice{node::CcKind::Fixed, 2'500'000}));
  EXPECT_EQ(host->endpoint()->transport().congestion, quic::Congestion::Bbr);
  EXPECT_EQ(host->transport()->running_name(), "bbr");
  int cc_warnings = 0;
  for (const auto& r : capture.records()) {
    if (r.message.starts_with("congestion controller: ")) {
      ++cc_warnings;
      EXPECT_EQ(r.level, mavu_base::log::Level::warn);
      EXPECT_EQ(r.target, "mavu_net::node");
      EXPECT_EQ(r.message,
                "congestion controller: asked fixed (Fixed at 2500000 bytes/s, initial window 250000 bytes), "
                "runs ngtcp2's BBR (initial window 14520 bytes)");
    }
  }
  EXPECT_EQ(cc_warnings, 1);
  connect();
  EXPECT_EQ(host_conn.alpn(), "mavu-p2p/15");
}

}  // namespace
}  // namespace mavu_net::test
