#include "mavu_net/tls_config.hpp"

#include <mutex>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>

#include <string>

#include "mavu_base/error.hpp"
#include "mavu_crypto/tls.hpp"

namespace mavu_net::http {

namespace detail {
extern const std::string_view kRootsPem;
}

std::shared_ptr<const TlsConfig> build_tls_config(std::string_view extra_roots_pem);

namespace {

std::string openssl_error(std::string what) {
  unsigned long e = ERR_get_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    what += ": ";
    what += buf;
  }
  ERR_clear_error();
  return what;
}

[[noreturn]] void fail(std::string what) { throw mavu_base::Error(openssl_error(std::move(what))); }

// Adds every certificate of a PEM text to the store; returns how many.
int add_pem(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) fail("cannot read root certificates");
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // OpenSSL decodes a certificate's extensions into it on first use in a
    // verification. The roots are shared by every handshake on every thread,
    // so decode them now, before any thread sees them; handshakes then only
    // read them. (OpenSSL orders the lazy decode with an atomic inside
    // libcrypto that ThreadSanitizer cannot see, so it reports a race.)
    (void)X509_check_purpose(cert, -1, 0);
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as "no start line"
  return added;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

TlsConfig::~TlsConfig() {
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  X509_STORE_free(static_cast<X509_STORE*>(store_));
}

void TlsConfig::apply(void* raw) const {
  auto* ctx = static_cast<SSL_CTX*>(raw);
  auto p = mavu_crypto::provider();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
    fail("cannot set the TLS versions");
  if (SSL_CTX_set_ciphersuites(ctx, p->openssl_ciphersuites.c_str()) != 1) fail("no usable cipher suites configured");
  if (SSL_CTX_set_cipher_list(ctx, p->openssl_cipher_list.c_str()) != 1) fail("no usable cipher suites configured");
  if (SSL_CTX_set1_groups_list(ctx, p->openssl_groups.c_str()) != 1) fail("no kx groups configured");
  // One store shared by every context this configuration touches.
  auto* store = static_cast<X509_STORE*>(store_);
  X509_STORE_up_ref(store);
  SSL_CTX_set_cert_store(ctx, store);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // No client certificate and no ALPN: nothing to set; a client offers
  // neither unless told to.
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
}

void TlsConfig::prepare(void* raw, std::string_view host_view) {
  auto* ssl = static_cast<SSL*>(raw);
  std::string host(host_view);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.find('\0') != std::string::npos) throw mavu_base::Error("invalid server name");
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) fail("invalid server name");
  } else {
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) fail("invalid server name");
    if (SSL_set1_host(ssl, host.c_str()) != 1) fail("invalid server name");
  }
}

int TlsConfig::trusted_count() const {
  auto* store = static_cast<X509_STORE*>(store_);
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
  int n = 0;
  for (int i = 0; i < sk_X509_OBJECT_num(objs); ++i)
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objs, i)) == X509_LU_X509) ++n;
  return n;
}

std::shared_ptr<const TlsConfig> build_tls_config(std::string_view extra_roots_pem) {
  auto p = mavu_crypto::provider();
  if (p->tls13_suites.empty() && p->tls12_suites.empty()) throw mavu_base::Error("no usable cipher suites configured");
  if (p->groups.empty()) throw mavu_base::Error("no kx groups configured");

  std::shared_ptr<TlsConfig> cfg(new TlsConfig());
  auto* store = X509_STORE_new();
  if (store == nullptr) fail("cannot make a certificate store");
  cfg->store_ = store;
  if (add_pem(store, detail::kRootsPem) == 0) throw mavu_base::Error("no root certificates embedded");
  if (!extra_roots_pem.empty() && add_pem(store, extra_roots_pem) == 0)
    throw mavu_base::Error("no certificate in the test roots");

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) fail("cannot make a TLS client context");
  cfg->ctx_ = ctx;
  cfg->apply(ctx);
  return cfg;
}

#ifdef MAVU_TLS_TEST_HOOK
namespace {
std::mutex test_roots_mu;
std::string& process_test_roots() {
  static std::string pem;
  return pem;
}
}  // namespace

void trust_test_roots(std::string pem) {
  std::lock_guard lk(test_roots_mu);
  process_test_roots() = std::move(pem);
}

std::shared_ptr<const TlsConfig> tls_config() {
  std::string pem;
  {
    std::lock_guard lk(test_roots_mu);
    pem = process_test_roots();
  }
  return build_tls_config(pem);
}
#else
std::shared_ptr<const TlsConfig> tls_config() { return build_tls_config({}); }
#endif

std::string_view root_certificates_pem() { return detail::kRootsPem; }

#ifdef MAVU_TLS_TEST_HOOK
std::shared_ptr<const TlsConfig> tls_config_with_test_roots(std::string_view extra_roots_pem) {
  return build_tls_config(extra_roots_pem);
}
#endif

}  // namespace mavu_net::http
