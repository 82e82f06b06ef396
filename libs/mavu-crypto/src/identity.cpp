/*
 * Derives an Ed25519 key pair from a 32-byte seed and builds the two documents that carry it, a
 * self-signed X.509 certificate and a PKCS#8 key. generate draws a random seed and hands it to
 * from_secret, which derives the keys, writes the key document and then signs the certificate
 * body, in that order because the later steps need the earlier results. pubkey_from_cert goes the
 * other way and takes the key out of a certificate without checking its signature. The hash,
 * random and wiping helpers are also used by the password exchange and TLS code.
 */
#include "mavu_crypto/identity.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "der.hpp"
#include "mavu_base/error.hpp"
#include "sodium.hpp"

namespace mavu_crypto {

namespace detail {
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure. The process stops then, because callers have no way to learn of it and would go
    // on to use the library.
    if (sodium_init() < 0) {
      std::fputs("libsodium initialisation failed\n", stderr);
      std::abort();
    }
  });
}
}  // namespace detail

void secure_zero(void* p, size_t n) noexcept {
  // sodium_memzero is not removed by the optimiser the way a plain memset before a free can be.
  if (n != 0) sodium_memzero(p, n);
}

std::string to_hex(ByteView b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

namespace {

constexpr uint8_t kEd25519Oid[] = {0x2b, 0x65, 0x70};  // 1.3.101.112
constexpr uint8_t kCommonNameOid[] = {0x55, 0x04, 0x03};
constexpr uint8_t kSubjectAltNameOid[] = {0x55, 0x1d, 0x11};
constexpr std::string_view kCommonName = "mavu device";
constexpr std::string_view kAltName = "mavu";
// X.509 wants UTCTime for years up to 2049 and GeneralizedTime after that, hence the two formats.
// A two-digit year of 50 or more means 19xx, so 75 is 1975.
constexpr std::string_view kNotBefore = "750101000000Z";     // 1975-01-01, UTCTime
constexpr std::string_view kNotAfter = "40960101000000Z";    // 4096-01-01, GeneralizedTime

Bytes ed25519_algorithm() { return der::tlv(der::kSequence, der::tlv(der::kOid, kEd25519Oid)); }

Bytes bit_string(ByteView bits) {
  Bytes content;
  content.reserve(bits.size() + 1);
  content.push_back(0);  // no unused bits
  content.insert(content.end(), bits.begin(), bits.end());
  return der::tlv(der::kBitString, content);
}

Bytes placeholder_name() {
  Bytes atv = der::tlv(der::kSequence, der::cat({der::tlv(der::kOid, kCommonNameOid),
                                                 der::tlv(der::kUtf8String, as_bytes(kCommonName))}));
  return der::tlv(der::kSequence, der::tlv(der::kSet, atv));
}

// Builds the part of the certificate that gets signed. Its bytes depend on the public key alone,
// since the names and dates are constants and the serial is taken from the key's hash, so the same
// key gives the same body each time.
Bytes tbs_certificate(const Key32& pk) {
  Key32 digest = sha256(pk);
  uint8_t serial[20];
  std::copy_n(digest.begin(), 20, serial);
  // With the top bit clear, positive_integer adds no leading zero and the serial stays within the
  // 20 bytes X.509 allows.
  serial[0] &= 0x7f;

  // X.509 counts versions from zero, so the value 2 means v3, which is needed to carry extensions.
  Bytes version = der::tlv(0xa0, der::tlv(der::kInteger, std::array<uint8_t, 1>{2}));
  Bytes validity = der::tlv(der::kSequence, der::cat({der::tlv(der::kUtcTime, as_bytes(kNotBefore)),
                                                      der::tlv(der::kGeneralizedTime, as_bytes(kNotAfter))}));
  Bytes spki = der::tlv(der::kSequence, der::cat({ed25519_algorithm(), bit_string(pk)}));
  Bytes general_names = der::tlv(der::kSequence, der::tlv(0x82, as_bytes(kAltName)));  // dNSName
  Bytes san = der::tlv(der::kSequence, der::cat({der::tlv(der::kOid, kSubjectAltNameOid),
                                                 der::tlv(der::kOctetString, general_names)}));
  Bytes extensions = der::tlv(0xa3, der::tlv(der::kSequence, san));
  Bytes name = placeholder_name();
  // The field order is fixed by X.509. The same name stands as issuer and as subject, as in a
  // self-signed certificate.
  return der::tlv(der::kSequence,
                  der::cat({version, der::positive_integer(serial), ed25519_algorithm(), name, validity, name,
                            spki, extensions}));
}

// PKCS#8 v2 (OneAsymmetricKey, RFC 8410), written straight into one buffer of
// its final size so no partial copy of the secret is left in freed memory.
SecretBytes pkcs8_document(const Secret32& seed, const Key32& pk) {
  Bytes doc;
  // 16 header bytes, 32 of seed, 3 of public key header and 32 of public key make 83. A smaller
  // reservation would let the vector move while it holds the seed; a change to the layout must
  // change this number and the 0x51 length below.
  doc.reserve(83);
  const uint8_t head[] = {0x30, 0x51,                                // SEQUENCE, 81 bytes
                          0x02, 0x01, 0x01,                          // version 2 (v2 = 1)
                          0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70,  // Ed25519, no parameters
                          0x04, 0x22, 0x04, 0x20};                   // OCTET STRING { OCTET STRING
  doc.insert(doc.end(), std::begin(head), std::end(head));
  doc.insert(doc.end(), seed.data(), seed.data() + 32);
  const uint8_t pk_head[] = {0x81, 0x21, 0x00};  // [1] publicKey BIT STRING
  doc.insert(doc.end(), std::begin(pk_head), std::end(pk_head));
  doc.insert(doc.end(), pk.begin(), pk.end());
  return SecretBytes(std::move(doc));
}

}  // namespace

Identity Identity::generate() {
  Secret32 seed;
  random_fill({seed.data(), seed.size()});
  return from_secret(seed);
}

Identity Identity::from_secret(ByteView secret) {
  if (secret.size() != 32) throw mavu_base::Error("identity secret must be 32 bytes, got " + std::to_string(secret.size()));
  detail::ensure_sodium();
  Identity id;
  id.seed_ = Secret32(secret);
  if (crypto_sign_seed_keypair(id.public_key_.data(), id.signing_key_.data(), id.seed_.data()) != 0)
    throw mavu_base::Error("identity key could not be derived").context("could not load the key for certificate signing");
  id.key_der_ = pkcs8_document(id.seed_, id.public_key_);

  Bytes tbs = tbs_certificate(id.public_key_);
  // sign reads signing_key_, so the key pair has to be derived before this point. The signature
  // covers the exact bytes of tbs, which are then placed unchanged in the certificate.
  Signature sig = id.sign(tbs);
  id.cert_der_ = der::tlv(der::kSequence, der::cat({tbs, ed25519_algorithm(), bit_string(sig)}));
  return id;
}

Signature Identity::sign(ByteView data) const {
  Signature sig;
  // The return type leaves no room for an error, and an unset signature must not reach a caller,
  // so a failure ends the process.
  if (crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), signing_key_.data()) != 0) {
    std::fputs("signature operation failed\n", stderr);
    std::abort();
  }
  return sig;
}

