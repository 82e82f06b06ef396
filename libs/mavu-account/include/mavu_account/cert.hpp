#pragma once
// Controller certificates: 177 bytes the account service issues for a
// controller device's key, admitting it for same-account control.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#ifdef MAVU_TEST_HOOKS
#include <string_view>

#include "mavu_base/env.hpp"
#endif

namespace mavu_account::cert {

inline constexpr std::size_t kCertSize = 177;

// One trusted issuer: its key id and Ed25519 public key.
struct Issuer {
  uint8_t key_id = 0;
  std::array<uint8_t, 32> key{};
};

struct ControllerCert {
  std::array<uint8_t, 16> user_id{};
  std::array<uint8_t, 32> subject{};
  uint64_t not_before = 0;
  uint64_t not_after = 0;
  uint8_t key_id = 0;
  friend bool operator==(const ControllerCert&, const ControllerCert&) = default;
};

// Unbound, or bound to a user with same-account control on or off.
struct Bound {
  std::array<uint8_t, 16> user_id{};
  bool control = true;
};
using BindingState = std::optional<Bound>;

enum class CertRefusal : uint8_t { BadCert = 0, NotYetValid = 1, Expired = 2, WrongUser = 3, Disabled = 4, NotBound = 5 };

// The certificate when the bytes are one for this project, issued and
// strictly signed by an issuer of the table.
std::optional<ControllerCert> parse_with(std::span<const uint8_t> bytes, std::span<const Issuer> issuers,
                                         const std::array<uint8_t, 32>& project_hash);

// Checks validity (±120 s, saturating), subject and binding; the first
// failing check decides.
std::variant<ControllerCert, CertRefusal> check_cert(const std::optional<ControllerCert>& cert,
                                                     const std::array<uint8_t, 32>& controller_key,
                                                     const BindingState& binding, uint64_t now);

// The answer the accept path sends: 255 admitted, else the AccountReject index.
uint8_t answer_for(const std::variant<ControllerCert, CertRefusal>& result);

// The built-in issuer table (or the one a test installed).
std::vector<Issuer> issuers();
#ifdef MAVU_TEST_HOOKS
// Test builds only: release builds cannot reset or widen what is computed once.
namespace testing {
// Replaces the built-in issuer table (none: back to it); tests only.
void set_issuers(std::optional<std::vector<Issuer>> table);
// "ID:HEX[,ID:HEX...]": a key id in decimal (0-255) and its 32-byte key in
// 64 hex digits, each; nullopt when anything else is in the text.
std::optional<std::vector<Issuer>> issuers_from_text(std::string_view text);
// For a program a test runs as a process of its own: the built-in table plus
// the issuers MAVU_TEST_ISSUERS names. False (table unchanged) when the
// value does not read; true when it is absent or empty (nothing changes).
bool trust_issuers_from(const mavu_base::Env& env);
}  // namespace testing
#endif

}  // namespace mavu_account::cert
