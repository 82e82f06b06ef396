/*
 * Tests the network namespace helpers by building links inside a namespace and listing the
 * addresses seen there. netns::run and run_program do their work in a child and bring back a
 * Report with a success flag and text, which holds the body's result or the reason for the
 * failure. Namespace objects instead stay open and run bodies on behalf of the test process, so
 * descriptors made in them can be used afterwards. The same address listing is run outside as
 * well, to show that nothing leaks into the test's own namespace.
 */
#include "mavu_testing/netns.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <unistd.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

namespace netns = mavu_testing::netns;

namespace {

// "name family address up" per address entry of the namespace, one per line.
std::string addresses_here() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw std::runtime_error("getifaddrs");
  std::string out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface can have an entry with no address, and link-layer entries come in the same
    // list. Both are skipped, so a link without an IP address gives no line at all.
    if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
    char host[NI_MAXHOST];
    // The length has to match the family, or getnameinfo refuses the address.
    socklen_t len = a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    ::getnameinfo(a->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    out += std::string(a->ifa_name) + " " + host + ((a->ifa_flags & IFF_UP) ? " up" : " down") + "\n";
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

TEST(Netns, LinksAddressesAndFlagsExistOnlyInTheChildsNamespace) {
  netns::Setup setup;
  // en9 is left down on purpose: its address is still listed, with the flag telling the two links
  // apart.
  setup.links = {{"en0", {"10.1.0.2/24", "fd00:1::2/64"}, true}, {"en9", {"10.9.0.1/16"}, false}};
  netns::Report r = netns::run(setup, [] { return addresses_here(); });
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_NE(r.output.find("en0 10.1.0.2 up\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("en0 fd00:1::2 up\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("en9 10.9.0.1 down\n"), std::string::npos) << r.output;
  // The setup does not mention the loopback, so run has to bring it up by itself.
  EXPECT_NE(r.output.find("lo 127.0.0.1 up\n"), std::string::npos) << r.output;
  // The test's own namespace never sees them.
  EXPECT_EQ(addresses_here().find("10.9.0.1"), std::string::npos);
}

TEST(Netns, BodyCanChangeLinksAndFailuresComeBack) {
  netns::Report r = netns::run({}, [] {
    netns::add_tap("t1");
    netns::add_address("t1", "192.168.7.1/24");
    netns::set_up("t1", true);
    netns::set_up("t1", false);
    return addresses_here();
  });
  ASSERT_TRUE(r.ok) << r.output;
  // Taking a link down keeps its IPv4 address, so the line is still there and only the flag has
  // changed.
  EXPECT_NE(r.output.find("t1 192.168.7.1 down\n"), std::string::npos) << r.output;

  netns::Report bad = netns::run({}, [] {
    // The failure has to leave the body here; the report must then name the link instead of
    // carrying the returned string.
    netns::set_up("missing0", true);
    return std::string("unreachable");
  });
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.output.find("missing0"), std::string::npos) << bad.output;

  // The bad address fails while the links are being set up. The body returns an empty string, so
  // the text looked for can only come from that failure.
  netns::Report setup_fails = netns::run({{{"x0", {"not-an-address"}, true}}}, [] { return std::string(); });
  EXPECT_FALSE(setup_fails.ok);
  EXPECT_NE(setup_fails.output.find("not an address"), std::string::npos) << setup_fails.output;
}

TEST(Netns, CrashAndTimeLimitAreReported) {
  // _exit ends the child without returning a result, so the parent has only the exit status to
  // report. The lambda has no return statement and must spell out its type.
  netns::Report crash = netns::run({}, []() -> std::string { ::_exit(3); });
  EXPECT_FALSE(crash.ok);
  EXPECT_NE(crash.output.find("exit status 3"), std::string::npos) << crash.output;

  // pause sleeps until a signal arrives, so only the 200 ms limit can end this child.
  netns::Report slow = netns::run(
      {}, [] {
        ::pause();
        return std::string();
      },
      std::chrono::milliseconds(200));
  EXPECT_FALSE(slow.ok);
  EXPECT_NE(slow.output.find("in time"), std::string::npos) << slow.output;
}

TEST(Netns, ProgramRunsInsideWithItsOutput) {
  netns::Setup setup;
  setup.links = {{"en0", {"10.2.0.5/24"}, true}};
  // /proc/net shows the namespace of the process reading it, so en0 appears only if the program
  // itself runs inside.
  netns::Report r = netns::run_program(setup, {"/bin/cat", "/proc/net/dev"});
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_NE(r.output.find("en0:"), std::string::npos) << r.output;

  netns::Report missing = netns::run_program({}, {"/nonexistent/prog"});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.output.find("exec /nonexistent/prog"), std::string::npos) << missing.output;

  // Some output before a non-zero exit must not make the run count as a success.
  netns::Report failing = netns::run_program({}, {"/bin/sh", "-c", "echo partial; exit 4"});
  EXPECT_FALSE(failing.ok);
  EXPECT_NE(failing.output.find("exit status 4"), std::string::npos) << failing.output;
}

TEST(Netns, NamespacesJoinedByVethReachEachOtherAndKeepTheirSockets) {
  netns::Namespace host;
  netns::Namespace router;
  netns::add_veth(host, {"h0", {"192.168.77.2/24"}, true}, router, {"r0", {"192.168.77.1/24"}, true});
  // The route needs the host's link to be up with its address, so it comes after add_veth.
  host.run([] { netns::add_default_route("192.168.77.1"); });
  EXPECT_NE(host.run([] { return addresses_here(); }).find("h0 192.168.77.2 up\n"), std::string::npos);
  EXPECT_NE(router.run([] { return addresses_here(); }).find("r0 192.168.77.1 up\n"), std::string::npos);
  EXPECT_EQ(addresses_here().find("192.168.77."), std::string::npos);

  // A socket made in the router's namespace stays there after the scope.
  int rx = router.run([] { return ::socket(AF_INET, SOCK_DGRAM, 0); });
  // A socket belongs to the namespace it was created in, whichever one the caller is in later.
  // That is why the bind and send below work from the test's own namespace, which has no
  // 192.168.77 address.
  int tx = host.run([] { return ::socket(AF_INET, SOCK_DGRAM, 0); });
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(5351);
  ASSERT_EQ(::inet_pton(AF_INET, "192.168.77.1", &sa.sin_addr), 1);
  ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Bounds the wait, so a datagram that gets lost fails the test instead of blocking it.
  timeval tv{20, 0};
  ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Through the default route (another address of the router's network would do too).
  ASSERT_EQ(::sendto(tx, "hi", 2, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 2);
  char buf[8];
  EXPECT_EQ(::recv(rx, buf, sizeof buf, 0), 2);
  ::close(rx);
  ::close(tx);
}
