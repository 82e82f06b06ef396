/*
 * Exercises Ed25519 identities from secret to certificate, using fixed secrets so that the results
 * can be compared byte for byte. An identity is built, its key and certificate documents are read
 * back by GnuTLS or rebuilt by hand from DER pieces, and the outcome is compared with what the
 * identity returned. The rebuilding relies on deterministic signatures: signing the same bytes
 * again must give the signature already in the certificate. A second group of helpers wraps
 * arbitrary key infos in a skeleton certificate to probe pubkey_from_cert at its limits. Hashing
 * and random bytes get short checks at the end.
 */
#include "mavu_crypto/identity.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include "mavu_base/error.hpp"

namespace mavu_crypto {
namespace {

// Reads two hex digits per byte, so "812100" gives 0x81, 0x21, 0x00. A leftover single digit at
// the end is dropped, because the loop needs i + 1 to be in range.
Bytes unhex(std::string_view h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return b;
}

// Gives 32 consecutive byte values: start 1 yields 1 to 32. The same start gives the same secret,
// which the determinism checks depend on.
Secret32 fixed_secret(uint8_t start) {
  Secret32 s;
  for (size_t i = 0; i < 32; ++i) s[i] = static_cast<uint8_t>(start + i);
  return s;
}

TEST(Identity, RFC8032PublicKeyAndSignature) {
  // RFC 8032 section 7.1, test 2.
  auto id = Identity::from_secret(unhex("4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108"));
  EXPECT_EQ(to_hex(id.public_key()), "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  Bytes msg{0x72};
  auto sig = id.sign(msg);
  EXPECT_EQ(to_hex(sig),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(verify_signature(id.public_key(), msg, sig));
  // Flips one bit in the first half of the signature, which must be enough for verification to
  // fail.
  sig[0] ^= 1;
  EXPECT_FALSE(verify_signature(id.public_key(), msg, sig));
  EXPECT_FALSE(verify_signature(id.public_key(), msg, ByteView(sig).first(63)));
}

TEST(Identity, DocumentsAreDeterministicAndWellFormed) {
  auto a = Identity::from_secret(fixed_secret(1));
  auto b = Identity::from_secret(fixed_secret(1));
  // Equal bytes are possible because an Ed25519 signature has no random part and the validity
  // dates are constants. A clock reading or a random serial in the certificate would break this.
  EXPECT_EQ(a.cert_der(), b.cert_der());
  EXPECT_EQ(a.key_der().bytes(), b.key_der().bytes());
  EXPECT_NE(a.cert_der(), Identity::from_secret(fixed_secret(2)).cert_der());

  // PKCS#8 v2: version 1, Ed25519, OCTET STRING { OCTET STRING secret }, [1] public key.
  Bytes expect = unhex("3051020101300506032b657004220420");
  auto s = fixed_secret(1);
  expect.insert(expect.end(), s.data(), s.data() + 32);
  // 0x81 is the context tag [1] and 0x21 the length 33: one zero byte for the unused bits, then
  // the 32 key bytes. The parts add up to 3 (version) + 7 (algorithm) + 36 (secret) + 35 (public
  // key) = 81, the 0x51 in the outer header.
  Bytes tail = unhex("812100");
  expect.insert(expect.end(), tail.begin(), tail.end());
  expect.insert(expect.end(), a.public_key().begin(), a.public_key().end());
  EXPECT_EQ(a.key_der().bytes(), expect);

  // The certificate as an independent parser reads it.
  gnutls_x509_crt_t crt;
  ASSERT_EQ(gnutls_x509_crt_init(&crt), 0);
  // gnutls_datum_t holds a non-const pointer, hence the cast; the import only reads. The datum
  // borrows the bytes, so `a` has to stay alive until the import is done.
  gnutls_datum_t d{const_cast<uint8_t*>(a.cert_der().data()), static_cast<unsigned>(a.cert_der().size())};
  ASSERT_EQ(gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER), 0);
  EXPECT_EQ(gnutls_x509_crt_get_version(crt), 3);
  EXPECT_EQ(gnutls_x509_crt_get_pk_algorithm(crt, nullptr), GNUTLS_PK_EDDSA_ED25519);
  EXPECT_EQ(gnutls_x509_crt_get_signature_algorithm(crt), GNUTLS_SIGN_EDDSA_ED25519);
  EXPECT_EQ(gnutls_x509_crt_get_activation_time(crt), 157766400);       // 1975-01-01
  EXPECT_EQ(gnutls_x509_crt_get_expiration_time(crt), 67090118400LL);   // 4096-01-01
  unsigned char serial[32];
  size_t serial_len = sizeof serial;
  ASSERT_EQ(gnutls_x509_crt_get_serial(crt, serial, &serial_len), 0);
  auto digest = sha256(a.public_key());
  digest[0] &= 0x7f;
  ASSERT_LE(serial_len, 20u);
  EXPECT_LT(serial[0], 0x80);
  // The parser returns the serial without dropped zero bytes, so it is compared with the tail of
  // the first 20 digest bytes. With serial_len 19 the comparison starts at digest[1].
  EXPECT_TRUE(std::equal(serial, serial + serial_len, digest.begin() + (20 - serial_len)));
  char san[64];
  size_t san_len = sizeof san;
  EXPECT_EQ(gnutls_x509_crt_get_subject_alt_name(crt, 0, san, &san_len, nullptr), GNUTLS_SAN_DNSNAME);
  EXPECT_EQ(std::string(san, san_len), "mavu");
  // Exactly one extension, subjectAltName, not critical.
  char oid[128];
  size_t oid_len = sizeof oid;
  // Starts at 1 so that the 0 checked below must have been written by the call.
  unsigned critical = 1;
  ASSERT_EQ(gnutls_x509_crt_get_extension_info(crt, 0, oid, &oid_len, &critical), 0);
  EXPECT_STREQ(oid, "2.5.29.17");
  EXPECT_EQ(critical, 0u);
  // The length is both input and output. The first call left the length of the OID in it, so it is
  // set back to the buffer size.
  oid_len = sizeof oid;
  EXPECT_EQ(gnutls_x509_crt_get_extension_info(crt, 1, oid, &oid_len, nullptr), GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE);
  // Self-signed: the certificate verifies under its own key.
  unsigned status = 0;
  EXPECT_EQ(gnutls_x509_crt_list_verify(&crt, 1, &crt, 1, nullptr, 0, 0, &status), 0);
  // The return value above only says that the check ran; the verdict is in status.
  // GNUTLS_CERT_INVALID alone is tolerated, any other bit fails the test.
  EXPECT_EQ(status & ~unsigned(GNUTLS_CERT_INVALID), 0u) << status;
  EXPECT_TRUE(gnutls_x509_crt_check_issuer(crt, crt));
  gnutls_x509_crt_deinit(crt);

  EXPECT_EQ(pubkey_from_cert(a.cert_der()), a.public_key());
}

// The serial as a DER INTEGER: the first 20 bytes of SHA-256 of the key with
// the top bit cleared, leading zero bytes dropped, a zero byte in front when
// the first remaining byte has its top bit set.
Bytes expected_serial(const Key32& pk) {
  auto digest = sha256(pk);
  Bytes mag(digest.begin(), digest.begin() + 20);
  // The top bit has to go before zeros are dropped: a first byte of 0x80 becomes 0 here and is
  // then removed as well.
  mag[0] &= 0x7f;
  while (!mag.empty() && mag[0] == 0) mag.erase(mag.begin());
  // Remaining bytes 90 12 become 00 90 12, since DER would otherwise read a negative number; if
  // nothing remains the value is a single zero byte. A zero is added only after at least one byte
  // was dropped, so the size stays at 20 or less and fits the one-byte length below.
  if (mag.empty() || (mag[0] & 0x80)) mag.insert(mag.begin(), 0);
  Bytes out{0x02, static_cast<uint8_t>(mag.size())};
  out.insert(out.end(), mag.begin(), mag.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Picks the shortest DER length form: 100 is written as 64, 200 as 81 c8, 300 as 82 01 2c. Content
// of 65536 bytes or more would not fit the two length bytes.
Bytes with_len(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  if (content.size() >= 0x100) {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())});
  } else if (content.size() >= 0x80) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(content.size())});
  } else {
    out.push_back(static_cast<uint8_t>(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Checks every byte of the certificate against its definition. The name is
// the only free part: one RDN holding one commonName, used as issuer and subject.
void expect_exact_certificate(const Identity& id) {
  const Bytes& der = id.cert_der();
  const Key32& pk = id.public_key();
  Bytes serial = expected_serial(pk);
  // cert SEQUENCE (4-byte header), tbs SEQUENCE (3-byte header), version, serial, algorithm.
  size_t name_at = 4 + 3 + 5 + serial.size() + 7;
  // The offset depends on the header sizes named above, so it holds only for a certificate body of
  // 256 bytes or more and a tbs content of 128 to 255. `serial` includes its tag and length: with
  // 20 serial bytes the name starts at 4 + 3 + 5 + 22 + 7 = 41.
  ASSERT_GT(der.size(), name_at + 2);
  // Copies the name with its two header bytes. der[name_at + 1] is taken as a complete length,
  // which is right for names below 128 bytes of content.
  Bytes name(der.begin() + static_cast<long>(name_at), der.begin() + static_cast<long>(name_at + 2 + der[name_at + 1]));
  // 13 bytes cover three 2-byte headers, the 5-byte OID and the header of the string value, so the
  // indexing below stays in range.
  ASSERT_GE(name.size(), 13u);
  EXPECT_EQ(name[0], 0x30);
  EXPECT_EQ(name[2], 0x31);
  EXPECT_EQ(name[3], name.size() - 4);  // one RDN
  EXPECT_EQ(name[4], 0x30);
  EXPECT_EQ(name[5], name.size() - 6);  // one attribute
  EXPECT_EQ(Bytes(name.begin() + 6, name.begin() + 11), unhex("0603550403"));  // commonName

  Bytes ed25519 = unhex("300506032b6570");
  Bytes pk_bits = unhex("032100");
  pk_bits.insert(pk_bits.end(), pk.begin(), pk.end());
  // The lengths of the outer parts are computed from the content, while the validity and the
  // extension are fixed bytes. The end date needs GeneralizedTime (tag 0x18), because the
  // two-digit year of UTCTime stops at 2049.
  Bytes tbs = with_len(0x30, cat({unhex("a003020102"), serial, ed25519, name,
                                  unhex("3020170d3735303130313030303030305a180f34303936303130313030303030305a"), name,
                                  with_len(0x30, cat({ed25519, pk_bits})),
                                  unhex("a3133011300f0603551d110408300682046d617675")}));
  // The signature covers the tbs with its own tag and length, so the rebuilt bytes can be signed
  // as they are.
  auto sig = id.sign(tbs);
  // 0x41 is 65: the zero byte for unused bits and 64 signature bytes.
  Bytes sig_bits = unhex("034100");
  sig_bits.insert(sig_bits.end(), sig.begin(), sig.end());
  EXPECT_EQ(to_hex(der), to_hex(with_len(0x30, cat({tbs, ed25519, sig_bits}))));
  EXPECT_TRUE(verify_signature(pk, tbs, sig));
}

TEST(Identity, CertificateBytesExactly) {
  // A serial of 20 bytes, one with a leading zero byte dropped, one whose first
  // remaining byte needs a zero in front (1 in 128 and 1 in 256 secrets).
  bool plain = false, short_serial = false, padded = false;
  for (unsigned i = 0; i < 4096 && !(plain && short_serial && padded); ++i) {
    Secret32 s;
    // Even positions take the low byte of i and odd ones the high byte, so each i gives a
    // different secret. For i = 0x0102, s[0] is 2 and s[1] is 1 + 3 = 4.
    for (size_t k = 0; k < 32; ++k) s[k] = static_cast<uint8_t>((i >> (8 * (k % 2))) + 3 * k);
    auto pk = Identity::from_secret(s).public_key();
    auto d = sha256(pk);
    // Both 0x00 and 0x80 count as zero here, since the top bit is cleared in the serial. That is 2
    // of 256 values, and half of those cases continue with a byte of 0x80 or more.
    bool lead_zero = (d[0] & 0x7f) == 0;
    bool is_padded = lead_zero && (d[1] & 0x80);
    bool is_short = lead_zero && !is_padded;
    // One certificate of each kind is checked in full; further secrets of a kind already seen are
    // skipped.
    if ((!lead_zero && plain) || (is_short && short_serial) || (is_padded && padded)) continue;
    plain |= !lead_zero;
    short_serial |= is_short;
    padded |= is_padded;
    auto id = Identity::from_secret(s);
    SCOPED_TRACE(to_hex(s));
    expect_exact_certificate(id);
    EXPECT_EQ(pubkey_from_cert(id.cert_der()), pk);
  }
  // Without this the test could pass even if the search had missed one of the serial forms.
  EXPECT_TRUE(plain && short_serial && padded);
}

TEST(Identity, FingerprintAndGenerate) {
  auto a = Identity::generate();
  auto b = Identity::generate();
  EXPECT_NE(a.public_key(), b.public_key());
  for (const auto* id : {&a, &b}) {
    std::string fp = id->fingerprint();
    EXPECT_EQ(fp.size(), 64u);
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(fp, to_hex(sha256(id->public_key())));
    // The secret alone must be enough to recreate a generated identity, certificate included.
    EXPECT_EQ(Identity::from_secret(id->secret()).cert_der(), id->cert_der());
  }
  EXPECT_THROW(Identity::from_secret(Bytes(31)), mavu_base::Error);
}

// A minimal certificate around an arbitrary key info, for the parser's edges.
Bytes wrap_cert(Bytes spki) {
  auto tlv = [](uint8_t tag, Bytes c) {
    Bytes o{tag};
    if (c.size() >= 0x80) {
      o.push_back(0x81);
    }
    o.push_back(static_cast<uint8_t>(c.size()));
    o.insert(o.end(), c.begin(), c.end());
    return o;
  };
  Bytes tbs;
  // In order: serial, algorithm, issuer, validity, subject, key info. The three middle sequences
  // are empty and the optional version is left out.
  for (Bytes part : {unhex("020101"), unhex("300506032b6570"), unhex("3000"), unhex("3000"), unhex("3000"), spki})
    tbs.insert(tbs.end(), part.begin(), part.end());
  Bytes body = tlv(0x30, tbs);
  // The signature is a BIT STRING without any bits, so the certificate can only be accepted by a
  // parser that does not check signatures.
  for (Bytes part : {unhex("300506032b6570"), unhex("030100")}) body.insert(body.end(), part.begin(), part.end());
  return tlv(0x30, body);
}

Bytes ed_spki(size_t key_len, std::string_view oid_hex = "2b6570") {
  // One byte more than the key, for the count of unused bits in front. For 32 key bytes the outer
  // length becomes 2 + 5 + 2 + 33 = 42.
  Bytes key(key_len + 1, 0x11);
  key[0] = 0;
  Bytes alg = unhex("06");
  alg.push_back(static_cast<uint8_t>(oid_hex.size() / 2));
  Bytes oid = unhex(oid_hex);
  alg.insert(alg.end(), oid.begin(), oid.end());
  Bytes out;
  for (Bytes part : {Bytes{0x30, static_cast<uint8_t>(2 + alg.size() + 2 + key.size()), 0x30,
                           static_cast<uint8_t>(alg.size())},
                     alg, Bytes{0x03, static_cast<uint8_t>(key.size())}, key})
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(PubkeyFromCert, Edges) {
  auto id = Identity::from_secret(fixed_secret(7));
  const Bytes& good = id.cert_der();
  // The control case: the skeleton passes with a proper key, so the refusals below come from the
  // changed length or OID.
  EXPECT_TRUE(pubkey_from_cert(wrap_cert(ed_spki(32))).has_value());
  struct Case {
    const char* name;
    Bytes der;
  } cases[] = {
      {"empty", {}},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"half", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"31-byte key", wrap_cert(ed_spki(31))},
      {"33-byte key", wrap_cert(ed_spki(33))},
      {"X25519 oid", wrap_cert(ed_spki(32, "2b656e"))},
      {"Ed448 oid", wrap_cert(ed_spki(32, "2b6571"))},
      {"garbage", Bytes(200, 0x30)},
  };
  for (const auto& c : cases) EXPECT_FALSE(pubkey_from_cert(c.der).has_value()) << c.name;
}

TEST(Sha256, PartsConcatenate) {
  Bytes abc{'a', 'b', 'c'}, ab{'a', 'b'}, c{'c'}, none;
  auto whole = sha256(abc);
  EXPECT_EQ(to_hex(whole), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256({ab, c}), whole);
  // Empty parts add nothing to the hash, wherever they stand.
  EXPECT_EQ(sha256({none, ab, none, c, none}), whole);
  EXPECT_EQ(to_hex(sha256(std::span<const ByteView>())),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RandomBytes, Sizes) {
  EXPECT_EQ(random_bytes(8).size(), 8u);
  EXPECT_EQ(random_bytes(12).size(), 12u);
  EXPECT_NE(random_bytes(16), random_bytes(16));
}

}  // namespace
}  // namespace mavu_crypto
