// The driver over two nodes on loopback: the Hellos, the opening failures,
// quiet endings, and a whole upgrade onto the direct loopback path.
#include <gtest/gtest.h>

#include "mavu_base/log_setup.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_net/raw.hpp"
#include "mavu_net/upgrade.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/netns_nat.hpp"
#include "node/loopback.hpp"

namespace mavu_net::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using upgrade::Msg;
using upgrade::Params;
using upgrade::Role;

class Driver : public NodePair {
 protected:
  void SetUp() override {
    make_nodes();
    connect();
  }
  upgrade::DriverOptions options() {
    upgrade::DriverOptions o;
    o.env = node::Env::table({});
    o.timings.host_stream = 2s;
    o.timings.first_message = 2s;
    // The controller's NAT probe, answered at once.
    o.probe_mapping = [](std::shared_ptr<node::Node>, std::vector<std::string>) -> rt::awaitable<std::optional<bool>> {
      co_return false;
    };
    return o;
  }
  Params host_params() {
    Params p;
    p.role = Role::Host;
    p.me_symmetric = false;
    p.peer_addrs = {loopback(ctrl->port())};
    return p;
  }
  Params ctrl_params() {
    Params p;
    p.role = Role::Controller;
    p.peer_addrs = {loopback(host->port())};
    return p;
  }
  // Spawned from the test's runtime, as the agent spawns it from its own:
  // the task then runs there, beside the nodes it uses.
  std::pair<rt::watch::Receiver<upgrade::State>, rt::JoinHandle<void>> spawn_upgrade(std::shared_ptr<node::Node> n,
                                                                                     quic::Connection c, Params p) {
    auto go = [this](std::shared_ptr<node::Node> n, quic::Connection c, Params p)
        -> rt::awaitable<std::pair<rt::watch::Receiver<upgrade::State>, rt::JoinHandle<void>>> {
      co_return upgrade::spawn(std::move(n), std::move(c), std::move(p), options());
    };
    return runtime.block_on(go(std::move(n), std::move(c), std::move(p)));
  }
  static size_t count(const mavu_base::log::Capture& cap, std::string_view prefix) {
    size_t n = 0;
    for (const auto& r : cap.records()) n += r.message.rfind(prefix, 0) == 0;
    return n;
  }
  static std::string ended(const mavu_base::log::Capture& cap) {
    for (const auto& r : cap.records())
      if (r.message.rfind("path upgrade ended: ", 0) == 0) return r.message;
    return {};
  }
};

