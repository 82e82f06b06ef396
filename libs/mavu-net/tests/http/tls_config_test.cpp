// tls_config's context used directly, the way the signalling WebSocket will:
// an OpenSSL client over a plain TCP socket to the fake HTTPS service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mavu_base/error.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_testing/https_server.hpp"
#include "mavu_testing/test_ca.hpp"

namespace http = mavu_net::http;
using mavu_testing::HttpsServer;
using mavu_testing::TestCa;

namespace {

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

struct Outcome {
  bool ok = false;
  std::string version;
  std::string group;
  bool alpn = false;
  long verify = 0;
};

Outcome handshake(const http::TlsConfig& cfg, uint16_t port, const std::string& host) {
  int fd = connect_loopback(port);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(cfg.ssl_ctx()));
  http::TlsConfig::prepare(ssl, host);
  SSL_set_fd(ssl, fd);
  Outcome out;
  out.ok = SSL_connect(ssl) == 1;
  out.verify = SSL_get_verify_result(ssl);
  if (out.ok) {
    out.version = SSL_get_version(ssl);
    const char* g = SSL_group_to_name(ssl, SSL_get_negotiated_group(ssl));
    out.group = g != nullptr ? g : "";
    const unsigned char* proto = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl, &proto, &len);
    out.alpn = len != 0;
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(fd);
  return out;
}

}  // namespace

TEST(TlsConfigContext, VerifiesNameOrAddressWithTheTestRoot) {
  TestCa ca;
  HttpsServer server(ca.issue({"service.test"}, {"127.0.0.1"}));
  auto cfg = http::tls_config_with_test_roots(ca.cert_pem());
  auto by_name = handshake(*cfg, server.port(), "service.test");
  EXPECT_TRUE(by_name.ok);
  EXPECT_EQ(by_name.version, "TLSv1.3");
  EXPECT_EQ(by_name.group, "x25519");
  EXPECT_FALSE(by_name.alpn);
  EXPECT_TRUE(handshake(*cfg, server.port(), "127.0.0.1").ok);
  EXPECT_TRUE(handshake(*cfg, server.port(), "[127.0.0.1]").ok);
  EXPECT_FALSE(handshake(*cfg, server.port(), "other.test").ok);
  EXPECT_FALSE(handshake(*cfg, server.port(), "127.0.0.2").ok);
  // Without the test root the same server is not trusted.
  auto plain = handshake(*http::tls_config(), server.port(), "service.test");
  EXPECT_FALSE(plain.ok);
  EXPECT_NE(plain.verify, X509_V_OK);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(TlsConfigContext, RefusesAnEmptyServerName) {
  auto cfg = http::tls_config();
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(cfg->ssl_ctx()));
  EXPECT_THROW(http::TlsConfig::prepare(ssl, ""), mavu_base::Error);
  EXPECT_THROW(http::TlsConfig::prepare(ssl, "[]"), mavu_base::Error);
  SSL_free(ssl);
}

TEST(TlsConfigContext, AppliesItsSettingsToAnotherContext) {
  auto cfg = http::tls_config();
  SSL_CTX* other = SSL_CTX_new(TLS_client_method());
  cfg->apply(other);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(other), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(other), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(other), SSL_VERIFY_PEER);
  EXPECT_EQ(SSL_CTX_get_cert_store(other), SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(cfg->ssl_ctx())));
  // Only AEAD suites with forward secrecy.
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(other);
  ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    std::string name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
    EXPECT_TRUE(name.find("GCM") != std::string::npos || name.find("CHACHA20") != std::string::npos) << name;
    if (name.rfind("TLS_", 0) != 0) EXPECT_EQ(name.rfind("ECDHE-", 0), 0u) << name;
  }
  SSL_CTX_free(other);
}
