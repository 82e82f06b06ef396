// End to end behind NAT routers in namespaces, for every pair of router
// kinds: a QUIC connection relayed through the test relay is upgraded to
// the punched direct path (plain punching, or a birthday round where one
// side is symmetric), survives the relay's cut, and returns to the relay
// when the direct path is blocked. Symmetric on both sides stays relayed.
#include <gtest/gtest.h>

#include "mavu_base/clock.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/upgrade.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/netns_nat.hpp"
#include "support/addresses.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace mavu_net::test {
namespace {

namespace rt = mavu_rt;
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

// A symmetric router of the matrix maps into 65 ports: the controller's
// probing starts at the peer's port counter and covers 64 ports above it
// first, so a round finds a side socket whatever ports the router picked,
// never by luck.
constexpr uint16_t kSymFirst = 40000, kSymLast = 40064;

ns::NatSpec spec_of(ns::NatKind k) {
  return k == ns::NatKind::Symmetric ? ns::NatSpec{k, kSymFirst, kSymLast} : ns::NatSpec{k};
}

// One cell of the matrix: the controller behind one kind of router (site 1),
// the host behind another (site 0).
class UpgradeMatrix : public BehindNat, public ::testing::WithParamInterface<std::tuple<ns::NatKind, ns::NatKind>> {};

TEST_P(UpgradeMatrix, RelayedConnectionGoesDirectKeepsItsStreamsAndReturns) {
  const auto [ctrl_kind, host_kind] = GetParam();
  make(spec_of(host_kind), spec_of(ctrl_kind));
  if (!lab) return;
  const bool host_sym = host_kind == ns::NatKind::Symmetric, ctrl_sym = ctrl_kind == ns::NatKind::Symmetric;
  ns::UdpReflector reflector(lab->pub(), ns::NatLab::service_ip());
  const SocketAddr refl = at(ns::NatLab::service_ip(), reflector.port());
  mavu_base::log::Capture cap("info");
  connect_through_relay();
  const uint16_t hp = host->port(), cp = ctrl->port();
  // Each side's public address, as its discovery would have it: a cone
  // keeps the port; behind a symmetric router only the IP means anything.
  auto learn = [refl]() -> rt::awaitable<std::optional<SocketAddr>> { co_return co_await reflect(refl); };
  const SocketAddr host_public = host_sym ? *host_rt->block_on(learn()) : at(ns::NatLab::wan_ip(0), hp);
  const SocketAddr ctrl_public = ctrl_sym ? *ctrl_rt->block_on(learn()) : at(ns::NatLab::wan_ip(1), cp);
  upgrade::Params h;
  h.role = raw::Role::Host;
  h.me_symmetric = host_sym;
  h.public_addr = host_public;
  h.peer_addrs = {at(ns::NatLab::lan_ip(1), cp), ctrl_public};
  upgrade::Params c;
  c.role = raw::Role::Controller;
  c.me_symmetric = ctrl_sym;
  c.public_addr = ctrl_public;
  c.peer_addrs = {at(ns::NatLab::lan_ip(0), hp), host_public};
  auto ho = plain_options(), co = plain_options();
  ho.fresh_reflexive = co.fresh_reflexive = [refl](std::shared_ptr<node::Node>, std::vector<std::string>, uint64_t) {
    return reflect(refl);
  };
  const auto clock = mavu_base::Clock::system();  // figures for the note only
  const auto began = clock->now();
  start_upgrades(h, c, ho, co);
  auto logs = [&] {
    std::string all = lab->conntrack(0) + lab->conntrack(1);
    for (const auto& l : cap.lines()) all += l + "\n";
    return all;
  };
  auto direct = [&] { return ctrl_state->borrow().direct.has_value() && host_state->borrow().direct.has_value(); };
  const std::string cell = std::string(ns::name(ctrl_kind)) + " controller x " + std::string(ns::name(host_kind)) + " host";
  if (host_sym && ctrl_sym) {
    // Nothing can be guessed on either side: the connection stays on the
    // relay, and the status says so, through a punch and what follows.
    EXPECT_FALSE(mavu_testing::eventually(direct, 8s)) << logs();
    EXPECT_FALSE(ctrl_state->borrow().direct);
    EXPECT_FALSE(host_state->borrow().direct);
    EXPECT_EQ(host_conn.remote_address(), relay_b());
    flows(9);
    std::printf("matrix upgrade %s: relay\n", cell.c_str());
    return;
  }
  ASSERT_TRUE(mavu_testing::eventually(direct, 40s)) << cell << "\n" << logs();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - began);
  const auto cs = ctrl_state->borrow(), hs = host_state->borrow();
  std::printf("matrix upgrade %s: direct by %s in %lld ms, probes ctrl %u+%u side, host %u+%u side\n", cell.c_str(),
              cs.step.value_or("?").c_str(), static_cast<long long>(ms.count()), cs.probes, cs.side_packets,
              hs.probes, hs.side_packets);
  // A cone that lets the symmetric side's new ports in is reached by plain
  // punching; behind a port-restricted one only the birthday round finds it.
  const bool guessing = (host_sym && ctrl_kind == ns::NatKind::PortRestricted) ||
                        (ctrl_sym && host_kind == ns::NatKind::PortRestricted);
  // Behind a port-restricted cone only the birthday round's guessing finds
  // the way; the pair it finds may still be the two shared sockets, when
  // the probing hits the symmetric side's mapping of its shared socket.
  if (!host_sym && !ctrl_sym) {
    EXPECT_EQ(cs.step, "punch") << logs();
  } else if (guessing) {
    bool hit = false;
    for (const auto& r : cap.records()) hit |= r.message == "path upgrade: birthday hit";
    EXPECT_TRUE(hit) << logs();
  }
  if (!host_sym && !ctrl_sym) {
    EXPECT_EQ(cs.direct, at(ns::NatLab::wan_ip(0), hp));
    EXPECT_EQ(hs.direct, at(ns::NatLab::wan_ip(1), cp));
  }
  // The host's QUIC follows the controller to the direct path (its public
  // address, or a side socket's virtual address).
  ASSERT_TRUE(mavu_testing::eventually([&] { return host_conn.remote_address() != relay_b(); })) << logs();
  flows(1);
  // The relay goes: the direct path carries on.
  relay->cut(true);
  flows(2);
  // The relay is back and the direct path blocked: back to the relay.
  relay->cut(false);
  lab->block_direct(true);
  ASSERT_TRUE(mavu_testing::eventually(
      [&] { return !ctrl_state->borrow().direct && !host_state->borrow().direct; }, 20s))
      << logs();
  flows(3);
  ASSERT_TRUE(mavu_testing::eventually([&] { return host_conn.remote_address() == relay_b(); }));
  EXPECT_FALSE(host_conn.close_reason());
  EXPECT_FALSE(ctrl_conn.close_reason());
  if (host_sym) {
    bool counter = false;
    for (const auto& r : cap.records()) counter |= r.message == "path upgrade: our port counter";
    EXPECT_TRUE(counter);
  }
}

INSTANTIATE_TEST_SUITE_P(Cells, UpgradeMatrix,
                         ::testing::Combine(::testing::ValuesIn(ns::kAllKinds), ::testing::ValuesIn(ns::kAllKinds)),
                         [](const auto& info) { return ns::pair_name(std::get<0>(info.param), std::get<1>(info.param)); });

}  // namespace
}  // namespace mavu_net::test
