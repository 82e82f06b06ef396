#pragma once
// The device identity: an Ed25519 key pair from a 32-byte secret, with a
// self-signed certificate that is byte-identical for the same secret.
#include <initializer_list>
#include <optional>
#include <string>

#include "mavu_crypto/bytes.hpp"

namespace mavu_crypto {

class Identity {
 public:
  // A new identity from 32 fresh random bytes; the caller persists `secret()`.
  static Identity generate();
  // Deterministic; throws mavu_base::Error when `secret` is not 32 bytes.
  static Identity from_secret(ByteView secret);

  Identity(const Identity&) = default;
  Identity(Identity&&) noexcept = default;
  Identity& operator=(const Identity&) = default;
  Identity& operator=(Identity&&) noexcept = default;
  ~Identity() = default;

  // Pure Ed25519 (RFC 8032) signature of `data`.
  Signature sign(ByteView data) const;
  // Lower-case hex SHA-256 of the public key (64 characters).
  std::string fingerprint() const;
  const Key32& public_key() const noexcept { return public_key_; }
  // The 32-byte secret (the Ed25519 seed); for persisting it and for TLS key import.
  const Secret32& secret() const noexcept { return seed_; }
  // The self-signed certificate, DER.
  const Bytes& cert_der() const noexcept { return cert_der_; }
  // The private key as a PKCS#8 v2 (OneAsymmetricKey) document, DER.
  const SecretBytes& key_der() const noexcept { return key_der_; }

 private:
  Identity() = default;
  Secret32 seed_;
  SecretArray<64> signing_key_;  // libsodium's expanded form: seed || public key
  Key32 public_key_{};
  Bytes cert_der_;
  SecretBytes key_der_;
};

// Checks a pure Ed25519 signature.
bool verify_signature(const Key32& public_key, ByteView data, ByteView signature);

// The 32-byte Ed25519 key of a DER X.509 certificate; nothing when the DER does
// not parse or the key is not Ed25519. Dates, names and signature are not checked.
std::optional<Key32> pubkey_from_cert(ByteView der);

// N bytes from a cryptographically secure generator seeded from the OS.
Bytes random_bytes(size_t n);
// Fills `out` from the same generator.
void random_fill(std::span<uint8_t> out);

// SHA-256 over the concatenation of the parts, without separators.
Key32 sha256(std::initializer_list<ByteView> parts);
Key32 sha256(std::span<const ByteView> parts);
inline Key32 sha256(ByteView data) { return sha256({data}); }

}  // namespace mavu_crypto
