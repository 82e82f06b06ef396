// The agent's router port mapping: the public-address rule, the store and its
// change signal, and the task on a manual clock over stand-in routers; then
// the task with the real protocols against fake routers in a namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <variant>

#include "mavu_agent/portmap.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_igd.hpp"
#include "mavu_testing/fake_pcp.hpp"
#include "mavu_testing/netns.hpp"
#include "state/fixture.hpp"

namespace {

using namespace state_test;
namespace ap = mavu_agent::portmap;
namespace pm = mavu_net::portmap;
namespace rt = mavu_rt;
namespace mlog = mavu_base::log;
using mavu_testing::eventually;
using ap::Ip4;
using ap::Mapping;

// This address is the internal side of every mapping built here, one of the fixture's local
// addresses, and the address given to en0 in the namespace tests. Those uses must agree, or the
// task would take the mapping's network for gone.
const Ip4 kLocal{192, 168, 1, 20};
const Ip4 kGateway{192, 168, 1, 1};

// Sets no control URL, whatever the protocol. A Upnp mapping made here therefore cannot be renewed
// by the real pm::renew, which one test below relies on.
Mapping mapping(Ip4 external, std::uint16_t port, std::chrono::seconds lease, pm::Proto proto = pm::Proto::Pcp) {
  Mapping m;
  m.proto = proto;
  m.gateway = kGateway;
  m.server = {kGateway, 5351};
  m.internal = {kLocal, 40000};
  m.external = {external, port};
  m.lease = lease;
  return m;
}

// Whether `n` holds a wake-up; takes it.
bool raised(rt::Notify& n) {
  // Runs on a runtime of its own and on the system clock, so it works from the test thread while
  // the fixture's manual clock stands still. A false answer costs 20 ms of real time.
  rt::Runtime r({.threads = 1});
  auto probe = [&n]() -> rt::awaitable<bool> {
    // The notification is listed first in a biased select, so a wake-up that is already stored
    // wins over the timer.
    auto first = co_await rt::select_biased(rt::on::notified(n), rt::on::sleep(mavu_base::Clock::system(), 20ms));
    co_return first.index() == 0;
  };
  // The lambda's capture lives in the closure, not in the coroutine frame, so `probe` has to stay
  // a named local until block_on returns.
  auto p = probe();
  return r.block_on(std::move(p));
}

// The store and both signals are process-wide, so a mapping or a wake-up left by one test would be
// seen by the next. The calls to raised() are made only to use up a pending wake-up; their results
// are dropped.
void reset_globals() {
  ap::CURRENT.swap(std::nullopt);
  raised(ap::CHANGED);
  raised(ap::SETTING);
}

TEST(PortmapRules, PublicAddresses) {
  struct Case {
    Ip4 ip;
    bool want;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, false},         {{10, 1, 2, 3}, false},      {{127, 0, 0, 1}, false},
      {{172, 16, 0, 1}, false},      {{172, 31, 255, 255}, false}, {{172, 32, 0, 1}, true},
      {{172, 15, 0, 1}, true},       {{192, 168, 0, 1}, false},   {{169, 254, 1, 1}, false},
      {{100, 64, 1, 2}, false},      {{100, 127, 255, 255}, false}, {{100, 128, 1, 2}, true},
      {{100, 63, 255, 255}, true},   {{198, 18, 0, 1}, true},     {{224, 0, 0, 1}, true},
      {{255, 255, 255, 255}, true},  {{203, 0, 113, 7}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pm::format_ip(c.ip));
    EXPECT_EQ(ap::is_public(c.ip), c.want);
  }
}

TEST(PortmapRules, RenewalWaits) {
  struct Case {
    std::chrono::seconds lease;
    std::chrono::milliseconds wait;
  };
  // The wait is half the lease but at least 30 s: 3600 s gives 1800 s, while 40 s would give 20 s
  // and is raised to 30 s. Halving must happen in milliseconds, as 61 s gives 30.5 s. A lease of
  // zero is a case of its own and waits 1200 s.
  const Case cases[] = {{3600s, 1800s}, {40s, 30s}, {61s, 30500ms}, {0s, 1200s}, {1s, 30s}, {60s, 30s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lease.count());
    EXPECT_EQ(ap::renew_wait(c.lease), c.wait);
  }
}

