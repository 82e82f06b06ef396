#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "mavu_base/log_setup.hpp"
#include "wifi/wifi_fixture.hpp"

using namespace wifi_test;
using mavu_testing::FakeUsbdControl;
using End = FakeUsbdControl::End;
using State = FakeUsbdControl::State;

namespace {

std::vector<std::string> wifi_messages(const mavu_base::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.target == "mavu_core::wifi") {
      EXPECT_EQ(r.level, mavu_base::log::Level::info);
      out.push_back(r.message);
    }
  return out;
}

const std::string GRANTED = "Wi-Fi kept on its channel during remote control (AWDL off)";
const std::string STAYS_ON = "AWDL stays on (the Wi-Fi may stall twice a second): ";

}  // namespace

TEST(WifiHold, CountsHandlesAndTheLastOffEndsTheThreadAndTheConnection) {
  World w;
  auto& helper = w.start_helper();
  wifi::Hold hold(w.config());
  wifi::Steady a(hold), b(hold);

  a.set(true);
  b.set(true);
  ASSERT_TRUE(helper.wait_for([](const State& s) { return s.holds == 1; }));
  ASSERT_TRUE(eventually([&] { return hold.active(); }));
  EXPECT_EQ(hold.holders(), 2u);

  a.set(false);
  EXPECT_EQ(hold.holders(), 1u);
  // Still held: the next keep-alive arrives on the same connection.
  w.next_period();
  ASSERT_TRUE(helper.wait_for([](const State& s) { return s.connections[0].keep_alive_bytes == 1; }));
  w.next_period();
  ASSERT_TRUE(helper.wait_for([](const State& s) { return s.connections[0].keep_alive_bytes == 2; }));
  EXPECT_TRUE(hold.running());

  b.set(false);
  ASSERT_TRUE(helper.wait_for([](const State& s) { return s.connections[0].end == End::Eof; }));
  ASSERT_TRUE(eventually([&] { return !hold.running(); }));
  EXPECT_FALSE(hold.active());
  EXPECT_EQ(helper.state().connections.size(), 1u);

  // A later handle starts a fresh thread and connection.
  a.set(true);
  ASSERT_TRUE(helper.wait_for([](const State& s) { return s.connections.size() == 2 && s.holds == 1; }));
}

TEST(WifiHold, RepeatedSetsCountOnceAndDestroyingAHandleReleasesIt) {
  World w;
  auto& helper = w.start_helper();
  wifi::Hold hold(w.config());
  wifi::Steady a(hold);
  a.set(true);
  a.set(true);
  EXPECT_EQ(hold.holders(), 1u);
  ASSERT_TRUE(helper.wait_for([](const State& s) { return s.holds == 1; }));
  { wifi::Steady off(hold); }
  EXPECT_EQ(hold.holders(), 1u);
  {
    wifi::Steady on(hold);
    on.set(true);
    EXPECT_EQ(hold.holders(), 2u);
    wifi::Steady moved(std::move(on));
    EXPECT_FALSE(on.on());
    EXPECT_TRUE(moved.on());
    EXPECT_EQ(hold.holders(), 2u);
  }
  EXPECT_EQ(hold.holders(), 1u);
  a.set(false);
  a.set(false);
  EXPECT_EQ(hold.holders(), 0u);
  ASSERT_TRUE(helper.wait_for([](const State& s) { return s.connections[0].end == End::Eof; }));
  EXPECT_EQ(helper.state().connections.size(), 1u);
}

TEST(WifiHold, KeepAlivesGoOutEveryPeriodAndABrokenConnectionIsReplacedInTheSamePass) {
  World w;
  w.start_helper({.version = "first"});
  wifi::Hold hold(w.config());
  wifi::Steady s(hold);
  s.set(true);
  ASSERT_TRUE(w.helper().wait_for([](const State& st) { return st.holds == 1; }));
  EXPECT_EQ(w.helper().state().connections[0].keep_alive_bytes, 0u);
  for (std::size_t n = 1; n <= 3; ++n) {
    w.next_period();
    ASSERT_TRUE(w.helper().wait_for([&](const State& st) { return st.connections[0].keep_alive_bytes == n; }));
  }

  // The helper restarts: the old connection is dead, found at the next keep-alive and replaced at once.
  auto& second = w.start_helper({.version = "second"});
  w.next_period();
  ASSERT_TRUE(second.wait_for([](const State& st) { return st.holds == 1; }));
  EXPECT_EQ(second.state().connections.size(), 1u);
  ASSERT_TRUE(eventually([&] { return hold.active(); }));
}

