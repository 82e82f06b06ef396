#pragma once
// The few STUN and TURN datagrams the host exchanges (Binding requests and
// indications, Send and Data indications, ChannelData) and the STUN/TURN
// server URL syntax. Attributes stay raw type/value pairs; only address
// attributes are read. No MESSAGE-INTEGRITY, FINGERPRINT or error codes.
//
// Everything here is pure and in memory: decode and parse_url take untrusted
// bytes and never throw.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_net/addr.hpp"

namespace mavu_net::stun {

inline constexpr uint32_t kMagicCookie = 0x2112A442;
inline constexpr size_t kHeaderLen = 20;
inline constexpr size_t kMaxAttributes = 64;

// Methods.
inline constexpr uint16_t kBinding = 1;
inline constexpr uint16_t kSend = 6;
inline constexpr uint16_t kData = 7;

// Classes, as the two bits stand in the message type.
inline constexpr uint16_t kRequest = 0x0000;
inline constexpr uint16_t kIndication = 0x0010;
inline constexpr uint16_t kSuccess = 0x0100;
inline constexpr uint16_t kErrorResponse = 0x0110;

// Attribute types.
inline constexpr uint16_t kMappedAddress = 0x0001;
inline constexpr uint16_t kXorPeerAddress = 0x0012;
inline constexpr uint16_t kDataAttr = 0x0013;
inline constexpr uint16_t kXorMappedAddress = 0x0020;

using TransactionId = std::array<uint8_t, 12>;

struct Attribute {
  uint16_t type = 0;
  std::vector<uint8_t> value;  // without padding
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Message {
  std::vector<Attribute> attributes;  // wire order; repeated types kept
  TransactionId transaction_id{};
  uint16_t method = 0;  // 12 bits
  uint16_t cls = 0;     // kRequest, kIndication, kSuccess, kErrorResponse

  // A message without attributes and a fresh random transaction id.
  static Message make(uint16_t method, uint16_t cls);

  // Appends an XOR-encoded address attribute of `type`.
  Message& add_xor_addr(uint16_t type, const SocketAddr& addr);
  std::vector<uint8_t> encode() const;
  // nullopt when the bytes are not a STUN message this decoder accepts.
  // Refusals allocate nothing.
  static std::optional<Message> decode(std::span<const uint8_t> datagram);
  // The address in the first attribute of `type`; MAPPED-ADDRESS is read
  // without the XOR step. nullopt when missing, short or of another family.
  std::optional<SocketAddr> xor_addr(uint16_t type) const;
  // XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS.
  std::optional<SocketAddr> mapped_addr() const;

  friend bool operator==(const Message&, const Message&) = default;
};

// The 16-bit message type of a method and class.
uint16_t message_type(uint16_t method, uint16_t cls);

// Appends one attribute: type, length (low 16 bits), value, zero padding to 4.
void push_attr(std::vector<uint8_t>& buf, uint16_t type, std::span<const uint8_t> value);

// One ChannelData frame into `out` (cleared first); no padding.
void encode_channel_data(uint16_t channel, std::span<const uint8_t> data, std::vector<uint8_t>& out);

struct ServerUrl {
  std::string host;  // brackets removed; not checked further
  uint16_t port = 0;
  bool udp = true;
  friend bool operator==(const ServerUrl&, const ServerUrl&) = default;
};

// "stun:", "turn:", "stuns:", "turns:" or no scheme; host, optional port and
// query. nullopt only for a malformed port.
std::optional<ServerUrl> parse_url(std::string_view text);

}  // namespace mavu_net::stun