TEST_F(Driver, BothSidesMeetAndMoveFromTheRelayToTheDirectPath) {
  mavu_base::log::Capture cap("debug");
  // A connection through a relay on loopback: the host writes to it first,
  // as its punching does, so the relay knows where to forward.
  mavu_testing::netns::UdpRelay relay("127.0.0.1");
  const SocketAddr relay_a = loopback(relay.port_a()), relay_b = loopback(relay.port_b());
  host->mux()->send_raw(relay_b, raw::encode(raw::RelayPunch{{}, 2}));
  ASSERT_TRUE(mavu_testing::eventually([&] { return relay.forwarded() == 0; }));
  auto accepted = runtime.spawn(host->endpoint()->accept());
  auto tls = mavu_crypto::client_tls(*ctrl_id, protocols(15, 8));
  auto relayed_ctrl = run(ctrl->endpoint()->connect(relay_a, tls));
  auto relayed_host = run(accepted.join());
  ASSERT_TRUE(relayed_host);
  ASSERT_EQ(relayed_host->remote_address(), relay_b);
  // The host's receiver and handle are dropped at once: the upgrade goes on.
  rt::watch::Receiver<upgrade::State> hrx = spawn_upgrade(host, *relayed_host, host_params()).first;
  auto [crx, chandle] = spawn_upgrade(ctrl, relayed_ctrl, ctrl_params());
  ASSERT_TRUE(mavu_testing::eventually([&] { return crx.borrow().direct.has_value(); }, 20s));
  EXPECT_EQ(crx.borrow().direct, loopback(host->port()));
  EXPECT_EQ(crx.borrow().step, "punch");
  ASSERT_TRUE(mavu_testing::eventually([&] { return hrx.borrow().direct.has_value(); }));
  EXPECT_EQ(hrx.borrow().direct, loopback(ctrl->port()));
  EXPECT_EQ(count(cap, "path upgrade: peers met"), 2u);
  // The state is published just before the line is logged.
  ASSERT_TRUE(mavu_testing::eventually([&] { return count(cap, "path upgrade: switched to the direct path") == 1; }));
  ASSERT_TRUE(mavu_testing::eventually([&] { return count(cap, "path upgrade: direct path in use") == 1; }));
  // QUIC still carries data, now past the relay: cut, it changes nothing.
  relay.cut(true);
  auto echo = [&]() -> rt::awaitable<Bytes> {
    auto tx = co_await relayed_ctrl.open_uni();
    Bytes b{1, 2, 3};
    co_await tx.write_all(b);
    tx.finish();
    auto rx = co_await relayed_host->accept_uni();
    co_return co_await rx.read_to_end(100);
  };
  EXPECT_EQ(run(echo()), (Bytes{1, 2, 3}));
  // Closing the connection ends both silently.
  relayed_ctrl.close(0, "bye");
  run(chandle.join());
  EXPECT_EQ(ended(cap), "");
}

TEST_F(Driver, EachSideLearnsTheHopsInFrontOfItOnceBeforeItPunches) {
  mavu_base::log::Capture cap("info");
  mavu_testing::FakeStunServer stun;
  const std::string server = "127.0.0.1:" + std::to_string(stun.port());
  // The controller's node knows already; the host's learns as it starts.
  ctrl->mux()->set_opener_hops(5);
  Params hp = host_params(), cp = ctrl_params();
  hp.stun_servers = cp.stun_servers = {server};
  auto [hrx, hh] = spawn_upgrade(host, host_conn, hp);
  auto [crx, ch] = spawn_upgrade(ctrl, ctrl_conn, cp);
  // The host's Engine starts once the hops are known: its punching (on the
  // controller's Attempt, towards the controller's port) comes after them.
  const std::string towards_ctrl = loopback(ctrl->port()).to_string();
  auto host_punch = [&](const mavu_base::log::Record& r) {
    auto targets = r.field("targets");
    return r.message == "path upgrade: punching" && targets && targets->find(towards_ctrl) != std::string::npos;
  };
  ASSERT_TRUE(mavu_testing::eventually([&] {
    for (const auto& r : cap.records())
      if (host_punch(r)) return true;
    return false;
  }));
  size_t learnt_at = 0, punch_at = 0;
  const auto recs = cap.records();
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].message == "NATs in front of us") learnt_at = i + 1;
    if (host_punch(recs[i]) && !punch_at) punch_at = i + 1;
  }
  EXPECT_EQ(count(cap, "NATs in front of us"), 1u);
  EXPECT_LT(learnt_at, punch_at);
  // On loopback the server is reached at the first hop: no NAT of ours.
  EXPECT_TRUE(host->mux()->opener_hops_learnt());
  EXPECT_EQ(host->mux()->opener_hops(), 1);
  EXPECT_EQ(ctrl->mux()->opener_hops(), 5);
  // One request per TTL, from the host alone (none is lost on loopback).
  EXPECT_EQ(stun.seen().size(), size_t(raw::kMaxOpenerHops));
  hh.abort();
  ch.abort();
}

TEST_F(Driver, AControllerWithoutAnUpgradingHostGivesUp) {
  mavu_base::log::Capture cap("debug");
  auto [rx, handle] = spawn_upgrade(ctrl, ctrl_conn, ctrl_params());
  run(handle.join());
  EXPECT_EQ(ended(cap), "path upgrade ended: host does not upgrade paths");
  // The connection is unaffected.
  EXPECT_FALSE(ctrl_conn.close_reason());
}

