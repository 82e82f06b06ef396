// End to end behind NAT routers in namespaces: a QUIC connection relayed
// through the test relay is upgraded to the punched direct path, survives
// the relay's cut, and returns to the relay when the direct path is blocked.
#include <gtest/gtest.h>

#include "mavu_base/log_setup.hpp"
#include "mavu_base/rt/runtime.hpp"
#include "mavu_base/rt/select.hpp"
#include "mavu_base/rt/time.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/upgrade.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/netns_nat.hpp"
#include "support/addresses.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace mavu_net::test {
namespace {

namespace rt = mavu_base::rt;
namespace ns = mavu_testing::netns;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

SocketAddr at(const std::string& ip, uint16_t port) { return *SocketAddr::parse(ip + ":" + std::to_string(port)); }

class BehindNat : public ::testing::Test {
 protected:
  std::unique_ptr<ns::NatLab> lab;
  std::unique_ptr<ns::UdpRelay> relay;
  // Made inside their site's namespace, so their threads (and the sockets
  // they make) are there.
  std::unique_ptr<rt::Runtime> host_rt, ctrl_rt;
  std::shared_ptr<const mavu_crypto::Identity> host_id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<const mavu_crypto::Identity> ctrl_id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<node::Node> host, ctrl;
  quic::Connection host_conn, ctrl_conn;
  std::optional<rt::JoinHandle<void>> host_up, ctrl_up;

