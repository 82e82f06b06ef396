/*
 * Runs a symmetric SPAKE2 exchange over Ed25519 that turns a shared 32-byte secret into a session
 * key, with helpers that make such a secret from a password and confirm the outcome. Each side
 * calls start, sends the 33-byte message it gets, and gives the peer's message to finish, which
 * consumes the object. In between, Pake keeps the private scalar, the blinding point and its own
 * message. Different secrets or session numbers raise no error in finish but give different keys,
 * which a MAC made by confirm_mac and checked by verify_mac brings to light.
 */
#include "mavu_crypto/pake.hpp"

#include "mavu_base/utf8.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mavu_base/error.hpp"
#include "mavu_crypto/identity.hpp"
#include "sodium.hpp"

namespace mavu_crypto {

namespace {

constexpr uint8_t kSideSymmetric = 0x53;  // "S"
// The symmetric blinding point S of SPAKE2 over Ed25519.
constexpr uint8_t kPointS[32] = {0x6f, 0x00, 0xda, 0xe8, 0x7c, 0x1b, 0xe1, 0xa7, 0x3b, 0x59, 0x22,
                                 0xef, 0x43, 0x1c, 0xd8, 0xf5, 0x78, 0x79, 0x56, 0x9c, 0x22, 0x2d,
                                 0x22, 0xb1, 0xcd, 0x71, 0xe8, 0x54, 0x6a, 0xb8, 0xe6, 0xf1};
constexpr std::string_view kPakeLabel = "mavu-pake-v1:";
constexpr std::string_view kConfirmLabel = "mavu-confirm-v1";
constexpr std::string_view kSasLabel = "mavu-sas-v1";

// libsodium scalars are little-endian; reduces a big-endian number mod ℓ.
void reduce_big_endian(const uint8_t* be, size_t n, uint8_t out[32]) {
  // The input is reversed into the low end of a 64-byte buffer, the size libsodium reduces from:
  // 01 02 becomes 02 01 00 ..., still 258. n must not exceed 64.
  uint8_t wide[64] = {0};
  for (size_t i = 0; i < n; ++i) wide[i] = be[n - 1 - i];
  crypto_core_ed25519_scalar_reduce(out, wide);
  secure_zero(wide, sizeof wide);
}

// Stretches the secret to 48 bytes with HKDF and reduces them to a scalar. 384 bits are far more
// than the roughly 252 of the group order, which keeps the result close to uniform.
void password_scalar(ByteView secret, uint8_t out[32]) {
  uint8_t okm[48];
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  char digest[] = "SHA256";
  char info[] = "SPAKE2 pw";
  // An absent salt is HKDF's zero salt, which HMAC treats like an empty one.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
      OSSL_PARAM_construct_end(),
  };
  // A failed fetch leaves ctx null and ends up in the same failure branch; both free calls accept
  // null.
  int ok = ctx ? EVP_KDF_derive(ctx, okm, sizeof okm, params) : 0;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  if (ok != 1) {
    std::fputs("hkdf-sha256 unavailable\n", stderr);
    std::abort();
  }
  reduce_big_endian(okm, sizeof okm, out);
  secure_zero(okm, sizeof okm);
}

}  // namespace

std::string_view trim_white_space(std::string_view s) { return mavu_base::utf8::trim_white_space(s); }

Secret32 derive_secret(std::string_view password, ByteView salt) {
  if (salt.size() != 16) throw mavu_base::Error("argon2: salt must be 16 bytes, got " + std::to_string(salt.size()));
  // White space around a typed password is dropped, so it does not change the secret.
  std::string_view pw = trim_white_space(password);
  Secret32 out;
  // Two passes over 19456 KiB (19 MiB) with one lane. Changing any of these numbers gives another
  // secret for the same password and salt, so both ends must use the same ones.
  int rc = argon2id_hash_raw(2, 19456, 1, pw.data(), pw.size(), salt.data(), salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) {
    secure_zero(out.data(), out.size());
    throw mavu_base::Error(std::string("argon2: ") + argon2_error_message(rc));
  }
  return out;
}

Pake::Started Pake::start(ByteView secret, uint64_t session) {
  uint8_t entropy[64];
  random_fill(entropy);
  // The entropy determines the private scalar, so it is wiped on the error path as well as after
  // success.
  try {
    auto s = start_with_entropy(secret, session, entropy);
    secure_zero(entropy, sizeof entropy);
    return s;
  } catch (...) {
    secure_zero(entropy, sizeof entropy);
    throw;
  }
}

