#pragma once
// Authentication messages on the control stream, and the protocol version
// agreed in the QUIC handshake. Variant order is the wire order.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mavu_proto/detail/declare.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_proto {

enum class AuthMode : uint32_t { Password = 0, Approval = 1, Resume = 2, Account = 3 };
MAVU_ENUM(AuthMode, 4)

enum class SessionKind : uint32_t { Control = 0, View = 1, Files = 2, Console = 3, Ports = 4, Manage = 5 };
MAVU_ENUM(SessionKind, 6)

// The kind's label: "kind-control", "kind-view", ... without arguments.
text::Text label(SessionKind kind);

enum class AccountReject : uint32_t {
  BadCert = 0,
  ClockSkew = 1,
  WrongAccount = 2,
  Disabled = 3,
  NotBound = 4,
  Expired = 5,
};
MAVU_ENUM(AccountReject, 6)

namespace auth {
using Salt = std::array<uint8_t, 16>;
using Token32 = std::array<uint8_t, 32>;

struct Hello {
  uint64_t session = 0;
  AuthMode mode = AuthMode::Password;
  std::string name;
  MAVU_FIELDS(session, mode, name)
  MAVU_EQ(Hello)
};
struct PasswordChallenge {
  std::optional<Salt> temp_salt;
  std::optional<Salt> fixed_salt;
  uint32_t retry_after = 0;  // seconds
  MAVU_FIELDS(temp_salt, fixed_salt, retry_after)
  MAVU_EQ(PasswordChallenge)
};
struct Pake {
  std::vector<Bytes> messages;
  MAVU_FIELDS(messages)
  MAVU_EQ(Pake)
};
struct PakeConfirm {
  std::vector<Token32> confirmations;
  MAVU_FIELDS(confirmations)
  MAVU_EQ(PakeConfirm)
};
struct ApprovalWait {
  uint32_t seconds = 0;  // this host sends 30
  MAVU_FIELDS(seconds)
  MAVU_EQ(ApprovalWait)
};
struct Token {
  Token32 token{};  // a ResumeToken or FilesTicket received earlier
  MAVU_FIELDS(token)
  MAVU_EQ(Token)
};
struct AuthResult {
  bool ok = false;
  std::optional<std::string> reason;  // English wording of a refusal; the Text follows as tail
  MAVU_FIELDS(ok, reason)
  MAVU_EQ(AuthResult)
};
struct AccountCert {
  Bytes certificate;
  MAVU_FIELDS(certificate)
  MAVU_EQ(AccountCert)
};
struct AccountReject {
  mavu_proto::AccountReject reason = mavu_proto::AccountReject::BadCert;
  MAVU_FIELDS(reason)
  MAVU_EQ(AccountReject)
};
struct HelloWithKind {
  uint64_t session = 0;
  AuthMode mode = AuthMode::Password;
  std::string name;
  SessionKind kind = SessionKind::Control;
  MAVU_FIELDS(session, mode, name, kind)
  MAVU_EQ(HelloWithKind)
};
}  // namespace auth

using AuthMsg = std::variant<auth::Hello,              // 0
                             auth::PasswordChallenge,  // 1
                             auth::Pake,               // 2
                             auth::PakeConfirm,        // 3
                             auth::ApprovalWait,       // 4
                             auth::Token,              // 5
                             auth::AuthResult,         // 6
                             auth::AccountCert,        // 7
                             auth::AccountReject,      // 8
                             auth::HelloWithKind>;     // 9

namespace auth {

// What the opening hello says.
struct HelloInfo {
  std::string name;
  uint64_t session = 0;
  AuthMode mode = AuthMode::Password;
  SessionKind kind = SessionKind::Control;
  MAVU_EQ(HelloInfo)
};

// The hello's contents (a plain Hello is a Control session); nothing for any
// other message.
std::optional<HelloInfo> hello(AuthMsg msg);

// The reconnect flag of a hello's tail: its first byte is 1.
bool reconnect_flag(const Tail& tail);

// AuthResult accepting.
Bytes accepted_frame();
// A refusing AuthResult: the English wording, then the Text as tail.
Bytes refused_frame(const text::Text& reason);

}  // namespace auth

// ---- protocol version

inline constexpr uint32_t kProtocolVersion = 15;
inline constexpr std::string_view kProtocolPrefix = "mavu-p2p";

// "mavu-p2p/15" down to "mavu-p2p/1", the order the host offers them in.
std::vector<std::string> protocol_ids();

// The version of a negotiated protocol identifier; 1 for anything malformed
// or foreign.
uint32_t peer_version(std::span<const uint8_t> id);
uint32_t peer_version(std::string_view id);

}  // namespace mavu_proto
