// The offline verdict after a failed sign-in, judged in namespaces made for
// the test: no route, a default route into a tunnel, a plain veth link.
#include <gtest/gtest.h>
#include <unistd.h>

#include "mavu_agent/state.hpp"
#include "mavu_testing/netns.hpp"

namespace {

namespace netns = mavu_testing::netns;
using mavu_agent::state::network_verdict;
using mavu_net::route::ProbeTargets;

class Verdict : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (!netns::have_ip()) GTEST_SKIP() << "needs the ip tool";
  }
  static std::string in_namespace(const std::function<void()>& setup) {
    auto r = netns::run({}, [&] {
      setup();
      return network_verdict(ProbeTargets::defaults());
    });
    EXPECT_TRUE(r.ok) << r.output;
    return r.output;
  }
};

TEST_F(Verdict, NoRouteIsNetwork) {
  EXPECT_EQ(in_namespace([] {}), "network");
}

TEST_F(Verdict, TunnelDefaultRouteIsProxy) {
  EXPECT_EQ(in_namespace([] {
              netns::add_tun("utun4");  // kept open until the child ends
              netns::add_address("utun4", "10.8.0.2/24");
              netns::set_up("utun4", true);
              netns::ip({"route", "add", "default", "dev", "utun4"});
            }),
            "proxy");
}

TEST_F(Verdict, VethDefaultRouteIsServer) {
  EXPECT_EQ(in_namespace([] {
              netns::ip({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"});
              netns::add_address("veth0", "10.1.0.2/24");
              netns::set_up("veth1", true);
              netns::set_up("veth0", true);
              netns::add_default_route("10.1.0.1");
            }),
            "server");
}

}  // namespace