TEST(PortmapStore, ChangedOnlyWhenTheOfferedAddressChanges) {
  reset_globals();
  struct Step {
    const char* what;
    std::optional<Mapping> m;
    bool changed;
  };
  // The steps build on each other, each judged against the mapping stored before it. Moving from a
  // private to a shared address signals nothing, because neither is offered; going from a public
  // one to empty does, because the offer ends.
  const Step steps[] = {
      {"private over empty", mapping({192, 168, 0, 1}, 40000, 1800s), false},
      {"shared address space", mapping({100, 64, 1, 2}, 40000, 1800s), false},
      {"public", mapping({203, 0, 113, 7}, 40000, 1800s), true},
      {"same address, another lease", mapping({203, 0, 113, 7}, 40000, 60s), false},
      {"another external port", mapping({203, 0, 113, 7}, 40001, 60s), true},
      {"another address", mapping({100, 128, 1, 2}, 40001, 60s), true},
      {"empty", std::nullopt, true},
      {"empty again", std::nullopt, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ap::set(s.m);
    EXPECT_EQ(raised(ap::CHANGED), s.changed);
    // The whole mapping is stored even when no signal is raised, so the new 60 s lease is kept
    // although the address stayed the same.
    EXPECT_EQ(ap::CURRENT.get(), s.m);
  }
  ap::set(mapping({100, 128, 1, 2}, 40001, 60s));
  EXPECT_EQ(ap::public_address(), mavu_proto::SocketAddr::v4({100, 128, 1, 2}, 40001));
  // A mapping that is held but not public yields no offered address, so public_address() can be
  // empty while CURRENT is not.
  ap::set(mapping({100, 64, 1, 2}, 40001, 60s));
  EXPECT_EQ(ap::public_address(), std::nullopt);
  reset_globals();
}

// Stand-in routers: scripted answers, every call recorded.
struct FakeNet {
  // Guards the scripts and the call list, since the task runs on runtime threads while the test
  // thread reads. The tests fill the scripts without it, which works only because they do so
  // before start().
  std::mutex mu;
  std::deque<std::optional<Mapping>> maps;                 // then: nothing
  std::deque<std::variant<Mapping, std::string>> renews;   // then: the same mapping again
  std::vector<std::string> calls;

  void record(std::string c) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(c));
  }
  // Returns a copy, so a test can compare the list while the task goes on recording.
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return calls;
  }
};

rt::awaitable<std::optional<Mapping>> fake_map(std::shared_ptr<FakeNet> f, std::uint16_t port) {
  // Has to come before the lock below: record() takes the same mutex, which is not recursive.
  f->record("map " + std::to_string(port));
  std::lock_guard lk(f->mu);
  if (f->maps.empty()) co_return std::nullopt;
  auto m = f->maps.front();
  f->maps.pop_front();
  co_return m;
}

rt::awaitable<Mapping> fake_renew(std::shared_ptr<FakeNet> f, Mapping m) {
  f->record("renew " + m.external.to_string());
  // Starts as the mapping passed in, so an empty script means a renewal that changes nothing. A
  // scripted mapping replaces it, and a scripted string turns into a thrown error.
  std::variant<Mapping, std::string> next = m;
  {
    std::lock_guard lk(f->mu);
    if (!f->renews.empty()) {
      next = f->renews.front();
      f->renews.pop_front();
    }
  }
  if (auto* e = std::get_if<std::string>(&next)) throw mavu_base::Error(*e);
  co_return std::get<Mapping>(next);
}

rt::awaitable<void> fake_remove(std::shared_ptr<FakeNet> f, Mapping m) {
  f->record("remove " + m.external.to_string());
  co_return;
}

