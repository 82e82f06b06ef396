// The front end: every route raced at once, renewal and removal, against the
// fake IGD and the fake PCP router inside network namespaces, and the race
// itself with stand-in routes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/portmap_upnp.hpp"
#include "mavu_testing/fake_igd.hpp"
#include "mavu_testing/fake_pcp.hpp"
#include "mavu_testing/netns.hpp"

namespace pm = mavu_net::portmap;
namespace rt = mavu_rt;
namespace mlog = mavu_base::log;
namespace netns = mavu_testing::netns;
using mavu_testing::FakeIgd;
using mavu_testing::FakePcpRouter;
using namespace std::chrono_literals;

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// ahead of any set-up. The do/while makes it a single statement that takes a semicolon.
#define SKIP_WITHOUT_NAMESPACES()                                                \
  do {                                                                           \
    if (::geteuid() != 0 || ::access("/dev/net/tun", R_OK | W_OK) != 0)          \
      GTEST_SKIP() << "needs root and /dev/net/tun for network namespaces";      \
  } while (0)

// These must agree with the address strings given to en0 in the namespace set-ups, since the fakes
// listen on the gateway address and the routes start from the local one.
const pm::Ip4 kLocal{192, 168, 1, 20};
const pm::Ip4 kGateway{192, 168, 1, 1};
const std::string kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Each interface holds both the host's and the router's address, so the fake routers and the code
// under test can run side by side in one namespace.
netns::Setup two_lans() {
  return {{{"en0", {"192.168.1.20/24", "192.168.1.1/24"}, true}, {"en1", {"10.0.0.20/24", "10.0.0.1/24"}, true}}};
}

// The namespace bodies hand back a string, so a result is flattened to one line that the test
// compares as a whole.
std::string brief(const std::optional<pm::Mapping>& m) {
  if (!m) return "none";
  return std::string(pm::name(m->proto)) + " gw=" + pm::format_ip(m->gateway) + " external=" +
         m->external.to_string() + " lease=" + std::to_string(m->lease.count());
}

// The records with this message, each as "field=value ..." in the order given.
std::string logged(const mlog::Capture& cap, std::string_view message, std::vector<std::string> keys) {
  std::string out;
  for (const mlog::Record& r : cap.records()) {
    if (r.message != message) continue;
    if (!out.empty()) out += "; ";
    std::string line;
    // A field the record lacks prints as "?", so a missing one shows in the comparison. Text
    // values keep the quotes the log puts around them, as in proto="Pcp".
    for (const auto& k : keys) line += (line.empty() ? "" : " ") + k + "=" + r.field(k).value_or("?");
    out += line;
  }
  return out;
}

bool has_message_starting(const mlog::Capture& cap, std::string_view prefix) {
  for (const mlog::Record& r : cap.records())
    if (r.message.starts_with(prefix)) return true;
  return false;
}

// Only the UPnP search wait is set; the other timings keep their defaults. It has to stay well
// below the 1200 ms that the first race test allows for a whole run.
pm::PortmapTimings quick() {
  pm::PortmapTimings t;
  t.upnp.search_wait = 300ms;
  return t;
}

