// The exchange with a gateway, against a fake router in a namespace of its
// own joined to the host's namespace by a veth pair. Nothing leaves the
// namespaces the tests make.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <memory>
#include <string>

#include "mavu_base/error.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_net/portmap.hpp"
#include "mavu_testing/fake_pcp.hpp"
#include "mavu_testing/netns.hpp"

namespace pm = mavu_net::portmap;
namespace netns = mavu_testing::netns;
using mavu_testing::FakePcpRouter;
using pm::Bytes;
using pm::Ip4;
using namespace std::chrono_literals;

namespace {

const Ip4 kGateway{192, 168, 77, 1};
const Ip4 kLocal{192, 168, 77, 2};
const Ip4 kPublic{203, 0, 113, 50};
constexpr uint16_t kInternal = 23359;

// Answers come at once over veth; a long first wait keeps retransmissions
// (which would take the next script step) out of the answered cases.
const pm::Timings kPatient{5s};
// The silent cases: only counts and order are asserted, never elapsed time.
const pm::Timings kBrisk{5ms};

class PortmapExchange : public ::testing::Test {
 protected:
  PortmapExchange() {
    netns::add_veth(host_, {"h0", {"192.168.77.2/24"}, true}, router_ns_, {"r0", {"192.168.77.1/24"}, true});
    host_.run([&] {
      netns::add_default_route("192.168.77.1");
      rt_ = std::make_unique<mavu_rt::Runtime>(mavu_rt::RuntimeOptions{.threads = 2});
    });
    router_ = router_ns_.run([] { return std::make_unique<FakePcpRouter>("0.0.0.0", pm::kServerPort); });
  }

  pm::Mapping map(std::chrono::seconds lifetime, std::optional<pm::Mapping> previous, pm::Timings t = kPatient) {
    return rt_->block_on(pm::pcp_or_pmp(kGateway, pm::kServerPort, kLocal, kInternal, lifetime, previous, t));
  }
  std::string map_error(std::chrono::seconds lifetime, std::optional<pm::Mapping> previous, pm::Timings t = kPatient) {
    try {
      map(lifetime, previous, t);
    } catch (const mavu_base::Error& e) {
      return e.to_string();
    }
    return "no error";
  }
  std::vector<Bytes> sent() const {
    std::vector<Bytes> out;
    for (const auto& r : router_->requests()) out.push_back(r.bytes);
    return out;
  }
  static pm::Mapping previous(pm::Proto proto) {
    pm::Mapping m;
    m.proto = proto;
    m.gateway = kGateway;
    m.server = {kGateway, pm::kServerPort};
    m.internal = {kLocal, kInternal};
    m.external = {kPublic, 40123};
    m.lease = 1800s;
    for (size_t i = 0; i < m.nonce.size(); ++i) m.nonce[i] = static_cast<uint8_t>(0xC0 + i);
    return m;
  }

  netns::Namespace host_;
  netns::Namespace router_ns_;
  std::unique_ptr<mavu_rt::Runtime> rt_;
  std::unique_ptr<FakePcpRouter> router_;
};

// One answered transact of three sends, then one of zero sends, which must
// fail at once with "no answer"; the first answer (empty when the second did
// not fail so).
mavu_rt::awaitable<Bytes> transact_twice() {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::ip::udp::socket sock(ex, boost::asio::ip::udp::v4());
  sock.connect({boost::asio::ip::make_address_v4("192.168.77.1"), pm::kServerPort});
  Bytes request(2, 7);  // no braced lists in coroutines: g++ 12 cannot build their arrays
  Bytes first = co_await pm::transact(sock, request, 3, kPatient);
  std::string none;
  try {
    co_await pm::transact(sock, Bytes(1, 8), 0, kPatient);
  } catch (const mavu_base::Error& e) {
    none = e.to_string();
  }
  if (none != "no answer") first.clear();
  co_return first;
}

}  // namespace

TEST_F(PortmapExchange, FreshPcpMapping) {
  router_->script({FakePcpRouter::pcp_with_options(kPublic, 40001, 7200, 24)});
  pm::Mapping m = map(1800s, std::nullopt);
  EXPECT_EQ(m.proto, pm::Proto::Pcp);
  EXPECT_EQ(m.gateway, kGateway);
  EXPECT_EQ(m.server, (pm::Endpoint4{kGateway, 5351}));
  EXPECT_EQ(m.internal, (pm::Endpoint4{kLocal, kInternal}));
  EXPECT_EQ(m.external, (pm::Endpoint4{kPublic, 40001}));
  EXPECT_EQ(m.lease, 7200s);
  EXPECT_FALSE(m.upnp);
  ASSERT_EQ(sent().size(), 1u);
  // The request as built, with the fresh nonce the mapping keeps and the
  // internal port as the suggestion.
  EXPECT_EQ(sent()[0], pm::pcp_request(kLocal, kInternal, kInternal, 1800s, m.nonce));
  EXPECT_EQ(router_->requests()[0].from.rfind("192.168.77.2:", 0), 0u);
}

