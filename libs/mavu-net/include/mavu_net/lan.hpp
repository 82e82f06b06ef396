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

#include "mavu_rt/common.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/lan_wire.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/candidate.hpp"
#include "mavu_proto/session.hpp"

namespace mavu_net::lan {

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
mavu_rt::awaitable<void> serve_on(boost::asio::ip::udp::socket& socket, Responder& responder);

}  // namespace mavu_net::lan