struct PortmapLoop : StateFixture {
  // Captures from debug level up, so logged() can find messages of any level the tests ask for.
  mlog::Capture cap{"debug"};
  // Driven by the fixture's manual clock, so the task's waits end only when a test advances it or
  // raises a signal.
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};
  std::shared_ptr<FakeNet> net = std::make_shared<FakeNet>();
  // Counted up by the task through the options. Tests that start several tasks in turn set it back
  // to 0 first.
  std::shared_ptr<std::atomic<std::uint64_t>> passes = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Guards `addresses`, which the task reads from a runtime thread through the callback while a
  // test may change it.
  std::mutex addr_mu;
  std::vector<Ip4> addresses{kLocal, {10, 9, 0, 2}};
  std::shared_ptr<st::AgentState> st;
  std::optional<rt::JoinHandle<void>> task;

  PortmapLoop() { reset_globals(); }
  ~PortmapLoop() override {
    // The options hold `this` through the address callback, so the task is stopped before the
    // fixture's members go. The globals are cleared last, after the task has been told to stop.
    if (task) task->abort();
    task.reset();
    reset_globals();
  }
  ap::Options options() {
    ap::Options o;
    // Copies the pointer as it is now. Swapping `net` for a later case does not redirect a task
    // that already runs, so a new `net` must be in place before start().
    auto f = net;
    o.net.map = [f](std::uint16_t p) { return fake_map(f, p); };
    o.net.renew = [f](Mapping m) { return fake_renew(f, std::move(m)); };
    o.net.remove = [f](Mapping m) { return fake_remove(f, std::move(m)); };
    o.local_addresses = [this] {
      std::lock_guard lk(addr_mu);
      return addresses;
    };
    o.port = 40000;
    o.passes = passes;
    return o;
  }
  void start(Config c = {}, std::optional<ap::Options> o = std::nullopt) {
    st = make(std::move(c));
    task = runtime.spawn(ap::run(st, nullptr, o ? *o : options()));
  }
  // Pass `n` is over and the task waits on the clock.
  bool parked(std::uint64_t n) {
    // The count alone is not enough: a pass may be counted before its sleep is registered, and
    // advancing the clock in that gap could miss the sleep. The count must match exactly, so one
    // pass too many fails as well.
    return eventually([&] { return passes->load() == n && clock->watchers() > 0; });
  }
  bool quiet_after(std::uint64_t n) {
    // Waits 100 ms of real time for a pass that should not come, so each use adds that much to a
    // test that succeeds.
    return !eventually([&] { return passes->load() > n; }, std::chrono::milliseconds(100));
  }
  // Gives one entry per record with exactly this message. Text fields come back with their quotes,
  // a missing field as "?", and without a key the entries are empty and only their number counts.
  std::vector<std::string> logged(std::string_view message, const char* key = nullptr) {
    std::vector<std::string> out;
    for (const auto& r : cap.records()) {
      if (r.message != message) continue;
      out.push_back(key ? r.field(key).value_or("?") : "");
    }
    return out;
  }
  // Changes the configuration under its lock but does not raise SETTING. A test that wants the
  // task to notice at once has to notify it itself.
  void config(const std::function<void(Config&)>& f) {
    std::lock_guard lk(st->config_mu);
    f(st->config);
  }
};

