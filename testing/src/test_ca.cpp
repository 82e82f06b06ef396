/*
 * Makes a throwaway certificate authority with OpenSSL and issues server certificates from it as
 * PEM text. The constructor builds a self-signed root and keeps its key; `issue` makes a new key
 * and certificate for each call and signs with the root's key. Helpers return raw OpenSSL objects
 * that the caller must free, and failures they check throw with OpenSSL's own error text.
 */
#include "mavu_testing/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace mavu_testing {
namespace {

// Reports the oldest queued OpenSSL error, then empties the queue so a later failure doesn't show
// a stale one.
[[noreturn]] void fail(const std::string& what) {
  char buf[256] = {0};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  ERR_clear_error();
  throw std::runtime_error("test ca: " + what + ": " + buf);
}

EVP_PKEY* new_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (k == nullptr) fail("key generation");
  return k;
}

void set_serial(X509* x) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) fail("serial");
  // Clearing the top bit keeps the encoded number within 16 bytes; a set bit would need an extra
  // zero byte to stay positive.
  bytes[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (bn == nullptr || BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) == nullptr) fail("serial");
  BN_free(bn);
}

// The context names issuer and subject because values such as "hash" and "keyid" are worked out
// from those certificates. The subject's public key must therefore be set first.
void add_ext(X509* x, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) fail("extension " + value);
  // Adds a copy at the end of the list, so the original is freed here.
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& cn, X509_NAME* issuer_name) {
  X509* x = X509_new();
  if (x == nullptr) fail("certificate");
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(x, 2);
  set_serial(x);
  // Valid from an hour ago, so a slightly late clock still accepts it, until 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Without an issuer name the certificate names itself, as a root does.
  X509_set_issuer_name(x, issuer_name != nullptr ? issuer_name : name);
  return x;
}

std::string pem_of(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // The text belongs to the BIO, so it is copied before the BIO is freed.
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string pem_of(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

}  // namespace

TestCa::TestCa(const std::string& common_name) {
  EVP_PKEY* key = new_key();
  X509* x = new_cert(key, common_name, nullptr);
  add_ext(x, x, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Issued certificates refer to this identifier; "keyid:always" in `issue` fails if the root has
  // none.
  add_ext(x, x, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the extensions.
  if (X509_sign(x, key, EVP_sha256()) == 0) fail("signing the root");
  key_ = key;
  cert_ = x;
  cert_pem_ = pem_of(x);
}

TestCa::~TestCa() {
  X509_free(static_cast<X509*>(cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

IssuedCert TestCa::issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) const {
  auto* ca = static_cast<X509*>(cert_);
  EVP_PKEY* key = new_key();
  // The common name is the first DNS name, else the first address, else "server".
  std::string cn = !dns_names.empty() ? dns_names.front() : (!ips.empty() ? ips.front() : "server");
  X509* x = new_cert(key, cn, X509_get_subject_name(ca));
  std::string san;
  auto add_name = [&san](const char* kind, const std::string& v) {
    if (!san.empty()) san += ',';
    san += kind;
    san += v;
  };
  for (const auto& d : dns_names) add_name("DNS:", d);
  for (const auto& ip : ips) add_name("IP:", ip);
  add_ext(x, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(x, ca, NID_key_usage, "critical,digitalSignature");
  add_ext(x, ca, NID_ext_key_usage, "serverAuth");
  add_ext(x, ca, NID_authority_key_identifier, "keyid:always");
  if (!san.empty()) add_ext(x, ca, NID_subject_alt_name, san);
  if (X509_sign(x, static_cast<EVP_PKEY*>(key_), EVP_sha256()) == 0) fail("signing a server certificate");
  IssuedCert out{pem_of(x), pem_of(key)};
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace mavu_testing
