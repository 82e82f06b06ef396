#pragma once
// LAN discovery: a controller on the local network sends a query datagram
// (broadcast or direct) to the host's discovery port and the host answers
// with a signed reply naming its device id, name, platform and LAN
// candidates. A datagram is the 8 bytes "MAVULAN1" and one compact JSON
// object, byte arrays as arrays of numbers.
//
// This holds the format, the signed bytes, the candidate filter, the
// listening socket and the serving loop; which queries are answered, and
// with what, is the responder's business (Responder below).
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mavu_base/rt/common.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/addr.hpp"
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

// A non-blocking IPv4 UDP socket on 0.0.0.0:`port` (SO_REUSEADDR, and
// SO_REUSEPORT when the system allows) on `executor`; throws
// mavu_net::mux::IoError naming the step that failed.
boost::asio::ip::udp::socket bind_listen(boost::asio::any_io_executor executor, uint16_t port);

// What the host answers with: serve_on fills in "n", "cands" and "sig".
struct Answer {
  uint64_t session = 0;
  uint64_t device_id = 0;
  std::string name;
  mavu_proto::Platform platform = mavu_proto::Platform::MacOs;
};
struct Decline {};
// A datagram the responder kept (its answer to an earlier query with the
// same nonce), sent again as it is.
struct Resend {
  Bytes datagram;
};
using Decision = std::variant<Decline, Answer, Resend>;

// The reply to `query`: "n" from the query, the answer's fields, "cands" =
// lan_only(local), "sig" made with `identity` over the transcript.
Reply make_reply(const Query& query, const Answer& answer, std::span<const mavu_proto::Candidate> local,
                 const mavu_crypto::Identity& identity);

// The responder's operations. serve_on calls them on its own task, one
// datagram at a time.
class Responder {
 public:
  virtual ~Responder() = default;
  // Whether and how to answer a query that parsed, from `from`.
  virtual Decision decide(const Query& query, const SocketAddr& from) = 0;
  // The host's local candidates (lan_only is applied to them).
  virtual std::vector<mavu_proto::Candidate> local_candidates() = 0;
  // The key that signs the replies.
  virtual const mavu_crypto::Identity& identity() = 0;
  // After a fresh answer went out (whether or not the send succeeded): the
  // datagram, so the responder can keep it for a repeat of the nonce.
  virtual void answered(const Query& /*query*/, std::span<const uint8_t> /*datagram*/) {}
};

// Serves `socket` until its task is stopped: each datagram (4096-byte
// buffer) that parses as a query is put to the responder; an answer is
// completed, signed, logged at info as "LAN request answered" (from,
// session) and sent to the sender; send errors are ignored, malformed
// datagrams dropped silently. A receive error ends it with that error
// (mavu_net::mux::IoError).
mavu_base::rt::awaitable<void> serve_on(boost::asio::ip::udp::socket& socket, Responder& responder);

}  // namespace mavu_net::lan
