// Tunnel detection helpers, port prediction and host connection IDs.
#include <gtest/gtest.h>

#include "mavu_net/p2p.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_net/route.hpp"

namespace mavu_net {
namespace {

TEST(Route, TunnelNamesAndFakeAddresses) {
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
  EXPECT_TRUE(std::holds_alternative<route::NoTunnel>(
      route::Prober(route::ProbeTargets::defaults(), Env::table({{"MAVU_NO_BYPASS", "1"}})).tunnel_state()));
  // The process-wide probe has the public resolver; without a route (or on
  // this host's default route) nothing fails.
  EXPECT_EQ(route::Prober::process().targets().v4, SocketAddr::v4({1, 1, 1, 1}, 53));
  (void)route::tunnel_state();
}

TEST(PortsAround, OrderWrapAndLowPorts) {
  EXPECT_EQ(p2p::ports_around(5000, 2, 3), (std::vector<uint16_t>{5001, 4999, 5002, 4998, 5003}));
  // 65534 + 2 and + 3 wrap to 0 and 1, which are dropped with the low ports.
  EXPECT_EQ(p2p::ports_around(65534, 1, 3), (std::vector<uint16_t>{65535, 65533}));
  EXPECT_EQ(p2p::ports_around(1025, 3, 0), (std::vector<uint16_t>{1024}));
  EXPECT_TRUE(p2p::ports_around(100, 5, 5).empty());
}

TEST(HostCid, NeverReadsAsStunOrRaw) {
  std::vector<uint8_t> bad_mv(16, 0x11);
  bad_mv[0] = 'M';
  bad_mv[1] = 'V';
  EXPECT_FALSE(quic::host_cid_ok(bad_mv));
  std::vector<uint8_t> bad_stun(16, 0x11);
  bad_stun[3] = 0x21;
  bad_stun[4] = 0x12;
  bad_stun[5] = 0xA4;
  bad_stun[6] = 0x42;
  EXPECT_FALSE(quic::host_cid_ok(bad_stun));
  std::vector<uint8_t> good(16, 0x11);
  good[0] |= 0x80;
  good[3] |= 0x80;
  EXPECT_TRUE(quic::host_cid_ok(good));
}

TEST(Settings, WhatNgtcp2CannotApplyIsNamed) {
  quic::TransportSettings s;
  auto notes = quic::not_applied(s);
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
  EXPECT_FALSE(has("initial window"));
  s.initial_window = 2u << 20;
  notes = quic::not_applied(s);
  EXPECT_TRUE(has("initial window"));
}

}  // namespace
}  // namespace mavu_net
