// Tunnel detection helpers, port prediction and host connection IDs.
#include <net/if.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mavu_net/p2p.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_net/route.hpp"
#include "mavu_testing/netns.hpp"

namespace mavu_net {
namespace {

TEST(Route, TunnelNamesAndFakeAddresses) {
  // The start of the name decides and case matters, so "UTUN0" below is no tunnel, nor is "t",
  // which is just the beginning of a prefix.
  for (const char* n : {"utun3", "ipsec0", "ppp0", "tun0", "tap1", "wg0", "gif0", "stf0"})
    EXPECT_TRUE(route::tunnel_name(n)) << n;
  for (const char* n : {"en0", "eth0", "t", "", "UTUN0", "wlan0", "lo"})
    EXPECT_FALSE(route::tunnel_name(n)) << n;
  EXPECT_TRUE(route::is_fake_ip(SocketAddr::v4({198, 18, 3, 4}, 0)));
  EXPECT_TRUE(route::is_fake_ip(SocketAddr::v4({198, 19, 255, 1}, 0)));
  EXPECT_FALSE(route::is_fake_ip(SocketAddr::v4({198, 20, 0, 1}, 0)));
  EXPECT_FALSE(route::is_fake_ip(SocketAddr::v4({100, 64, 0, 1}, 0)));
}

TEST(Route, NoBypassSwitchAndProbeTargets) {
  using mavu_base::Env;
  // Loopback never counts as a tunnel address.
  EXPECT_FALSE(route::is_tunnel_addr(SocketAddr::v4({127, 0, 0, 1}, 0)));
  // Resolver addresses on loopback: never through a tunnel, whatever this host's routes.
  route::ProbeTargets lo{SocketAddr::v4({127, 0, 0, 1}, 53), SocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 53)};
  route::Prober prober(lo, Env::table({}));
  EXPECT_EQ(prober.targets().v4, lo.v4);
  EXPECT_TRUE(std::holds_alternative<route::NoTunnel>(prober.tunnel_state()));
  // With the switch set to 1 the default targets do not matter: no tunnel is reported whatever
  // routes this host has.
  EXPECT_TRUE(std::holds_alternative<route::NoTunnel>(
      route::Prober(route::ProbeTargets::defaults(), Env::table({{"MAVU_NO_BYPASS", "1"}})).tunnel_state()));
  // The process-wide probe has the public resolver; without a route (or on
  // this host's default route) nothing fails.
  EXPECT_EQ(route::Prober::process().targets().v4, SocketAddr::v4({1, 1, 1, 1}, 53));
  (void)route::tunnel_state();
}

// Prints a bypass with 1 or 0 for whether its index is that of veth7a right now, so the expected
// text does not depend on how the kernel numbers interfaces. It must be called inside the
// namespace, while the interface exists.
std::string describe(const route::TunnelState& s) {
  if (std::holds_alternative<route::NoTunnel>(s)) return "no tunnel";
  if (auto* b = std::get_if<route::Bypass>(&s))
    return "bypass " + b->interface.name + " " + std::to_string(b->interface.index == if_nametoindex("veth7a"));
  return "no physical route";
}

// In a network namespace of its own: a tun device holding the default route
// and an Ethernet-type (veth) interface with a second default route of a
// higher metric.
TEST(Route, ProberFindsTheTunnelAndThePhysicalInterfacePastIt) {
  namespace netns = mavu_testing::netns;
  if (::access("/dev/net/tun", F_OK) != 0 || !netns::have_ip())
    GTEST_SKIP() << "needs a network namespace, /dev/net/tun and ip";
  auto r = netns::run({}, [] {
    int tun = netns::add_tun("tun7");
    netns::ip({"addr", "add", "192.0.2.1/24", "dev", "tun7"});
    netns::ip({"link", "set", "tun7", "up"});
    netns::ip({"link", "add", "veth7a", "type", "veth", "peer", "name", "veth7b"});
    netns::ip({"addr", "add", "198.51.100.2/24", "dev", "veth7a"});
    netns::ip({"link", "set", "veth7a", "up"});
    netns::ip({"link", "set", "veth7b", "up"});
    // The lower metric wins, so ordinary traffic takes tun7 with 10 while veth7a with 500 stays
    // available as the physical way out.
    netns::ip({"route", "add", "default", "dev", "tun7", "metric", "10"});
    netns::ip({"route", "add", "default", "via", "198.51.100.1", "dev", "veth7a", "metric", "500"});
    using mavu_base::Env;
    // Documentation addresses outside both local subnets, so a lookup for the IPv4 one has to use
    // a default route.
    const route::ProbeTargets doc{SocketAddr::v4({203, 0, 113, 53}, 53),
                                  SocketAddr::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53}, 53)};
    const route::ProbeTargets lo{SocketAddr::v4({127, 0, 0, 1}, 53),
                                 SocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 53)};
    std::string out;
    out += describe(route::Prober(doc, Env::table({})).tunnel_state()) + "; ";
    out += describe(route::Prober(doc, Env::table({{"MAVU_NO_BYPASS", "1"}})).tunnel_state()) + "; ";
    // The value "yes" does not count as the switch; of the values tried here, just "1" turns the
    // bypass off.
    out += describe(route::Prober(doc, Env::table({{"MAVU_NO_BYPASS", "yes"}})).tunnel_state()) + "; ";
    // Loopback targets do not go through tun7 even though it holds the default route, so no tunnel
    // is found.
    out += describe(route::Prober(lo, Env::table({})).tunnel_state()) + "; ";
    // A down interface loses its routes; so does one whose default route goes.
    netns::ip({"link", "set", "veth7a", "down"});
    // Taking veth7a down removes its IPv4 routes, and the tunnel is then the sole default route.
    out += describe(route::Prober(doc, Env::table({})).tunnel_state()) + "; ";
    netns::ip({"link", "set", "veth7a", "up"});
    // Bringing the interface up again restores its subnet route but not the default route added by
    // hand, so there is still no physical way out.
    out += describe(route::Prober(doc, Env::table({})).tunnel_state());
    ::close(tun);
    return out;
  });
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output, "bypass veth7a 1; no tunnel; bypass veth7a 1; no tunnel; no physical route; no physical route");
}