TEST(WifiHold, WiredEthernetBesideTheWifiMeansNoHold) {
  World w;
  auto& helper = w.start_helper();
  w.net().set({{"lo", "en0", "en1"}, wifi::AwdlState::Down});
  wifi::Hold hold(w.config());
  wifi::Steady s(hold);
  s.set(true);
  // Without a connection the interfaces are looked at once per keep-alive
  // period; the third look comes after the second pass decided.
  ASSERT_TRUE(w.net().wait_calls(1));
  w.next_period();
  ASSERT_TRUE(w.net().wait_calls(2));
  w.next_period();
  ASSERT_TRUE(w.net().wait_calls(3));
  EXPECT_TRUE(helper.state().connections.empty());
  EXPECT_FALSE(hold.active());

  // Unplugged: the Wi-Fi alone carries IPv4, so the hold is taken.
  w.net().set({{"lo", "en0"}, wifi::AwdlState::Down});
  w.next_period();
  ASSERT_TRUE(helper.wait_for([](const State& st) { return st.holds == 1; }));
  ASSERT_TRUE(eventually([&] { return hold.active(); }));

  // Plugged in again: the hold is given back.
  w.net().set({{"en0", "en5"}, wifi::AwdlState::Down});
  w.next_period();
  ASSERT_TRUE(helper.wait_for([](const State& st) { return st.connections[0].end == End::Eof; }));
  ASSERT_TRUE(eventually([&] { return !hold.active(); }));
  EXPECT_TRUE(hold.running());
}