std::string Identity::fingerprint() const { return to_hex(sha256(public_key_)); }

bool verify_signature(const Key32& public_key, ByteView data, ByteView signature) {
  // libsodium takes no signature length and reads 64 bytes from the pointer, so a shorter input
  // has to be turned away first.
  if (signature.size() != crypto_sign_BYTES) return false;
  detail::ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), data.data(), data.size(), public_key.data()) == 0;
}

// Walks the certificate field by field down to subjectPublicKeyInfo and gives up at the first
// unexpected tag. A failed read also leaves its view where it was, so the three reads before the
// check below may run without testing each one.
std::optional<Key32> pubkey_from_cert(ByteView in) {
  auto cert = der::read(in);
  if (!cert || cert->tag != der::kSequence) return std::nullopt;
  ByteView c = cert->content;
  auto tbs = der::read(c);
  auto sig_alg = der::read(c);
  auto sig = der::read(c);
  if (!tbs || !sig_alg || !sig || !c.empty() || tbs->tag != der::kSequence || sig_alg->tag != der::kSequence ||
      sig->tag != der::kBitString)
    return std::nullopt;

  ByteView t = tbs->content;
  auto field = der::read(t);
  // The version is optional in X.509 and left out for v1, so the serial number may be the first
  // field.
  if (field && field->tag == 0xa0) field = der::read(t);  // explicit version
  if (!field || field->tag != der::kInteger) return std::nullopt;   // serialNumber
  const uint8_t expected[] = {der::kSequence, der::kSequence, der::kSequence, der::kSequence};  // sig, issuer, validity, subject
  for (uint8_t tag : expected) {
    field = der::read(t);
    if (!field || field->tag != tag) return std::nullopt;
  }
  auto spki = der::read(t);
  if (!spki || spki->tag != der::kSequence) return std::nullopt;

  ByteView s = spki->content;
  auto alg = der::read(s);
  auto key = der::read(s);
  if (!alg || !key || !s.empty() || alg->tag != der::kSequence || key->tag != der::kBitString) return std::nullopt;
  ByteView a = alg->content;
  auto oid = der::read(a);
  if (!oid || oid->tag != der::kOid || !std::equal(oid->content.begin(), oid->content.end(), std::begin(kEd25519Oid),
                                                    std::end(kEd25519Oid)))
    return std::nullopt;
  // A BIT STRING starts with its count of unused bits, so a 32-byte key takes 33 bytes with a
  // leading zero.
  if (key->content.size() != 33 || key->content[0] != 0) return std::nullopt;
  Key32 pk;
  std::copy_n(key->content.begin() + 1, 32, pk.begin());
  return pk;
}

void random_fill(std::span<uint8_t> out) {
  detail::ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

Bytes random_bytes(size_t n) {
  Bytes b(n);
  random_fill(b);
  return b;
}

// The parts are hashed as one run of bytes with no lengths between them: "ab", "c" gives the same
// digest as "a", "bc". The callers' part order is therefore part of the result.
Key32 sha256(std::span<const ByteView> parts) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  for (ByteView p : parts) crypto_hash_sha256_update(&st, p.data(), p.size());
  Key32 out;
  crypto_hash_sha256_final(&st, out.data());
  return out;
}

Key32 sha256(std::initializer_list<ByteView> parts) { return sha256(std::span<const ByteView>(parts.begin(), parts.size())); }

}  // namespace mavu_crypto
