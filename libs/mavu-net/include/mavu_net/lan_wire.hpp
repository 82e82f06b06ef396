#pragma once
// The LAN discovery datagrams: the 8 bytes "MAVULAN1" and one compact JSON
// object, byte arrays as arrays of numbers; the signed bytes and the
// candidate filter. Pure (no sockets), so the fuzz configuration builds it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_crypto/identity.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/candidate.hpp"
#include "mavu_proto/session.hpp"

namespace mavu_net::lan {


using Bytes = std::vector<uint8_t>;
using Nonce = std::array<uint8_t, 16>;
using Tag = std::array<uint8_t, 8>;
using Key32 = std::array<uint8_t, 32>;

inline constexpr std::string_view kMagic = "MAVULAN1";
inline constexpr std::string_view kReplyDomain = "mavu-lan-reply-v1";
inline constexpr size_t kMaxLanCandidates = 8;
inline constexpr size_t kReceiveBuffer = 4096;

// Controller to host. Read from an object (keys in any order, unknown ones
// ignored, a repeated one refused) or from an array of the seven values in
// this order.
struct Query {
  Nonce n{};                 // "n": the controller's nonce
  std::vector<Tag> w;        // "w": tags of the hosts the query is for
  Key32 c{};                 // "c": the controller's public key
  uint64_t d = 0;            // "d": a device id
  mavu_proto::Platform p = mavu_proto::Platform::MacOs;  // "p"
  mavu_proto::AuthMode m = mavu_proto::AuthMode::Password;  // "m"
  std::vector<mavu_proto::Candidate> cands;  // "cands"
  friend bool operator==(const Query&, const Query&) = default;
};

// Host to controller; keys written in this order.
struct Reply {
  Nonce n{};          // the query's nonce
  uint64_t s = 0;     // the pending request made for the query
  uint64_t d = 0;     // the host's device id
  std::string name;   // the host's device name
  mavu_proto::Platform p = mavu_proto::Platform::MacOs;
  std::vector<mavu_proto::Candidate> cands;  // the host's LAN candidates
  mavu_crypto::Signature sig{};              // Ed25519 over transcript(query, reply)
  friend bool operator==(const Reply&, const Reply&) = default;
};

// The datagrams: the magic and the compact JSON. The reply's "cands" text is
// mavu_proto::write_candidates of its list, the bytes the transcript signs.
Bytes encode(const Reply& reply);
Bytes encode(const Query& query);  // the controller's side, for tests and tools

// The JSON after the magic; throws mavu_base::json::ParseError.
Query read_query(std::string_view json);
Reply read_reply(std::string_view json);
// A whole datagram; nullopt when it is short, lacks the magic or does not
// parse. Pure, so that fuzzers can reach it.
std::optional<Query> parse_query(std::span<const uint8_t> datagram);
std::optional<Reply> parse_reply(std::span<const uint8_t> datagram);

// The signed bytes: "mavu-lan-reply-v1", the query's n and c, the reply's s
// and d (8 bytes little-endian each) and the reply's "cands" JSON text.
Bytes transcript(const Query& query, const Reply& reply);

// The host candidates that are IPv6 or private/link-local IPv4 (10/8,
// 169.254/16, 172.16/12, 192.168/16), in order, at most 8.
std::vector<mavu_proto::Candidate> lan_only(std::span<const mavu_proto::Candidate> candidates);

}  // namespace mavu_net::lan