TEST(PortsAround, OrderWrapAndLowPorts) {
  // The second argument is how many ports to take below, the third how many above. Steps alternate
  // with the upper port first; 5003 stands alone because there are just two below.
  EXPECT_EQ(p2p::ports_around(5000, 2, 3), (std::vector<uint16_t>{5001, 4999, 5002, 4998, 5003}));
  // 65534 + 2 and + 3 wrap to 0 and 1, which are dropped with the low ports.
  EXPECT_EQ(p2p::ports_around(65534, 1, 3), (std::vector<uint16_t>{65535, 65533}));
  // Of 1024, 1023 and 1022 only the first is kept: ports under 1024 are dropped.
  EXPECT_EQ(p2p::ports_around(1025, 3, 0), (std::vector<uint16_t>{1024}));
  EXPECT_TRUE(p2p::ports_around(100, 5, 5).empty());
}

TEST(HostCid, NeverReadsAsStunOrRaw) {
  // In a QUIC short-header packet the connection ID starts at byte 1. An ID beginning with "MV"
  // would therefore land on bytes 1 and 2, where a raw packet carries the same letters after its
  // '*'.
  std::vector<uint8_t> bad_mv(16, 0x11);
  bad_mv[0] = 'M';
  bad_mv[1] = 'V';
  EXPECT_FALSE(quic::host_cid_ok(bad_mv));
  std::vector<uint8_t> bad_stun(16, 0x11);
  // Bytes 3 to 6 of the ID are bytes 4 to 7 of the packet, where STUN has its magic cookie
  // 0x2112A442.
  bad_stun[3] = 0x21;
  bad_stun[4] = 0x12;
  bad_stun[5] = 0xA4;
  bad_stun[6] = 0x42;
  EXPECT_FALSE(quic::host_cid_ok(bad_stun));
  std::vector<uint8_t> good(16, 0x11);
  // With the top bit set, 0x11 becomes 0x91, which can be neither 'M' in byte 0 nor 0x21 in byte
  // 3.
  good[0] |= 0x80;
  good[3] |= 0x80;
  EXPECT_TRUE(quic::host_cid_ok(good));
}

TEST(Settings, WhatNgtcp2CannotApplyIsNamed) {
  quic::TransportSettings s;
  auto notes = quic::not_applied(s);
  // Captures notes by reference, so the same check works on the new list assigned further down.
  auto has = [&](std::string_view what) {
    for (auto& n : notes)
      if (n.find(what) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("MTU search interval"));
  EXPECT_TRUE(has("MTU minimum change"));
  EXPECT_TRUE(has("black-hole cool-down"));
  EXPECT_TRUE(has("crypto buffer"));
  EXPECT_TRUE(has("spin bit"));
  // The initial window is named only once it has been changed, unlike the settings above, which
  // are named with their defaults too.
  EXPECT_FALSE(has("initial window"));
  s.initial_window = 2u << 20;
  notes = quic::not_applied(s);
  EXPECT_TRUE(has("initial window"));
}

}  // namespace
}  // namespace mavu_net
