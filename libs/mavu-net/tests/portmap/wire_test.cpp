// The pure parts of port mapping: wire formats, answer checks, netstat lines
// and the gateway lists built from routes and interfaces.
#include <gtest/gtest.h>

#include <string>

#include "mavu_base/error.hpp"
#include "mavu_net/portmap.hpp"

namespace pm = mavu_net::portmap;
using pm::Bytes;
using pm::Ip4;

namespace {

// Bytes count up from the given start, so each position in the nonce differs and a shifted or
// partly copied nonce cannot compare equal. nonce_of(1) is 1 to 12, the value good_answer()
// carries.
pm::Nonce nonce_of(uint8_t first) {
  pm::Nonce n{};
  for (size_t i = 0; i < n.size(); ++i) n[i] = static_cast<uint8_t>(first + i);
  return n;
}

// A well-formed MAP answer: 203.0.113.9:40001, lifetime 7200, nonce 1..12.
Bytes good_answer() {
  // Bytes not set below stay zero, and some of those zeros matter: byte 3 is the result code,
  // where zero means success, and bytes 44 to 53 must be zero for the address to count as IPv4.
  Bytes b(60, 0);
  b[0] = 2;
  // MAP is opcode 1, and the top bit marks an answer, hence 0x81.
  b[1] = 0x81;
  // The lifetime is big-endian: 0x1C20 is 7200.
  b[4] = 0x00, b[5] = 0x00, b[6] = 0x1C, b[7] = 0x20;
  b[8] = 0x12;  // epoch, not read
  pm::Nonce n = nonce_of(1);
  // The nonce takes bytes 24 to 35. The checks below flip bits at both ends and in the middle of
  // that range.
  std::copy(n.begin(), n.end(), b.begin() + 24);
  b[36] = 17;
  // The external port, 0x9C41 = 40001. The internal port in bytes 40 and 41 stays zero because the
  // parser does not look at it.
  b[42] = 0x9C, b[43] = 0x41;
  // Ten zero bytes followed by FF FF make an IPv4-mapped IPv6 address; the four IPv4 bytes come
  // after them.
  b[54] = 0xFF, b[55] = 0xFF;
  b[56] = 203, b[57] = 0, b[58] = 113, b[59] = 9;
  return b;
}

// Turns the expected failure into text that can be compared. A call that does not throw gives "no
// error", so a missing check shows up as a plain mismatch. Exceptions of other types pass through
// and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const mavu_base::Error& e) {
    return e.to_string();
  }
  return "no error";
}

}  // namespace