  void make(ns::NatSpec a, ns::NatSpec b) {
    try {
      lab = std::make_unique<ns::NatLab>(a, b);
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no NAT namespaces here: " << e.what();
    }
    relay = std::make_unique<ns::UdpRelay>(lab->pub(), ns::NatLab::service_ip());
    {
      ns::Namespace::Scope in(lab->lan(0));
      host_rt = std::make_unique<rt::Runtime>(rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "host"});
    }
    {
      ns::Namespace::Scope in(lab->lan(1));
      ctrl_rt = std::make_unique<rt::Runtime>(rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "ctrl"});
    }
    auto mk_host = [this]() -> rt::awaitable<void> {
      host = node::Node::create(host_id, 0, protocols(15, 1), node::Env::table({}));
      co_return;
    };
    auto mk_ctrl = [this]() -> rt::awaitable<void> {
      ctrl = node::Node::create(ctrl_id, 0, std::nullopt, node::Env::table({}));
      co_return;
    };
    host_rt->block_on(mk_host());
    ctrl_rt->block_on(mk_ctrl());
  }

  void TearDown() override {
    if (host_up) host_up->abort();
    if (ctrl_up) ctrl_up->abort();
    if (ctrl) ctrl_rt->block_on(ctrl->shutdown());
    if (host) host_rt->block_on(host->shutdown());
    host_conn = {};
    ctrl_conn = {};
    host.reset();
    ctrl.reset();
    ctrl_rt.reset();
    host_rt.reset();
    relay.reset();
    lab.reset();
  }

  SocketAddr relay_a() const { return at(ns::NatLab::service_ip(), relay->port_a()); }
  SocketAddr relay_b() const { return at(ns::NatLab::service_ip(), relay->port_b()); }

  // The host opens its mapping towards the relay (as its hole punching
  // does), then the controller connects through the relay.
  void connect_through_relay() {
    auto accepted = host_rt->spawn(host->endpoint()->accept());
    auto punch = [this]() -> rt::awaitable<void> {
      for (;;) {
        host->mux()->send_raw(relay_b(), raw::encode(raw::RelayPunch{{}, 2}));
        co_await rt::sleep(100ms);
      }
    };
    auto puncher = host_rt->spawn(punch());
    ASSERT_TRUE(mavu_testing::eventually([&] { return relay->forwarded() == 0; }));
    std::this_thread::yield();
    auto tls = mavu_crypto::client_tls(*ctrl_id, protocols(15, 8));
    auto go = [this, tls]() -> rt::awaitable<quic::Connection> {
      // The relay knows the host once its first punch arrived.
      co_await rt::sleep(300ms);
      co_return co_await ctrl->endpoint()->connect(relay_a(), tls);
    };
    ctrl_conn = ctrl_rt->block_on(rt::timeout(20s, go()));
    auto h = host_rt->block_on(rt::timeout(20s, accepted.join()));
    ASSERT_TRUE(h);
    host_conn = *h;
    puncher.abort();
    ASSERT_EQ(host_conn.remote_address(), relay_b());
  }

  static upgrade::DriverOptions plain_options() {
    upgrade::DriverOptions o;
    o.env = node::Env::table({});
    o.probe_mapping = [](std::shared_ptr<node::Node>, std::vector<std::string>) -> rt::awaitable<std::optional<bool>> {
      co_return false;
    };
    return o;
  }
  void start_upgrades(upgrade::Params hp, upgrade::Params cp, upgrade::DriverOptions ho = plain_options(),
                      upgrade::DriverOptions co = plain_options()) {
    auto start = [](std::shared_ptr<node::Node> n, quic::Connection c, upgrade::Params p, upgrade::DriverOptions o)
        -> rt::awaitable<std::pair<rt::watch::Receiver<upgrade::State>, rt::JoinHandle<void>>> {
      co_return upgrade::spawn(n, c, std::move(p), std::move(o));
    };
    auto [hrx, hh] = host_rt->block_on(start(host, host_conn, std::move(hp), std::move(ho)));
    auto [crx, ch] = ctrl_rt->block_on(start(ctrl, ctrl_conn, std::move(cp), std::move(co)));
    host_state.emplace(std::move(hrx));
    ctrl_state.emplace(std::move(crx));
    host_up.emplace(std::move(hh));
    ctrl_up.emplace(std::move(ch));
  }
  std::optional<rt::watch::Receiver<upgrade::State>> host_state, ctrl_state;

  // A stream each way and a datagram, compared whole.
  void flows(uint8_t seed) {
    auto up = [this](uint8_t s) -> rt::awaitable<Bytes> {
      Bytes b(300'000);
      for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 13 + s);
      auto tx = co_await ctrl_conn.open_uni();
      co_await tx.write_all(b);
      tx.finish();
      co_return b;
    };
    auto down = [this]() -> rt::awaitable<Bytes> {
      auto rx = co_await host_conn.accept_uni();
      co_return co_await rx.read_to_end(1 << 20);
    };
    auto sent = ctrl_rt->spawn(up(seed));
    auto got = host_rt->block_on(rt::timeout(30s, down()));
    EXPECT_EQ(got, ctrl_rt->block_on(sent.join()));
    auto dgram = [this]() -> rt::awaitable<bool> {
      for (int i = 0; i < 300; ++i) {
        Bytes d{7, uint8_t(i)};
        host_conn.send_datagram(d);
        auto r = co_await rt::select(rt::on::task(ctrl_conn.read_datagram()), rt::on::sleep(20ms));
        if (r.index() == 0) co_return true;
      }
      co_return false;
    };
    EXPECT_TRUE(host_rt->block_on(dgram()));
  }
};

TEST_F(BehindNat, ConesPunchSwitchOutliveTheRelayAndReturnToIt) {
  make({}, {});
  if (!lab) return;
  mavu_base::log::Capture cap("info");
  connect_through_relay();
  const uint16_t hp = host->port(), cp = ctrl->port();
  upgrade::Params h;
  h.role = raw::Role::Host;
  h.me_symmetric = false;
  h.public_addr = at(ns::NatLab::wan_ip(0), hp);
  h.peer_addrs = {at(ns::NatLab::lan_ip(1), cp), at(ns::NatLab::wan_ip(1), cp)};
  upgrade::Params c;
  c.role = raw::Role::Controller;
  c.me_symmetric = false;
  c.public_addr = at(ns::NatLab::wan_ip(1), cp);
  c.peer_addrs = {at(ns::NatLab::lan_ip(0), hp), at(ns::NatLab::wan_ip(0), hp)};
  start_upgrades(h, c);
  ASSERT_TRUE(mavu_testing::eventually(
      [&] { return ctrl_state->borrow().direct.has_value() && host_state->borrow().direct.has_value(); }, 30s))
      << [&] {
           std::string all;
           for (const auto& l : cap.lines()) all += l + "\n";
           return all;
         }();
  EXPECT_EQ(ctrl_state->borrow().direct, at(ns::NatLab::wan_ip(0), hp));
  EXPECT_EQ(host_state->borrow().direct, at(ns::NatLab::wan_ip(1), cp));
  EXPECT_EQ(ctrl_state->borrow().step, "punch");
  // The host's QUIC follows the controller to its public address.
  ASSERT_TRUE(mavu_testing::eventually([&] { return host_conn.remote_address() == at(ns::NatLab::wan_ip(1), cp); }));
  flows(1);
  // The relay goes: the direct path carries on.
  relay->cut(true);
  flows(2);
  // The relay is back and the direct path blocked: back to the relay.
  relay->cut(false);
  lab->block_direct(true);
  ASSERT_TRUE(mavu_testing::eventually(
      [&] { return !ctrl_state->borrow().direct && !host_state->borrow().direct; }, 20s));
  flows(3);
  ASSERT_TRUE(mavu_testing::eventually([&] { return host_conn.remote_address() == relay_b(); }));
  EXPECT_FALSE(host_conn.close_reason());
  EXPECT_FALSE(ctrl_conn.close_reason());
}