TEST_F(PortmapExchange, VersionAnswerLeadsToNatPmpOnTheSameSocket) {
  mavu_base::log::Capture capture("debug");
  router_->script({FakePcpRouter::pmp_unsupported_version(), FakePcpRouter::pmp_address(kPublic),
                   FakePcpRouter::pmp_mapping(40002, 3600)});
  pm::Mapping m = map(1800s, std::nullopt);
  EXPECT_EQ(m.proto, pm::Proto::NatPmp);
  EXPECT_EQ(m.external, (pm::Endpoint4{kPublic, 40002}));
  EXPECT_EQ(m.lease, 3600s);
  EXPECT_EQ(m.internal, (pm::Endpoint4{kLocal, kInternal}));
  auto reqs = router_->requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].bytes.size(), 60u);
  EXPECT_EQ(reqs[1].bytes, pm::pmp_address_request());
  EXPECT_EQ(reqs[2].bytes, pm::pmp_mapping_request(kInternal, kInternal, 1800s));
  EXPECT_EQ(reqs[1].from, reqs[0].from);
  EXPECT_EQ(reqs[2].from, reqs[0].from);
  bool logged = false;
  for (const auto& r : capture.records())
    if (r.message == "PCP: PCP: not a MAP answer; trying NAT-PMP") {
      logged = true;
      EXPECT_EQ(r.field("gw"), "\"192.168.77.1\"") << r.line;
    }
  EXPECT_TRUE(logged);
}

TEST_F(PortmapExchange, FreshMappingNeverReturnsAPcpFailure) {
  // Another nonce, then NAT-PMP answers.
  router_->script({FakePcpRouter::pcp_other_nonce(kPublic, 40001, 7200), FakePcpRouter::pmp_address(kPublic),
                   FakePcpRouter::pmp_mapping(40003, 600)});
  pm::Mapping m = map(1800s, std::nullopt);
  EXPECT_EQ(m.proto, pm::Proto::NatPmp);
  EXPECT_EQ(m.external.port, 40003);
  EXPECT_EQ(sent().size(), 3u);
}

TEST_F(PortmapExchange, RenewalReturnsPcpFailuresAndTriesNoNatPmp) {
  struct Case {
    const char* what;
    FakePcpRouter::Step step;
    std::string error;
  };
  std::vector<Case> cases = {
      {"nonce", FakePcpRouter::pcp_other_nonce(kPublic, 40123, 1800), "PCP: nonce mismatch"},
      {"IPv6", FakePcpRouter::pcp_ipv6_external(40123, 1800), "PCP: IPv6 external address"},
      {"result", FakePcpRouter::pcp_result(2), "PCP: result 2"},
      {"version answer", FakePcpRouter::pmp_unsupported_version(), "PCP: not a MAP answer"},
  };
  size_t count = 0;
  for (auto& c : cases) {
    router_->script({c.step});
    EXPECT_EQ(map_error(1800s, previous(pm::Proto::Pcp)), c.error) << c.what;
    EXPECT_EQ(sent().size(), ++count) << c.what;
  }
  for (const Bytes& b : sent()) EXPECT_EQ(b.size(), 60u);
}

TEST_F(PortmapExchange, RenewingNatPmpSendsNoPcp) {
  router_->script({FakePcpRouter::pmp_address(kPublic), FakePcpRouter::pmp_mapping(40123, 1800)});
  pm::Mapping prev = previous(pm::Proto::NatPmp);
  pm::Mapping m = map(1800s, prev);
  EXPECT_EQ(m.proto, pm::Proto::NatPmp);
  EXPECT_EQ(m.nonce, prev.nonce);
  EXPECT_EQ(sent(), (std::vector<Bytes>{pm::pmp_address_request(), pm::pmp_mapping_request(kInternal, 40123, 1800s)}));
}

TEST_F(PortmapExchange, RemovingPcpSendsLifetimeZeroWithTheNonceAndExternalPort) {
  router_->script({FakePcpRouter::pcp_success(kPublic, 40123, 0)});
  pm::Mapping prev = previous(pm::Proto::Pcp);
  pm::Mapping m = map(0s, prev);
  EXPECT_EQ(m.proto, pm::Proto::Pcp);
  EXPECT_EQ(m.lease, 0s);
  EXPECT_EQ(m.nonce, prev.nonce);
  ASSERT_EQ(sent().size(), 1u);
  Bytes b = sent()[0];
  EXPECT_EQ(b, pm::pcp_request(kLocal, kInternal, 40123, 0s, prev.nonce));
  EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 8), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Bytes(b.begin() + 42, b.begin() + 44), (Bytes{0x9C, 0xBB}));
}