TEST(PortmapRace, FirstRouteToMapWinsAndTheOtherIsCancelled) {
  SKIP_WITHOUT_NAMESPACES();
  struct Case {
    const char* what;
    bool pcp_answers;
    std::chrono::milliseconds upnp_delay;  // before the external address answer
    std::string expected;
  };
  const Case cases[] = {
      {"PCP first, UPnP cancelled before it adds a mapping", true, 1500ms,
       "Pcp gw=192.168.1.1 external=198.51.100.1:40000 lease=1800 | logged proto=\"Pcp\" gateway=\"192.168.1.1\" "
       "external=\"198.51.100.1:40000\" lease_s=1800 | upnp added: no | removed: "},
      {"UPnP first while PCP waits in vain", false, 0ms,
       "Upnp gw=192.168.1.1 external=203.0.113.7:40000 lease=1800 | logged proto=\"Upnp\" gateway=\"192.168.1.1\" "
       "external=\"203.0.113.7:40000\" lease_s=1800 | upnp added: yes | removed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    netns::Report r = netns::run(
        {{{"en0", {"192.168.1.20/24", "192.168.1.1/24"}, true}}},
        [&c]() -> std::string {
          mlog::Capture cap("debug");
          FakePcpRouter pcp("192.168.1.1");
          // Without a script the router takes requests and stays silent, so PCP keeps waiting
          // instead of failing on an unreachable port.
          if (c.pcp_answers) pcp.script({FakePcpRouter::pcp_success({198, 51, 100, 1}, 40000, 1800)});
          FakeIgd::Script s;
          // The external address is asked for before a mapping is added, so delaying that answer
          // holds UPnP just short of AddPortMapping.
          if (c.upnp_delay > 0ms) s.answers["GetExternalIPAddress"] = {{FakeIgd::Answer::Kind::Slow, 0, 0, c.upnp_delay}};
          FakeIgd igd(s);
          rt::Runtime runtime({.threads = 2});
          auto start = std::chrono::steady_clock::now();
          auto m = runtime.block_on(pm::map_with({{kLocal, {kGateway}}}, 40000, 1800s, quick()));
          auto took = std::chrono::steady_clock::now() - start;
          // The limit lies below the 1500 ms delay, so a race that waited for the slow loser is
          // caught here. The text returned cannot match the expected line, which fails the test.
          if (took > 1200ms) return "took " + std::to_string(took / 1ms) + " ms";
          // Time enough for the slow answer and an AddPortMapping after it, had
          // the loser not been cancelled.
          std::this_thread::sleep_for(c.upnp_delay + 300ms);
          // How far the loser got before it was cancelled depends on timing;
          // that it never added a mapping does not.
          auto acts = igd.actions();
          bool added = std::find(acts.begin(), acts.end(), "AddPortMapping") != acts.end();
          return brief(m) + " | logged " +
                 logged(cap, "port mapped on the router", {"proto", "gateway", "external", "lease_s"}) +
                 " | upnp added: " + (added ? "yes" : "no") + " | removed: " +
                 logged(cap, "port mapping removed", {"proto"});
        },
        30s);
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, c.expected);
  }
}

// One network has a device that cannot map and the other a slow one that can. The race must
// outlast the first error and still return the second network's mapping.
TEST(PortmapRace, AnErrorOnOneNetworkDoesNotEndTheRace) {
  SKIP_WITHOUT_NAMESPACES();
  netns::Report r = netns::run(
      two_lans(),
      []() -> std::string {
        mlog::Capture cap("debug");
        FakeIgd::Script broken;
        // The description offers only Layer3Forwarding, so the device is found but has no service
        // that can add a mapping, and the UPnP route fails with an error.
        broken.description = FakeIgd::description_with({{"urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l"}});
        FakeIgd a(broken);
        FakeIgd::Script good;
        good.address = "10.0.0.1";
        // Long enough for the broken network's error to come first.
        good.answers["GetExternalIPAddress"] = {{FakeIgd::Answer::Kind::Slow, 0, 0, 800ms}};
        FakeIgd b(good);
        rt::Runtime runtime({.threads = 2});
        // No PCP server anywhere: those tasks fail too (port unreachable).
        auto m = runtime.block_on(
            pm::map_with({{kLocal, {kGateway}}, {{10, 0, 0, 20}, {{10, 0, 0, 1}}}}, 40000, 1800s, quick()));
        // The failure has to be logged at debug level, since the race as a whole still succeeded.
        bool upnp_error_logged = false;
        for (const auto& rec : cap.records())
          if (rec.message == "port mapping: UPnP: no WAN connection service" && rec.level == mlog::Level::debug)
            upnp_error_logged = true;
        return brief(m) + (upnp_error_logged ? " | error logged" : " | error not logged");
      },
      30s);
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output, "Upnp gw=10.0.0.1 external=203.0.113.7:40000 lease=1800 | error logged");
}

