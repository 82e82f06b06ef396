#pragma once
// The device functions of the account service, each call signed by the
// device identity over a fixed message, and their records.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mavu_account/account.hpp"
#include "mavu_account/client.hpp"
#include "mavu_crypto/identity.hpp"

namespace mavu_account {

using UserId = std::array<uint8_t, 16>;
using mavu_crypto::Bytes;
using mavu_crypto::Key32;

// Op codes of the host message.
enum class Op : uint8_t { Bind = 1, Unbind = 2, Status = 3, Info = 4, Event = 5 };

// The 109 signed bytes: label, project hash, op, user id (zeros when
// none), device id, public key, ts.
Bytes host_message(Op op, const std::optional<UserId>& user_id, uint64_t device_id, const Key32& pubkey,
                   uint64_t ts);
Bytes host_message(Op op, const std::optional<UserId>& user_id, uint64_t device_id, const Key32& pubkey,
                   uint64_t ts, const Key32& project);
// The 72 signed bytes of an answer to a sign-in request.
Bytes approve_message(const UserId& request_id, bool allow, uint64_t ts);
Bytes approve_message(const UserId& request_id, bool allow, uint64_t ts, const Key32& project);

// The 16 bytes of a UUID text (hyphens anywhere, either case); none otherwise.
std::optional<UserId> user_id_bytes(std::string_view text);

// Standard Base64 with padding.
std::string base64(mavu_crypto::ByteView bytes);

// Wall clock in whole seconds since the epoch (0 before it); tests replace it.
uint64_t now_ts();
#ifdef MAVU_TEST_HOOKS
// Test builds only: release builds cannot reset or widen what is computed once.
namespace testing {
// Fixes the ts of signed calls (none: the wall clock again); tests only.
void set_fixed_ts(std::optional<uint64_t> ts);
}  // namespace testing
#endif

struct LoginRequest {
  std::string id;
  std::string name;
  std::string created_at;
  friend bool operator==(const LoginRequest&, const LoginRequest&) = default;
};

struct HostStatus {
  std::optional<std::string> user_id;  // only when "bound" is true and "user_id" a string
  std::vector<LoginRequest> requests;
};

// The device functions throw Error.
// Signed four-member POST to "/functions/v1/<function>"; the 200 answer's body.
Json host_call(std::string_view function, Op op, const mavu_crypto::Identity& identity, uint64_t device_id);

// The body of a signed device call: device_id, pubkey, sig, ts and the extras
// (members in alphabetical order). `signed_bytes` gets the bytes signed.
Json signed_body(Op op, const std::optional<UserId>& user_id, const mavu_crypto::Identity& identity,
                 uint64_t device_id, std::optional<std::string_view> digest_text,
                 const std::vector<std::pair<std::string, Json>>& extras);

struct CodeNeeded {};
using BindResult = std::variant<Binding, CodeNeeded>;
BindResult device_bind(const std::string& access_token, const mavu_crypto::Identity& identity, uint64_t device_id,
                       const std::string& name, const std::string& platform);
// `details` is serialised once; the text sent is the text hashed.
void device_info(const mavu_crypto::Identity& identity, uint64_t device_id, const Json& details);
HostStatus device_status(const mavu_crypto::Identity& identity, uint64_t device_id);
// Reads a device-status answer (a malformed one is unbound, without requests).
HostStatus read_host_status(const Json& body);
void approve(const mavu_crypto::Identity& identity, const std::string& request_id, bool allow);

}  // namespace mavu_account
