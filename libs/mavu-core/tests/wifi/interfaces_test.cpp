// interfaces() against the kernel, in network namespaces of their own so the
// machine's real links never matter.
#include <gtest/gtest.h>

#include <string>

#include "mavu_testing/netns.hpp"
#include "wifi/wifi_fixture.hpp"

using namespace wifi_test;
namespace netns = mavu_testing::netns;

namespace {

std::string describe(const wifi::Interfaces& ifs) {
  std::string out;
  for (const auto& n : ifs.names) out += n + " ";
  out += ifs.awdl0 == wifi::AwdlState::Absent ? "awdl0=absent" : ifs.awdl0 == wifi::AwdlState::Up ? "awdl0=up" : "awdl0=down";
  return out;
}

}  // namespace

TEST(WifiInterfaces, NamesPerIpv4AddressAndTheStateOfAwdl) {
  struct Case {
    const char* what;
    netns::Setup setup;
    std::string expected;
  };
  const Case cases[] = {
      {"wifi, wired and awdl down",
       {{{"en0", {"10.1.0.2/24"}, true}, {"en1", {"10.2.0.2/24", "fd00::2/64"}, false}, {"awdl0", {}, false}}},
       "lo en0 en1 awdl0=down"},
      {"link-local and IPv6 only addresses are left out, a second address counts again",
       {{{"en0", {"169.254.7.7/16", "10.1.0.2/24", "10.1.1.2/24"}, true},
         {"en1", {"fd00::3/64"}, true},
         {"awdl0", {"10.9.0.1/24"}, true}}},
       "lo en0 en0 awdl0 awdl0=up"},
      {"no awdl0, as on Linux; loopback left down has no address", {{{"en0", {"10.1.0.2/24"}, true}}, false}, "en0 awdl0=absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    netns::Report r = netns::run(c.setup, [] { return describe(wifi::interfaces()); });
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, c.expected);
  }
}

TEST(WifiInterfaces, HoldWithTheSystemsInterfacesInANamespace) {
  // The whole hold runs in the child, with interfaces() as its lister.
  netns::Setup setup;
  setup.links = {{"en0", {"10.1.0.2/24"}, true}, {"awdl0", {}, false}};
  netns::Report r = netns::run(setup, []() -> std::string {
    World w;
    auto& helper = w.start_helper();
    wifi::Config config = w.config();
    config.list_interfaces = nullptr;
    wifi::Hold hold(std::move(config));
    wifi::Steady s(hold);
    s.set(true);
    if (!helper.wait_for([](const auto& st) { return st.holds == 1; })) return "no hold";
    if (!eventually([&] { return hold.active(); })) return "not active";
    netns::set_up("awdl0", true);
    if (!eventually([&] { return !hold.active(); })) return "still active with awdl0 up";
    netns::add_tap("en1");
    netns::add_address("en1", "10.3.0.2/24");
    w.next_period();
    if (!helper.wait_for([](const auto& st) { return st.holds == 0; })) return "kept with wired en1";
    s.set(false);
    if (!eventually([&] { return !hold.running(); })) return "thread did not end";
    return "done";
  });
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output, "done");
}
