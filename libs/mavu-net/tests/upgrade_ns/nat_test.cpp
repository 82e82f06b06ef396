// End to end behind NAT routers in namespaces, for every pair of router
// kinds and for sites behind two NATs: a QUIC connection relayed through the
// test relay is upgraded to the punched direct path (plain punching, or a
// birthday round where one side is symmetric), survives the relay's cut, and
// returns to the relay when the direct path is blocked. Symmetric on both
// sides stays relayed. Then a router that rebinds, and an idle connection
// behind routers that forget quiet mappings after 30 s.
#include <gtest/gtest.h>

#include "mavu_base/clock.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_net/upgrade.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/netns_nat.hpp"
#include "support/addresses.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <functional>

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
  std::unique_ptr<mavu_testing::FakeStunServer> stun;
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
    lab->pub().run([&] { stun = std::make_unique<mavu_testing::FakeStunServer>(1, ns::NatLab::service_ip()); });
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
    stun.reset();
    lab.reset();
  }

  std::string stun_server() const { return ns::NatLab::service_ip() + ":" + std::to_string(stun->port()); }
  // A node's public address as its STUN binding shows it.
  SocketAddr public_of(rt::Runtime& on, std::shared_ptr<node::Node> n) {
    auto ask = [](std::shared_ptr<node::Node> n, std::string s) -> rt::awaitable<SocketAddr> {
      auto binding = turn::stun_binding(n, s);
      co_return mux::canonical(co_await std::move(binding));
    };
    return on.block_on(rt::timeout(10s, ask(std::move(n), stun_server())));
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
    // As the agent does at its verdict: the streams below stand for a
    // session's, past what an unauthenticated peer may leave unread.
    host_conn.mark_authenticated();
    puncher.abort();
    ASSERT_EQ(host_conn.remote_address(), relay_b());
  }

  static upgrade::DriverOptions plain_options() {
    upgrade::DriverOptions o;
    o.env = node::Env::table({});
    o.timings.hops_limit = 3s;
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

  // A relayed connection between two sites of non-symmetric kinds, and the
  // upgrade on it with each side's public address; the addresses.
  std::pair<SocketAddr, SocketAddr> upgrade_between_cones() {
    connect_through_relay();
    const SocketAddr host_public = public_of(*host_rt, host), ctrl_public = public_of(*ctrl_rt, ctrl);
    upgrade::Params h;
    h.role = raw::Role::Host;
    h.me_symmetric = false;
    h.public_addr = host_public;
    h.peer_addrs = {ctrl_public};
    upgrade::Params c;
    c.role = raw::Role::Controller;
    c.me_symmetric = false;
    c.public_addr = ctrl_public;
    c.peer_addrs = {host_public};
    start_upgrades(h, c);
    return {host_public, ctrl_public};
  }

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

bool symmetric(const ns::NatSpec& s) { return s.kind == ns::NatKind::Symmetric; }

// A symmetric router of the ordinary cells maps into 65 ports: the
// controller's probing starts at the peer's port counter and covers 64 ports
// above it first, so a round finds a side socket whatever ports the router
// picked, never by luck. The wide one picks from 40001, as real random
// allocators do, where a round of 3000 probes towards 65 mappings misses
// about once in 140 rounds.
const ns::NatSpec kNarrow{ns::NatKind::Symmetric, 40000, 40064};

// What a cell must end in.
enum class Outcome {
  Punch,   // plain punching finds the two shared sockets
  Direct,  // a symmetric side meets an open cone: punching or the birthday round
  Guess,   // only the birthday round's guessing finds the way
  Either,  // the birthday round over the wide range: direct when it hits, else the relay
  Relay,   // nothing to guess on either side
};
Outcome outcome(const ns::NatCell& c) {
  const bool cs = symmetric(c.ctrl), hs = symmetric(c.host);
  if (cs && hs) return Outcome::Relay;
  if (!cs && !hs) return Outcome::Punch;
  const ns::NatSpec& sym = cs ? c.ctrl : c.host;
  const ns::NatSpec& cone = cs ? c.host : c.ctrl;
  if (ns::lets_new_ports_in(cone)) return Outcome::Direct;
  return sym.port_max - sym.port_min < 1000 ? Outcome::Guess : Outcome::Either;
}

// One cell of the matrix: the controller behind one kind of router (site 1),
// the host behind another (site 0).
class UpgradeMatrix : public BehindNat, public ::testing::WithParamInterface<ns::NatCell> {
 protected:
  void learn_hops() {
    // As the agent does at gathering: each side learns how many NATs stand
    // in front of it before it punches.
    auto learn = [](std::shared_ptr<node::Node> n, std::string server) -> rt::awaitable<std::optional<uint8_t>> {
      std::vector<std::string> servers{server};
      auto learning = turn::learn_opener_hops(n, servers, 3s);
      co_return co_await std::move(learning);
    };
    host_hops = host_rt->block_on(learn(host, stun_server()));
    ctrl_hops = ctrl_rt->block_on(learn(ctrl, stun_server()));
  }
  std::optional<uint8_t> host_hops, ctrl_hops;
};

TEST_P(UpgradeMatrix, RelayedConnectionGoesDirectKeepsItsStreamsAndReturns) {
  const ns::NatCell c = GetParam();
  make(c.host, c.ctrl);
  if (!lab) return;
  const bool host_sym = symmetric(c.host), ctrl_sym = symmetric(c.ctrl);
  const Outcome want = outcome(c);
  ns::UdpReflector reflector(lab->pub(), ns::NatLab::service_ip());
  const SocketAddr refl = at(ns::NatLab::service_ip(), reflector.port());
  mavu_base::log::Capture cap("info");
  learn_hops();
  // Two NATs in front of a site: its openers take one hop more.
  EXPECT_EQ(host_hops, c.host.behind_nat ? 3 : 2);
  EXPECT_EQ(ctrl_hops, c.ctrl.behind_nat ? 3 : 2);
  connect_through_relay();
  const uint16_t hp = host->port(), cp = ctrl->port();
  // Each side's public address, as its discovery would have it: a cone's
  // from a binding of the node's socket; behind a symmetric router only
  // the IP means anything.
  auto learn = [refl]() -> rt::awaitable<std::optional<SocketAddr>> { co_return co_await reflect(refl); };
  const SocketAddr host_public = host_sym ? *host_rt->block_on(learn()) : public_of(*host_rt, host);
  const SocketAddr ctrl_public = ctrl_sym ? *ctrl_rt->block_on(learn()) : public_of(*ctrl_rt, ctrl);
  upgrade::Params h;
  h.role = raw::Role::Host;
  h.me_symmetric = host_sym;
  h.public_addr = host_public;
  h.peer_addrs = {at(ns::NatLab::lan_ip(1), cp), ctrl_public};
  h.stun_servers = {stun_server()};
  upgrade::Params cpar;
  cpar.role = raw::Role::Controller;
  cpar.me_symmetric = ctrl_sym;
  cpar.public_addr = ctrl_public;
  cpar.peer_addrs = {at(ns::NatLab::lan_ip(0), hp), host_public};
  cpar.stun_servers = {stun_server()};
  auto ho = plain_options(), co = plain_options();
  ho.fresh_reflexive = co.fresh_reflexive = [refl](std::shared_ptr<node::Node>, std::vector<std::string>, uint64_t) {
    return reflect(refl);
  };
  const auto clock = mavu_base::Clock::system();  // figures for the note only
  const auto began = clock->now();
  start_upgrades(h, cpar, ho, co);
  auto logs = [&] {
    std::string all = lab->conntrack(0) + lab->conntrack(1);
    for (const auto& l : cap.lines()) all += l + "\n";
    return all;
  };
  auto direct = [&] { return ctrl_state->borrow().direct.has_value() && host_state->borrow().direct.has_value(); };
  auto said = [&](std::string_view message) {
    for (const auto& r : cap.records())
      if (r.message == message) return true;
    return false;
  };
  // The relay is never a direct path, on either side, whatever happens.
  auto honest = [&] {
    const auto cs = ctrl_state->borrow(), hs = host_state->borrow();
    return cs.direct != relay_a() && hs.direct != relay_b();
  };
  const std::string cell = ns::describe(c.ctrl) + " controller x " + ns::describe(c.host) + " host";
  auto stays_relayed = [&](std::chrono::milliseconds for_how_long) {
    EXPECT_FALSE(mavu_testing::eventually([&] { return !honest() || direct(); }, for_how_long)) << logs();
    EXPECT_FALSE(ctrl_state->borrow().direct);
    EXPECT_FALSE(host_state->borrow().direct);
    EXPECT_EQ(host_conn.remote_address(), relay_b());
    flows(9);
  };
  if (want == Outcome::Relay) {
    // Nothing can be guessed on either side: the connection stays on the
    // relay, and the status says so, through a punch and what follows.
    stays_relayed(8s);
    std::printf("matrix upgrade %s: relay\n", cell.c_str());
    return;
  }
  if (want == Outcome::Either) {
    // The birthday round over 40001 ports finds a way in most rounds; one
    // that ends without a hit leaves the connection on the relay, and the
    // status says so.
    ASSERT_TRUE(mavu_testing::eventually([&] { return direct() || said("path upgrade: birthday attempt over"); }, 45s))
        << logs();
    if (!direct() && !mavu_testing::eventually(direct, 6s)) {
      EXPECT_TRUE(honest());
      for (const auto& r : cap.records())
        if (r.message == "path upgrade: birthday hit") ADD_FAILURE() << "a hit that led nowhere\n" << logs();
      stays_relayed(3s);
      std::printf("matrix upgrade %s: relay (the birthday round missed)\n", cell.c_str());
      return;
    }
  }
  ASSERT_TRUE(mavu_testing::eventually(direct, 40s)) << cell << "\n" << logs();
  ASSERT_TRUE(honest()) << logs();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - began);
  const auto cs = ctrl_state->borrow(), hs = host_state->borrow();
  std::printf("matrix upgrade %s: direct by %s in %lld ms, probes ctrl %u+%u side, host %u+%u side\n", cell.c_str(),
              cs.step.value_or("?").c_str(), static_cast<long long>(ms.count()), cs.probes, cs.side_packets,
              hs.probes, hs.side_packets);
  if (want == Outcome::Punch) {
    EXPECT_EQ(cs.step, "punch") << logs();
    EXPECT_EQ(cs.direct, host_public);
    EXPECT_EQ(hs.direct, ctrl_public);
  } else if (want == Outcome::Guess || want == Outcome::Either) {
    // Behind a cone that lets only answers in, only the birthday round's
    // guessing finds the way; the pair it finds may still be the two shared
    // sockets, when the probing hits the symmetric side's mapping of its
    // shared socket.
    EXPECT_TRUE(said("path upgrade: birthday hit")) << logs();
  }
  // The host's QUIC follows the controller to the direct path (its public
  // address, or a side socket's virtual address).
  ASSERT_TRUE(mavu_testing::eventually([&] { return host_conn.remote_address() != relay_b(); })) << logs();
  flows(1);
  // The relay goes: the direct path carries on.
  relay->cut(true);
  flows(2);
  // The relay is back and the direct path blocked: back to the relay, and
  // the status says so.
  relay->cut(false);
  lab->block_direct(true);
  ASSERT_TRUE(mavu_testing::eventually(
      [&] { return !ctrl_state->borrow().direct && !host_state->borrow().direct; }, 20s))
      << logs();
  flows(3);
  ASSERT_TRUE(mavu_testing::eventually([&] { return host_conn.remote_address() == relay_b(); }));
  EXPECT_FALSE(mavu_testing::eventually([&] { return !honest() || direct(); }, 3s)) << logs();
  EXPECT_FALSE(host_conn.close_reason());
  EXPECT_FALSE(ctrl_conn.close_reason());
  if (host_sym) EXPECT_TRUE(said("path upgrade: our port counter"));
}

