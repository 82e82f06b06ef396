/*
 * Tests the STUN codec with fixed byte samples and round trips, then ChannelData framing and the
 * parsing of server URLs. Samples written as hex text become bytes, Message::decode turns those
 * into a message, and xor_addr or mapped_addr reads an address out of it; add_xor_addr and encode
 * go the other way. The tests share only constants: the sample messages and their transaction id.
 * IPv6 addresses depend on that id, so it has to be set before an address is added or read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavu_net/stun.hpp"

namespace {

using mavu_net::SocketAddr;
using namespace mavu_net::stun;

// Reads lowercase hex digits in pairs and skips other characters, which lets the samples be
// grouped with blanks. hi holds the first digit of a pair, or -1 between pairs: '6' then 'e' gives
// 6 << 4 | 14 = 0x6e. Uppercase digits are skipped too, and a lone last digit is dropped, both
// without an error, so a mistyped sample shows up only in the comparison.
std::vector<uint8_t> hex(std::string_view s) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : s) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// The sample messages of RFC 5769 (sections 2.1 to 2.3).
const auto kSampleRequest = hex(
    "00010058 2112a442 b7e7a701 bc34d686 fa87dfae"
    "80220010 5354554e 20746573 7420636c 69656e74"
    "00240004 6e0001ff"
    "80290008 932ff9b1 51263b36"
    "00060009 6576746a 3a683676 59202020"
    "00080014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2"
    "80280004 e57a3bcf");
const auto kResponse4 = hex(
    "0101003c 2112a442 b7e7a701 bc34d686 fa87dfae"
    "8022000b 74657374 20766563 746f7220"
    "00200008 0001a147 e112a643"
    "00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
    "80280004 c07d4c96");
const auto kResponse6 = hex(
    "01010048 2112a442 b7e7a701 bc34d686 fa87dfae"
    "8022000b 74657374 20766563 746f7220"
    "00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9"
    "00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41"
    "80280004 c8fb0b4c");
// The same twelve bytes stand in the header of all three samples. Tests that build a message by
// hand set this id to get the samples' XOR results.
const TransactionId kVectorTid = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(StunVectors, SampleRequestDecodesItsAttributes) {
  auto m = Message::decode(kSampleRequest);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->method, kBinding);
  EXPECT_EQ(m->cls, kRequest);
  EXPECT_EQ(m->transaction_id, kVectorTid);
  ASSERT_EQ(m->attributes.size(), 6u);
  std::vector<uint16_t> types;
  for (const auto& a : m->attributes) types.push_back(a.type);
  // The types must come out in wire order. 0x0008 and 0x8028 are listed like the others, with
  // decode leaving them in the attribute list.
  EXPECT_EQ(types, (std::vector<uint16_t>{0x8022, 0x0024, 0x8029, 0x0006, 0x0008, 0x8028}));
  EXPECT_EQ(m->attributes[0].value, bytes("STUN test client"));
  EXPECT_EQ(m->attributes[1].value, hex("6e0001ff"));
  // The username's padding is blanks on the wire; the value stops before it.
  EXPECT_EQ(m->attributes[3].value, bytes("evtj:h6vY"));
  EXPECT_FALSE(m->mapped_addr());
}

TEST(StunVectors, Ipv4ResponseGivesTheMappedAddress) {
  auto m = Message::decode(kResponse4);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cls, kSuccess);
  EXPECT_EQ(m->method, kBinding);
  EXPECT_EQ(m->attributes[0].value, bytes("test vector"));
  // Port and address are XORed with the cookie 0x2112a442, the port with its upper half: 0xa147 ^
  // 0x2112 = 0x8055 = 32853, and 0xe112a643 ^ 0x2112a442 = 0xc0000201, which is 192.0.2.1.
  EXPECT_EQ(m->xor_addr(kXorMappedAddress), SocketAddr::v4({192, 0, 2, 1}, 32853));
  EXPECT_EQ(m->mapped_addr(), SocketAddr::v4({192, 0, 2, 1}, 32853));
}

TEST(StunVectors, Ipv6ResponseUsesTheTransactionId) {
  auto m = Message::decode(kResponse6);
  ASSERT_TRUE(m);
  auto want = SocketAddr::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853");
  ASSERT_TRUE(want);
  EXPECT_EQ(m->xor_addr(kXorMappedAddress), *want);
  // Another transaction id gives another address: the id is part of the XOR.
  auto other = *m;
  // The id covers the last twelve bytes of an IPv6 address. Flipping the lowest bit of its last
  // byte turns the final 0x77 of the address into 0x76.
  other.transaction_id[11] ^= 1;
  EXPECT_NE(other.xor_addr(kXorMappedAddress), *want);
}

TEST(StunVectors, AddXorAddrWritesTheVectorValues) {
  Message m;
  // The id must be in place before add_xor_addr, which stores the IPv6 value already XORed; a
  // later change of id would not update it.
  m.transaction_id = kVectorTid;
  m.add_xor_addr(kXorMappedAddress, SocketAddr::v4({192, 0, 2, 1}, 32853));
  m.add_xor_addr(kXorMappedAddress, *SocketAddr::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
  EXPECT_EQ(m.attributes[0].value, hex("0001a147 e112a643"));
  EXPECT_EQ(m.attributes[1].value, hex("0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9"));
}

// The two class bits sit at bits 4 and 8 of the type, so the method bits are spread around them.
// Method 0x0010 moves up one place to 0x0020, 0x0080 moves two to 0x0200, and 0x0FFF fills the
// places left over, 0x3EEF.
TEST(StunEncode, MessageTypes) {
  struct Case {
    uint16_t method, cls, type;
  } cases[] = {
      {kBinding, kRequest, 0x0001},  {kBinding, kIndication, 0x0011}, {kSend, kIndication, 0x0016},
      {kData, kIndication, 0x0017},  {kBinding, kSuccess, 0x0101},    {kBinding, kErrorResponse, 0x0111},
      {0x0FFF, kRequest, 0x3EEF},    {0x0080, kRequest, 0x0200},      {0x0010, kRequest, 0x0020},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_type(c.method, c.cls), c.type) << c.method << "/" << c.cls;
    Message m;
    m.method = c.method;
    m.cls = c.cls;
    auto wire = m.encode();
    EXPECT_EQ(wire[0] << 8 | wire[1], c.type);
    auto back = Message::decode(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->method, c.method);
    EXPECT_EQ(back->cls, c.cls);
  }
}

TEST(StunEncode, BindingRequestIsTwentyBytes) {
  auto a = Message::make(kBinding, kRequest);
  auto b = Message::make(kBinding, kRequest);
  // make has to give separate requests different ids, since a response is matched to its request
  // by the id.
  EXPECT_NE(a.transaction_id, b.transaction_id);
  auto wire = a.encode();
  // Type 2, length 2, cookie 4 and id 12 bytes make 20; with no attributes the length field is
  // zero.
  ASSERT_EQ(wire.size(), 20u);
  EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 8), hex("0001 0000 2112a442"));
  EXPECT_TRUE(std::equal(a.transaction_id.begin(), a.transaction_id.end(), wire.begin() + 8));
}

TEST(StunEncode, OddLengthsRoundTripWithZeroPadding) {
  Message m = Message::make(kSend, kIndication);
  m.attributes = {{0x0013, {0xAA}}, {0x8000, {0xBB, 0xCC}}, {0x0013, {1, 2, 3}}, {0x0014, {}}};
  auto wire = m.encode();
  // Each attribute takes a 4-byte header plus its value rounded up to 4: lengths 1, 2 and 3 take 8
  // bytes, the empty one 4. That is 28 after the header, and the message length counts the padding
  // while each attribute's own length does not.
  ASSERT_EQ(wire.size(), 20u + 8 + 8 + 8 + 4);
  EXPECT_EQ(wire[3], wire.size() - 20);
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 20, wire.end()),
            hex("00130001 aa000000 80000002 bbcc0000 00130003 01020300 00140000"));
  auto back = Message::decode(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  EXPECT_EQ(back->encode(), wire);
}

TEST(StunEncode, XorAddrRoundTripsBothFamilies) {
  auto m = Message::make(kSend, kIndication);
  auto v4 = SocketAddr::v4({203, 0, 113, 7}, 65535);
  // Port 0 here and 65535 above are the ends of the range. The type 0x0099 below shows that the
  // address family is read from the value and not from the attribute type.
  auto v6 = *SocketAddr::parse("[fe80::1:2:3:4]:0");
  m.add_xor_addr(kXorPeerAddress, v4).add_xor_addr(0x0099, v6);
  auto back = Message::decode(m.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->xor_addr(kXorPeerAddress), v4);
  EXPECT_EQ(back->xor_addr(0x0099), v6);
  EXPECT_FALSE(back->xor_addr(kXorMappedAddress));
}

TEST(StunDecode, Refusals) {
  auto ok = Message::make(kBinding, kSuccess).add_xor_addr(kXorMappedAddress, SocketAddr::v4({1, 2, 3, 4}, 5)).encode();
  // Each refusal below changes or cuts this one message, so it must decode first or the refusals
  // would prove nothing.
  ASSERT_TRUE(Message::decode(ok));
  struct Case {
    const char* name;
    std::vector<uint8_t> d;
  };
  auto first40 = ok;
  // The top two bits of a STUN message's first byte are zero; 0x40 sets one of them and 0xFF both.
  first40[0] = 0x40;
  auto firstFF = ok;
  firstFF[0] = 0xFF;
  auto cookie = ok;
  cookie[7] ^= 1;
  auto pastEnd = ok;
  // Only 12 bytes follow the header, but the length now claims 16.
  pastEnd[3] = static_cast<uint8_t>(ok.size() - 20 + 4);
  auto attrOver = ok;
  // Byte 23 is the low byte of the first attribute's length, after the 20-byte header and the
  // 2-byte type. It was 8, and only 8 bytes remain after the attribute header.
  attrOver[23] = 13;  // the attribute's value now runs past the declared area
  Case cases[] = {
      {"19 bytes", std::vector<uint8_t>(ok.begin(), ok.begin() + 19)},
      {"empty", {}},
      {"first byte 0x40", first40},
      {"first byte 0xff", firstFF},
      {"wrong cookie", cookie},
      {"length past end", pastEnd},
      {"attribute past declared length", attrOver},
  };
  for (const auto& c : cases) EXPECT_FALSE(Message::decode(c.d)) << c.name;
}

TEST(StunDecode, TrailingBytesAndMissingPadding) {
  // Bytes after the declared length are ignored.
  auto m = Message::make(kBinding, kSuccess);
  m.attributes = {{0x8022, {'x'}}};
  auto wire = m.encode();
  auto longer = wire;
  longer.insert(longer.end(), {0xde, 0xad, 0xbe, 0xef, 0x01});
  auto back = Message::decode(longer);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);

  // A final attribute without its padding: length not a multiple of 4.
  auto unpadded = hex("0101 0005 2112a442 000102030405060708090a0b 8022 0001 78");
  back = Message::decode(unpadded);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->attributes.size(), 1u);
  EXPECT_EQ(back->attributes[0].value, bytes("x"));

  // Fewer than four bytes left end the list silently.
  auto tail = hex("0101 0007 2112a442 000102030405060708090a0b 8022 0000 ffffff");
  back = Message::decode(tail);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->attributes.size(), 1u);

  // Repeated types are kept in order; xor_addr reads the first.
  auto rep = Message::make(kBinding, kSuccess);
  rep.add_xor_addr(kXorMappedAddress, SocketAddr::v4({1, 1, 1, 1}, 1))
      .add_xor_addr(kXorMappedAddress, SocketAddr::v4({2, 2, 2, 2}, 2));
  back = Message::decode(rep.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->attributes.size(), 2u);
  EXPECT_EQ(back->xor_addr(kXorMappedAddress), SocketAddr::v4({1, 1, 1, 1}, 1));
}

// At 65 attributes the whole message is refused; the list isn't cut to 64.
TEST(StunDecode, AttributeLimit) {
  for (size_t n : {64u, 65u}) {
    auto m = Message::make(kBinding, kSuccess);
    for (size_t i = 0; i < n; ++i) m.attributes.push_back({static_cast<uint16_t>(0x8000 + i), {}});
    EXPECT_EQ(Message::decode(m.encode()).has_value(), n == 64) << n;
  }
}

TEST(StunAddr, ShortAndUnknownValues) {
  // Puts a raw value straight into a message and reads it back, without encode or decode, so the
  // length and family checks of xor_addr itself are tested.
  auto with = [](std::vector<uint8_t> v, uint16_t type = kXorMappedAddress) {
    Message m;
    m.transaction_id = kVectorTid;
    m.attributes.push_back({type, std::move(v)});
    return m.xor_addr(type);
  };
  // An IPv4 value needs 8 bytes: one reserved, one family, two port, four address. IPv6 needs 20.
  // Shorter values give no address, while extra bytes at the end are ignored.
  EXPECT_FALSE(with(hex("0001a147 e112a6")));                                      // 7 bytes
  EXPECT_FALSE(with(hex("0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9")));           // IPv6, 19 bytes
  EXPECT_FALSE(with(hex("0003a147 e112a643")));                                    // family 3
  EXPECT_EQ(with(hex("ff01a147 e112a643")), SocketAddr::v4({192, 0, 2, 1}, 32853));  // reserved byte free
  EXPECT_EQ(with(hex("0001a147 e112a643 0000")), SocketAddr::v4({192, 0, 2, 1}, 32853));
  // MAPPED-ADDRESS is taken as it stands.
  EXPECT_EQ(with(hex("00018055 c0000201"), kMappedAddress), SocketAddr::v4({192, 0, 2, 1}, 32853));
  auto v6 = with(hex("00020035 20010db8 00000000 00000000 00000001"), kMappedAddress);
  EXPECT_EQ(v6, SocketAddr::parse("[2001:db8::1]:53"));
}

TEST(StunAddr, MappedAddrPrefersXorMapped) {
  auto m = Message::make(kBinding, kSuccess);
  // The plain address is added first and serves as the fallback. Once the XOR one is present it
  // wins, although it comes later in the list.
  m.attributes.push_back({kMappedAddress, hex("00010001 0a000001")});
  EXPECT_EQ(m.mapped_addr(), SocketAddr::v4({10, 0, 0, 1}, 1));
  m.add_xor_addr(kXorMappedAddress, SocketAddr::v4({10, 0, 0, 2}, 2));
  EXPECT_EQ(m.mapped_addr(), SocketAddr::v4({10, 0, 0, 2}, 2));
}

TEST(StunChannelData, ClearsTheBufferAndAddsNoPadding) {
  // The buffer starts longer than the result and full of 0x55, so leftovers would show. The result
  // is 4 header bytes plus 5 of data, 9 in all and not rounded up to 12; the second call reuses
  // the buffer and leaves a bare header.
  std::vector<uint8_t> out(100, 0x55);
  std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  encode_channel_data(0x4000, data, out);
  EXPECT_EQ(out, hex("4000 0005 0102030405"));
  encode_channel_data(0x7FFF, {}, out);
  EXPECT_EQ(out, hex("7fff 0000"));
}

// Without a port, the secure schemes get 5349 and the others 3478. UDP is the default for plain
// schemes and for bare hosts, and a transport parameter can turn it off; turns stays off UDP even
// with transport=udp.
TEST(StunUrl, Table) {
  struct Case {
    std::string_view text;
    std::optional<ServerUrl> want;
  };
  auto U = [](std::string h, uint16_t p, bool udp) { return std::optional<ServerUrl>(ServerUrl{std::move(h), p, udp}); };
  // Ports may carry a plus sign or leading zeros and range from 0 to 65535; an empty,
  // signed-negative or larger one refuses the whole URL. Schemes match in lowercase only. Brackets
  // are stripped from the host, even doubled ones, and an empty host is accepted.
  const Case cases[] = {
      {"stun:h.example", U("h.example", 3478, true)},
      {"turns:h.example", U("h.example", 5349, false)},
      {"stuns:h.example:443", U("h.example", 443, false)},
      {"turn:h.example:3479?transport=tcp", U("h.example", 3479, false)},
      {"turn:h.example?transport=udp", U("h.example", 3478, true)},
      {"turns:h.example?transport=udp", U("h.example", 5349, false)},
      {"stun:h.example?x=1&transport=tcpx", U("h.example", 3478, false)},
      {"h.example:19302", U("h.example", 19302, true)},
      {"h.example", U("h.example", 3478, true)},
      {"192.0.2.1:3478", U("192.0.2.1", 3478, true)},
      {"[2001:db8::1]:3478", U("2001:db8::1", 3478, true)},
      {"stun:[::1]", U("::1", 3478, true)},
      {"turn:[2001:db8::1]", U("2001:db8::1", 3478, true)},
      {"stun:h.example:0", U("h.example", 0, true)},
      {"stun:h.example:+3478", U("h.example", 3478, true)},
      {"stun:h.example:65535", U("h.example", 65535, true)},
      {"stun:h.example:0000003478", U("h.example", 3478, true)},
      {"stun:", U("", 3478, true)},
      {"stun::5", U(":5", 3478, true)},  // the colon at the start is not a port separator
      {"stun:[[h]]:7", U("h", 7, true)},
      {"stun:h.example:", std::nullopt},
      {"stun:h.example:70000", std::nullopt},
      {"stun:h.example:65536", std::nullopt},
      {"stun:h.example:12a", std::nullopt},
      {"stun:h.example:+", std::nullopt},
      {"stun:h.example:-1", std::nullopt},
      {"STUN:h.example", std::nullopt},  // no scheme: h.example is read as the port
      {"stunx:h.example", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_url(c.text), c.want) << c.text;
}

}  // namespace
