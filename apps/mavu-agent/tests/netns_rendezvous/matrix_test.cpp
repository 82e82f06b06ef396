// The rendezvous road behind every pair of NAT router kinds, the wide
// symmetric range and sites behind two NATs: the agent's rendezvous loop
// signs in at the signalling server, answers a controller's request and
// punches; the controller punches back as a controller must to be found,
// reaches the host over QUIC on the direct path, and the accept path takes
// the request.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <ostream>

#include "mavu_agent/accept.hpp"
#include "mavu_agent/rendezvous.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_base/fd.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/p2p.hpp"
#include "mavu_net/punch.hpp"
#include "mavu_net/raw.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/netns_nat.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/test_controller.hpp"

namespace mavu_agent {
namespace {

using namespace std::chrono_literals;
namespace ns = mavu_testing::netns;
namespace sm = mavu_proto::server_msg;
namespace cm = mavu_proto::client_msg;
using mavu_net::SocketAddr;
using mavu_proto::CandidateKind;

SocketAddr at(const std::string& ip, uint16_t port) { return *SocketAddr::parse(ip + ":" + std::to_string(port)); }

// Behind a symmetric controller router the host's prober covers 16 ports
// below the port counter and 112 above: a range of 17 is covered whatever
// port the router picked. A symmetric host router needs room for its 64
// side sockets towards one controller address, and a controller that probes
// 128 ports either side of the port the host offers covers a range of 100.
// The wide range is a real random allocator's, where nothing is covered.
const ns::NatSpec kNarrowCtrl{ns::NatKind::Symmetric, 40000, 40016};
const ns::NatSpec kNarrowHost{ns::NatKind::Symmetric, 40000, 40099};
bool symmetric(const ns::NatSpec& s) { return s.kind == ns::NatKind::Symmetric; }
bool wide_range(const ns::NatSpec& s) { return s.port_max - s.port_min >= 1000; }

// What a cell must end in: a direct path; the relay, where only luck could
// open one (then it must carry the connection); the relay, with nothing to
// guess on either side.
enum class Outcome { Direct, Chance, Relay };
Outcome outcome(const ns::NatCell& c) {
  const bool cs = symmetric(c.ctrl), hs = symmetric(c.host);
  if (cs && hs) return Outcome::Relay;
  if (!cs && !hs) return Outcome::Direct;
  const ns::NatSpec& sym = cs ? c.ctrl : c.host;
  const ns::NatSpec& cone = cs ? c.host : c.ctrl;
  if (ns::lets_new_ports_in(cone)) return Outcome::Direct;
  return wide_range(sym) ? Outcome::Chance : Outcome::Direct;
}

// The port counter of a fresh socket, from the reflector in pub.
std::optional<SocketAddr> reflect(const SocketAddr& reflector) {
  mavu_base::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  std::optional<SocketAddr> got;
  for (int i = 0; i < 10 && !got && fd; ++i) {
    ::sendto(fd.get(), "?", 1, 0, reflector.sa(), reflector.len());
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 200) != 1) continue;
    char buf[64];
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n > 0) got = SocketAddr::parse(std::string(buf, static_cast<size_t>(n)));
  }
  return got;
}

class RendezvousMatrix : public ::testing::TestWithParam<ns::NatCell> {};