TEST(PortmapWire, PcpRequestBytes) {
  Bytes want = {2, 1, 0, 0, 0x00, 0x00, 0x07, 0x08,                          // version, MAP, lifetime 1800
                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 20,  // client address
                1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,                     // nonce
                17, 0, 0, 0,                                               // UDP, reserved
                0x5B, 0x3F, 0xA0, 0x01,                                    // internal 23359, suggested 40961
                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(pm::pcp_request({192, 168, 1, 20}, 23359, 40961, std::chrono::seconds(1800), nonce_of(1)), want);
  // Only the low 32 bits of the whole seconds go out.
  Bytes big = pm::pcp_request({10, 0, 0, 2}, 1, 1, std::chrono::seconds(0x1'0000'0005LL), nonce_of(1));
  // The value passed is 2^32 + 5, so dropping the upper half leaves 5 in bytes 4 to 7.
  EXPECT_EQ(Bytes(big.begin() + 4, big.begin() + 8), (Bytes{0, 0, 0, 5}));
  // Lifetime zero is how a mapping is removed, so it must go out as zero and not be raised to some
  // minimum. Byte 7 is the lowest byte of the lifetime.
  EXPECT_EQ(pm::pcp_request({10, 0, 0, 2}, 1, 1, std::chrono::seconds(0), nonce_of(1))[7], 0);
}

TEST(PortmapWire, PcpResponseChecksInOrder) {
  // Each case edits a good answer, so what it changes is the only reason it can be refused.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    std::string error;  // empty: accepted
  };
  // The parser checks length and opcode first, then version, result, nonce and address, and
  // reports the first failure. Cases that break several fields at once pin this order: version 0
  // with result 2 and a wrong nonce must give "PCP: version 0". Swapping two checks changes which
  // message a caller sees.
  std::vector<Case> cases = {
      {"good", [](Bytes&) {}, ""},
      {"options after the 60 bytes are ignored", [](Bytes& b) { b.resize(1100, 0xEE); }, ""},
      {"epoch, protocol and internal port are not read",
       [](Bytes& b) { b[2] = 9, b[9] = 9, b[36] = 6, b[40] = 1, b[41] = 2; }, ""},
      {"59 bytes", [](Bytes& b) { b.resize(59); }, "PCP: not a MAP answer"},
      {"the 8-byte NAT-PMP version answer", [](Bytes& b) { b = {0, 128, 0, 1, 0, 0, 3, 232}; }, "PCP: not a MAP answer"},
      {"request bit clear", [](Bytes& b) { b[1] = 0x01; }, "PCP: not a MAP answer"},
      {"not MAP wins over version and result", [](Bytes& b) { b[1] = 0x82, b[0] = 1, b[3] = 4; }, "PCP: not a MAP answer"},
      {"version", [](Bytes& b) { b[0] = 1; }, "PCP: version 1"},
      {"version wins over result and nonce", [](Bytes& b) { b[0] = 0, b[3] = 2, b[30] ^= 1; }, "PCP: version 0"},
      {"result", [](Bytes& b) { b[3] = 8; }, "PCP: result 8"},
      {"result wins over nonce and address", [](Bytes& b) { b[3] = 2, b[24] = 0, b[44] = 0x20; }, "PCP: result 2"},
      {"nonce", [](Bytes& b) { b[35] ^= 0x80; }, "PCP: nonce mismatch"},
      {"nonce wins over address", [](Bytes& b) { b[24] ^= 1, b[54] = 0; }, "PCP: nonce mismatch"},
      {"IPv6 address", [](Bytes& b) { b[44] = 0x20, b[45] = 0x01; }, "PCP: IPv6 external address"},
      {"no ffff", [](Bytes& b) { b[55] = 0xFE; }, "PCP: IPv6 external address"},
      {"byte 53 set", [](Bytes& b) { b[53] = 1; }, "PCP: IPv6 external address"},
  };
  for (const auto& c : cases) {
    // A fresh answer for each case keeps one edit from leaking into the next.
    Bytes b = good_answer();
    c.edit(b);
    if (c.error.empty()) {
      // Declared outside the macro because EXPECT_NO_THROW lets the test go on after a throw; the
      // comparison below then still reads an initialised value.
      pm::PcpAnswer a{};
      EXPECT_NO_THROW(a = pm::pcp_response(b, nonce_of(1))) << c.what;
      EXPECT_EQ(a, (pm::PcpAnswer{{203, 0, 113, 9}, 40001, 7200})) << c.what;
    } else {
      EXPECT_EQ(error_of([&] { pm::pcp_response(b, nonce_of(1)); }), c.error) << c.what;
    }
  }
}