TEST_F(PortmapLoop, RenewsOnTheLeaseSchedule) {
  struct Case {
    std::chrono::seconds lease;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {{3600s, 1800s}, {40s, 30s}, {61s, 30500ms}, {0s, 1200s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lease.count());
    reset_globals();
    net = std::make_shared<FakeNet>();
    passes->store(0);
    // The external port differs from the local port 40000, so a mix-up of the two would show in
    // the calls and in the offered address.
    net->maps = {mapping({203, 0, 113, 7}, 41000, c.lease)};
    start();
    ASSERT_TRUE(parked(1));
    EXPECT_EQ(net->seen(), std::vector<std::string>{"map 40000"});
    EXPECT_EQ(ap::public_address(), mavu_proto::SocketAddr::v4({203, 0, 113, 7}, 41000));
    EXPECT_TRUE(raised(ap::CHANGED));
    // Stops 1 ms short of the expected wait and then adds it, which pins the wait exactly: for the
    // 61 s lease, nothing at 30499 ms and a renewal at 30500 ms.
    clock->advance(c.wait - 1ms);
    EXPECT_TRUE(quiet_after(1));
    clock->advance(1ms);
    ASSERT_TRUE(parked(2));
    EXPECT_EQ(net->seen(), (std::vector<std::string>{"map 40000", "renew 203.0.113.7:41000"}));
    EXPECT_FALSE(raised(ap::CHANGED));  // the same address after renewal
    // The renewed lease sets the next wait.
    clock->advance(c.wait);
    ASSERT_TRUE(parked(3));
    // Ends this case's task before the next start(), so that no two tasks share the clock, the
    // store and the pass counter.
    task->abort();
    task.reset();
  }
}

TEST_F(PortmapLoop, SharedAddressIsKeptAndRenewedButNotOffered) {
  net->maps = {mapping({100, 64, 1, 2}, 41000, 3600s)};
  start();
  ASSERT_TRUE(parked(1));
  EXPECT_EQ(logged("router mapped the port, but its address is not public (double NAT): not offered", "external"),
            std::vector<std::string>{"\"100.64.1.2\""});
  EXPECT_EQ(ap::public_address(), std::nullopt);
  EXPECT_TRUE(ap::CURRENT.get().has_value());
  EXPECT_FALSE(raised(ap::CHANGED));
  clock->advance(1800s);
  ASSERT_TRUE(parked(2));
  EXPECT_EQ(net->seen().back(), "renew 100.64.1.2:41000");
  // Still one record after the renewal: the notice is not repeated while the address stays the
  // same.
  EXPECT_EQ(logged("router mapped the port, but its address is not public (double NAT): not offered").size(), 1u);
}

TEST_F(PortmapLoop, OutsideTheSharedRangeIsOffered) {
  net->maps = {mapping({100, 128, 1, 2}, 41000, 3600s)};
  start();
  ASSERT_TRUE(parked(1));
  EXPECT_TRUE(logged("router mapped the port, but its address is not public (double NAT): not offered").empty());
  EXPECT_EQ(ap::public_address(), mavu_proto::SocketAddr::v4({100, 128, 1, 2}, 41000));
  EXPECT_TRUE(raised(ap::CHANGED));
}

TEST_F(PortmapLoop, ANewExternalPortOnRenewalRaisesChanged) {
  net->maps = {mapping({203, 0, 113, 7}, 41000, 3600s)};
  net->renews = {mapping({203, 0, 113, 7}, 41001, 3600s)};
  start();
  ASSERT_TRUE(parked(1));
  EXPECT_TRUE(raised(ap::CHANGED));
  clock->advance(1800s);
  ASSERT_TRUE(parked(2));
  EXPECT_TRUE(raised(ap::CHANGED));
  EXPECT_EQ(ap::public_address(), mavu_proto::SocketAddr::v4({203, 0, 113, 7}, 41001));
}

TEST_F(PortmapLoop, AVanishedInternalAddressRemovesThenMapsAtOnce) {
  net->maps = {mapping({203, 0, 113, 7}, 41000, 3600s), mapping({203, 0, 113, 7}, 42000, 3600s)};
  start();
  ASSERT_TRUE(parked(1));
  {
    std::lock_guard lk(addr_mu);
    addresses = {{10, 9, 0, 2}};
  }
  clock->advance(1800s);
  // Pass 2 finds the address gone; pass 3 maps without waiting.
  ASSERT_TRUE(parked(3));
  EXPECT_EQ(logged("network changed: mapping again", "internal"), std::vector<std::string>{"\"192.168.1.20\""});
  // The old mapping is deleted before the new one is asked for, and no renewal is tried for an
  // address the host no longer has.
  EXPECT_EQ(net->seen(), (std::vector<std::string>{"map 40000", "remove 203.0.113.7:41000", "map 40000"}));
  EXPECT_EQ(ap::public_address(), mavu_proto::SocketAddr::v4({203, 0, 113, 7}, 42000));
}

TEST_F(PortmapLoop, UpnpWithoutControlUrlFailsItsRenewalAndMapsAgain) {
  net->maps = {mapping({203, 0, 113, 7}, 41000, 3600s, pm::Proto::Upnp), mapping({203, 0, 113, 7}, 41000, 3600s)};
  ap::Options o = options();
  o.net.renew = [](Mapping m) { return pm::renew(std::move(m)); };  // the real one: fails before any exchange
  start({}, o);
  ASSERT_TRUE(parked(1));
  clock->advance(1800s);
  ASSERT_TRUE(parked(3));
  EXPECT_EQ(logged("port mapping renewal failed: no control URL; mapping again").size(), 1u);
  // The real renewal bypasses the recorder, so it leaves no entry. A failed renewal also asks for
  // no removal; the task goes straight on to a new mapping, which here is the Pcp one.
  EXPECT_EQ(net->seen(), (std::vector<std::string>{"map 40000", "map 40000"}));
  EXPECT_EQ(ap::CURRENT.get()->proto, pm::Proto::Pcp);
}

TEST_F(PortmapLoop, RenewalErrorsAreLoggedWithTheirCauses) {
  net->maps = {mapping({203, 0, 113, 7}, 41000, 3600s)};
  net->renews = {std::string("PCP: no answer")};
  start();
  ASSERT_TRUE(parked(1));
  clock->advance(1800s);
  ASSERT_TRUE(parked(3));  // the failed renewal, then at once a new attempt that finds nothing
  EXPECT_EQ(logged("port mapping renewal failed: PCP: no answer; mapping again").size(), 1u);
  EXPECT_EQ(logged("no router port mapping (no UPnP / NAT-PMP / PCP answer)").size(), 1u);
  // The failed mapping is not kept as a fallback: once the new attempt finds nothing, the store is
  // empty.
  EXPECT_EQ(ap::CURRENT.get(), std::nullopt);
}

TEST_F(PortmapLoop, MavuPortmapZeroSwitchesItOff) {
  struct Case {
    std::optional<std::string> value;
    bool maps;
  };
  // Only the exact value "0" switches mapping off. "false" and an empty value leave it on, just as
  // an unset variable does.
  const Case cases[] = {{"0", false}, {"false", true}, {"1", true}, {"", true}, {std::nullopt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("unset"));
    reset_globals();
    net = std::make_shared<FakeNet>();
    passes->store(0);
    // Drops the previous case's value, without which the unset case would run with the empty
    // string.
    env_vars.clear();
    if (c.value) env_vars["MAVU_PORTMAP"] = *c.value;
    start();
    ASSERT_TRUE(parked(1));
    EXPECT_EQ(net->seen().size(), c.maps ? 1u : 0u);
    // Off: looked at again after 30 s, still without a request; on: 600 s after nothing was found.
    clock->advance(30s);
    if (!c.maps) {
      ASSERT_TRUE(parked(2));
      EXPECT_TRUE(net->seen().empty());
    } else {
      EXPECT_TRUE(quiet_after(1));
    }
    task->abort();
    task.reset();
  }
}

TEST_F(PortmapLoop, HostingOffRemovesAtTheNextPassAndLooksAgainEvery30s) {
  net->maps = {mapping({203, 0, 113, 7}, 41000, 3600s), mapping({203, 0, 113, 7}, 41000, 3600s)};
  start();
  ASSERT_TRUE(parked(1));
  // Uses up the wake-up from the first mapping, so the check after the removal sees only what the
  // removal raised.
  raised(ap::CHANGED);
  config([](Config& c) { c.hosting = false; });
  // Switching hosting raises nothing: the current wait runs out first.
  EXPECT_TRUE(quiet_after(1));
  clock->advance(1800s);
  ASSERT_TRUE(parked(2));
  EXPECT_EQ(net->seen(), (std::vector<std::string>{"map 40000", "remove 203.0.113.7:41000"}));
  EXPECT_EQ(ap::CURRENT.get(), std::nullopt);
  // The offered address is gone, yet no change is signalled. This differs from ap::set with an
  // empty value, which does raise CHANGED in the store test.
  EXPECT_FALSE(raised(ap::CHANGED));
  clock->advance(29s);
  EXPECT_TRUE(quiet_after(2));
  clock->advance(1s);
  ASSERT_TRUE(parked(3));
  EXPECT_EQ(net->seen().size(), 2u);
  // The setting's signal ends the wait at once.
  config([](Config& c) {
    // Hosting is back on but the mapping setting is now off, so either switch alone is enough to
    // keep the router from being asked.
    c.hosting = true;
    c.port_mapping = false;
  });
  ap::SETTING.notify_one();
  ASSERT_TRUE(parked(4));
  EXPECT_EQ(net->seen().size(), 2u);
  // An unset port_mapping counts as on, so the next pass maps again with the second scripted
  // answer.
  config([](Config& c) { c.port_mapping.reset(); });
  ap::SETTING.notify_one();
  ASSERT_TRUE(parked(5));
  EXPECT_EQ(net->seen().back(), "map 40000");
}

TEST_F(PortmapLoop, NoGatewayWaits600s) {
  start();
  ASSERT_TRUE(parked(1));
  EXPECT_EQ(logged("no router port mapping (no UPnP / NAT-PMP / PCP answer)").size(), 1u);
  clock->advance(599s);
  EXPECT_TRUE(quiet_after(1));
  clock->advance(1s);
  ASSERT_TRUE(parked(2));
  EXPECT_EQ(net->seen(), (std::vector<std::string>{"map 40000", "map 40000"}));
}

TEST_F(PortmapLoop, ReleaseRemovesWithoutChanged) {
  net->maps = {mapping({203, 0, 113, 7}, 41000, 3600s)};
  start();
  ASSERT_TRUE(parked(1));
  raised(ap::CHANGED);
  rt::Runtime other({.threads = 1});
  other.block_on(ap::release());
  EXPECT_EQ(net->seen().back(), "remove 203.0.113.7:41000");
  EXPECT_EQ(ap::CURRENT.get(), std::nullopt);
  EXPECT_FALSE(raised(ap::CHANGED));
  other.block_on(ap::release());  // nothing held: nothing asked
  EXPECT_EQ(net->seen().size(), 2u);
}

// ---------------------------------------------------------------- real routes

#define SKIP_WITHOUT_NAMESPACES()                                           \
  do {                                                                      \
    if (::geteuid() != 0 || ::access("/dev/net/tun", R_OK | W_OK) != 0)     \
      GTEST_SKIP() << "needs root and /dev/net/tun for network namespaces"; \
  } while (0)

TEST_F(PortmapLoop, RealRoutesInANamespace) {
  SKIP_WITHOUT_NAMESPACES();
  using mavu_testing::FakeIgd;
  using mavu_testing::FakePcpRouter;
  struct Case {
    const char* what;
    std::vector<FakePcpRouter::Step> pcp;
    bool upnp_slow;
    std::string want;
  };
  // Both protocols run against the same gateway. In the first case PCP answers with an error, so
  // UPnP is left. In the second the UPnP answer is held back 1500 ms, so the PCP success arrives
  // first.
  const Case cases[] = {
      {"a PCP failure and a UPnP success: UPnP wins", {FakePcpRouter::pcp_result(2)}, false, "Upnp 203.0.113.7:40000 offered"},
      {"a PCP success first", {FakePcpRouter::pcp_success({198, 51, 100, 1}, 40000, 1800)}, true,
       "Pcp 198.51.100.1:40000 offered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mavu_testing::netns::Report r = mavu_testing::netns::run(
        {{{"en0", {"192.168.1.20/24", "192.168.1.1/24"}, true}}},
        [&]() -> std::string {
          // The gateway address is also assigned to en0, so the fake router can bind to it and the
          // requests stay inside the namespace.
          FakePcpRouter pcp("192.168.1.1");
          pcp.script(c.pcp);
          FakeIgd::Script slow;
          if (c.upnp_slow)
            slow.answers["GetExternalIPAddress"] = {{FakeIgd::Answer::Kind::Slow, 0, 0, 1500ms}};
          FakeIgd igd(slow);
          rt::Runtime real({.threads = 2});
          auto state = std::make_shared<st::AgentState>(Config{}, identity, [&] {
            st::Options o = StateFixture::options();
            // Nobody advances the fixture's manual clock in here, so the state gets the system
            // clock in its place.
            o.clock = mavu_base::Clock::system();
            return o;
          }());
          // The map, renew and remove functions are left at their defaults, which brings in the
          // real protocols. Only the search wait is shortened.
          ap::Options o;
          o.port = 40000;
          o.local_addresses = [] { return std::vector<Ip4>{kLocal, kGateway}; };
          o.net.exchange.upnp.search_wait = 300ms;
          auto h = real.spawn(ap::run(state, nullptr, o));
          // The limit lies well below the 60 s given to the whole namespace run, so a missing
          // mapping is reported as such and not as a timeout.
          if (!eventually([] { return ap::CURRENT.get().has_value(); }, 20s)) return "no mapping";
          auto m = *ap::CURRENT.get();
          std::string out = std::string(pm::name(m.proto)) + " " + m.external.to_string();
          if (ap::public_address() == mavu_proto::SocketAddr::v4(m.external.ip, m.external.port)) out += " offered";
          h.abort();
          return out;
        },
        60s);
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, c.want);
  }
}

