// Host hole punching behind NAT routers in namespaces: the host's punch
// crosses two cone NATs and the controller then connects over QUIC to the
// host's public address; a controller behind a symmetric NAT is reached by
// the predicted-port prober that mirroring starts.
#include <gtest/gtest.h>

#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/punch.hpp"
#include "mavu_net/raw.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/netns_nat.hpp"
#include "support/addresses.hpp"

namespace mavu_net::test {
namespace {

namespace rt = mavu_rt;
namespace ns = mavu_testing::netns;
using namespace std::chrono_literals;
using mavu_proto::Candidate;
using mavu_proto::CandidateKind;

SocketAddr at(const std::string& ip, uint16_t port) { return *SocketAddr::parse(ip + ":" + std::to_string(port)); }
mavu_proto::SocketAddr pat(const std::string& ip, uint16_t port) {
  return *mavu_proto::SocketAddr::parse(ip + ":" + std::to_string(port));
}

class PunchBehindNat : public ::testing::Test {
 protected:
  std::unique_ptr<ns::NatLab> lab;
  std::unique_ptr<rt::Runtime> host_rt, ctrl_rt;
  std::shared_ptr<const mavu_crypto::Identity> host_id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<const mavu_crypto::Identity> ctrl_id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<node::Node> host, ctrl;

  bool make(ns::NatSpec a, ns::NatSpec b) {
    try {
      lab = std::make_unique<ns::NatLab>(a, b);
    } catch (const std::exception&) {
      return false;
    }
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
    return true;
  }

  void TearDown() override {
    if (ctrl) ctrl_rt->block_on(ctrl->shutdown());
    if (host) host_rt->block_on(host->shutdown());
    host.reset();
    ctrl.reset();
    ctrl_rt.reset();
    host_rt.reset();
    lab.reset();
  }

  mavu_proto::PeerInfo request() const {
    mavu_proto::PeerInfo p;
    p.session = 0xC0FFEE;
    p.candidates = {{pat(ns::NatLab::lan_ip(1), ctrl->port()), CandidateKind::Host},
                    {pat(ns::NatLab::wan_ip(1), ctrl->port()), CandidateKind::ServerReflexive}};
    return p;
  }

  // The controller's side: punches towards the host's public address every
  // 100 ms (its own NAT then has a mapping towards the host) until a punch
  // packet of the host arrives; returns where it came from.
  std::optional<SocketAddr> controller_sees_host_punch(uint64_t session, std::chrono::milliseconds limit) {
    auto body = [this, session]() -> rt::awaitable<SocketAddr> {
      auto rx = ctrl->subscribe_raw();
      const auto to_host = at(ns::NatLab::wan_ip(0), host->port());
      const auto punch = raw::encode(raw::PunchPacket{session, 1});
      for (;;) {
        ctrl->mux()->send_raw(to_host, punch);
        auto r = co_await rt::select_biased(rt::on::recv(rx), rt::on::sleep(100ms));
        if (r.index() == 1) continue;
        auto& got = std::get<0>(r);
        if (got.index() != 0) continue;
        const auto& d = std::get<0>(got);
        auto p = raw::read_punch(d.bytes);
        if (p && p->session == session && p->role == 2) co_return d.from;
      }
    };
    try {
      return ctrl_rt->block_on(rt::timeout(limit, body()));
    } catch (const rt::TimedOut&) {
      return std::nullopt;
    }
  }
};

TEST_F(PunchBehindNat, ThroughTwoConeNatsThenQuicToThePublicAddress) {
  if (!make({}, {})) GTEST_SKIP() << "no NAT namespaces here";
  auto req = request();
  auto start = [&]() -> rt::awaitable<p2p::TaskGuard> { co_return p2p::start_traversal(host, req, 2, 10'000ms); };
  auto guard = host_rt->block_on(start());
  auto from = controller_sees_host_punch(req.session, 15s);
  ASSERT_TRUE(from);
  // A cone router keeps the port: the punch leaves by the host's public address.
  EXPECT_EQ(*from, at(ns::NatLab::wan_ip(0), host->port()));

  auto accepted = host_rt->spawn(host->endpoint()->accept());
  auto tls = mavu_crypto::client_tls(*ctrl_id, protocols(15, 8));
  auto go = [this, tls]() -> rt::awaitable<quic::Connection> {
    co_return co_await ctrl->endpoint()->connect(at(ns::NatLab::wan_ip(0), host->port()), tls);
  };
  auto conn = ctrl_rt->block_on(rt::timeout(20s, go()));
  auto h = host_rt->block_on(rt::timeout(20s, accepted.join()));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->remote_address(), at(ns::NatLab::wan_ip(1), ctrl->port()));
  guard = p2p::TaskGuard{};
}

TEST_F(PunchBehindNat, MirroringReachesAControllerBehindASymmetricNat) {
  // The symmetric router hands out ports from a range that the window
  // probed around the counter covers whole, whichever port it picks.
  ns::NatSpec symmetric{ns::NatKind::Symmetric, 40000, 40100};
  if (!make({}, symmetric)) GTEST_SKIP() << "no NAT namespaces here";
  std::unique_ptr<mavu_testing::FakeStunServer> stun;
  {
    ns::Namespace::Scope in(lab->pub());
    stun = std::make_unique<mavu_testing::FakeStunServer>(1, ns::NatLab::service_ip());
  }
  // The controller's port counter: the public port its NAT gave for the STUN server.
  auto ask = [this, s = stun->endpoint().to_string()]() -> rt::awaitable<SocketAddr> {
    co_return co_await turn::stun_binding(ctrl, s);
  };
  auto counter = ctrl_rt->block_on(rt::timeout(10s, ask()));
  ASSERT_EQ(mux::canonical(counter).to_string().rfind(ns::NatLab::wan_ip(1) + ":", 0), 0u) << counter.to_string();
  EXPECT_GE(counter.port(), 40000);
  EXPECT_LE(counter.port(), 40100);
  // A new destination gets another port, so the host's ordinary punch at the
  // reflexive candidate does not arrive; the prober around the counter does.
  auto req = request();
  p2p::HostPunch punch(p2p::TaskGuard{}, nullptr, [] {
    p2p::MirrorOptions o;
    o.env = mavu_base::Env::table({});
    return o;
  }());
  mavu_base::log::Capture cap("info");
  auto mirror = [&]() -> rt::awaitable<void> {
    punch.mirror(host, req, at(ns::NatLab::wan_ip(1), 39999));
    co_return;
  };
  host_rt->block_on(mirror());
  auto from = controller_sees_host_punch(req.session, 20s);
  ASSERT_TRUE(from);
  EXPECT_EQ(*from, at(ns::NatLab::wan_ip(0), host->port()));
  punch.connected();
  EXPECT_FALSE(punch.probing());
  stun.reset();
}

}  // namespace
}  // namespace mavu_net::test