// The port counter of a fresh socket, from the test's reflector in pub.
rt::awaitable<std::optional<SocketAddr>> reflect(SocketAddr reflector) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  std::optional<SocketAddr> got;
  for (int i = 0; i < 20 && !got; ++i) {
    ::sendto(fd, "?", 1, 0, reflector.sa(), reflector.len());
    co_await rt::sleep(50ms);
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) got = SocketAddr::parse(std::string(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  co_return got;
}

TEST_F(BehindNat, ASymmetricHostIsReachedByABirthdayRound) {
  make({.symmetric = true, .port_min = 40000, .port_max = 40199}, {});
  if (!lab) return;
  ns::UdpReflector reflector(lab->pub(), ns::NatLab::service_ip());
  const SocketAddr refl = at(ns::NatLab::service_ip(), reflector.port());
  mavu_base::log::Capture cap("info");
  connect_through_relay();
  const uint16_t cp = ctrl->port();
  // The host learns its public address from the reflector, as a node's
  // discovery would; under a symmetric NAT it tells the controller only
  // the IP.
  auto learn = [this, refl]() -> rt::awaitable<std::optional<SocketAddr>> { co_return co_await reflect(refl); };
  auto host_public = host_rt->block_on(learn());
  ASSERT_TRUE(host_public);
  upgrade::Params h;
  h.role = raw::Role::Host;
  h.me_symmetric = true;
  h.public_addr = host_public;
  h.peer_addrs = {at(ns::NatLab::wan_ip(1), cp)};
  upgrade::Params c;
  c.role = raw::Role::Controller;
  c.me_symmetric = false;
  c.public_addr = at(ns::NatLab::wan_ip(1), cp);
  c.peer_addrs = {*host_public};
  auto ho = plain_options();
  ho.fresh_reflexive = [refl](std::shared_ptr<node::Node>, std::vector<std::string>, uint64_t) { return reflect(refl); };
  auto co = plain_options();
  co.env = node::Env::table({{"MAVU_UPGRADE_SKIP_PUNCH", "1"}});
  start_upgrades(h, c, ho, co);
  ASSERT_TRUE(mavu_testing::eventually(
      [&] { return ctrl_state->borrow().direct.has_value() && host_state->borrow().direct.has_value(); }, 40s))
      << [&] {
           std::string all;
           for (const auto& l : cap.lines()) all += l + "\n";
           return all;
         }();
  EXPECT_EQ(ctrl_state->borrow().step, "birthday");
  EXPECT_EQ(host_state->borrow().direct, at(ns::NatLab::wan_ip(1), cp));
  // The host's QUIC follows the controller to the side socket's virtual address.
  ASSERT_TRUE(mavu_testing::eventually([&] { return mux::is_virtual(host_conn.remote_address()); }));
  flows(4);
  relay->cut(true);
  flows(5);
  bool counter = false;
  for (const auto& r : cap.records()) counter |= r.message == "path upgrade: our port counter";
  EXPECT_TRUE(counter);
}

}  // namespace
}  // namespace mavu_net::test
