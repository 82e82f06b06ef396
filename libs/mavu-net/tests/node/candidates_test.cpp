// Host candidates from an interface list: address filters, duplicates,
// ordering, the bound interface and the address-kind switches.
#include <gtest/gtest.h>

#include "mavu_net/node.hpp"

namespace mavu_net::node {
namespace {

// Builds the text the parser expects: an IPv6 address is told by its colon and needs brackets, so
// "fe80::1" becomes "[fe80::1]:0". The port is a filler, since candidates take theirs from the
// argument of host_candidates.
InterfaceAddr ifa(const char* name, uint32_t index, const char* ip) {
  std::string s(ip);
  std::string text = s.find(':') != std::string::npos ? "[" + s + "]:0" : s + ":0";
  return {name, index, SocketAddr::parse(text).value()};
}

// Keeps the order, which the tests compare, and checks on the way that each candidate is of the
// host kind.
std::vector<std::string> texts(const std::vector<mavu_proto::Candidate>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) {
    EXPECT_EQ(c.kind, mavu_proto::CandidateKind::Host);
    out.push_back(c.addr.to_string());
  }
  return out;
}

const std::vector<InterfaceAddr> kSystem = {
    ifa("lo", 1, "127.0.0.1"),
    ifa("lo", 1, "::1"),
    ifa("eth0", 2, "192.168.1.5"),
    ifa("eth0", 2, "fe80::1"),
    ifa("eth0", 2, "2001:db8::5"),
    ifa("utun0", 3, "198.18.3.4"),    // a local proxy's fake range
    ifa("utun0", 3, "198.19.255.1"),  // still inside 198.18.0.0/15
    ifa("utun0", 3, "100.64.0.1"),
    ifa("eth1", 4, "192.168.1.5"),    // the same address twice
    ifa("eth1", 4, "169.254.7.7"),
    ifa("eth1", 4, "224.0.0.251"),
    ifa("eth1", 4, "239.255.255.250"),
    ifa("eth1", 4, "0.0.0.0"),
    ifa("eth1", 4, "198.20.0.1"),
    ifa("eth1", 4, "fd12:3456::9"),
    ifa("eth1", 4, "ff02::1"),
    ifa("eth1", 4, "::ffff:10.0.0.1"),
    ifa("eth1", 4, "10.0.0.7"),
};

TEST(HostCandidates, FiltersDeduplicatesAndPutsIpv6First) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool dual_stack;
    uint64_t bound_if;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"everything allowed",
       {},
       true,
       0,
       {"[2001:db8::5]:4433", "[fd12:3456::9]:4433", "192.168.1.5:4433", "100.64.0.1:4433",
        "198.20.0.1:4433", "10.0.0.7:4433"}},
      {"socket without IPv6", {}, false, 0,
       {"192.168.1.5:4433", "100.64.0.1:4433", "198.20.0.1:4433", "10.0.0.7:4433"}},
      {"MAVU_NO_IPV6", {{"MAVU_NO_IPV6", "1"}}, true, 0,
       {"192.168.1.5:4433", "100.64.0.1:4433", "198.20.0.1:4433", "10.0.0.7:4433"}},
      {"MAVU_ONLY lan", {{"MAVU_ONLY", "lan"}}, true, 0,
       {"192.168.1.5:4433", "100.64.0.1:4433", "198.20.0.1:4433", "10.0.0.7:4433"}},
      {"MAVU_ONLY ipv6", {{"MAVU_ONLY", "ipv6"}}, true, 0, {"[2001:db8::5]:4433", "[fd12:3456::9]:4433"}},
      {"MAVU_ONLY srflx", {{"MAVU_ONLY", "srflx"}}, true, 0, {}},
      {"MAVU_ONLY relay", {{"MAVU_ONLY", "relay"}}, true, 0, {}},
      {"bound to eth0 past the tunnel", {}, true, 2, {"[2001:db8::5]:4433", "192.168.1.5:4433"}},
      {"bound to eth1", {}, true, 4, {"[fd12:3456::9]:4433", "192.168.1.5:4433", "198.20.0.1:4433", "10.0.0.7:4433"}},
      {"bound to an interface that is gone", {}, true, 9, {}},
  };
  for (const auto& c : cases) {
    auto got = host_candidates(kSystem, 4433, c.dual_stack, c.bound_if, Env::table(c.env));
    EXPECT_EQ(texts(got), c.want) << c.what;
  }
}

TEST(HostCandidates, EmptyListAndPortZero) {
  EXPECT_TRUE(host_candidates({}, 4433, true, 0, Env::table({})).empty());
  // Port 0 is passed through as it is; without IPv6, interface 2 has a single usable address left.
  auto got = host_candidates(kSystem, 0, false, 2, Env::table({}));
  EXPECT_EQ(texts(got), std::vector<std::string>{"192.168.1.5:0"});
}

TEST(InterfaceAddrs, SystemListHasLoopbackWithIndex) {
  auto list = interface_addrs();
  bool lo = false;
  for (const auto& a : list)
    if (a.addr == SocketAddr::parse("127.0.0.1:0").value()) lo = a.index != 0;
  EXPECT_TRUE(lo);
}

}  // namespace
}  // namespace mavu_net::node