TEST_F(Driver, AFirstMessageOtherThanHelloIsLogged) {
  mavu_base::log::Capture cap("debug");
  auto [rx, handle] = spawn_upgrade(host, host_conn, host_params());
  auto send = [this]() -> rt::awaitable<void> {
    auto tx = co_await ctrl_conn.open_uni();
    Msg m = upgrade::Attempt{1, std::nullopt};
    co_await framing::send_msg(tx, m);
    co_await rt::sleep(3s);  // the stream stays open
  };
  auto sender = runtime.spawn(send());
  run(handle.join());
  EXPECT_EQ(ended(cap), "path upgrade ended: expected hello");
  sender.abort();
}

TEST_F(Driver, AnOversizedFirstFrameIsLoggedAndOneLaterEndsQuietly) {
  for (bool after_hello : {false, true}) {
    mavu_base::log::Capture cap("debug");
    auto [rx, handle] = spawn_upgrade(host, host_conn, host_params());
    auto send = [this](bool hello) -> rt::awaitable<void> {
      auto tx = co_await ctrl_conn.open_uni();
      if (hello) {
        Msg m = upgrade::Hello{1, false, std::nullopt};
        co_await framing::send_msg(tx, m);
        auto theirs = co_await ctrl_conn.accept_uni();
        auto first = co_await framing::recv_frame(theirs);
        EXPECT_TRUE(first && std::holds_alternative<upgrade::Hello>(upgrade::decode_msg(*first)));
      }
      uint8_t big[4] = {0x01, 0x00, 0x50, 0x00};  // 5 MiB + 1
      co_await tx.write_all(big);
      co_await rt::sleep(5s);
    };
    auto sender = runtime.spawn(send(after_hello));
    run(handle.join());
    if (after_hello)
      EXPECT_EQ(ended(cap), "");
    else
      EXPECT_EQ(ended(cap).rfind("path upgrade ended: frame too large", 0), 0u) << ended(cap);
    sender.abort();
  }
}

TEST_F(Driver, TwoHostUpgradesOnOneNodeTakeDistinctVirtualAddresses) {
  mavu_base::log::Capture cap("info");
  // A second connection between the same nodes.
  auto accepted = runtime.spawn(host->endpoint()->accept());
  auto tls = mavu_crypto::client_tls(*ctrl_id, protocols(15, 8));
  auto ctrl_conn2 = run(ctrl->endpoint()->connect(loopback(host->port()), tls));
  auto host_conn2 = run(accepted.join());
  ASSERT_TRUE(host_conn2);
  const auto before = host->mux()->next_virtual();
  auto [r1, h1] = spawn_upgrade(host, host_conn, host_params());
  auto [r2, h2] = spawn_upgrade(host, *host_conn2, host_params());
  auto [r3, c1] = spawn_upgrade(ctrl, ctrl_conn, ctrl_params());
  auto [r4, c2] = spawn_upgrade(ctrl, ctrl_conn2, ctrl_params());
  ASSERT_TRUE(mavu_testing::eventually([&] { return count(cap, "path upgrade: peers met") == 4; }));
  // Each host upgrade took the counter's next value: two distinct ones
  // between `before` and the next.
  auto after = host->mux()->next_virtual();
  auto n = [](const SocketAddr& a) {
    auto ip = a.ip6();
    return uint32_t(ip[12]) << 24 | uint32_t(ip[13]) << 16 | uint32_t(ip[14]) << 8 | ip[15];
  };
  EXPECT_EQ(n(after), n(before) + 3);
  for (auto* h : {&h1, &h2, &c1, &c2}) h->abort();
}

}  // namespace
}  // namespace mavu_net::test
