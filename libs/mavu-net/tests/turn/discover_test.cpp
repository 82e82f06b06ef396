// Discovery past a local tunnel: the bypass decisions on a real peer socket
// whose route probe, interface binding and failure clock are seams; the
// server list in force; the gathered candidates; and, in a namespace of
// their own, the direct re-resolve of fake proxy addresses and the physical
// interface's re-check against scripted resolvers and STUN servers.
#include <gtest/gtest.h>

#include <net/if.h>

#include <mutex>

#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_testing/fake_dns.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/netns.hpp"

namespace mavu_net::turn {
namespace {

namespace rt = mavu_rt;
namespace netns = mavu_testing::netns;
using namespace std::chrono_literals;
using mavu_proto::Candidate;
using mavu_proto::CandidateKind;

size_t count_lines(const mavu_base::log::Capture& cap, std::string_view msg) {
  size_t n = 0;
  for (const auto& r : cap.records())
    if (r.message == msg) ++n;
  return n;
}

TEST(StunServers, AnEmptyListStandsForTheBuiltInOnes) {
  auto builtin = default_stun_servers();
  ASSERT_EQ(builtin.size(), 4u);
  // An IPv4 literal first, then names; three on 3478, the third elsewhere.
  auto first = stun::parse_url(builtin[0]);
  ASSERT_TRUE(first);
  EXPECT_TRUE(SocketAddr::parse(first->host + ":1").has_value()) << builtin[0];
  for (size_t i = 0; i < 4; ++i) {
    auto u = stun::parse_url(builtin[i]);
    ASSERT_TRUE(u) << builtin[i];
    EXPECT_EQ(u->port == 3478, i != 2) << builtin[i];
    if (i > 0) {
      EXPECT_FALSE(SocketAddr::parse(u->host + ":1").has_value()) << builtin[i];
    }
  }
  EXPECT_EQ(stun_or_default({}, TurnSettings{}), builtin);
  TurnSettings replaced;
  replaced.builtin_servers = {"127.0.0.1:9"};
  EXPECT_EQ(stun_or_default({}, replaced), replaced.builtin_servers);
  EXPECT_EQ(stun_or_default({"a:1", "b:2"}, replaced), (std::vector<std::string>{"a:1", "b:2"}));
  // The process's setting is what the one-argument form uses.
  auto before = turn_settings();
  set_turn_settings(replaced);
  EXPECT_EQ(stun_or_default({}), replaced.builtin_servers);
  set_turn_settings(before);
}

TEST(Gathered, ReflexiveThenMappedUnlessAlreadyThere) {
  auto host = std::vector<Candidate>{{*mavu_proto::SocketAddr::parse("192.168.1.5:7000"), CandidateKind::Host}};
  auto srflx = SocketAddr::parse("203.0.113.7:7000");
  auto mapped = SocketAddr::parse("203.0.113.8:7001");
  auto got = gathered(host, srflx, mapped);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].addr.to_string(), "203.0.113.7:7000");
  EXPECT_EQ(got[1].kind, CandidateKind::ServerReflexive);
  EXPECT_EQ(got[2].addr.to_string(), "203.0.113.8:7001");
  // A reflexive address equal to a host candidate (no NAT) is not added twice.
  got = gathered(host, SocketAddr::parse("192.168.1.5:7000"), std::nullopt);
  EXPECT_EQ(got.size(), 1u);
  got = gathered(host, srflx, srflx);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(gathered({}, std::nullopt, mapped).size(), 1u);
}

// ------------------------------------------------------------------ the bypass decisions

struct Route {
  std::mutex mu;
  route::TunnelState state = route::NoTunnel{};
  std::vector<uint32_t> binds;
  route::TunnelState get() {
    std::lock_guard lk(mu);
    return state;
  }
};

