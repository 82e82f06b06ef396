/*
 * Checks the text form of SocketAddr in two tables. The first pairs each address with the one text
 * that to_string must write, and reads that text back. The second covers parsing alone: spellings
 * that are accepted though to_string would not write them, and texts that must give nullopt.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavu_proto/signal_addr.hpp"

using mavu_proto::SocketAddr;

namespace {

// Splits each group into two bytes, high byte first, so 0x2001 becomes 20 01. Takes at most eight
// groups; with fewer, the bytes at the end stay zero.
std::array<uint8_t, 16> v6(std::initializer_list<uint16_t> groups) {
  std::array<uint8_t, 16> out{};
  std::size_t i = 0;
  for (uint16_t g : groups) {
    out[i++] = static_cast<uint8_t>(g >> 8);
    out[i++] = static_cast<uint8_t>(g);
  }
  return out;
}

}  // namespace

TEST(SocketAddrText, WrittenForms) {
  struct Case {
    SocketAddr addr;
    const char* text;
  };
  // Each text here must be the exact output, so the rows settle which of several valid IPv6
  // spellings is written. In 2001:0:0:1:0:0:0:1 the run of three zero groups is shortened and the
  // run of two is spelled out.
  const std::vector<Case> cases = {
      {SocketAddr::v4({192, 0, 2, 1}, 443), "192.0.2.1:443"},
      {SocketAddr::v4({0, 0, 0, 0}, 0), "0.0.0.0:0"},
      {SocketAddr::v4({255, 255, 255, 255}, 65535), "255.255.255.255:65535"},
      {SocketAddr::v6(v6({0, 0, 0, 0, 0, 0, 0, 0}), 1), "[::]:1"},
      {SocketAddr::v6(v6({0, 0, 0, 0, 0, 0, 0, 1}), 1), "[::1]:1"},
      {SocketAddr::v6(v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), 9), "[2001:db8::1]:9"},
      // Lower-case hex, leading zeros of a group dropped.
      {SocketAddr::v6(v6({0x2001, 0x0DB8, 0xABCD, 0x0012, 1, 2, 3, 4}), 9), "[2001:db8:abcd:12:1:2:3:4]:9"},
      // A single zero group is not compressed.
      {SocketAddr::v6(v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), 9), "[2001:db8:0:1:1:1:1:1]:9"},
      // The longest run wins; of two equal runs the first.
      {SocketAddr::v6(v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), 9), "[2001:0:0:1::1]:9"},
      {SocketAddr::v6(v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), 9), "[2001:db8::1:0:0:1]:9"},
      {SocketAddr::v6(v6({1, 0, 0, 0, 0, 0, 0, 0}), 9), "[1::]:9"},
      // IPv4-mapped addresses keep the dotted tail; IPv4-compatible ones do not.
      {SocketAddr::v6(v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), 80), "[::ffff:192.0.2.1]:80"},
      {SocketAddr::v6(v6({0, 0, 0, 0, 0, 0, 0xc000, 0x0201}), 80), "[::c000:201]:80"},
      // A nonzero scope id ends the bracketed part.
      {SocketAddr::v6(v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 5353, 3), "[fe80::1%3]:5353"},
      {SocketAddr::v6(v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 5353, 0), "[fe80::1]:5353"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.addr.to_string(), c.text);
    // Reading the text back must restore the port and the scope id as well as the address bytes.
    EXPECT_EQ(SocketAddr::parse(c.text), c.addr) << c.text;
  }
}

TEST(SocketAddrText, ReadingIsStrict) {
  struct Case {
    const char* text;
    std::optional<SocketAddr> addr;
  };
  const std::vector<Case> cases = {
      {"1.2.3.4:0080", SocketAddr::v4({1, 2, 3, 4}, 80)},
      {"[2001:DB8::A]:1", SocketAddr::v6(v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xa}), 1)},
      {"[::1.2.3.4]:1", SocketAddr::v6(v6({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), 1)},
      {"[1:2:3:4:5:6:1.2.3.4]:1", SocketAddr::v6(v6({1, 2, 3, 4, 5, 6, 0x0102, 0x0304}), 1)},
      {"[1:2:3:4:5:6:7:8]:1", SocketAddr::v6(v6({1, 2, 3, 4, 5, 6, 7, 8}), 1)},
      {"[fe80::1%4294967295]:1", SocketAddr::v6(v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 1, 4294967295u)},
      {"01.2.3.4:1", std::nullopt},      // leading zero in an octet
      {"256.2.3.4:1", std::nullopt},
      {"1.2.3:1", std::nullopt},
      {"1.2.3.4", std::nullopt},         // no port
      {"1.2.3.4:65536", std::nullopt},
      {"1.2.3.4:", std::nullopt},
      {"1.2.3.4:+1", std::nullopt},
      {"1.2.3.4:1 ", std::nullopt},
      {" 1.2.3.4:1", std::nullopt},
      {"::1:5", std::nullopt},           // IPv6 without brackets
      {"[::1]", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[1::2::3]:1", std::nullopt},
      {"[12345::]:1", std::nullopt},
      {"[1:2:3:4:5:6:7:8:9]:1", std::nullopt},
      {"[1:2:3:4:5:6:7]:1", std::nullopt},
      {"[1.2.3.4::]:1", std::nullopt},   // a dotted part only at the end
      {"[::1%]:1", std::nullopt},
      {"[::1%4294967296]:1", std::nullopt},
      {"[::1%-1]:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SocketAddr::parse(c.text), c.addr) << c.text;
}