INSTANTIATE_TEST_SUITE_P(Cells, UpgradeMatrix, ::testing::ValuesIn(ns::matrix_cells(kNarrow, kNarrow)),
                         [](const auto& info) { return ns::cell_name(info.param); });

// A router that rebinds (a restart, a new address from the carrier) moves
// the host's mapping to another port: both sides fall back to the relay,
// which learns the host's new port, and the status says relay until a real
// direct path answers. A controller behind a cone that lets the host's new
// port in is direct again at once; behind a port-restricted router it stays
// on the relay.
class Rebinding : public BehindNat, public ::testing::WithParamInterface<ns::NatKind> {};

TEST_P(Rebinding, TheHostsRouterMovesItsMappingAndTheStatusFollowsTheTruth) {
  const ns::NatKind ctrl_kind = GetParam();
  make(ns::NatSpec{ns::NatKind::PortRestricted}, ns::NatSpec{ctrl_kind});
  if (!lab) return;
  mavu_base::log::Capture cap("info");
  const auto [host_public, ctrl_public] = upgrade_between_cones();
  auto logs = [&] {
    std::string all = lab->conntrack(0) + lab->conntrack(1);
    for (const auto& l : cap.lines()) all += l + "\n";
    return all;
  };
  auto direct = [&] { return ctrl_state->borrow().direct.has_value() && host_state->borrow().direct.has_value(); };
  ASSERT_TRUE(mavu_testing::eventually(direct, 20s)) << logs();
  ASSERT_EQ(ctrl_state->borrow().direct, host_public);
  flows(1);
  const auto clock = mavu_base::Clock::system();  // figures for the note only
  const auto rebound = clock->now();
  const uint16_t new_port = lab->rebind(0, host->port());
  // The relay is never published as direct, and once the host's new
  // address is, the old one never again. (Through a cone the controller may
  // move from the old address to the new one in one step, the relay's turn
  // too short to see.)
  bool lied = false, relayed = false;
  std::optional<std::chrono::milliseconds> again;
  auto watch = [&] {
    const auto cs = ctrl_state->borrow(), hs = host_state->borrow();
    lied = lied || cs.direct == relay_a() || hs.direct == relay_b() || (again && cs.direct == host_public);
    if (!cs.direct && !hs.direct) relayed = true;
    if (!again && cs.direct && *cs.direct != host_public && hs.direct)
      again = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - rebound);
    return false;
  };
  if (ctrl_kind == ns::NatKind::PortRestricted) {
    // No direct path is left to find: relay, for good.
    mavu_testing::eventually(watch, 15s);
    EXPECT_FALSE(lied) << logs();
    EXPECT_TRUE(relayed) << logs();
    EXPECT_FALSE(ctrl_state->borrow().direct) << logs();
    EXPECT_FALSE(host_state->borrow().direct) << logs();
    flows(2);
    std::printf("rebinding, port-restricted controller: relay\n");
    return;
  }
  ASSERT_TRUE(mavu_testing::eventually([&] { return watch() || again.has_value(); }, 20s)) << logs();
  EXPECT_FALSE(lied) << logs();
  const SocketAddr now_at = *ctrl_state->borrow().direct;
  EXPECT_EQ(now_at, at(ns::NatLab::wan_ip(0), new_port));
  EXPECT_EQ(host_state->borrow().direct, ctrl_public);
  relay->cut(true);
  flows(2);
  std::printf("rebinding, %s controller: direct again in %lld ms at %s\n", std::string(ns::name(ctrl_kind)).c_str(),
              static_cast<long long>(again->count()), now_at.to_string().c_str());
}

