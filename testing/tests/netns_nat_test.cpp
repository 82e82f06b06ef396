// Each router kind of the NAT lab shows the behaviour it is named for, so
// the punching tests built on it cannot drift back to a kinder router.
#include "mavu_testing/netns_nat.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace ns = mavu_testing::netns;

namespace {

class NatLabKinds : public ::testing::TestWithParam<ns::NatKind> {};

TEST_P(NatLabKinds, ShowTheirMappingAndFiltering) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  const ns::NatKind kind = GetParam();
  std::unique_ptr<ns::NatLab> lab;
  try {
    // Site 1 is the other kind of each pair, so a rule meant for one
    // router that leaks into the other shows.
    lab = std::make_unique<ns::NatLab>(ns::NatSpec{kind},
                                       ns::NatSpec{kind == ns::NatKind::FullCone ? ns::NatKind::Symmetric
                                                                                 : ns::NatKind::FullCone});
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no NAT namespaces here: " << e.what();
  }
  const auto seen = lab->check(0);
  EXPECT_EQ(seen, ns::expected(kind)) << ns::name(kind) << " router shows " << ns::describe(seen) << "\n"
                                      << lab->conntrack(0);
  const auto other = lab->check(1);
  EXPECT_EQ(other, ns::expected(lab->spec(1).kind)) << ns::describe(other);
}

INSTANTIATE_TEST_SUITE_P(All, NatLabKinds,
                         ::testing::ValuesIn(ns::kAllKinds),
                         [](const auto& info) {
                           std::string n(ns::name(info.param));
                           std::erase(n, '-');
                           return n;
                         });

// The fault the port-restricted kind exists for: a peer's datagram that
// reaches the router before the host's own first one towards that peer
// leaves a conntrack entry, and the host's mapping towards the peer then
// takes another public port (port-translating: it has no other, and the
// host's datagrams towards that peer are lost). A firewall in front of the
// same masquerade drops that datagram before conntrack keeps it, and the
// mapping stays.
class EarlyPeerDatagram : public ::testing::TestWithParam<std::pair<ns::NatKind, bool>> {};

TEST_P(EarlyPeerDatagram, BlocksTheMappingOnlyWhereConntrackKeepsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  const auto [kind, blocked] = GetParam();
  std::unique_ptr<ns::NatLab> lab;
  try {
    lab = std::make_unique<ns::NatLab>(ns::NatSpec{kind}, ns::NatSpec{ns::NatKind::FullCone});
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no NAT namespaces here: " << e.what();
  }
  ns::UdpReflector reflector(lab->pub(), ns::NatLab::service_ip());
  auto bound = [](const ns::Namespace& where, uint16_t port) {
    ns::Namespace::Scope in(where);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  };
  auto to = [](const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
  };
  // The host's public port, from the reflector in pub (a destination nobody
  // wrote from).
  int host = bound(lab->lan(0), 41000), peer = bound(lab->lan(1), 42000);
  const sockaddr_in refl = to(ns::NatLab::service_ip(), reflector.port());
  char buf[64];
  ::sendto(host, "?", 1, 0, reinterpret_cast<const sockaddr*>(&refl), sizeof refl);
  pollfd p{host, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  ssize_t n = ::recv(host, buf, sizeof buf, 0);
  const std::string mapped(buf, static_cast<size_t>(n));
  ASSERT_EQ(mapped.rfind(ns::NatLab::wan_ip(0) + ":", 0), 0u) << mapped;
  const uint16_t public_port = static_cast<uint16_t>(std::stoi(mapped.substr(mapped.find(':') + 1)));
  // The peer (behind the full cone, so its port is kept) writes first, to
  // the port the host's mapping has.
  const sockaddr_in host_public = to(ns::NatLab::wan_ip(0), public_port);
  ::sendto(peer, "x", 1, 0, reinterpret_cast<const sockaddr*>(&host_public), sizeof host_public);
  pollfd early{peer, POLLIN, 0};
  EXPECT_EQ(::poll(&early, 1, 200), 0) << "an unsolicited datagram got in";
  // Now the host writes to the peer.
  const sockaddr_in peer_public = to(ns::NatLab::wan_ip(1), 42000);
  ::sendto(host, "y", 1, 0, reinterpret_cast<const sockaddr*>(&peer_public), sizeof peer_public);
  pollfd q{peer, POLLIN, 0};
  std::optional<uint16_t> seen;
  if (::poll(&q, 1, 1000) == 1) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ::recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    seen = ntohs(from.sin_port);
  }
  if (blocked)
    EXPECT_NE(seen, std::optional<uint16_t>(public_port)) << lab->conntrack(0);
  else
    EXPECT_EQ(seen, std::optional<uint16_t>(public_port)) << lab->conntrack(0);
  if (kind == ns::NatKind::PortRestricted) EXPECT_TRUE(seen) << "the mapping moves rather than blocks";
  ::close(host);
  ::close(peer);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EarlyPeerDatagram,
                         ::testing::Values(std::pair{ns::NatKind::PortRestricted, true},
                                           std::pair{ns::NatKind::PortTranslating, true},
                                           std::pair{ns::NatKind::Firewalled, false}),
                         [](const auto& info) {
                           std::string n(ns::name(info.param.first));
                           std::erase(n, '-');
                           return n;
                         });

// A router that rebinds gives the host another public port, kept for every
// destination.
TEST(NatLabRebind, ANewPortForTheNextDatagram) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  for (bool behind : {false, true}) {
    std::unique_ptr<ns::NatLab> lab;
    try {
      lab = std::make_unique<ns::NatLab>(ns::NatSpec{ns::NatKind::PortRestricted, 20000, 29999, behind},
                                         ns::NatSpec{ns::NatKind::FullCone});
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no NAT namespaces here: " << e.what();
    }
    EXPECT_EQ(lab->check(0), ns::expected(ns::NatKind::PortRestricted)) << behind;
    EXPECT_EQ(lab->rebind(0, 41000), 41000 ^ 0x2000);
    EXPECT_EQ(lab->check(0), ns::expected(ns::NatKind::PortTranslating)) << behind;
  }
}

}  // namespace