class Discover : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "discover"}};
  std::shared_ptr<Route> route = std::make_shared<Route>();
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::shared_ptr<mux::MuxSocket> sock;
  std::optional<mux::RawReceiver> raw;
  // Which way STUN answers come.
  bool physical_answers = true;
  bool tunnel_answers = true;
  bool probe_answer = true;
  int reflexive_calls = 0;
  std::vector<uint32_t> probes;

  void SetUp() override {
    mux::SocketOptions o;
    o.env = mavu_base::Env::table({});
    o.tunnel_state = [r = route] { return r->get(); };
    o.bind_interface = [r = route](int, bool, uint32_t index) {
      std::lock_guard lk(r->mu);
      r->binds.push_back(index);
      return 0;
    };
    o.clock = clock;
    auto [s, rx] = mux::MuxSocket::bind(runtime.executor(), 0, o);
    sock = s;
    raw.emplace(std::move(rx));
    route->state = route::Bypass{{"eth9", 9}};
  }
  void TearDown() override { sock.reset(); }

  DiscoverSteps steps() {
    DiscoverSteps s;
    s.reflexive = [this]() -> rt::awaitable<std::optional<SocketAddr>> {
      ++reflexive_calls;
      const bool ok = sock->bound_if() ? physical_answers : tunnel_answers;
      if (!ok) co_return std::nullopt;
      co_return SocketAddr::parse(sock->bound_if() ? "203.0.113.1:7000" : "198.51.100.1:7000");
    };
    s.probe_physical = [this](uint32_t index) -> rt::awaitable<bool> {
      probes.push_back(index);
      co_return probe_answer;
    };
    s.tunnel_state = [r = route] { return r->get(); };
    return s;
  }
  std::optional<SocketAddr> discover(bool no_servers = false) {
    return runtime.block_on(discover_on(*sock, no_servers, steps()));
  }
};

TEST_F(Discover, AnEmptyServerListTouchesNothing) {
  EXPECT_EQ(discover(true), std::nullopt);
  EXPECT_TRUE(route->binds.empty());
  EXPECT_EQ(reflexive_calls, 0);
}

TEST_F(Discover, ThePhysicalInterfaceKeepsTheTrafficWhileItAnswers) {
  EXPECT_EQ(discover(), SocketAddr::parse("203.0.113.1:7000"));
  EXPECT_EQ(sock->bound_if(), 9u);
  EXPECT_FALSE(sock->bypass_given_up());
  EXPECT_EQ(reflexive_calls, 1);
}

TEST_F(Discover, OnlyTheTunnelAnswersThenThePhysicalOneAgainAfterTheRecheck) {
  physical_answers = false;
  EXPECT_EQ(discover(), SocketAddr::parse("198.51.100.1:7000"));
  EXPECT_EQ(sock->bound_if(), 0u);
  EXPECT_TRUE(sock->bypass_given_up());
  // Less than 300 s later the physical interface is not probed.
  clock->advance(299s);
  EXPECT_EQ(discover(), SocketAddr::parse("198.51.100.1:7000"));
  EXPECT_TRUE(probes.empty());
  EXPECT_EQ(sock->bound_if(), 0u);
  // 300 s: probed; it does not answer yet, so the record is renewed.
  clock->advance(1s);
  probe_answer = false;
  EXPECT_EQ(discover(), SocketAddr::parse("198.51.100.1:7000"));
  EXPECT_EQ(probes, std::vector<uint32_t>{9});
  clock->advance(299s);
  discover();
  EXPECT_EQ(probes.size(), 1u);
  // Then it answers: the bypass is taken up again.
  clock->advance(1s);
  probe_answer = true;
  physical_answers = true;
  EXPECT_EQ(discover(), SocketAddr::parse("203.0.113.1:7000"));
  EXPECT_EQ(probes, (std::vector<uint32_t>{9, 9}));
  EXPECT_EQ(sock->bound_if(), 9u);
  EXPECT_FALSE(sock->bypass_given_up());
}

TEST_F(Discover, ANewPhysicalInterfaceIsBoundWithoutAProbe) {
  physical_answers = false;
  discover();
  ASSERT_TRUE(sock->bypass_given_up());
  clock->advance(300s);
  {
    std::lock_guard lk(route->mu);
    route->state = route::Bypass{{"eth7", 7}};
  }
  // The new interface is bound by the socket's own re-examination; the old
  // record is not probed.
  physical_answers = true;
  EXPECT_EQ(discover(), SocketAddr::parse("203.0.113.1:7000"));
  EXPECT_TRUE(probes.empty());
  EXPECT_EQ(sock->bound_if(), 7u);
}