// A racer that brings its PCP mapping after the race was decided hands it to
// the removal map_with installs: the router is asked to delete it.
rt::awaitable<Mapping> late_pcp() {
  // Swallows whatever cuts the sleep short, so a racer that is cancelled once the race is decided
  // still returns a mapping. Letting the exception out would leave nothing to delete.
  try {
    co_await rt::sleep(30s);
  } catch (...) {
  }
  co_return mapping({198, 51, 100, 1}, 40000, 1800s);
}
rt::awaitable<Mapping> upnp_at_once() { co_return mapping({203, 0, 113, 7}, 40000, 1800s, pm::Proto::Upnp); }

TEST(PortmapLate, ALatePcpWinnerIsDeletedFromItsRouter) {
  SKIP_WITHOUT_NAMESPACES();
  using mavu_testing::FakePcpRouter;
  mavu_testing::netns::Report r = mavu_testing::netns::run(
      {{{"en0", {"192.168.1.20/24", "192.168.1.1/24"}, true}}},
      []() -> std::string {
        FakePcpRouter pcp("192.168.1.1");
        // Answers the deletion request; this racer's mapping is made up in late_pcp() and never
        // asked of the router.
        pcp.script({FakePcpRouter::pcp_success({198, 51, 100, 1}, 40000, 0)});
        rt::Runtime real({.threads = 2});
        std::vector<pm::Racer> racers;
        racers.push_back([] { return late_pcp(); });
        racers.push_back([] { return upnp_at_once(); });
        pm::LateMapping late = [](Mapping m) { return pm::remove(std::move(m)); };
        auto won = real.block_on(pm::race(std::move(racers), late));
        // The 20 s limit is shorter than the late racer's 30 s sleep, so a deletion seen in time
        // must come from a sleep that was cut short. `real` stays in scope meanwhile, which gives
        // the late removal a runtime to finish on.
        if (!pcp.wait_requests(1, 20s)) return std::string("no deletion");
        const auto req = pcp.requests();
        const auto& b = req[0].bytes;
        // In a PCP request, bytes 4 to 7 hold the requested lifetime, and zero asks for deletion.
        // The size is tested first so that a short packet is not read past its end.
        const bool zero = b.size() >= 8 && b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] == 0;
        return std::string(pm::name(won->proto)) + " won | deleted " + req[0].from.substr(0, 13) +
               (zero ? " with lifetime 0" : " with a lifetime");
      },
      60s);
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output, "Upnp won | deleted 192.168.1.20: with lifetime 0");
}

}  // namespace
