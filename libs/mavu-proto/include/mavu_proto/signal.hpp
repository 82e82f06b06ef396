#pragma once
// Messages on the signalling link, in the JSON form the signalling server
// speaks: `ClientMsg` (we write it), `ServerMsg` (we read it) and the records
// inside them. Enumerations are their variant names; a variant with members
// is {"Name":{...members...}}. Which members are left out and which are
// written as null when absent is fixed per member (see the writers).
//
//   std::string frame = write_client_msg(client_msg::Ping{42});   // {"Ping":{"t":42}}
//   ServerMsg m = read_server_msg(text);   // throws mavu_base::json::ParseError
//
// The LAN discovery datagram reuses the spellings of AuthMode, Platform and
// candidate lists and signs the bytes of write_candidates, so that writer's
// output must never change.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mavu_base/json.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/candidate.hpp"
#include "mavu_proto/codec.hpp"
#include "mavu_proto/session.hpp"
#include "mavu_proto/signal_addr.hpp"

namespace mavu_proto {

// "cone": the public port does not depend on the destination; "address": it
// depends on the destination address; "port": on address and port.
enum class NatMapping : uint32_t { Cone = 0, Address = 1, Port = 2 };

enum class ConnectError : uint32_t {
  UnknownDevice = 0,
  Offline = 1,
  Rejected = 2,
  Timeout = 3,
  RateLimited = 4,
  SelfConnect = 5,
};

// JSON names, case-sensitive: "Host", "MacOs", "Approval", "cone", "Offline".
std::string_view json_name(CandidateKind v);
std::string_view json_name(AuthMode v);
std::string_view json_name(Platform v);
std::string_view json_name(NatMapping v);
std::string_view json_name(ConnectError v);

// What a device knows about its own network.
struct NetSummary {
  bool proxy = false;      // traffic leaves through a local proxy or VPN tunnel
  bool bound = false;      // sockets are bound past that tunnel
  bool srflx = false;      // has an IPv4 server-reflexive candidate
  bool ipv6 = false;       // has a global IPv6 host candidate
  std::optional<bool> symmetric;  // absent: not measured
  std::optional<NatMapping> mapping;
  std::optional<bool> in_order;   // a symmetric NAT counts its public ports up
  std::optional<uint32_t> port_rate;
  friend bool operator==(const NetSummary&, const NetSummary&) = default;
};

using Key32 = std::array<uint8_t, 32>;

struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;
  std::optional<std::string> site;
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// The other side of a signalled connection.
struct PeerInfo {
  uint64_t session = 0;  // repeated by Answer and Trickle
  uint64_t device_id = 0;
  Key32 pubkey{};
  std::string name;
  Platform platform = Platform::MacOs;
  std::vector<Candidate> candidates;
  std::optional<SocketAddr> relay;
  Key32 relay_token{};
  std::optional<NetSummary> net;
  friend bool operator==(const PeerInfo&, const PeerInfo&) = default;
};

namespace client_msg {
struct Hello {
  uint32_t version = 0;
  std::string name;
  Platform platform = Platform::MacOs;
  Key32 pubkey{};
  Bytes sig;
  std::vector<Candidate> candidates;
  std::optional<uint64_t> hedge;          // left out when absent
  std::optional<std::string> app_version;  // left out when absent
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct UpdateCandidates {
  std::vector<Candidate> candidates;
  friend bool operator==(const UpdateCandidates&, const UpdateCandidates&) = default;
};
struct GetIce {
  friend bool operator==(const GetIce&, const GetIce&) = default;
};
struct Connect {
  uint64_t req_id = 0;
  uint64_t target = 0;
  AuthMode mode = AuthMode::Password;
  std::vector<Candidate> candidates;
  bool warm = false;  // written only when true
  friend bool operator==(const Connect&, const Connect&) = default;
};
struct Answer {
  uint64_t session = 0;
  bool accept = false;
  std::vector<Candidate> candidates;
  std::optional<NetSummary> net;  // written as null when absent
  friend bool operator==(const Answer&, const Answer&) = default;
};
struct Ping {
  uint64_t t = 0;
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct Nudge {
  uint64_t target = 0;
  friend bool operator==(const Nudge&, const Nudge&) = default;
};
struct Trickle {
  uint64_t session = 0;
  std::vector<Candidate> candidates;
  friend bool operator==(const Trickle&, const Trickle&) = default;
};
struct Watch {
  std::vector<uint64_t> ids;
  friend bool operator==(const Watch&, const Watch&) = default;
};
}  // namespace client_msg

using ClientMsg = std::variant<client_msg::Hello, client_msg::UpdateCandidates, client_msg::GetIce,
                               client_msg::Connect, client_msg::Answer, client_msg::Ping, client_msg::Nudge,
                               client_msg::Trickle, client_msg::Watch>;

namespace server_msg {
struct Challenge {
  std::string nonce;  // hexadecimal
  friend bool operator==(const Challenge&, const Challenge&) = default;
};
struct Welcome {
  uint64_t device_id = 0;
  std::string observed_ip;
  std::vector<std::string> stun;
  bool trickle = false;
  bool hedge = false;
  bool presence = false;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct Ice {
  std::vector<IceServer> servers;
  friend bool operator==(const Ice&, const Ice&) = default;
};
struct Incoming {
  AuthMode mode = AuthMode::Password;
  PeerInfo peer;
  bool warm = false;
  friend bool operator==(const Incoming&, const Incoming&) = default;
};
struct ConnectReply {
  uint64_t req_id = 0;
  std::variant<PeerInfo, ConnectError> result;  // {"Ok":PeerInfo} or {"Err":"Offline"}
  friend bool operator==(const ConnectReply&, const ConnectReply&) = default;
};
struct Pong {
  uint64_t t = 0;
  friend bool operator==(const Pong&, const Pong&) = default;
};
struct Error {
  std::string message;
  std::optional<std::string> code;  // "key_mismatch", "bad_signature", "update_required", ...
  std::optional<std::string> min_version;
  std::optional<std::string> update_url;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Nudge {
  uint64_t from = 0;
  friend bool operator==(const Nudge&, const Nudge&) = default;
};
struct Trickle {
  uint64_t session = 0;
  std::vector<Candidate> candidates;
  friend bool operator==(const Trickle&, const Trickle&) = default;
};
struct Presence {
  std::vector<uint64_t> online;
  std::vector<uint64_t> offline;
  friend bool operator==(const Presence&, const Presence&) = default;
};
struct Changed {
  std::string what;  // "requests", ...
  std::optional<Key32> host;
  friend bool operator==(const Changed&, const Changed&) = default;
};
}  // namespace server_msg

using ServerMsg = std::variant<server_msg::Challenge, server_msg::Welcome, server_msg::Ice, server_msg::Incoming,
                               server_msg::ConnectReply, server_msg::Pong, server_msg::Error, server_msg::Nudge,
                               server_msg::Trickle, server_msg::Presence, server_msg::Changed>;

// The variant name of a message ("Hello", "Pong").
std::string_view variant_name(const ClientMsg& m);
std::string_view variant_name(const ServerMsg& m);

// ------------------------------------------------------------- writing

// The compact JSON text of one frame. Never fails.
std::string write_client_msg(const ClientMsg& m);

// A candidate list on its own: [{"addr":"192.0.2.1:5","kind":"Host"},...],
// "[]" when empty. These bytes are signed; they never change.
std::string write_candidates(std::span<const Candidate> list);
mavu_base::json::Json candidates_json(std::span<const Candidate> list);
mavu_base::json::Json net_summary_json(const NetSummary& net);

// The server's side, for test servers: every member written, absent ones as
// null.
std::string write_server_msg(const ServerMsg& m);

// ------------------------------------------------------------- reading

// One frame's text. Faults are mavu_base::json::ParseError with a position.
ServerMsg read_server_msg(std::string_view text);
// The agent never reads client messages; test servers do.
ClientMsg read_client_msg(std::string_view text);

// Members of a larger object (the LAN discovery query): the same rules as
// inside a frame.
AuthMode read_auth_mode(const mavu_base::json::Value& v, mavu_base::json::Where w = mavu_base::json::Where::placed);
Platform read_platform(const mavu_base::json::Value& v, mavu_base::json::Where w = mavu_base::json::Where::placed);
std::vector<Candidate> read_candidates(const mavu_base::json::Value& v,
                                       mavu_base::json::Where w = mavu_base::json::Where::placed);
NetSummary read_net_summary(const mavu_base::json::Value& v,
                            mavu_base::json::Where w = mavu_base::json::Where::placed);

}  // namespace mavu_proto

// So that `mavu_base::json::field("p", platform)` and friends read these types.
// A socket address is its text form as a string ("invalid type: ..., expected
// socket address" for another kind, "invalid socket address syntax" for a bad
// text).
template <>
struct mavu_base::json::Get<mavu_proto::SocketAddr> {
  static mavu_proto::SocketAddr read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::AuthMode> {
  static mavu_proto::AuthMode read(const Value& v, Where w) { return mavu_proto::read_auth_mode(v, w); }
};
template <>
struct mavu_base::json::Get<mavu_proto::Platform> {
  static mavu_proto::Platform read(const Value& v, Where w) { return mavu_proto::read_platform(v, w); }
};
template <>
struct mavu_base::json::Get<mavu_proto::CandidateKind> {
  static mavu_proto::CandidateKind read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::NatMapping> {
  static mavu_proto::NatMapping read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::ConnectError> {
  static mavu_proto::ConnectError read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::Candidate> {
  static mavu_proto::Candidate read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::NetSummary> {
  static mavu_proto::NetSummary read(const Value& v, Where w) { return mavu_proto::read_net_summary(v, w); }
};
template <>
struct mavu_base::json::Get<mavu_proto::IceServer> {
  static mavu_proto::IceServer read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::PeerInfo> {
  static mavu_proto::PeerInfo read(const Value& v, Where w);
};
