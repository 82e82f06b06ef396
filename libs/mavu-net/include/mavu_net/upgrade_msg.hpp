#pragma once
// The messages of the path upgrade's streams, in the compact encoding: one
// frame per message. Socket addresses travel as an enum (0: IPv4, 4 bytes
// and the port; 1: IPv6, 16 bytes and the port; no flow label or scope).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "mavu_net/addr.hpp"
#include "mavu_proto/codec.hpp"

namespace mavu_net::upgrade {

struct WireV4 {
  std::array<uint8_t, 4> ip{};
  uint16_t port = 0;
  MAVU_FIELDS(ip, port)
  friend bool operator==(const WireV4&, const WireV4&) = default;
};
struct WireV6 {
  std::array<uint8_t, 16> ip{};
  uint16_t port = 0;
  MAVU_FIELDS(ip, port)
  friend bool operator==(const WireV6&, const WireV6&) = default;
};
using WireAddr = std::variant<WireV4, WireV6>;
WireAddr to_wire(const SocketAddr& a);
SocketAddr from_wire(const WireAddr& a);

struct Hello {
  uint32_t v = 1;
  std::optional<bool> symmetric;
  std::optional<WireAddr> public_addr;
  MAVU_FIELDS(v, symmetric, public_addr)
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Attempt {
  uint32_t attempt = 0;
  std::optional<bool> birthday;
  MAVU_FIELDS(attempt, birthday)
  friend bool operator==(const Attempt&, const Attempt&) = default;
};
struct FreshPort {
  uint32_t attempt = 0;
  uint16_t port = 0;
  MAVU_FIELDS(attempt, port)
  friend bool operator==(const FreshPort&, const FreshPort&) = default;
};
struct Pair {
  uint16_t ctrl_k = 0;
  uint16_t host_k = 0;
  MAVU_FIELDS(ctrl_k, host_k)
  friend bool operator==(const Pair&, const Pair&) = default;
};
struct PairAnswer {
  uint16_t host_k = 0;
  bool ok = false;
  MAVU_FIELDS(host_k, ok)
  friend bool operator==(const PairAnswer&, const PairAnswer&) = default;
};
struct Stop {
  uint32_t attempt = 0;
  MAVU_FIELDS(attempt)
  friend bool operator==(const Stop&, const Stop&) = default;
};

// Variant index = wire index.
using Msg = std::variant<Hello, Attempt, FreshPort, Pair, PairAnswer, Stop>;

// The frame body of a message (without the length).
std::vector<uint8_t> encode_msg(const Msg& m);
// Strict decoding of a frame body; bytes after the message are ignored.
// Throws mavu_proto::DecodeError.
Msg decode_msg(std::span<const uint8_t> body);

}  // namespace mavu_net::upgrade