TEST(PortmapRace, NoPrivateInterfaceStartsNoTask) {
  rt::Runtime runtime({.threads = 1});
  mlog::Capture cap("debug");
  auto start = std::chrono::steady_clock::now();
  // The default timings are in use here, so finishing within 200 ms shows that no search or
  // exchange was waited for.
  EXPECT_EQ(runtime.block_on(pm::map_with({}, 40000, 1800s)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_FALSE(has_message_starting(cap, "port mapping"));
}

TEST(PortmapRace, MapOnAMachineWithoutPrivateAddressesReturnsAtOnce) {
  SKIP_WITHOUT_NAMESPACES();
  // The only address is a public one, which the network list leaves out, so map() has no route to
  // start.
  netns::Report r = netns::run({{{"en0", {"203.0.113.5/24"}, true}}}, []() -> std::string {
    rt::Runtime runtime({.threads = 1});
    auto start = std::chrono::steady_clock::now();
    auto m = runtime.block_on(pm::map(40000));
    auto ms = (std::chrono::steady_clock::now() - start) / 1ms;
    return brief(m) + (ms < 1000 ? " at once" : " after " + std::to_string(ms) + " ms");
  });
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output, "none at once");
}

// A complete mapping whose external port serves as a tag: the tests tell by it which route a
// mapping came from.
pm::Mapping stand_in(uint16_t port) {
  pm::Mapping m;
  m.proto = pm::Proto::Pcp;
  m.gateway = kGateway;
  m.server = {kGateway, 5351};
  m.internal = {kLocal, 40000};
  m.external = {{198, 51, 100, 1}, port};
  m.lease = 1800s;
  return m;
}

rt::awaitable<pm::Mapping> at_once(uint16_t port) { co_return stand_in(port); }

// Still brings its mapping after it was cancelled, as a route does whose
// answer was in hand when the race was decided.
rt::awaitable<pm::Mapping> stubborn(uint16_t port) {
  // Cancellation arrives as an exception from the sleep. Swallowing it lets the coroutine run on
  // and return its mapping. The sleep is longer than the 10 s the tests wait, so a mapping seen in
  // that time came by way of cancellation.
  try {
    co_await rt::sleep(30s);
  } catch (...) {
  }
  co_return stand_in(port);
}

// The late callbacks below are plain lambdas that do their work and then return this. Being no
// coroutines themselves, they leave no suspended frame that refers to captures of a lambda already
// destroyed.
rt::awaitable<void> nothing() { co_return; }

// The same, telling first that it runs.
rt::awaitable<pm::Mapping> stubborn_started(uint16_t port, std::shared_ptr<std::promise<void>> started) {
  // A promise can be set only once, so each one serves a single route.
  started->set_value();
  co_return co_await stubborn(port);
}

rt::awaitable<pm::Mapping> failing() {
  // The co_return below is not reached, but it makes this function a coroutine. Without it the
  // error would be thrown when the racer is called, not when the race awaits it.
  throw mavu_base::Error("no answer");
  co_return stand_in(0);
}

TEST(PortmapRace, AMappingObtainedAfterTheRaceWasDecidedIsHandedOver) {
  rt::Runtime runtime({.threads = 2});
  // Shared because the callback may run after race() has returned its winner.
  auto late = std::make_shared<std::promise<pm::Mapping>>();
  pm::LateMapping on_late = [late](pm::Mapping m) -> rt::awaitable<void> {
    late->set_value(std::move(m));
    return nothing();
  };
  std::vector<pm::Racer> racers;
  // The route that wins is listed last, behind one that hangs and one that fails, so neither list
  // order nor an early error may decide the race.
  racers.push_back([] { return stubborn(41001); });
  racers.push_back([] { return failing(); });
  racers.push_back([] { return at_once(41000); });
  auto won = runtime.block_on(pm::race(std::move(racers), on_late));
  ASSERT_TRUE(won);
  EXPECT_EQ(won->external.port, 41000);
  auto f = late->get_future();
  // The loser's mapping must reach the callback rather than be dropped, or a port would stay open
  // on the router with nobody to remove it.
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get().external.port, 41001);
}

