// The connect plan: attempts in order, their try indexes and numbers, the
// addresses each one races and their start delays. Durations are checked as
// planned values; where "at once" matters the runtime's clock never moves.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "mavu_base/log_setup.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "support.hpp"

namespace {

using namespace signal_test;
using mavu_net::SocketAddr;
using mavu_net::route::Via;
using mavu_testing::FakeSignal;
using mavu_testing::FakeSignalOptions;

// Collects the trace events of a connect. hook() captures `this`, so a Traces must outlive any
// connect that still holds its hook. The mutex covers `all` because the hook may run on another
// thread than the one reading the result.
struct Traces {
  std::mutex mu;
  std::vector<ConnectTrace> all;
  std::function<void(const ConnectTrace&)> hook() {
    return [this](const ConnectTrace& t) {
      std::lock_guard lk(mu);
      all.push_back(t);
    };
  }
  // Copies the matching events under the lock and keeps the order of recording, so index 0 is the
  // first event of that kind.
  std::vector<ConnectTrace> of(ConnectTrace::Kind k) {
    std::lock_guard lk(mu);
    std::vector<ConnectTrace> out;
    for (auto& t : all)
      if (t.kind == k) out.push_back(t);
    return out;
  }
};

// Dereferences the parse result unchecked: the text must be a valid address with a port, IPv6 in
// brackets.
SocketAddr addr(const std::string& text) { return *SocketAddr::parse(text); }

// Answers a resolver call for one family: the flag picks the list and each address gets the same
// port. For port 80, "::1" becomes "[::1]:80"; without the brackets the port could not be told
// from the address. An empty list gives an empty result, which stands for a family without
// addresses.
std::vector<SocketAddr> table(std::vector<std::string> v4, std::vector<std::string> v6, bool ipv6, uint16_t port) {
  std::vector<SocketAddr> out;
  for (auto& a : ipv6 ? v6 : v4) out.push_back(addr((ipv6 ? "[" + a + "]" : a) + ":" + std::to_string(port)));
  return out;
}

TEST(ConnectPlan, BothFamiliesStartTogetherAndStaggerTheirAddresses) {
  Rt rt;
  FakeSignalOptions o;
  o.listen = {"127.0.0.1", "127.0.0.2", "::1"};
  FakeSignal server(o);
  Traces traces;
  auto s = loopback_settings();
  s.trace = traces.hook();
  const uint16_t port = server.port();
  s.resolve = [port](std::string_view, uint16_t, bool ipv6, const Via&) {
    return table({"127.0.0.1", "127.0.0.2"}, {"::1", "2001:db8::7"}, ipv6, port);
  };
  mavu_base::log::Capture capture("info");
  auto url = "ws://signal.test:" + std::to_string(port) + "/v1/signal";
  auto done = rt.run(connect_ws(url, std::nullopt, s));
  EXPECT_TRUE(done.via.is_default());

  auto attempts = traces.of(ConnectTrace::Kind::attempt);
  // At least two, since a slow machine may start another round before the connect ends; the checks
  // look at the first two.
  ASSERT_GE(attempts.size(), 2u);
  EXPECT_TRUE(attempts[0].ipv6);
  EXPECT_FALSE(attempts[1].ipv6);
  // Both families belong to the first round: its index counts from 0, its number from 1.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(attempts[i].try_index, 0u);
    EXPECT_EQ(attempts[i].try_number, 1u);
    EXPECT_EQ(attempts[i].offset, 0ms);
  }
  auto addrs = traces.of(ConnectTrace::Kind::address);
  std::vector<std::pair<bool, std::chrono::milliseconds>> v6, v4;
  // Events of the two families can interleave, so they are split before the stagger within each is
  // checked.
  for (auto& a : addrs) (a.ipv6 ? v6 : v4).emplace_back(a.ipv6, a.offset);
  ASSERT_GE(v6.size(), 2u);
  ASSERT_GE(v4.size(), 2u);
  EXPECT_EQ(v6[0].second, 0ms);
  // The offset is the planned start delay of the address within its family, not a measured time.
  EXPECT_EQ(v6[1].second, 200ms);
  EXPECT_EQ(v4[0].second, 0ms);
  EXPECT_EQ(v4[1].second, 200ms);
  bool logged = false;
  for (auto& r : capture.records())
    logged |= r.message.rfind("signalling connected in ", 0) == 0 && r.message.find("(try 1)") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Nothing listens on these; every address is refused at once.
uint16_t closed_port() {
  // The server lives just long enough to get a port. The return value is read before its
  // destructor runs, so the caller gets a number whose listener is gone.
  FakeSignal gone;
  return gone.port();
}

TEST(ConnectPlan, FastFailuresStartTheNextRoundAtOnceAndTheLastErrorWins) {
  // The clock never moves: a round waiting for its 1.2 s would never start.
  Rt rt(true);
  Traces traces;
  auto s = loopback_settings();
  s.trace = traces.hook();
  // Atomic, because the lookups of both families may run at the same time.
  std::atomic<int> lookups{0};
  s.resolve = [&lookups](std::string_view, uint16_t, bool, const Via&) -> std::vector<SocketAddr> {
    throw mavu_base::Error("lookup " + std::to_string(++lookups));
  };
  auto f = rt.start(connect_ws("ws://signal.test/v1/signal", std::nullopt, s));
  const std::string err = error_of(f);
  auto attempts = traces.of(ConnectTrace::Kind::attempt);
  ASSERT_EQ(attempts.size(), 16u);  // 8 rounds of both families
  // For example i = 5 is odd, so IPv4, with try index 2, offset 2400 ms and try number 3.
  for (size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(attempts[i].ipv6, i % 2 == 0);
    EXPECT_EQ(attempts[i].try_index, i / 2);
    EXPECT_EQ(attempts[i].offset, std::chrono::milliseconds(1200 * (i / 2)));
    EXPECT_EQ(attempts[i].try_number, i / 2 + 1);
  }
  // One of the two attempts of the last round failed last.
  EXPECT_TRUE(err == "lookup 15" || err == "lookup 16") << err;
}

TEST(ConnectPlan, FourAddressesRotateByTryIndex) {
  Rt rt(true);
  Traces traces;
  auto s = loopback_settings();
  s.trace = traces.hook();
  // One round more than there are addresses, so that the rotation is seen to wrap around.
  s.rounds = 5;
  const uint16_t port = closed_port();
  s.resolve = [port](std::string_view, uint16_t, bool ipv6, const Via&) {
    return table({"127.0.3.1", "127.0.3.2", "127.0.3.3", "127.0.3.4"}, {}, ipv6, port);
  };
  auto f = rt.start(connect_ws("ws://signal.test/v1/signal", std::nullopt, s));
  // The staggered addresses of try 0 wait on the clock: move it along.
  for (int i = 0; i < 1000 && f.wait_for(1ms) != std::future_status::ready; ++i) rt.manual->advance(100ms);
  const std::string err = error_of(f);
  EXPECT_NE(err.find("127.0.3."), std::string::npos) << err;
  std::vector<std::vector<std::string>> by_try(5);
  for (auto& a : traces.of(ConnectTrace::Kind::address)) {
    ASSERT_FALSE(a.ipv6);
    by_try[a.try_index].push_back(a.way->ip->to_string());
    // A later try races a single address, so there is nothing to stagger.
    if (a.try_index > 0) {
      EXPECT_EQ(a.offset, 0ms);
    }
  }
  EXPECT_EQ(by_try[0], (std::vector<std::string>{"127.0.3.1", "127.0.3.2", "127.0.3.3"}));
  EXPECT_EQ(by_try[1], std::vector<std::string>{"127.0.3.2"});
  EXPECT_EQ(by_try[2], std::vector<std::string>{"127.0.3.3"});
  EXPECT_EQ(by_try[3], std::vector<std::string>{"127.0.3.4"});
  EXPECT_EQ(by_try[4], std::vector<std::string>{"127.0.3.1"});
  // The IPv6 attempts found nothing.
  auto attempts = traces.of(ConnectTrace::Kind::attempt);
  // Five rounds of two families; an attempt is traced even when its lookup yields no address.
  EXPECT_EQ(attempts.size(), 10u);
}

TEST(ConnectPlan, HoldbackOfAvoidedAndLateAddresses) {
  auto s = loopback_settings();
  auto w = [](const std::string& ip) { return Way{"default route", boost::asio::ip::make_address(ip)}; };
  const Instant now = mavu_base::Clock::system()->now();
  const std::vector<Way> three{w("127.0.4.1"), w("127.0.4.2"), w("127.0.4.3")};
  // Keeps just the delays, in the order in which choose_addresses returns its picks.
  auto delays = [&](const std::vector<Way>& ways, uint32_t try_index, std::optional<Way> avoid) {
    std::vector<int64_t> out;
    for (auto& [i, d] : choose_addresses(ways, try_index, avoid, s, now)) out.push_back(d.count());
    return out;
  };
  EXPECT_EQ(delays(three, 0, std::nullopt), (std::vector<int64_t>{0, 200, 400}));
  // The avoided address gets 1000 ms on top of its slot (0 + 1000); the others keep their 200 and
  // 400.
  EXPECT_EQ(delays(three, 0, three[0]), (std::vector<int64_t>{1000, 200, 400}));
  // With no other address to prefer, the avoided one starts at once.
  EXPECT_EQ(delays({three[0]}, 0, three[0]), (std::vector<int64_t>{0}));
  EXPECT_EQ(delays(three, 1, three[1]), (std::vector<int64_t>{0}));
  // A late address (score above 0.3) is held back as well.
  WAYS.put(WayStat{three[1], now, 0.5f});
  // The second address has score 0.5, so its slot of 200 ms grows by 1000 to 1200. WAYS is shared
  // state that outlives this test, and no other test here uses the 127.0.4.x addresses.
  EXPECT_EQ(delays(three, 0, std::nullopt), (std::vector<int64_t>{0, 1200, 400}));
}

TEST(ConnectPlan, NoAddressOfTheFamily) {
  Rt rt;
  FakeSignal server;
  const uint16_t port = server.port();
  auto s = loopback_settings();
  s.resolve = [port](std::string_view, uint16_t, bool ipv6, const Via&) {
    return table({"127.0.0.1"}, {}, ipv6, port);
  };
  auto f = rt.start(addresses("signal.test", port, Via::Default{}, true, s));
  EXPECT_EQ(error_of(f), "signal.test: no IPv6 address (default route)");
  auto done = rt.run(connect_ws("ws://signal.test:" + std::to_string(port) + "/v1/signal", std::nullopt, s));
  // The IPv6 half fails as shown above, yet the connect goes through over IPv4: one family's
  // failure does not end the whole.
  EXPECT_FALSE(done.ipv6);
}

}  // namespace