TEST_F(Discover, NoAnswerEitherWayTakesTheBypassUpAgain) {
  physical_answers = false;
  tunnel_answers = false;
  mavu_base::log::Capture cap("info");
  EXPECT_EQ(discover(), std::nullopt);
  EXPECT_EQ(reflexive_calls, 2);
  EXPECT_EQ(sock->bound_if(), 9u);
  EXPECT_FALSE(sock->bypass_given_up());
  ASSERT_EQ(count_lines(cap, "no STUN answer through the tunnel either: peer traffic stays on the physical interface"),
            1u);
  for (const auto& r : cap.records()) {
    if (r.message.rfind("no STUN answer through", 0) == 0) {
      EXPECT_EQ(r.field("index"), "9");
      EXPECT_EQ(r.target, "mavu_net::turn");
    }
  }
}

TEST_F(Discover, WithoutATunnelAFailedAnswerIsJustNone) {
  {
    std::lock_guard lk(route->mu);
    route->state = route::NoTunnel{};
  }
  physical_answers = false;
  tunnel_answers = false;
  EXPECT_EQ(discover(), std::nullopt);
  EXPECT_EQ(reflexive_calls, 1);
  EXPECT_FALSE(sock->bypass_given_up());
}

// ------------------------------------------------------------------ direct DNS and the physical re-check

const std::map<std::string, std::vector<std::string>> kNames = {
    {"stun.test", {"127.0.0.1"}},
    {"v6.test", {"::1"}},
};

// A namespace with scripted resolvers on its loopback, and a runtime in it.
class Direct : public ::testing::Test {
 protected:
  std::unique_ptr<netns::Namespace> ns;
  std::vector<std::unique_ptr<mavu_testing::FakeDns>> dns;
  std::unique_ptr<mavu_testing::FakeStunServer> stun;
  std::unique_ptr<rt::Runtime> runtime;
  TurnSettings settings;
  uint32_t lo = 0;

  void make(mavu_testing::DnsBehaviour behaviour) {
    try {
      ns = std::make_unique<netns::Namespace>();
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no namespaces here: " << e.what();
    }
    netns::Namespace::Scope in(*ns);
    for (int i = 0; i < 4; ++i) {
      std::string ip = "127.0.0." + std::to_string(53 + i);
      settings.route.resolvers[i] = *SocketAddr::parse(ip + ":53");
      dns.push_back(std::make_unique<mavu_testing::FakeDns>(
          mavu_testing::FakeDnsOptions{ip, 53, behaviour, kNames, "127.0.0.99"}));
    }
    settings.route.timings.dns_wait = 300ms;
    settings.physical_wait = 100ms;
    stun = std::make_unique<mavu_testing::FakeStunServer>(2);
    runtime = std::make_unique<rt::Runtime>(rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "direct"});
    lo = ::if_nametoindex("lo");
  }
  void TearDown() override {
    runtime.reset();
    stun.reset();
    dns.clear();
    ns.reset();
  }
  void fake_system(std::vector<std::string> addrs) {
    settings.system_lookup = [addrs](const std::string&, uint16_t port) {
      std::vector<SocketAddr> out;
      for (const auto& a : addrs) {
        auto s = SocketAddr::parse((a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":1");
        s->set_port(port);
        out.push_back(*s);
      }
      return out;
    };
  }
  std::string resolved(const std::string& host, uint32_t bypass) {
    try {
      return runtime->block_on(resolve_past(host, 3478, bypass, settings)).to_string();
    } catch (const mavu_base::Error& e) {
      return "error: " + e.to_string();
    }
  }
  size_t queries_for(const std::string& name) const {
    size_t n = 0;
    for (const auto& d : dns) n += d->queries_for(name);
    return n;
  }
};

