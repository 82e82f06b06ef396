#pragma once
// Password checks without sending the password: the password hash, a
// symmetric SPAKE2 exchange over Ed25519 bound to a session, key-confirmation
// tags, the short approval code and temporary passwords.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "mavu_crypto/bytes.hpp"

namespace mavu_crypto {

// Argon2id (v0x13, 19456 KiB, 2 passes, 1 lane) of the password with leading
// and trailing Unicode White_Space removed, over a 16-byte salt. Throws
// mavu_base::Error "argon2: ..." when Argon2 refuses the input.
Secret32 derive_secret(std::string_view password, ByteView salt);

// `s` without leading and trailing Unicode White_Space characters (UTF-8);
// inner white space and invalid sequences stay.
std::string_view trim_white_space(std::string_view s);

using PakeMessage = std::array<uint8_t, 33>;

// One side of a symmetric SPAKE2 exchange. Both sides start with the same
// 32-byte secret and session id, swap messages, and finish to the same key.
class Pake {
 public:
  struct Started;
  // Throws mavu_base::Error when `secret` is not 32 bytes.
  static Started start(ByteView secret, uint64_t session);
  // As start, with the 64 bytes of the random scalar given (tests, cross-checks).
  static Started start_with_entropy(ByteView secret, uint64_t session, std::span<const uint8_t, 64> entropy);

  Pake(Pake&&) noexcept = default;
  Pake& operator=(Pake&&) noexcept = default;
  Pake(const Pake&) = delete;
  Pake& operator=(const Pake&) = delete;

  // The shared key from the peer's 33-byte message; consumes the state.
  // Throws mavu_base::Error for a message of the wrong length, of the wrong
  // side, or whose point is not a valid group element.
  Secret32 finish(ByteView peer_message) &&;

 private:
  Pake() = default;
  Secret32 x_;        // random scalar
  Secret32 w_;        // password scalar
  Secret32 w_s_;      // w·S
  Secret32 secret_;
  PakeMessage own_{};
  std::string identity_;
  bool used_ = false;
};

struct Pake::Started {
  Pake state;
  PakeMessage message;
};

// HMAC-SHA256(key, "mavu-confirm-v1" || role || data); role is "controller"
// for the controller's tag and "host" for the host's.
Key32 confirm_mac(ByteView key, ByteView data, std::string_view role);
// Constant-time check of a 32-byte tag; any mismatch (or size) gives false.
bool verify_mac(ByteView key, ByteView data, std::string_view role, ByteView tag);

// Six digits from SHA-256("mavu-sas-v1" || data), shown as "ddd ddd".
std::string sas_code(ByteView data);

inline constexpr std::string_view kTempPasswordAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";
// 8 characters from kTempPasswordAlphabet.
std::string generate_temp_password();

}  // namespace mavu_crypto
