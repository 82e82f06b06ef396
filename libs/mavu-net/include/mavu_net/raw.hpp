#pragma once
// The raw datagrams that travel beside QUIC on the shared socket and on side
// sockets: "*MV", a type byte and a fixed little-endian body. Type 1 and 2
// are hole-punching packets, type 3 an opaque token nobody here sends, type 4
// the path upgrade's authenticated probe. Receivers accept a type when the
// datagram is at least that type's length; later bytes are ignored.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace mavu_net::raw {

// The side a datagram comes from; the agent is always the Host.
enum class Role : uint8_t { Controller = 1, Host = 2 };
// "Controller" for 1, "Host" for every other byte.
std::string_view role_text(uint8_t role);
inline std::string_view role_text(Role r) { return role_text(static_cast<uint8_t>(r)); }
// A role byte a reader may accept from a peer: 1 or 2, and not its own.
bool peer_role_ok(uint8_t role, Role own);

inline constexpr std::array<uint8_t, 3> kMagic{'*', 'M', 'V'};

// The TTL of an opener: a punching datagram that passes our own NAT, so it
// opens our mapping, and dies before the peer's. A peer's datagram that
// reaches a Linux-style NAT before our own first one leaves a conntrack
// entry there that moves our mapping towards that peer to another port;
// openers let each side open its mapping without making that entry on the
// other side. 2 passes one NAT of ours; where the hops in front of us are
// known (a NAT behind another), the shared socket carries the count learnt.
inline constexpr uint8_t kOpenerHops = 2;
// What the hops in front of us may raise it to (turn::learn_opener_hops):
// past every NAT of ours, however many, but never far into the Internet.
inline constexpr uint8_t kMaxOpenerHops = 8;

// Type 1 (13 bytes): a punch packet with the request's session id.
struct PunchPacket {
  uint64_t session = 0;
  uint8_t role = 2;
  friend bool operator==(const PunchPacket&, const PunchPacket&) = default;
};
// Type 2 (37 bytes): a punch packet with the request's relay token.
struct RelayPunch {
  std::array<uint8_t, 32> relay_token{};
  uint8_t role = 2;
  friend bool operator==(const RelayPunch&, const RelayPunch&) = default;
};
// Type 3 (36 bytes): an opaque token, no role.
struct Token {
  std::array<uint8_t, 32> token{};
  friend bool operator==(const Token&, const Token&) = default;
};
// Type 4 (22 bytes, possibly padded with zeros): the path probe.
struct PathProbe {
  uint32_t attempt = 0;
  uint16_t side = 0;
  uint16_t echo = 0xFFFF;
  uint8_t answer = 0;  // 1 = answer, anything else a request
  uint8_t role = 2;
  uint64_t tag = 0;
  friend bool operator==(const PathProbe&, const PathProbe&) = default;
};

using RawDatagram = std::variant<PunchPacket, RelayPunch, Token, PathProbe>;

inline constexpr size_t kPunchLen = 13;
inline constexpr size_t kRelayPunchLen = 37;
inline constexpr size_t kTokenLen = 36;
inline constexpr size_t kProbeLen = 22;

// Exactly the length of its type: magic, type byte, fields in order.
std::vector<uint8_t> encode(const RawDatagram& d);

// The type byte of a raw datagram (at least 4 bytes with the magic).
std::optional<uint8_t> type_of(std::span<const uint8_t> d);
// Each reads its type when the datagram is long enough for it.
std::optional<PunchPacket> read_punch(std::span<const uint8_t> d);
std::optional<RelayPunch> read_relay_punch(std::span<const uint8_t> d);
std::optional<Token> read_token(std::span<const uint8_t> d);
std::optional<PathProbe> read_probe(std::span<const uint8_t> d);

}  // namespace mavu_net::raw
