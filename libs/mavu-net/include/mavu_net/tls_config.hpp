#pragma once
// The TLS client configuration of the agent's HTTPS client and signalling
// WebSocket, on OpenSSL: TLS 1.2 and 1.3, the cipher suites and key-exchange
// groups of mavu_crypto::provider(), server certificates verified against the
// embedded public root certificates with the host name (or IP address)
// checked, no client certificate, no application protocol list.
//
// OpenSSL types stay out of this header: the context is handed out as a
// void* for the few callers that speak OpenSSL (curl's context hook, Beast).
#include <memory>
#include <string>
#include <string_view>

namespace mavu_net::http {

class TlsConfig {
 public:
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;
  ~TlsConfig();

  // The configured SSL_CTX* (owned here; SSL_CTX_up_ref to keep it longer).
  void* ssl_ctx() const { return ctx_; }
  // Puts the versions, suites, groups, verification mode and trust store on
  // another SSL_CTX* (the one curl makes for each connection). Throws
  // mavu_base::Error when OpenSSL refuses a setting.
  void apply(void* ssl_ctx) const;
  // Readies an SSL* made from any configured context for one server: the
  // server name (for a DNS name) and the name or IP address the certificate
  // must hold. Throws mavu_base::Error on an empty or invalid name.
  static void prepare(void* ssl, std::string_view host);

  // Number of trusted certificates (the embedded roots, plus test roots).
  int trusted_count() const;

 private:
  friend std::shared_ptr<const TlsConfig> build_tls_config(std::string_view extra_roots_pem);
  TlsConfig() = default;
  void* ctx_ = nullptr;    // SSL_CTX*
  void* store_ = nullptr;  // X509_STORE*, shared with every context configured
};

// A new configuration on every call. Throws mavu_base::Error ("no usable
// cipher suites configured", "no kx groups configured", or OpenSSL's
// refusal).
std::shared_ptr<const TlsConfig> tls_config();

// The embedded PEM bundle of public root certificates.
std::string_view root_certificates_pem();

#ifdef MAVU_TLS_TEST_HOOK
// Test builds only: a configuration that also trusts the given roots (PEM),
// for test certificate authorities. Release builds (without tests) lack it,
// so nothing in the product can widen the trust store.
std::shared_ptr<const TlsConfig> tls_config_with_test_roots(std::string_view extra_roots_pem);
// Test builds only: every later tls_config() of this process also trusts
// these roots (empty: none), for tests of code that builds its own clients.
void trust_test_roots(std::string pem);
#endif

}  // namespace mavu_net::http