TEST(PortmapWire, NatPmpRequestsAndAnswers) {
  EXPECT_EQ(pm::pmp_address_request(), (Bytes{0, 0}));
  // Opcode 1 maps UDP. After two reserved bytes come the internal port, the suggested external
  // port and a 32-bit lifetime, here 0x0708 = 1800.
  EXPECT_EQ(pm::pmp_mapping_request(23359, 40961, std::chrono::seconds(1800)),
            (Bytes{0, 1, 0, 0, 0x5B, 0x3F, 0xA0, 0x01, 0, 0, 0x07, 0x08}));

  // An answer's opcode is the request's plus 128. Bytes 2 and 3 hold the result, 4 to 7 the
  // router's epoch, and the address comes last, 12 bytes in all.
  Bytes address = {0, 128, 0, 0, 0, 0, 1, 0, 198, 51, 100, 4};
  EXPECT_EQ(pm::pmp_address_response(address), (Ip4{198, 51, 100, 4}));
  address.push_back(99);  // longer is fine
  EXPECT_EQ(pm::pmp_address_response(address), (Ip4{198, 51, 100, 4}));
  struct Bad {
    Bytes answer;
    std::string error;
  };
  // The message quotes at most the first four bytes in decimal, and fewer when the answer is
  // shorter, so an empty answer gives "[]". The 11-byte case fails on length alone, although the
  // bytes quoted look like success.
  std::vector<Bad> bad_address = {
      {{0, 128, 0, 3, 0, 0, 0, 0, 1, 2, 3, 4}, "NAT-PMP: bad address answer [0, 128, 0, 3]"},
      {{0, 128, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4}, "NAT-PMP: bad address answer [0, 128, 1, 0]"},
      {{0, 129, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, "NAT-PMP: bad address answer [0, 129, 0, 0]"},
      {{2, 128, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, "NAT-PMP: bad address answer [2, 128, 0, 0]"},
      {{0, 128, 0, 0, 0, 0, 0, 0, 1, 2, 3}, "NAT-PMP: bad address answer [0, 128, 0, 0]"},
      {{0, 128}, "NAT-PMP: bad address answer [0, 128]"},
      {{}, "NAT-PMP: bad address answer []"},
  };
  for (const auto& b : bad_address)
    EXPECT_EQ(error_of([&] { pm::pmp_address_response(b.answer); }), b.error);

  // Bytes 8 and 9 repeat the internal port and are not part of the parsed result. 0xA002 is
  // external port 40962 and 0x0E10 is a lifetime of 3600.
  Bytes mapping = {0, 129, 0, 0, 0, 0, 0, 9, 0x5B, 0x3F, 0xA0, 0x02, 0, 0, 0x0E, 0x10};
  EXPECT_EQ(pm::pmp_mapping_response(mapping), (pm::PmpAnswer{40962, 3600}));
  // A short answer, a wrong version or a wrong opcode is a bad answer; a well-formed one with a
  // nonzero result reports that number. The result spans two bytes, so {1, 4} is 1 * 256 + 4 =
  // 260.
  std::vector<Bad> bad_mapping = {
      {Bytes(mapping.begin(), mapping.end() - 1), "NAT-PMP: bad mapping answer"},
      {{0, 128, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}, "NAT-PMP: bad mapping answer"},
      {{1, 129, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}, "NAT-PMP: bad mapping answer"},
      {{0, 129, 0, 3, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}, "NAT-PMP: result 3"},
      {{0, 129, 1, 4, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}, "NAT-PMP: result 260"},
  };
  for (const auto& b : bad_mapping)
    EXPECT_EQ(error_of([&] { pm::pmp_mapping_response(b.answer); }), b.error);
}

TEST(PortmapNetworks, NetstatLineForms) {
  struct Case {
    const char* what;
    std::string output;
    std::vector<Ip4> gateways;
  };
  std::vector<Case> cases = {
      {"macOS table",
       "Routing tables\n\nInternet:\nDestination        Gateway            Flags        Netif Expire\n"
       "default            192.168.1.1        UGScg          en0       \n"
       "default            10.0.0.1           UGScIg         en1       \n"
       "127                127.0.0.1          UCS            lo0       \n"
       "192.168.1          link#6             UCS            en0      !\n",
       {{192, 168, 1, 1}, {10, 0, 0, 1}}},
      {"destination and mask form",
       "Network Destination        Netmask          Gateway       Interface  Metric\n"
       "          0.0.0.0          0.0.0.0       172.20.0.1    172.20.0.9     25\n"
       "        127.0.0.0        255.0.0.0         On-link     127.0.0.1    331\n",
       {{172, 20, 0, 1}}},
      {"destination and gateway form is not the mask form",
       "0.0.0.0         172.20.0.1      0.0.0.0         UG        0 0          0 eth0\n", {}},
      {"public and repeated gateways are kept here (filtered later)",
       "default 8.8.8.8\ndefault 8.8.8.8 UG\n", {{8, 8, 8, 8}, {8, 8, 8, 8}}},
      {"tabs and carriage returns are white space", "default\t10.1.1.1\r\n", {{10, 1, 1, 1}}},
      {"a scoped or interface gateway is skipped",
       "default 10.0.0.1%en0\ndefault link#14 UCSI utun3\ndefault fe80::1%en0 UGcIg en0\n", {}},
      {"not a full dotted quad", "default 10.0.0\ndefault 10.0.0.1.5\ndefault 010.0.0.1\ndefault 10.0.0.256\n", {}},
      {"default alone", "default\n", {}},
      {"two zero words need a third", "0.0.0.0 0.0.0.0\n0.0.0.0 10.0.0.9 10.0.0.1\n", {}},
      {"leading white space", "   default   192.168.0.254  UG\n", {{192, 168, 0, 254}}},
      {"no line break at the end", "default 192.168.3.1", {{192, 168, 3, 1}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pm::netstat_gateways(c.output), c.gateways) << c.what;
}

namespace {

// Feeds fixed tables to local_networks(), so the results do not depend on the machine running the
// test.
class TableSource : public pm::NetworkSource {
 public:
  std::vector<Ip4> routes;
  // Unset means there is no interface list at all. Routes alone then yield no network, because
  // each entry starts from an interface address.
  std::optional<std::vector<pm::InterfaceAddr>> ifs;
  std::vector<Ip4> default_gateways() override { return routes; }
  std::optional<std::vector<pm::InterfaceAddr>> interfaces() override { return ifs; }
};

pm::InterfaceAddr itf(const char* name, Ip4 a, Ip4 mask) { return pm::InterfaceAddr{name, a, mask}; }

}  // namespace

TEST(PortmapNetworks, GatewayListsFromRoutesAndInterfaces) {
  const Ip4 m24{255, 255, 255, 0};
  const Ip4 m16{255, 255, 0, 0};
  struct Case {
    const char* what;
    std::vector<Ip4> routes;
    std::optional<std::vector<pm::InterfaceAddr>> ifs;
    std::vector<pm::LocalNetwork> want;
  };
  std::vector<Case> cases = {
      {"two default routes on two networks: each its own, then its first address",
       {{192, 168, 1, 254}, {10, 0, 5, 7}},
       std::vector{itf("en0", {192, 168, 1, 20}, m24), itf("en1", {10, 0, 5, 3}, m24)},
       {{{192, 168, 1, 20}, {{192, 168, 1, 254}, {192, 168, 1, 1}}}, {{10, 0, 5, 3}, {{10, 0, 5, 7}, {10, 0, 5, 1}}}}},
      {"the interface is the guessed address: route gateways only",
       {{10, 1, 2, 9}},
       std::vector{itf("en0", {10, 1, 2, 1}, m24)},
       {{{10, 1, 2, 1}, {{10, 1, 2, 9}}}}},
      {"the interface is the guessed address and no route: empty list",
       {{192, 168, 9, 1}},
       std::vector{itf("en0", {10, 1, 2, 1}, m24)},
       {{{10, 1, 2, 1}, {}}}},
      {"the route gateway is the guess: once",
       {{192, 168, 1, 1}},
       std::vector{itf("en0", {192, 168, 1, 20}, m24)},
       {{{192, 168, 1, 20}, {{192, 168, 1, 1}}}}},
      {"public, repeated and foreign routes",
       {{8, 8, 8, 8}, {172, 16, 0, 1}, {172, 16, 0, 1}, {172, 32, 0, 1}, {172, 16, 9, 9}},
       std::vector{itf("en0", {172, 16, 3, 4}, m16)},
       {{{172, 16, 3, 4}, {{172, 16, 0, 1}, {172, 16, 9, 9}}}}},
      {"loopback, public and repeated interface addresses are skipped",
       {},
       std::vector{itf("lo", {127, 0, 0, 1}, {255, 0, 0, 0}), itf("en0", {203, 0, 113, 5}, m24),
                   itf("en1", {192, 168, 50, 2}, m24), itf("en2", {192, 168, 50, 2}, m16)},
       {{{192, 168, 50, 2}, {{192, 168, 50, 1}}}}},
      {"two interfaces on one network share its routes in route order",
       {{192, 168, 1, 9}, {192, 168, 1, 8}},
       std::vector{itf("en0", {192, 168, 1, 20}, m24), itf("en1", {192, 168, 1, 21}, m24)},
       {{{192, 168, 1, 20}, {{192, 168, 1, 9}, {192, 168, 1, 8}, {192, 168, 1, 1}}},
        {{192, 168, 1, 21}, {{192, 168, 1, 9}, {192, 168, 1, 8}, {192, 168, 1, 1}}}}},
      {"no interface list", {{192, 168, 1, 1}}, std::nullopt, {}},
      {"no routes", {}, std::vector{itf("en0", {10, 20, 30, 40}, {255, 255, 255, 252})},
       {{{10, 20, 30, 40}, {{10, 20, 30, 41}}}}},
  };
  for (const auto& c : cases) {
    TableSource src;
    src.routes = c.routes;
    src.ifs = c.ifs;
    EXPECT_EQ(pm::local_networks(src), c.want) << c.what;
  }
}

TEST(PortmapNetworks, AddressTexts) {
  EXPECT_EQ(pm::format_ip({192, 168, 1, 1}), "192.168.1.1");
  EXPECT_EQ((pm::Endpoint4{{10, 0, 0, 1}, 5351}.to_string()), "10.0.0.1:5351");
  // All zeros is a valid result, so a failed parse has to show as an empty value and not as this
  // address.
  EXPECT_EQ(pm::parse_ip("0.0.0.0"), (Ip4{0, 0, 0, 0}));
  EXPECT_EQ(pm::parse_ip("255.255.255.255"), (Ip4{255, 255, 255, 255}));
  // Parsing is strict: exactly four decimal parts up to 255, with no leading zeros, no empty parts
  // and no trailing space.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", ".1.2.3", "1..2.3", "1.2.3.04", "1.2.3.4 ", "a.b.c.d", "1.2.3.999"})
    EXPECT_FALSE(pm::parse_ip(bad)) << bad;
  EXPECT_EQ(pm::name(pm::Proto::Pcp), "Pcp");
  EXPECT_EQ(pm::name(pm::Proto::NatPmp), "NatPmp");
  EXPECT_EQ(pm::name(pm::Proto::Upnp), "Upnp");
}