TEST_F(PortmapExchange, SilentGatewayTwoPcpSendsThenThreeAddressRequests) {
  EXPECT_EQ(map_error(1800s, std::nullopt, kBrisk), "no answer");
  ASSERT_TRUE(router_->wait_requests(5));
  std::vector<Bytes> s = sent();
  ASSERT_EQ(s.size(), 5u);
  Bytes pcp = s[0];
  EXPECT_EQ(pcp.size(), 60u);
  EXPECT_EQ(s[1], pcp);  // the same request again, same nonce
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(s[i], pm::pmp_address_request()) << i;

  // A silent renewal of a PCP mapping stops after PCP's two sends.
  EXPECT_EQ(map_error(1800s, previous(pm::Proto::Pcp), kBrisk), "no answer");
  ASSERT_TRUE(router_->wait_requests(7));
  s = sent();
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(s[5].size(), 60u);
  EXPECT_EQ(s[6], s[5]);
}

TEST_F(PortmapExchange, SilentNatPmpMappingStepSendsThreeTimes) {
  // The same schedule serves the answered address step, so it must leave the
  // answer time even on a busy machine (1.4 s in all); the address request
  // may still go out more than once there. The silent mapping request goes
  // out exactly three times, last.
  router_->script({FakePcpRouter::pmp_address(kPublic)});
  EXPECT_EQ(map_error(1800s, previous(pm::Proto::NatPmp), pm::Timings{200ms}), "no answer");
  const Bytes req = pm::pmp_mapping_request(kInternal, 40123, 1800s);
  auto mapping_sends = [&] {
    std::vector<Bytes> s = sent();
    return static_cast<size_t>(std::count(s.begin(), s.end(), req));
  };
  for (size_t n = 2; mapping_sends() < 3 && router_->wait_requests(n); ++n) {
  }
  std::vector<Bytes> s = sent();
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(mapping_sends(), 3u);
  EXPECT_EQ(std::vector<Bytes>(s.end() - 3, s.end()), std::vector<Bytes>(3, req));
  for (size_t i = 0; i + 3 < s.size(); ++i) EXPECT_EQ(s[i], pm::pmp_address_request()) << i;
}

TEST_F(PortmapExchange, NatPmpAnswerErrors) {
  router_->script({FakePcpRouter::pmp_address(kPublic), FakePcpRouter::pmp_mapping(0, 0, 3)});
  EXPECT_EQ(map_error(1800s, previous(pm::Proto::NatPmp)), "NAT-PMP: result 3");
  router_->script({FakePcpRouter::pmp_address(kPublic, 2)});
  EXPECT_EQ(map_error(1800s, previous(pm::Proto::NatPmp)), "NAT-PMP: bad address answer [0, 128, 0, 2]");
  router_->script({FakePcpRouter::pmp_address(kPublic), FakePcpRouter::raw(Bytes{0, 129, 0, 0})});
  EXPECT_EQ(map_error(1800s, previous(pm::Proto::NatPmp)), "NAT-PMP: bad mapping answer");
  EXPECT_EQ(sent().size(), 5u);
}

TEST_F(PortmapExchange, TransactCutsLongAnswersAndNeedsOneSend) {
  router_->script({FakePcpRouter::raw(Bytes(1500, 0x42))});
  Bytes got = rt_->block_on(transact_twice());
  EXPECT_EQ(got, Bytes(pm::kReceiveLimit, 0x42));
  // Zero sends sent nothing.
  EXPECT_EQ(sent(), (std::vector<Bytes>{{7, 7}}));
}

TEST_F(PortmapExchange, LocalNetworksFromTheRoutingTable) {
  // A second network with its own default route (a higher metric): each
  // interface gets only its own network's gateway; 10.1.2.1 is its
  // network's first address itself, so nothing is guessed for it.
  netns::add_veth(host_, {"h1", {"10.1.2.1/24"}, true}, router_ns_, {"r1", {"10.1.2.7/24"}, true});
  auto nets = host_.run([] {
    netns::add_default_route("10.1.2.7", 10);
    return pm::local_networks();
  });
  EXPECT_EQ(nets, (std::vector<pm::LocalNetwork>{{kLocal, {kGateway}}, {{10, 1, 2, 1}, {{10, 1, 2, 7}}}}));
  auto gws = host_.run([] { return pm::NetworkSource::system().default_gateways(); });
  EXPECT_EQ(gws, (std::vector<Ip4>{kGateway, {10, 1, 2, 7}}));
}
