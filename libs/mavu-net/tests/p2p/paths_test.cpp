/*
 * Checks how paths to a peer are classed and labelled, what is summed up about the host's network,
 * and which candidates go into an answer. No real interface or route is consulted: a test fills a
 * Fake with interface addresses and tunnelled peers, passes its view() to the function under test,
 * then reads back which routes were asked for. The view's callbacks point into the Fake, so the
 * Fake has to outlive every view made from it. The checks on prefixes, same LAN and host answers
 * need no view and take their tables directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavu_base/log_setup.hpp"
#include "mavu_net/p2p.hpp"

namespace {

using mavu_net::SocketAddr;
using mavu_net::node::InterfaceAddr;
using mavu_proto::Candidate;
using mavu_proto::CandidateKind;
using namespace mavu_net::p2p;

// A bad literal is reported as a failure and replaced by a default address, so the test goes on
// without reading an empty result. ASSERT_TRUE would not compile here, as it needs a function that
// returns void.
SocketAddr at(const char* text) {
  auto a = SocketAddr::parse(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(SocketAddr{});
}

InterfaceAddr iface(const char* ip) {
  std::string t = ip;
  t = t.find(':') != std::string::npos ? "[" + t + "]:0" : t + ":0";
  return {"eth0", 2, at(t.c_str())};
}

// The same as at(), for the separate address type that candidates carry.
mavu_proto::SocketAddr paddr(const char* text) {
  auto a = mavu_proto::SocketAddr::parse(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(mavu_proto::SocketAddr{});
}

// A view on given tables, recording what it was asked.
struct Fake {
  std::vector<InterfaceAddr> addrs;
  std::vector<SocketAddr> tunnelled;
  int interface_reads = 0;
  // Holds each address just as the callback received it, in order, so tests can check the number,
  // the order and the form of the questions.
  std::vector<SocketAddr> route_asks;
  bool bound = false;
  bool given_up = false;

  // bound and given_up are copied when view() runs, so a test has to set them first and then take
  // a new view. addrs and tunnelled are read later, when a callback is called.
  HostView view() {
    HostView v;
    v.bound = bound;
    v.bypass_given_up = given_up;
    v.interfaces = [this] {
      ++interface_reads;
      return addrs;
    };
    v.via_tunnel = [this](const SocketAddr& a) {
      route_asks.push_back(a);
      for (const auto& t : tunnelled) {
        if (t.is_v4() != a.is_v4()) continue;
        if (t.is_v4() ? t.ip4() == a.ip4() : t.ip6() == a.ip6()) return true;
      }
      return false;
    };
    // IPv4 stands before IPv6, and the summary tests below rely on that order when they count and
    // inspect the questions.
    v.probe_targets = {at("1.1.1.1:53"), at("[2606:4700:4700::1111]:53")};
    return v;
  }
};

// Makes failures readable. Callers wrap one side in std::string, so that the text is compared and
// not the pointers.
const char* name(PathKind k) {
  switch (k) {
    case PathKind::Lan: return "lan";
    case PathKind::Ipv6: return "ipv6";
    case PathKind::Punched: return "punched";
    case PathKind::Relay: return "relay";
  }
  return "?";
}

TEST(PathKindTest, OfIncoming) {
  Fake f;
  f.addrs = {iface("192.168.1.5"), iface("2001:db8:aa:bb::5"), iface("fe80::1"), iface("::1")};
  struct Case {
    const char* remote;
    bool relayed;
    PathKind want;
  } cases[] = {
      {"[::ffff:192.168.1.20]:5000", false, PathKind::Lan},
      {"10.1.2.3:1", false, PathKind::Lan},
      {"100.100.1.1:1", false, PathKind::Lan},
      {"100.64.0.1:1", false, PathKind::Lan},
      {"100.127.255.255:1", false, PathKind::Lan},
      {"100.128.0.1:1", false, PathKind::Punched},
      {"169.254.9.9:1", false, PathKind::Lan},
      {"172.16.0.1:1", false, PathKind::Lan},
      {"172.31.255.1:1", false, PathKind::Lan},
      {"172.32.0.1:1", false, PathKind::Punched},
      {"192.168.200.1:1", false, PathKind::Lan},
      {"192.169.0.1:1", false, PathKind::Punched},
      {"203.0.113.9:1", false, PathKind::Punched},
      {"[fd12::1]:1", false, PathKind::Lan},
      {"[fc00::1]:1", false, PathKind::Lan},
      {"[2001:db8::1]:1", false, PathKind::Ipv6},
      {"[2001:db8:aa:bb::77]:1", false, PathKind::Lan},  // one of our own prefixes
      {"[fe80::1:2]:1", false, PathKind::Ipv6},
      {"[100::5]:1", false, PathKind::Punched},
      {"[100::1:0:0:7]:1", false, PathKind::Punched},
      {"[2001:db8::1]:1", true, PathKind::Relay},
      {"192.168.1.20:1", true, PathKind::Relay},
  };
  for (const auto& c : cases) {
    auto [proxy, kind] = PathKind::of_incoming(f.view(), at(c.remote), c.relayed);
    EXPECT_EQ(name(kind), std::string(name(c.want))) << c.remote << (c.relayed ? " relayed" : "");
    // The Fake has no tunnelled addresses here, so no row may report a proxy.
    EXPECT_FALSE(proxy) << c.remote;
  }
}

// The proxy flag and the kind are found independently: a tunnelled peer stays Relay or Lan, and
// only its label changes.
TEST(PathKindTest, ThroughProxyForEveryKindUnlessBound) {
  Fake f;
  f.tunnelled = {at("203.0.113.9:0"), at("192.168.1.20:0")};
  auto [proxy, kind] = PathKind::of_incoming(f.view(), at("[::ffff:203.0.113.9]:7"), true);
  EXPECT_TRUE(proxy);
  EXPECT_EQ(kind, PathKind::Relay);
  EXPECT_EQ(PathKind::label(proxy, kind).key, "route-relay-proxy");
  // The route is asked for the plain IPv4 form.
  ASSERT_FALSE(f.route_asks.empty());
  EXPECT_TRUE(f.route_asks.back().is_v4());
  std::tie(proxy, kind) = PathKind::of_incoming(f.view(), at("192.168.1.20:7"), false);
  EXPECT_TRUE(proxy);
  EXPECT_EQ(kind, PathKind::Lan);
  // A socket bound past the tunnel never goes through it, and does not ask.
  f.bound = true;
  // Cleared so that the check below sees only what this one call asked.
  f.route_asks.clear();
  EXPECT_FALSE(through_proxy(f.view(), at("203.0.113.9:7")));
  EXPECT_TRUE(f.route_asks.empty());
}

TEST(PathKindTest, ThroughProxyWarnsOnce) {
  mavu_base::log::Capture cap("warn");
  Fake f;
  f.tunnelled = {at("203.0.113.9:0")};
  EXPECT_TRUE(through_proxy(f.view(), at("[::ffff:203.0.113.9]:7")));
  EXPECT_FALSE(through_proxy(f.view(), at("203.0.113.10:7")));
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, mavu_base::log::Level::warn);
  EXPECT_EQ(recs[0].message, "path goes through a local proxy/VPN tunnel");
  // The address was passed in mapped form but is logged as plain IPv4, with the peer's own port.
  // The quotes are part of the field's value.
  EXPECT_EQ(recs[0].field("to"), "\"203.0.113.9:7\"");
}

// The proxy key is the plain key with "-proxy" added, so a new kind brings two keys.
TEST(PathKindTest, Labels) {
  struct Case {
    PathKind kind;
    const char* plain;
  } cases[] = {{PathKind::Lan, "route-lan"},
               {PathKind::Ipv6, "route-ipv6"},
               {PathKind::Punched, "route-punched"},
               {PathKind::Relay, "route-relay"}};
  for (const auto& c : cases) {
    auto t = PathKind::label(false, c.kind);
    EXPECT_EQ(t.key, c.plain);
    EXPECT_TRUE(t.args.empty());
    EXPECT_EQ(PathKind::label(true, c.kind).key, std::string(c.plain) + "-proxy");
  }
}

// Seven addresses leave two prefixes. 2001:db8:1:2 occurs twice and is kept at its first place,
// the IPv4 address adds nothing, and febf::1 is dropped with fe80::9 because link-local is
// fe80::/10, which reaches up to febf. Unique local addresses such as fd00:1::1 stay.
TEST(LocalPrefixes, SkipLoopbackAndLinkLocalKeepOrderOnce) {
  std::vector<InterfaceAddr> addrs = {iface("::1"),          iface("2001:db8:1:2::5"), iface("fe80::9"),
                                      iface("10.0.0.1"),     iface("fd00:1::1"),       iface("2001:db8:1:2::6"),
                                      iface("febf::1")};
  auto p = local_v6_prefixes(addrs);
  ASSERT_EQ(p.size(), 2u);
  // A prefix is the first 8 bytes of the address, a /64: the groups 2001:db8:1:2 become 20 01 0d
  // b8 00 01 00 02.
  EXPECT_EQ(p[0], (V6Prefix{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2}));
  EXPECT_EQ(p[1], (V6Prefix{0xfd, 0x00, 0, 1, 0, 0, 0, 0}));
  EXPECT_TRUE(local_v6_prefixes(std::vector<InterfaceAddr>{}).empty());
}

// IPv4 matches on the first three bytes whatever the real netmask is, and IPv6 on the first 64
// bits. One matching pair of host candidate and interface is enough. Loopback and link-local are
// left out because those addresses look alike on every machine. Unlike of_incoming, a mapped IPv4
// candidate does not match an IPv4 interface.
TEST(SameLan, Table) {
  auto peer_with = [](std::vector<Candidate> cands) {
    mavu_proto::PeerInfo p;
    p.candidates = std::move(cands);
    return p;
  };
  auto host77 = peer_with({{paddr("192.168.1.77:5000"), CandidateKind::Host}});
  struct Case {
    const char* name;
    mavu_proto::PeerInfo peer;
    std::vector<InterfaceAddr> addrs;
    bool want;
  } cases[] = {
      {"same /24 under a /16 netmask", host77, {iface("192.168.1.5")}, true},
      {"same /24", host77, {iface("192.168.1.200")}, true},
      {"other /24", host77, {iface("192.168.2.5")}, false},
      {"second interface matches", host77, {iface("10.0.0.1"), iface("192.168.1.9")}, true},
      {"no interfaces", host77, {}, false},
      {"loopback is left out", peer_with({{paddr("127.0.0.9:1"), CandidateKind::Host}}), {iface("127.0.0.1")}, false},
      {"only host candidates count",
       peer_with({{paddr("192.168.1.77:1"), CandidateKind::ServerReflexive},
                  {paddr("192.168.1.78:1"), CandidateKind::Relayed}}),
       {iface("192.168.1.5")},
       false},
      {"ipv6 prefix", peer_with({{paddr("[2001:db8:5:6::1]:1"), CandidateKind::Host}}), {iface("2001:db8:5:6::99")}, true},
      {"ipv6 other prefix", peer_with({{paddr("[2001:db8:5:7::1]:1"), CandidateKind::Host}}), {iface("2001:db8:5:6::99")}, false},
      {"link-local prefixes are left out", peer_with({{paddr("[fe80::1]:1"), CandidateKind::Host}}), {iface("fe80::2")}, false},
      {"::1 is left out", peer_with({{paddr("[::1]:1"), CandidateKind::Host}}), {iface("::1")}, false},
      {"families do not mix", peer_with({{paddr("[::ffff:192.168.1.77]:1"), CandidateKind::Host}}), {iface("192.168.1.5")}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_lan(c.peer, c.addrs), c.want) << c.name;
}

// symmetric has three states, and they decide how much of the NAT details is passed on: unknown
// hides them all, false lets only the mapping through, and true adds in_order and port_rate.
TEST(NetSummaryTest, Table) {
  using mavu_proto::NatMapping;
  const mavu_net::turn::NatDetails details{16, true, NatMapping::Port};
  std::vector<Candidate> cands = {
      {paddr("[2001:db8::5]:9"), CandidateKind::Host},
      {paddr("192.168.1.5:9"), CandidateKind::Host},
      {paddr("203.0.113.7:40000"), CandidateKind::ServerReflexive},
  };
  Fake f;
  auto s = net_summary(f.view(), cands, std::nullopt, details);
  EXPECT_FALSE(s.proxy);
  EXPECT_FALSE(s.bound);
  EXPECT_TRUE(s.srflx);
  EXPECT_TRUE(s.ipv6);
  EXPECT_EQ(s.symmetric, std::nullopt);
  EXPECT_EQ(s.mapping, std::nullopt);
  EXPECT_EQ(s.in_order, std::nullopt);
  EXPECT_EQ(s.port_rate, std::nullopt);
  // Both probe routes were asked: v4 first, then v6.
  ASSERT_EQ(f.route_asks.size(), 2u);
  EXPECT_TRUE(f.route_asks[0].is_v4());

  s = net_summary(f.view(), cands, false, details);
  EXPECT_EQ(s.symmetric, false);
  EXPECT_EQ(s.mapping, NatMapping::Port);
  EXPECT_EQ(s.in_order, std::nullopt);
  EXPECT_EQ(s.port_rate, std::nullopt);

  s = net_summary(f.view(), cands, true, details);
  EXPECT_EQ(s.symmetric, true);
  EXPECT_EQ(s.mapping, NatMapping::Port);
  EXPECT_EQ(s.in_order, true);
  EXPECT_EQ(s.port_rate, 16u);

  // Details that were never measured stay empty even for a symmetric NAT.
  s = net_summary(f.view(), cands, true, {});
  EXPECT_EQ(s.mapping, std::nullopt);
  EXPECT_EQ(s.in_order, std::nullopt);

  // No srflx from an IPv6 reflexive address; no ipv6 from ULA, link-local or
  // reflexive IPv6 candidates.
  std::vector<Candidate> other = {
      {paddr("[2001:db8::7]:9"), CandidateKind::ServerReflexive},
      {paddr("[fd00::5]:9"), CandidateKind::Host},
      {paddr("[fe80::5]:9"), CandidateKind::Host},
      {paddr("[3fff::5]:9"), CandidateKind::Relayed},
  };
  s = net_summary(f.view(), other, std::nullopt, details);
  EXPECT_FALSE(s.srflx);
  EXPECT_FALSE(s.ipv6);
  EXPECT_FALSE(net_summary(f.view(), {}, std::nullopt, details).ipv6);
  // The relayed candidate in 3fff:: above did not count but this host candidate does, so global
  // IPv6 is taken from host candidates only.
  EXPECT_TRUE(net_summary(f.view(), std::vector<Candidate>{{paddr("[3fff::1]:1"), CandidateKind::Host}},
                          std::nullopt, details).ipv6);
}

// Three separate causes set proxy: a tunnelled route to either probe target, a bound socket, and a
// bypass that was given up. Each is tried without the others.
TEST(NetSummaryTest, Proxy) {
  Fake f;
  f.tunnelled = {at("[2606:4700:4700::1111]:53")};
  auto s = net_summary(f.view(), {}, std::nullopt, {});
  EXPECT_TRUE(s.proxy);  // the IPv6 route alone goes through the tunnel
  EXPECT_FALSE(s.bound);

  f.tunnelled = {at("1.1.1.1:53")};
  f.route_asks.clear();
  EXPECT_TRUE(net_summary(f.view(), {}, std::nullopt, {}).proxy);
  EXPECT_EQ(f.route_asks.size(), 1u);  // IPv6 only asked when IPv4 does not

  f.tunnelled.clear();
  // With no tunnelled address left, bound alone has to set proxy. through_proxy answers the
  // opposite for a bound socket, since it judges a single path and not the host.
  f.bound = true;
  s = net_summary(f.view(), {}, std::nullopt, {});
  EXPECT_TRUE(s.proxy);
  EXPECT_TRUE(s.bound);

  // Reset first, so that only the given-up bypass can account for proxy below.
  f.bound = false;
  f.given_up = true;
  s = net_summary(f.view(), {}, std::nullopt, {});
  EXPECT_TRUE(s.proxy);
  EXPECT_FALSE(s.bound);
}

// The filter looks at the kind alone, so private and global host addresses both stay, in the order
// they were given.
TEST(HostAnswer, KeepsHostCandidatesInOrder) {
  std::vector<Candidate> cands = {
      {paddr("203.0.113.7:1"), CandidateKind::ServerReflexive},
      {paddr("192.168.1.5:9"), CandidateKind::Host},
      {paddr("198.51.100.1:1"), CandidateKind::Relayed},
      {paddr("[2001:db8::5]:9"), CandidateKind::Host},
  };
  auto h = host_answer_candidates(cands);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].addr, paddr("192.168.1.5:9"));
  EXPECT_EQ(h[1].addr, paddr("[2001:db8::5]:9"));
  EXPECT_TRUE(host_answer_candidates({}).empty());
}

}  // namespace