// Computes the message x*B + w*S, where x comes from the entropy and w from the secret. The same
// inputs give the same message, so the entropy must be fresh for each exchange. w*S is kept
// because finish has to subtract it again.
Pake::Started Pake::start_with_entropy(ByteView secret, uint64_t session, std::span<const uint8_t, 64> entropy) {
  if (secret.size() != 32) throw mavu_base::Error("pake: secret must be 32 bytes");
  detail::ensure_sodium();
  Pake p;
  p.secret_ = Secret32(secret);
  p.identity_ = std::string(kPakeLabel) + std::to_string(session);
  password_scalar(secret, p.w_.data());
  crypto_core_ed25519_scalar_reduce(p.x_.data(), entropy.data());  // little-endian
  Secret32 x_b;
  // Zero scalars (probability 2^-252) make libsodium refuse; nothing sensible can follow.
  if (crypto_scalarmult_ed25519_base_noclamp(x_b.data(), p.x_.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(p.w_s_.data(), p.w_.data(), kPointS) != 0 ||
      crypto_core_ed25519_add(p.own_.data() + 1, x_b.data(), p.w_s_.data()) != 0)
    throw mavu_base::Error("pake: degenerate scalar");
  // The first byte names the side and the point follows, which is why the point was written at
  // offset 1.
  p.own_[0] = kSideSymmetric;
  PakeMessage msg = p.own_;
  return Started{std::move(p), msg};
}

Secret32 Pake::finish(ByteView peer) && {
  if (used_) throw mavu_base::Error("pake: finish called twice");
  // Set before the message is checked, so a rejected message uses up the exchange too.
  used_ = true;
  if (peer.size() != 33) throw mavu_base::Error("pake: wrong message length " + std::to_string(peer.size()));
  if (peer[0] != kSideSymmetric) throw mavu_base::Error("pake: bad side");
  const uint8_t* y = peer.data() + 1;
  // Only canonical points of the prime-order group, never the identity: a
  // small-order or mixed point could leak bits of x.
  Secret32 t, k;
  // The peer sent y*B + w*S; taking away w*S and multiplying by x gives x*y*B, the same point the
  // peer computes. With another w the subtraction leaves a remainder and the two points differ.
  if (crypto_core_ed25519_is_valid_point(y) != 1 || crypto_core_ed25519_sub(t.data(), y, w_s_.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(k.data(), x_.data(), t.data()) != 0)
    throw mavu_base::Error("pake: corrupt message");

  const uint8_t* mine = own_.data() + 1;
  // Both sides run the same code, with no first or second role, so the messages are hashed in byte
  // order. Otherwise each would put its own first and the keys would not match.
  bool mine_first = std::lexicographical_compare(mine, mine + 32, y, y + 32);
  ByteView a(mine_first ? mine : y, 32), b(mine_first ? y : mine, 32);
  Key32 h_secret = sha256(secret_);
  Key32 h_identity = sha256(as_bytes(identity_));
  Key32 key = sha256({h_secret, h_identity, a, b, k});
  Secret32 out(key);
  secure_zero(key.data(), key.size());
  secure_zero(h_secret.data(), h_secret.size());
  return out;
}

Key32 confirm_mac(ByteView key, ByteView data, std::string_view role) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  // Label, role and data enter the MAC in this order. The role keeps a tag made for one role from
  // matching the same data under another.
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const uint8_t*>(kConfirmLabel.data()), kConfirmLabel.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const uint8_t*>(role.data()), role.size());
  crypto_auth_hmacsha256_update(&st, data.data(), data.size());
  Key32 tag;
  crypto_auth_hmacsha256_final(&st, tag.data());
  secure_zero(&st, sizeof st);
  return tag;
}

bool verify_mac(ByteView key, ByteView data, std::string_view role, ByteView tag) {
  Key32 expected = confirm_mac(key, data, role);
  // The comparison below reads 32 bytes from tag whatever its size, so the length is tested first.
  // sodium_memcmp takes the same time wherever the bytes differ.
  if (tag.size() != expected.size()) return false;
  return sodium_memcmp(expected.data(), tag.data(), expected.size()) == 0;
}

std::string sas_code(ByteView data) {
  Key32 h = sha256({as_bytes(kSasLabel), data});
  uint32_t n = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
  // The first four digest bytes, read big-endian, are cut to six digits: 1234567890 leaves 567890,
  // shown as "567 890", and 42 is shown as "000 042". With the final null this fills text exactly.
  uint32_t m = n % 1000000;
  char text[8];
  std::snprintf(text, sizeof text, "%03u %03u", m / 1000, m % 1000);
  return text;
}

std::string generate_temp_password() {
  uint8_t bytes[8];
  random_fill(bytes);
  std::string pw;
  // The low five bits choose one of 32 characters, 0xe5 giving index 5. As 256 is a multiple of
  // 32, each index is equally likely, and eight characters carry 40 bits.
  for (uint8_t byte : bytes) pw.push_back(kTempPasswordAlphabet[byte & 31]);
  secure_zero(bytes, sizeof bytes);
  return pw;
}

}  // namespace mavu_crypto