INSTANTIATE_TEST_SUITE_P(Controller, Rebinding,
                         ::testing::Values(ns::NatKind::PortRestricted, ns::NatKind::FullCone,
                                           ns::NatKind::AddressRestricted),
                         [](const auto& info) {
                           std::string n(ns::name(info.param));
                           std::erase(n, '-');
                           return n;
                         });

// Routers that forget a quiet UDP mapping after 30 s: a direct path with
// no traffic of the connection's own for 60 s stays up, kept by the
// upgrade's probes, and still carries once the relay is gone.
TEST_F(BehindNat, ADirectPathIdleForAMinuteStaysUp) {
  make(ns::NatSpec{ns::NatKind::PortRestricted}, ns::NatSpec{ns::NatKind::PortRestricted});
  if (!lab) return;
  lab->udp_timeouts(30);
  mavu_base::log::Capture cap("info");
  const auto [host_public, ctrl_public] = upgrade_between_cones();
  auto direct = [&] { return ctrl_state->borrow().direct.has_value() && host_state->borrow().direct.has_value(); };
  ASSERT_TRUE(mavu_testing::eventually(direct, 20s));
  flows(1);
  EXPECT_FALSE(mavu_testing::eventually([&] { return !direct(); }, 60s)) << lab->conntrack(0) << lab->conntrack(1);
  relay->cut(true);
  flows(2);
  EXPECT_EQ(ctrl_state->borrow().direct, host_public);
}

}  // namespace
}  // namespace mavu_net::test