TEST(PortmapRace, FailedRoutesAreLoggedAndGiveNothing) {
  rt::Runtime runtime({.threads = 2});
  mlog::Capture cap("debug");
  std::vector<pm::Racer> racers;
  racers.push_back([] { return failing(); });
  racers.push_back([] { return failing(); });
  // No route yields a mapping, so there is nothing to hand over and the callback can be null.
  EXPECT_EQ(runtime.block_on(pm::race(std::move(racers), nullptr)), std::nullopt);
  std::size_t errors = 0;
  for (const mlog::Record& r : cap.records())
    if (r.message == "port mapping: no answer" && r.level == mlog::Level::debug) ++errors;
  // One record for each failed route: two racers, two errors.
  EXPECT_EQ(errors, 2u);
  EXPECT_FALSE(has_message_starting(cap, "port mapped"));
}

TEST(PortmapRace, ACallerThatGivesUpHandsOverLateMappingsToo) {
  rt::Runtime runtime({.threads = 2});
  auto late = std::make_shared<std::promise<pm::Mapping>>();
  pm::LateMapping on_late = [late](pm::Mapping m) -> rt::awaitable<void> {
    late->set_value(std::move(m));
    return nothing();
  };
  std::vector<pm::Racer> racers;
  auto started = std::make_shared<std::promise<void>>();
  racers.push_back([started] { return stubborn_started(41002, started); });
  auto h = runtime.spawn(pm::race(std::move(racers), on_late));
  // Aborting before the route runs could leave it without a mapping to bring, so the test waits
  // for its signal first.
  ASSERT_EQ(started->get_future().wait_for(10s), std::future_status::ready);
  // Here no winner decides the race; the caller drops it. The route is cancelled all the same, and
  // its mapping 41002 must still reach the callback.
  h.abort();
  auto f = late->get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get().external.port, 41002);
}

TEST(PortmapRace, ALateUpnpMappingIsDeletedFromItsRouter) {
  SKIP_WITHOUT_NAMESPACES();
  netns::Report r = netns::run(
      {{{"en0", {"192.168.1.20/24", "192.168.1.1/24"}, true}}},
      []() -> std::string {
        mlog::Capture cap("debug");
        FakeIgd igd({});
        rt::Runtime runtime({.threads = 2});
        std::vector<pm::Racer> racers;
        racers.push_back([]() -> rt::awaitable<pm::Mapping> { return stubborn(40000); });
        racers.push_back([] { return at_once(41000); });
        pm::LateMapping as_upnp = [](pm::Mapping m) {
          m.proto = pm::Proto::Upnp;
          m.upnp = pm::UpnpControl{"http://192.168.1.1:5000/ctl/IPConn", kIp1};
          return pm::remove(std::move(m));
        };
        auto won = runtime.block_on(pm::race(std::move(racers), as_upnp));
        // The hand-over goes on after block_on() has returned the winner, so the log is polled,
        // for up to 200 * 20 ms = 4 s. The runtime must stay alive meanwhile.
        for (int i = 0; i < 200 && logged(cap, "port mapping removed", {"ok"}).empty(); ++i)
          std::this_thread::sleep_for(20ms);
        std::string actions;
        // Joined without a separator: the expected text holds only if DeletePortMapping was the
        // single action the device saw.
        for (const auto& a : igd.actions()) actions += a;
        return brief(won) + " | " + logged(cap, "port mapping removed", {"proto", "external", "ok"}) + " | " +
               actions;
      },
      30s);
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output,
            "Pcp gw=192.168.1.1 external=198.51.100.1:41000 lease=1800 | proto=\"Upnp\" "
            "external=\"198.51.100.1:40000\" ok=true | DeletePortMapping");
}

