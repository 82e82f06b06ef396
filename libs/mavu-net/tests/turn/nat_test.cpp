/*
 * Table-driven checks of the functions that turn observed addresses, ports and hop results into
 * facts about the NATs in front of a node, and of the record that holds those facts. Addresses
 * reported by servers decide the mapping, two ports and the time between them decide the port
 * allocation, and details_from joins both results. The hop tests first class a router by its
 * address, then pick an opener's hop count from a path of such classes. The record tests store and
 * read whole values, one of them from two threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mavu_net/turn.hpp"

namespace {

using mavu_net::SocketAddr;
using mavu_proto::NatMapping;
using namespace mavu_net::turn;

SocketAddr a4(uint8_t last, uint16_t port) { return SocketAddr::v4({203, 0, 113, last}, port); }

TEST(NatVerdict, FromAnswers) {
  // This is the IPv4-mapped IPv6 spelling of a4(7, 40000). A comparison of raw address families
  // would call the two different and turn the verdict to symmetric.
  auto mapped = *SocketAddr::parse("[::ffff:203.0.113.7]:40000");
  struct Case {
    const char* name;
    std::vector<SocketAddr> answers;
    std::optional<bool> want;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"one", {a4(7, 40000)}, std::nullopt},
      {"two equal", {a4(7, 40000), a4(7, 40000)}, false},
      {"three equal", {a4(7, 40000), a4(7, 40000), a4(7, 40000)}, false},
      {"mapped form is the same address", {mapped, a4(7, 40000)}, false},
      {"port alone differs", {a4(7, 40000), a4(7, 40001)}, true},
      {"address differs", {a4(7, 40000), a4(7, 40000), a4(8, 40000)}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(symmetric_from(c.answers), c.want) << c.name;
}

// A missing port falls back to the scheme's default before one is added: 3478 gives 3479, and
// turns gives 5350. The sum wraps in 16 bits, so 65535 becomes 0. The scheme and the query are
// dropped, and a port such as "12a" yields no server at all.
TEST(NatMappingTest, SecondServerText) {
  EXPECT_EQ(next_port_server("stun:stun.example.org:3478"), "stun.example.org:3479");
  EXPECT_EQ(next_port_server("stun.example.org"), "stun.example.org:3479");
  EXPECT_EQ(next_port_server("turns:h.example"), "h.example:5350");
  EXPECT_EQ(next_port_server("h.example:65535"), "h.example:0");
  EXPECT_EQ(next_port_server("192.0.2.1:19302?transport=tcp"), "192.0.2.1:19303");
  EXPECT_EQ(next_port_server("stun:h.example:12a"), std::nullopt);
}

TEST(NatMappingTest, AddressOrPort) {
  EXPECT_EQ(mapping_from(a4(7, 40000), a4(7, 40000)), NatMapping::Address);
  EXPECT_EQ(mapping_from(*SocketAddr::parse("[::ffff:203.0.113.7]:40000"), a4(7, 40000)), NatMapping::Address);
  EXPECT_EQ(mapping_from(a4(7, 40000), a4(7, 40002)), NatMapping::Port);
  EXPECT_EQ(mapping_from(a4(7, 40000), a4(9, 40000)), NatMapping::Port);
  EXPECT_EQ(mapping_from(a4(7, 40000), *SocketAddr::parse("[2001:db8::7]:40000")), NatMapping::Port);
}

// The rate is (difference - 1) / max(elapsed, 0.05), rounded: 9 ports up in 0.5 s gives 8 / 0.5 =
// 16. Differences of 1 to 3000 count as sequential. Going down by 10 wraps to 65526, which is
// above 3000, so it gets no rate.
TEST(NatPortAllocation, Table) {
  const uint16_t p = 40000;
  struct Case {
    uint16_t first, second;
    double elapsed;
    PortAllocation want;
  } cases[] = {
      {p, p + 9, 0.5, {true, 16}},
      {p, p + 1, 0.5, {true, 0}},
      {p, p + 3000, 1.0, {true, 2999}},
      {p, p, 0.5, {false, std::nullopt}},
      {p, p - 10, 0.5, {false, std::nullopt}},
      {p, p + 3001, 0.5, {false, std::nullopt}},
      {65530, 4, 0.5, {true, 18}},            // the difference wraps: 10 ports up
      {p, p + 4, 0.0, {true, 60}},            // elapsed below 50 ms counts as 50 ms
      {p, p + 4, 0.02, {true, 60}},
      {p, p + 2, 0.4, {true, 3}},             // 2.5 rounds away from zero
      {p, p + 3, 0.8, {true, 3}},             // 2.5 again
      {p, p + 2, 0.41, {true, 2}},            // 2.44
  };
  for (const auto& c : cases)
    EXPECT_EQ(port_allocation(c.first, c.second, c.elapsed), c.want)
        << c.first << " -> " << c.second << " in " << c.elapsed;
}

// The first two addresses decide only the mapping, the last two with the elapsed time only the
// rate and the sequential flag. Losing one address therefore blanks its own half and leaves the
// other intact.
TEST(NatDetailsAssembly, MissingAnswersLeaveFieldsAbsent) {
  auto d = details_from(a4(7, 1), a4(7, 1), a4(7, 40000), a4(7, 40009), 0.5);
  EXPECT_EQ(d, (NatDetails{16, true, NatMapping::Address}));
  d = details_from(std::nullopt, a4(7, 1), a4(7, 40000), a4(7, 40009), 0.5);
  EXPECT_EQ(d, (NatDetails{16, true, std::nullopt}));
  d = details_from(a4(7, 1), a4(7, 2), a4(7, 40000), std::nullopt, 0.5);
  EXPECT_EQ(d, (NatDetails{std::nullopt, std::nullopt, NatMapping::Port}));
  d = details_from(a4(7, 1), std::nullopt, a4(7, 40000), a4(7, 39990), 0.5);
  EXPECT_EQ(d, (NatDetails{std::nullopt, false, std::nullopt}));
}

TEST(NatDetailsRecord, EmptyUntilStoredThenReplaced) {
  DetailsRecord r;
  EXPECT_EQ(r.get(), NatDetails{});
  EXPECT_FALSE(r.stored());
  r.store({std::nullopt, std::nullopt, NatMapping::Cone});
  EXPECT_EQ(r.get().mapping, NatMapping::Cone);
  r.store({16, true, NatMapping::Port});
  EXPECT_EQ(r.get(), (NatDetails{16, true, NatMapping::Port}));
}

TEST(NatDetailsRecord, ConcurrentReadersSeeWholeRecords) {
  DetailsRecord r;
  const NatDetails x{16, true, NatMapping::Port}, y{std::nullopt, std::nullopt, NatMapping::Cone};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) r.store(i % 2 ? x : y);
  });
  // The empty value is accepted too, because the reader may get in before the writer's first
  // store. A mix of fields from x and y would match none of the three.
  for (int i = 0; i < 2000; ++i) {
    auto d = r.get();
    EXPECT_TRUE(d == x || d == y || d == NatDetails{});
  }
  writer.join();
}

TEST(OpenerHops, RoutersOfOursByTheAddressTheirErrorCameFrom) {
  struct Case {
    const char* addr;
    Hop want;
  } cases[] = {
      {"10.1.0.1:0", Hop::Ours},          {"172.16.0.1:0", Hop::Ours},       {"172.31.255.1:0", Hop::Ours},
      {"172.32.0.1:0", Hop::Public},      {"192.168.1.1:0", Hop::Ours},      {"100.64.0.1:0", Hop::Ours},
      {"100.127.255.254:0", Hop::Ours},   {"100.128.0.1:0", Hop::Public},    {"169.254.1.1:0", Hop::Ours},
      {"198.18.1.1:0", Hop::Public},      {"203.0.113.1:0", Hop::Public},    {"[::ffff:10.0.0.1]:0", Hop::Ours},
      {"[fe80::1]:0", Hop::Ours},         {"[fd00::1]:0", Hop::Ours},        {"[2001:db8::1]:0", Hop::Public},
  };
  for (const auto& c : cases) EXPECT_EQ(hop_of(*SocketAddr::parse(c.addr)), c.want) << c.addr;
}

// The result is the 1-based position of the first Public or Reached entry. Silent entries still
// take up a position, so Ours, Silent, Public gives 3. An entry found only at position 9 is past
// the bound and gives nothing.
TEST(OpenerHops, AnOpenerDiesAtTheFirstPublicRouterOrTheServer) {
  using H = Hop;
  struct Case {
    const char* what;
    std::vector<Hop> path;
    std::optional<uint8_t> hops;
  } cases[] = {
      {"one NAT, then the server", {H::Ours, H::Reached, H::Reached}, 2},
      {"one NAT, then the Internet", {H::Ours, H::Public, H::Public, H::Reached}, 2},
      {"a home router behind a carrier's NAT", {H::Ours, H::Ours, H::Public, H::Public}, 3},
      {"a virtual machine behind a home router behind a carrier", {H::Ours, H::Ours, H::Ours, H::Public}, 4},
      {"no NAT of ours", {H::Public, H::Public, H::Reached}, 1},
      {"a router of ours that sends no errors", {H::Ours, H::Silent, H::Public}, 3},
      {"nothing learnt", std::vector<Hop>(8, H::Silent), std::nullopt},
      {"private all the way", std::vector<Hop>(8, H::Ours), std::nullopt},
      {"the Internet only past the bound",
       {H::Ours, H::Ours, H::Ours, H::Ours, H::Ours, H::Ours, H::Ours, H::Ours, H::Public},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_hops_from(c.path), c.hops) << c.what;
}

TEST(NatDetailsRecord, ProcessWideStartsEmpty) {
  // Nothing in this binary runs a probe.
  EXPECT_EQ(nat_details(), NatDetails{});
  EXPECT_EQ(&DETAILS(), &DETAILS());
}

}  // namespace