TEST_F(Direct, FakeAddressesAreResolvedAgainPastTheProxy) {
  make(mavu_testing::DnsBehaviour::answer);
  if (!ns) return;
  fake_system({"198.18.0.5"});
  mavu_base::log::Capture cap("debug");
  EXPECT_EQ(resolved("stun.test", lo), "127.0.0.1:3478");
  EXPECT_EQ(count_lines(cap, "resolved past the proxy's fake-ip DNS"), 1u);
  // Not bound past a tunnel: the system answer stands, no direct query. (A
  // name of its own: queries of the lookup above may still be arriving.)
  EXPECT_EQ(resolved("other.test", 0), "198.18.0.5:3478");
  EXPECT_EQ(queries_for("other.test"), 0u);
  // One real address among the fakes: the system answer stands.
  fake_system({"198.18.0.5", "203.0.113.9"});
  EXPECT_EQ(resolved("stun.test", lo), "198.18.0.5:3478");
  // A mapped fake address is fake too.
  fake_system({"::ffff:198.19.1.1"});
  EXPECT_EQ(resolved("stun.test", lo), "127.0.0.1:3478");
  // A direct answer without addresses leaves the system answer.
  fake_system({"198.18.0.5"});
  EXPECT_EQ(resolved("v6.test", lo), "198.18.0.5:3478");
}

TEST_F(Direct, AFailedDirectLookupFallsBackToTheFakeAddress) {
  make(mavu_testing::DnsBehaviour::silent);
  if (!ns) return;
  fake_system({"198.18.0.5"});
  mavu_base::log::Capture cap("debug");
  EXPECT_EQ(resolved("stun.test", lo), "198.18.0.5:3478");
  size_t direct_logs = 0;
  for (const auto& r : cap.records()) {
    if (r.message.rfind("direct DNS lookup: ", 0) == 0) {
      ++direct_logs;
      EXPECT_EQ(r.field("host"), "\"stun.test\"");
    }
  }
  EXPECT_EQ(direct_logs, 1u);
}

TEST_F(Direct, SystemAnswersFirstIpv4ElseFirstAddress) {
  make(mavu_testing::DnsBehaviour::answer);
  if (!ns) return;
  fake_system({"2001:db8::1", "203.0.113.9", "203.0.113.10"});
  EXPECT_EQ(resolved("x.test", 0), "203.0.113.9:3478");
  fake_system({"2001:db8::1", "2001:db8::2"});
  EXPECT_EQ(resolved("x.test", 0), "[2001:db8::1]:3478");
  fake_system({});
  EXPECT_EQ(resolved("x.test", 0), "error: x.test: no address");
}

TEST_F(Direct, PhysicalReCheckAsksOnlyOurOwnDns) {
  make(mavu_testing::DnsBehaviour::answer);
  if (!ns) return;
  // The system resolver must never be asked here.
  settings.system_lookup = [](const std::string&, uint16_t) -> std::vector<SocketAddr> {
    ADD_FAILURE() << "system resolver asked";
    return {};
  };
  const std::string good = "stun.test:" + std::to_string(stun->port(0));
  mavu_base::log::Capture cap("info");
  auto probe = [&](std::vector<std::string> servers) {
    return runtime->block_on(probe_physical(lo, std::move(servers), settings));
  };
  EXPECT_TRUE(probe({"stun:bad:port:x", good}));
  // An error response is an answer all the same.
  mavu_testing::StunBehaviour error;
  error.cls = mavu_testing::StunBehaviour::Class::Error;
  error.attrs = mavu_testing::StunBehaviour::Attrs::None;
  stun->set_behaviour(0, error);
  EXPECT_TRUE(probe({good}));
  // Silence: three rounds, then false.
  mavu_testing::StunBehaviour silent;
  silent.silent = true;
  stun->set_behaviour(0, silent);
  const size_t seen_before = stun->seen_on(0).size();
  EXPECT_FALSE(probe({good}));
  EXPECT_EQ(stun->seen_on(0).size() - seen_before, 3u);
  // An unknown name gives no address and nothing to ask.
  EXPECT_FALSE(probe({"nowhere.test:3478"}));
  std::vector<std::string> oks;
  for (const auto& r : cap.records()) {
    if (r.message == "checked the physical interface again") {
      EXPECT_EQ(r.field("index"), std::to_string(lo));
      oks.push_back(*r.field("ok"));
    }
  }
  EXPECT_EQ(oks, (std::vector<std::string>{"true", "true", "false", "false"}));
}

}  // namespace
}  // namespace mavu_net::turn