TEST_P(RendezvousMatrix, RequestAnswerPunchAndQuicOnTheDirectPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  const ns::NatCell c = GetParam();
  const bool host_sym = symmetric(c.host), ctrl_sym = symmetric(c.ctrl);
  const Outcome want = outcome(c);
  std::unique_ptr<ns::NatLab> lab;
  try {
    lab = std::make_unique<ns::NatLab>(c.host, c.ctrl);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no NAT namespaces here: " << e.what();
  }
  const std::string cell = ns::describe(c.ctrl) + " controller x " + ns::describe(c.host) + " host";
  mavu_base::log::Capture logs("info");
  mavu_testing::TempDir dir;

  // pub: the signalling server, two STUN ports (the NAT probe compares
  // them) and a reflector for the controller's port counter.
  std::unique_ptr<mavu_testing::FakeSignal> server;
  std::unique_ptr<mavu_testing::FakeStunServer> stun;
  std::unique_ptr<ns::UdpReflector> reflector;
  lab->pub().run([&] {
    mavu_testing::FakeSignalOptions so;
    so.listen = {ns::NatLab::service_ip()};
    server = std::make_unique<mavu_testing::FakeSignal>(so);
    stun = std::make_unique<mavu_testing::FakeStunServer>(2, ns::NatLab::service_ip());
  });
  reflector = std::make_unique<ns::UdpReflector>(lab->pub(), ns::NatLab::service_ip());
  const std::string stun0 = ns::NatLab::service_ip() + ":" + std::to_string(stun->port(0));
  const std::string stun1 = ns::NatLab::service_ip() + ":" + std::to_string(stun->port(1));
  mavu_testing::SignalScript script;
  script.welcome.stun = {stun0, stun1};
  server->set_default(script);

  // The host: the agent's rendezvous loop and accept path in lan(0).
  std::unique_ptr<rt::Runtime> hrt;
  lab->lan(0).run([&] { hrt = std::make_unique<rt::Runtime>(rt::RuntimeOptions{.threads = 3, .name = "host"}); });
  const mavu_base::Env env = mavu_base::Env::table({{"MAVU_AGENT_DATA", dir.path().string()}, {"MAVU_RESCUE", "0"}});
  config::Config cfg;
  cfg.server = server->url(ns::NatLab::service_ip());
  cfg.save(env);
  auto id = std::make_shared<const mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  state::Options sopts;
  sopts.env = env;
  auto st = std::make_shared<state::AgentState>(cfg, id, sopts);
  std::shared_ptr<mavu_net::node::Node> node;
  auto make = [&]() -> rt::awaitable<void> {
    std::vector<mavu_crypto::Bytes> alpn;
    for (auto& p : mavu_proto::protocol_ids()) alpn.emplace_back(p.begin(), p.end());
    node = mavu_net::node::Node::create(id, 0, alpn, mavu_base::Env::table({}));
    co_return;
  };
  hrt->block_on(make());
  auto pending = std::make_shared<PendingRequests>();
  auto cx = std::make_shared<AcceptContext>();
  cx->node = node;
  cx->host = state_host(st);
  cx->pending = pending;
  auto serving = hrt->spawn(serve(cx));
  RendezvousOptions o;
  auto settings = std::make_shared<mavu_net::signal::SignalSettings>();
  settings->route.env = mavu_base::Env::table({});
  settings->route.tunnel = [] { return mavu_net::route::TunnelState(mavu_net::route::NoTunnel{}); };
  o.signal = settings;
  o.env = env;
  o.keepalive = false;
  o.gather_limit = 5s;
  auto turn = std::make_shared<mavu_net::turn::TurnSettings>();
  turn->route.env = mavu_base::Env::table({});
  turn->route.tunnel = [] { return mavu_net::route::TunnelState(mavu_net::route::NoTunnel{}); };
  turn->per_server = 2s;
  o.turn = turn;
  o.probe_limit = 1s;
  o.verify_binding = [](std::shared_ptr<state::AgentState>) -> rt::awaitable<void> { co_return; };
  auto loop = hrt->spawn(rendezvous_loop(st, node, pending, o));

  // The controller in lan(1), with its own node.
  std::unique_ptr<rt::Runtime> crt;
  lab->lan(1).run([&] { crt = std::make_unique<rt::Runtime>(rt::RuntimeOptions{.threads = 2, .name = "ctl"}); });
  auto ctl_id = std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<mavu_net::node::Node> cnode;
  std::unique_ptr<mavu_testing::TestController> ctl;
  bool cleaned = false;
  auto cleanup = [&] {
    if (cleaned) return;
    cleaned = true;
    if (ctl) ctl->close();
    ctl.reset();
    loop.abort();
    serving.abort();
    auto closing = [&]() -> rt::awaitable<void> { co_await node->shutdown(); };
    hrt->block_on(closing());
    if (cnode) {
      auto cclosing = [&]() -> rt::awaitable<void> { co_await cnode->shutdown(); };
      crt->block_on(cclosing());
    }
    pending->clear();
    cx.reset();
    node.reset();
    cnode.reset();
    hrt.reset();
    crt.reset();
    server.reset();
    stun.reset();
    reflector.reset();
    if (::testing::Test::HasFailure()) {
      std::cerr << lab->conntrack(0) << lab->conntrack(1);
      for (auto& l : logs.lines()) std::cerr << l << "\n";
    }
  };
  // Everything holding a runtime's strands goes before the runtimes, also
  // when an assertion ends the test early.
  struct Finally {
    std::function<void()> f;
    ~Finally() { f(); }
  } finally{cleanup};
  auto mk_ctl = [&]() -> rt::awaitable<SocketAddr> {
    cnode = mavu_net::node::Node::create(ctl_id, 0, std::nullopt, mavu_base::Env::table({}));
    co_return co_await mavu_net::turn::stun_binding(cnode, stun0);
  };
  SocketAddr ctl_public;
  try {
    ctl_public = mavu_net::mux::canonical(crt->block_on(rt::timeout(10s, mk_ctl())));
  } catch (const std::exception& e) {
    FAIL() << "the controller's STUN binding: " << e.what();
  }

  ASSERT_TRUE(server->wait_signed_in(1, 20s));
  // Under load the agent's second connect attempt may win; the loser's
  // connection stays on the server's list.
  const auto signed_in = server->signed_in_index();
  ASSERT_TRUE(signed_in);
  const size_t sc = *signed_in;
  // The host has its candidates, its NAT verdict and the hops in front of
  // it before the request: the cell is about a host that knows its NAT.
  auto said = [&](std::string_view message) {
    size_t n = 0;
    for (const auto& r : logs.records()) n += r.message == message;
    return n;
  };
  ASSERT_TRUE(mavu_testing::eventually([&] {
    bool candidates = false;
    for (auto& m : server->messages(sc)) candidates = candidates || std::holds_alternative<cm::UpdateCandidates>(m);
    return candidates && said("NAT mapping probe") >= 1 && said("NATs in front of us") >= 1;
  }, 20s));
  // The controller too knows how far its openers must go.
  auto learn = [&]() -> rt::awaitable<std::optional<uint8_t>> {
    std::vector<std::string> servers{stun0};
    auto learning = mavu_net::turn::learn_opener_hops(cnode, servers, 3s);
    co_return co_await std::move(learning);
  };
  const auto ctl_hops = crt->block_on(learn());
  EXPECT_EQ(ctl_hops, c.ctrl.behind_nat ? 3 : 2);
  EXPECT_EQ(node->mux()->opener_hops(), c.host.behind_nat ? 3 : 2);

  mavu_proto::PeerInfo peer;
  peer.session = 77;
  peer.device_id = 987654321;
  peer.pubkey = ctl_id->public_key();
  peer.name = "ctl";
  peer.candidates = {{mavu_net::node::to_proto(at(ns::NatLab::lan_ip(1), cnode->port())), CandidateKind::Host},
                     {mavu_net::node::to_proto(ctl_public), CandidateKind::ServerReflexive}};
  mavu_proto::NetSummary net;
  net.srflx = true;
  net.symmetric = ctrl_sym;
  peer.net = net;
  const auto clock = mavu_base::Clock::system();  // figures for the note only
  const auto began = clock->now();
  server->send(sc, sm::Incoming{mavu_proto::AuthMode::Password, peer, false});
  std::optional<cm::Answer> answer;
  ASSERT_TRUE(mavu_testing::eventually([&] {
    for (auto& m : server->messages(sc))
      if (auto* a = std::get_if<cm::Answer>(&m)) answer = *a;
    return answer.has_value();
  }, 20s)) << cell;
  ASSERT_TRUE(answer->accept);
  // The answer says what the host knows of its NAT.
  ASSERT_TRUE(answer->net);
  EXPECT_EQ(answer->net->symmetric, std::optional<bool>(host_sym));

  // The test controller on the controller's node, with its identity.
  auto controller_options = [&](std::chrono::milliseconds limit) {
    mavu_testing::ControllerOptions copts;
    copts.node = cnode;
    copts.identity_secret = std::array<uint8_t, 32>{};
    const mavu_crypto::Secret32& secret = ctl_id->secret();
    std::copy(secret.data(), secret.data() + 32, copts.identity_secret->begin());
    copts.limit = limit;
    return copts;
  };
  std::vector<SocketAddr> host_targets;
  for (auto& cand : answer->candidates)
    if (cand.kind == CandidateKind::ServerReflexive) host_targets.push_back(mavu_net::p2p::from_proto(cand.addr));
  ASSERT_FALSE(host_targets.empty()) << cell;
  // The controller, as one must behave to be found:
  // - its first round goes out as openers (the host's NAT already maps
  //   towards it; a full datagram arriving first would leave a conntrack
  //   entry in a plain masquerade that moves the host's mapping);
  // - behind a symmetric NAT it sends its port counter as a late candidate
  //   for the host's prober and keeps its own datagrams openers while the
  //   prober's two rounds run, for the same reason; after them it tries
  //   QUIC straight to the host, which a cone that lets new ports in admits;
  // - facing a symmetric host it probes the ports around the one the host
  //   offered, once the host's side sockets are open, for the side socket
  //   whose mapping lies there; again twice, a second apart, for side
  //   sockets that opened late (a probe that came before one took another
  //   port for it, which the next round covers).
  const auto hops = cnode->mux()->opener_hops();
  const auto prober_phase = 4000ms;
  uint32_t ctl_punches = 0;
  int side_rounds = 0;
  auto punch_back = [&]() -> rt::awaitable<std::optional<SocketAddr>> {
    auto rx = cnode->subscribe_raw();
    const auto packet = mavu_net::raw::encode(mavu_net::raw::PunchPacket{peer.session, 1});
    const auto start = clock->now();
    for (int round = 0;; ++round) {
      const bool opener = round == 0 || (ctrl_sym && clock->now() - start < prober_phase);
      for (auto& t : host_targets) {
        cnode->mux()->send_raw(t, packet, opener ? std::optional<uint8_t>(hops) : std::nullopt);
        ++ctl_punches;
      }
      if (round == 0 && ctrl_sym) {
        auto counter = reflect(at(ns::NatLab::service_ip(), reflector->port()));
        if (counter)
          server->send(sc, sm::Trickle{peer.session, {{mavu_net::node::to_proto(*counter), CandidateKind::ServerReflexive}}});
      }
      if (host_sym && !ctrl_sym && side_rounds < 3 && clock->now() - start >= 400ms + side_rounds * 1000ms) {
        ++side_rounds;
        const SocketAddr offered = host_targets.front();
        auto ports = mavu_net::p2p::ports_around(offered.port(), 128, 128);
        for (uint16_t port : ports) {
          SocketAddr to = offered;
          to.set_port(port);
          cnode->mux()->send_raw(to, packet);
          ++ctl_punches;
        }
      }
      auto r = co_await rt::select_biased(rt::on::recv(rx), rt::on::sleep(100ms));
      if (r.index() == 1) continue;
      auto& got = std::get<0>(r);
      if (got.index() != 0) continue;
      const auto& d = std::get<0>(got);
      auto p = mavu_net::raw::read_punch(d.bytes);
      if (p && p->session == peer.session && p->role == 2) co_return d.from;
    }
  };
  // How the road opened: a punch of the host (its address), or QUIC straight
  // to the host's public address (a symmetric controller).
  std::optional<SocketAddr> from;
  try {
    const auto limit = ctrl_sym ? prober_phase + 500ms : want == Outcome::Direct ? 15s : 6s;
    from = crt->block_on(rt::timeout(limit, punch_back()));
  } catch (const rt::TimedOut&) {
  }
  std::string way = from ? "a punch" : "";
  auto quic_straight = [&]() -> rt::awaitable<bool> {
    auto copts = controller_options(3s);
    try {
      ctl = co_await mavu_testing::TestController::connect(host_targets.front(), copts);
      co_return true;
    } catch (const std::exception&) {
      co_return false;
    }
  };
  if (!from && crt->block_on(quic_straight())) {
    from = host_targets.front();
    way = "QUIC straight";
  }
  if (!from) {
    // The road stays closed and says so in time: the answer told the
    // controller what the host is, and nothing hangs. The path upgrade
    // carries on over the relay.
    EXPECT_NE(want, Outcome::Direct) << cell;
    EXPECT_EQ(pending->size(), 1u);
    std::printf("matrix rendezvous %s: no direct path (the path upgrade carries on)\n", cell.c_str());
    return;
  }
  EXPECT_NE(want, Outcome::Relay) << cell << ": a road where nothing could be guessed, through " << from->to_string();
  auto copts = controller_options(10s);
  auto connecting = [&]() -> rt::awaitable<void> {
    if (!ctl) ctl = co_await mavu_testing::TestController::connect(*from, copts);
    co_await ctl->open_control();
    co_await ctl->hello(peer.session, mavu_proto::AuthMode::Password);
  };
  crt->block_on(connecting());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - began);
  // The accept path took the request: the connection is the direct one.
  EXPECT_TRUE(mavu_testing::eventually([&] { return pending->size() == 0; }, 10s)) << cell;
  EXPECT_EQ(mavu_net::mux::canonical(*from).to_string().rfind(ns::NatLab::wan_ip(0) + ":", 0), 0u) << from->to_string();
  std::printf("matrix rendezvous %s: direct%s in %lld ms by %s, controller punches %u, host at %s\n", cell.c_str(),
              want == Outcome::Chance ? " (by chance)" : "", static_cast<long long>(ms.count()), way.c_str(),
              ctl_punches, from->to_string().c_str());
}

INSTANTIATE_TEST_SUITE_P(Cells, RendezvousMatrix, ::testing::ValuesIn(ns::matrix_cells(kNarrowCtrl, kNarrowHost)),
                         [](const auto& info) { return ns::cell_name(info.param); });

}  // namespace
}  // namespace mavu_agent