TEST(WifiHold, NoHoldWithoutTheWifiCarryingIpv4OrWithoutAWifiDevice) {
  struct Case {
    const char* what;
    std::string_view ports;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"wifi without IPv4", PORTS_WIFI_EN0, {"lo", "bridge0"}},
      {"no wifi port", "Hardware Port: Ethernet\nDevice: en0\n", {"en0"}},
      {"an interface named en alone counts as wired", PORTS_WIFI_EN0, {"en0", "en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w(c.ports);
    auto& helper = w.start_helper();
    w.net().set({c.names, wifi::AwdlState::Down});
    wifi::Hold hold(w.config());
    wifi::Steady s(hold);
    s.set(true);
    ASSERT_TRUE(w.net().wait_calls(1));
    w.next_period();
    ASSERT_TRUE(w.net().wait_calls(2));
    EXPECT_TRUE(helper.state().connections.empty());
    EXPECT_FALSE(hold.active());
  }
  // Names that do not begin with "en" never count as wired.
  World w;
  auto& helper = w.start_helper();
  w.net().set({{"eth0", "en0", "wlan0"}, wifi::AwdlState::Down});
  wifi::Hold hold(w.config());
  wifi::Steady s(hold);
  s.set(true);
  ASSERT_TRUE(helper.wait_for([](const State& st) { return st.holds == 1; }));
}

TEST(WifiHold, ActiveOnlyWhileHeldAndAwdlIsPresentAndDown) {
  World w;
  auto& helper = w.start_helper();
  w.net().set({{"en0"}, wifi::AwdlState::Up});
  wifi::Hold hold(w.config());
  wifi::Steady s(hold);
  s.set(true);
  ASSERT_TRUE(helper.wait_for([](const State& st) { return st.holds == 1; }));
  int seen = w.net().calls();
  ASSERT_TRUE(w.net().wait_calls(seen + 2));  // re-read while connected, without a keep-alive due
  EXPECT_FALSE(hold.active());

  w.net().set({{"en0"}, wifi::AwdlState::Down});
  ASSERT_TRUE(eventually([&] { return hold.active(); }));
  w.net().set({{"en0"}, wifi::AwdlState::Absent});
  ASSERT_TRUE(eventually([&] { return !hold.active(); }));
  w.net().set({{"en0"}, wifi::AwdlState::Down});
  ASSERT_TRUE(eventually([&] { return hold.active(); }));

  // The helper goes away: the dead connection is found at the next keep-alive.
  w.stop_helper();
  w.next_period();
  ASSERT_TRUE(eventually([&] { return !hold.active(); }));
  s.set(false);
  ASSERT_TRUE(eventually([&] { return !hold.running(); }));
  EXPECT_FALSE(hold.active());
}

TEST(WifiHold, RefusalClosesTheConnectionIsLoggedOnceAndRepeatedEveryPeriod) {
  mavu_base::log::Capture cap("info");
  World w;
  auto& helper = w.start_helper({.max_holds = 0});
  wifi::Hold hold(w.config());
  wifi::Steady s(hold);
  s.set(true);
  ASSERT_TRUE(helper.wait_for([](const State& st) { return st.refusals() == 1; }));
  for (std::size_t n = 2; n <= 3; ++n) {
    w.next_period();
    ASSERT_TRUE(helper.wait_for([&](const State& st) { return st.refusals() == n; }));
  }
  EXPECT_FALSE(hold.active());
  EXPECT_EQ(wifi_messages(cap),
            std::vector<std::string>{STAYS_ON + R"({"error":"too many holders","ok":false})"});

  helper.set_max_holds(4);
  w.next_period();
  ASSERT_TRUE(helper.wait_for([](const State& st) { return st.holds == 1; }));
  ASSERT_TRUE(eventually([&] { return wifi_messages(cap).size() == 2; }));
  EXPECT_EQ(wifi_messages(cap)[1], GRANTED);
  EXPECT_EQ(helper.state().connections.size(), 4u);

  // A new thread logs its first failure again.
  s.set(false);
  ASSERT_TRUE(eventually([&] { return !hold.running(); }));
  helper.set_max_holds(0);
  s.set(true);
  ASSERT_TRUE(helper.wait_for([](const State& st) { return st.refusals() == 4; }));
  ASSERT_TRUE(eventually([&] { return wifi_messages(cap).size() == 3; }));
}

TEST(WifiHold, MissingHelperIsLoggedOnceAndTriedAgainEveryPeriod) {
  mavu_base::log::Capture cap("info");
  World w;
  wifi::Hold hold(w.config());
  wifi::Steady s(hold);
  s.set(true);
  ASSERT_TRUE(eventually([&] { return wifi_messages(cap).size() == 1; }));
  const std::string first = wifi_messages(cap)[0];
  EXPECT_EQ(first.rfind(STAYS_ON, 0), 0u) << first;
  EXPECT_NE(first.find("No such file or directory"), std::string::npos) << first;
  w.next_period();
  ASSERT_TRUE(w.net().wait_calls(2));
  w.next_period();
  ASSERT_TRUE(w.net().wait_calls(3));
  EXPECT_EQ(wifi_messages(cap).size(), 1u);

  auto& helper = w.start_helper();
  w.next_period();
  ASSERT_TRUE(helper.wait_for([](const State& st) { return st.holds == 1; }));
  ASSERT_TRUE(eventually([&] { return wifi_messages(cap).size() == 2; }));
  EXPECT_EQ(wifi_messages(cap)[1], GRANTED);
}

TEST(WifiHold, ReplyCheck) {
  // Replies of a helper that is not quite ours, served by a one-shot socket.
  struct Case {
    const char* what;
    std::string reply;
    bool granted;
    std::string logged;  // after the prefix
  };
  const Case cases[] = {
      {"marker anywhere in the line", "{\"version\":\"2\",\"ok\":true}\n", true, ""},
      {"spaced marker is not it", "{\"ok\": true}\n", false, "{\"ok\": true}"},
      {"marker only after the line", "{\"ok\":false}\n\"ok\":true\n", false, "{\"ok\":false}"},
      {"invalid UTF-8 line", "\xff\"ok\":true\n", false, "\xEF\xBF\xBD\"ok\":true"},
      {"no line end before closing", "  {\"ok\":true}", true, ""},
      {"closed without a reply", "", false, "the helper closed the connection without a reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mavu_base::log::Capture cap("info");
    World w;
    auto path = w.root().path(wifi::CONTROL_SOCKET);
    std::filesystem::create_directories(path.parent_path());
    int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(lfd, 4), 0);
    std::string request;
    std::thread server([&] {
      int fd = ::accept(lfd, nullptr, nullptr);
      char buf[64];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) request.assign(buf, static_cast<std::size_t>(n));
      (void)!::send(fd, c.reply.data(), c.reply.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      // Wait for the client to close, so a granted connection stays up while it is held.
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      ::close(fd);
    });
    {
      wifi::Hold hold(w.config());
      wifi::Steady s(hold);
      s.set(true);
      ASSERT_TRUE(eventually([&] { return !wifi_messages(cap).empty(); }));
      s.set(false);
    }
    server.join();
    ::close(lfd);
    EXPECT_EQ(request, "awdl hold\n");
    EXPECT_EQ(wifi_messages(cap)[0], c.granted ? GRANTED : STAYS_ON + c.logged);
  }
}

TEST(WifiHold, ProcessHoldPublishesActive) {
  EXPECT_FALSE(wifi::ACTIVE.load());
  wifi::ACTIVE.store(true);
  EXPECT_TRUE(wifi::Hold::process().active());
  wifi::ACTIVE.store(false);
  EXPECT_FALSE(wifi::Hold::process().active());
  EXPECT_EQ(wifi::Hold::process().holders(), 0u);
}