TEST(PortmapRemove, ASilentRouterOrAMissingControlUrlLogsOkFalse) {
  rt::Runtime runtime({.threads = 1});
  mlog::Capture cap("info");
  pm::PortmapTimings t;
  // Caps the whole removal, so a silent router cannot hold the caller through the full
  // retransmission schedule.
  t.remove_limit = 300ms;
  pm::Mapping pmp = stand_in(41000);
  pmp.proto = pm::Proto::NatPmp;
  pmp.internal = {{127, 0, 0, 1}, 40000};
  // A loopback port nobody answers on keeps the exchange waiting.
  FakePcpRouter quiet("127.0.0.1", 45351);
  // The exchange goes to the mapping's server, not to the standard port on its gateway, which lets
  // the fake listen on a port of its own.
  pmp.server = {{127, 0, 0, 1}, 45351};
  auto start = std::chrono::steady_clock::now();
  runtime.block_on(pm::remove(pmp, t));
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the removal really waited for an answer, the upper one that the
  // limit ended it.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);
  pm::Mapping upnp = stand_in(41001);
  // This mapping has no control URL, so there is nowhere to send a deletion. remove() does not
  // throw for either failure; the outcome shows only in the log.
  upnp.proto = pm::Proto::Upnp;
  runtime.block_on(pm::remove(upnp, t));
  EXPECT_EQ(logged(cap, "port mapping removed", {"proto", "external", "ok"}),
            "proto=\"NatPmp\" external=\"198.51.100.1:41000\" ok=false; proto=\"Upnp\" "
            "external=\"198.51.100.1:41001\" ok=false");
  // NAT-PMP alone (its 2-byte address request), never PCP.
  auto reqs = quiet.requests();
  ASSERT_FALSE(reqs.empty());
  for (const auto& q : reqs) EXPECT_EQ(q.bytes, (FakePcpRouter::Bytes{0, 0}));
}

TEST(PortmapRenew, UpnpAddsAgainWithTheOldPortsAndLease0AfterFault725) {
  SKIP_WITHOUT_NAMESPACES();
  netns::Report r = netns::run({{{"en0", {"192.168.1.20/24", "192.168.1.1/24"}, true}}}, []() -> std::string {
    FakeIgd::Script s;
    // The first AddPortMapping gets the default answer, the second fault 725, by which a router
    // says it grants only permanent leases. The retry after it finds the script used up and gets
    // the default answer again.
    s.answers["AddPortMapping"] = {{}, {FakeIgd::Answer::Kind::Fault, 725}};
    FakeIgd igd(s);
    rt::Runtime runtime({.threads = 1});
    pm::Mapping m;
    m.proto = pm::Proto::Upnp;
    m.internal = {kLocal, 40000};
    m.external = {{203, 0, 113, 7}, 41000};
    m.lease = 1800s;
    std::string out;
    try {
      // Without a control URL, renew() throws before it sends anything, so this call adds nothing
      // to the request count below.
      runtime.block_on(pm::renew(m));
    } catch (const mavu_base::Error& e) {
      out += e.to_string();
    }
    m.upnp = pm::UpnpControl{"http://192.168.1.1:5000/ctl/IPConn", kIp1};
    pm::Mapping first = runtime.block_on(pm::renew(m));
    // This call meets the fault, asks again with lease 0, and returns a mapping whose lease is 0.
    pm::Mapping second = runtime.block_on(pm::renew(m));
    auto reqs = igd.http_requests();
    // One request for the first renewal and two for the second: the refused one and its retry.
    if (reqs.size() != 3) return out + " requests=" + std::to_string(reqs.size());
    // Cuts the argument list out of the first SOAP body, so it can be compared with what
    // add_port_mapping_args() builds for the old external port 41000 and internal port 40000.
    std::string args = reqs[0].substr(reqs[0].find("<NewRemoteHost>"));
    args = args.substr(0, args.find("</u:AddPortMapping>"));
    // A renewal may change the lease alone; the control URL and both endpoints must come back as
    // they were.
    bool same_otherwise = first.upnp == m.upnp && first.external == m.external && first.internal == m.internal;
    return out + " | " + std::to_string(first.lease.count()) + " " + std::to_string(second.lease.count()) +
           (same_otherwise ? " same" : " changed") + " | " + args;
  });
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output, "no control URL | 1800 0 same | " +
                          pm::add_port_mapping_args(41000, 40000, kLocal, 1800s));
}

}  // namespace
