// tls_config's context used directly, the way the signalling WebSocket will:
// an OpenSSL client over a plain TCP socket to the fake HTTPS service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mavu_base/error.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_testing/https_server.hpp"
#include "mavu_testing/test_ca.hpp"

namespace http = mavu_net::http;
using mavu_testing::HttpsServer;
using mavu_testing::TestCa;

namespace {

// Returns a descriptor the caller must close. The connect is checked with EXPECT because the
// ASSERT macros need a function returning void, so a failed connect is reported and the handshake
// then fails on its own.
int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// What one handshake produced. version, group and alpn keep their defaults unless ok is true,
// while verify is filled in either way, so a refused certificate can be told from other failures.
struct Outcome {
  bool ok = false;
  std::string version;
  std::string group;
  bool alpn = false;
  long verify = 0;
};

// Runs one client handshake and tears everything down again. `host` is only what the certificate
// is checked against; the connection always goes to loopback, so a wrong name can be tried against
// a running server.
Outcome handshake(const http::TlsConfig& cfg, uint16_t port, const std::string& host) {
  int fd = connect_loopback(port);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(cfg.ssl_ctx()));
  // Must come before SSL_connect, since the name to verify has to be set when the server's
  // certificate arrives.
  http::TlsConfig::prepare(ssl, host);
  SSL_set_fd(ssl, fd);
  Outcome out;
  out.ok = SSL_connect(ssl) == 1;
  out.verify = SSL_get_verify_result(ssl);
  if (out.ok) {
    out.version = SSL_get_version(ssl);
    // The lookup can give null for a group without a known name, and a std::string must not be
    // built from null.
    const char* g = SSL_group_to_name(ssl, SSL_get_negotiated_group(ssl));
    out.group = g != nullptr ? g : "";
    const unsigned char* proto = nullptr;
    // Stays 0 when the server selected no protocol, so the length alone tells whether ALPN took
    // place.
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl, &proto, &len);
    out.alpn = len != 0;
    SSL_shutdown(ssl);
  }
  // SSL_set_fd does not hand over the descriptor, so freeing the SSL object leaves the socket open
  // and it is closed separately.
  SSL_free(ssl);
  ::close(fd);
  return out;
}

}  // namespace

TEST(TlsConfigContext, VerifiesNameOrAddressWithTheTestRoot) {
  TestCa ca;
  // The certificate carries one DNS name and one address. The checks below cover a match of each
  // kind and a near miss of each kind.
  HttpsServer server(ca.issue({"service.test"}, {"127.0.0.1"}));
  auto cfg = http::tls_config_with_test_roots(ca.cert_pem());
  auto by_name = handshake(*cfg, server.port(), "service.test");
  EXPECT_TRUE(by_name.ok);
  EXPECT_EQ(by_name.version, "TLSv1.3");
  EXPECT_EQ(by_name.group, "x25519");
  EXPECT_FALSE(by_name.alpn);
  EXPECT_TRUE(handshake(*cfg, server.port(), "127.0.0.1").ok);
  // The bracketed form, as a host stands in a URL, must be verified as the address inside the
  // brackets.
  EXPECT_TRUE(handshake(*cfg, server.port(), "[127.0.0.1]").ok);
  EXPECT_FALSE(handshake(*cfg, server.port(), "other.test").ok);
  EXPECT_FALSE(handshake(*cfg, server.port(), "127.0.0.2").ok);
  // Without the test root the same server is not trusted.
  auto plain = handshake(*http::tls_config(), server.port(), "service.test");
  EXPECT_FALSE(plain.ok);
  EXPECT_NE(plain.verify, X509_V_OK);
  // These handshakes send no HTTP, so the server must have recorded none.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(TlsConfigContext, RefusesAnEmptyServerName) {
  auto cfg = http::tls_config();
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(cfg->ssl_ctx()));
  EXPECT_THROW(http::TlsConfig::prepare(ssl, ""), mavu_base::Error);
  // Brackets around nothing leave an empty name and are refused the same way. Without a name there
  // would be nothing to check the certificate against.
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
  // Equal pointers show that the other context refers to the same store and did not get a copy of
  // the roots.
  EXPECT_EQ(SSL_CTX_get_cert_store(other), SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(cfg->ssl_ctx())));
  // Only AEAD suites with forward secrecy.
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(other);
  ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    std::string name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
    EXPECT_TRUE(name.find("GCM") != std::string::npos || name.find("CHACHA20") != std::string::npos) << name;
    // TLS 1.3 suite names start with "TLS_" and do not mention the key exchange, which is
    // negotiated apart from the suite. Older names do, as in ECDHE-RSA-AES128-GCM-SHA256, so only
    // those are held to the prefix.
    if (name.rfind("TLS_", 0) != 0) {
      EXPECT_EQ(name.rfind("ECDHE-", 0), 0u) << name;
    }
  }
  SSL_CTX_free(other);
}

// Every configuration of one set of roots shares one trust store, however
// many threads ask at once; a configuration keeps its store working after
// later ones moved on to other roots.
TEST(TlsConfigContext, OneTrustStorePerSetOfRoots) {
  // Yields a borrowed pointer used just for comparing identity. It means something only while the
  // configuration it came from is alive.
  auto store_of = [](const std::shared_ptr<const http::TlsConfig>& c) {
    return SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(c->ssl_ctx()));
  };
  std::vector<std::shared_ptr<const http::TlsConfig>> racing(8);
  std::vector<std::thread> threads;
  // Each thread writes its own slot of a vector that is already at full size, so no lock is needed
  // and the references stay valid. The slots are read only after the joins.
  for (auto& c : racing) threads.emplace_back([&c] { c = http::tls_config(); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 1; i < racing.size(); ++i) {
    // Each call returns a context of its own; only the store behind it is shared.
    EXPECT_NE(racing[i]->ssl_ctx(), racing[0]->ssl_ctx());
    EXPECT_EQ(store_of(racing[i]), store_of(racing[0]));
  }

  TestCa first, second;
  HttpsServer server(first.issue({"service.test"}, {}));
  auto a = http::tls_config_with_test_roots(first.cert_pem());
  auto b = http::tls_config_with_test_roots(first.cert_pem());
  EXPECT_EQ(store_of(a), store_of(b));
  EXPECT_NE(store_of(a), store_of(racing[0]));
  auto c = http::tls_config_with_test_roots(second.cert_pem());
  EXPECT_NE(store_of(c), store_of(a));
  EXPECT_THROW(http::tls_config_with_test_roots("not a certificate"), mavu_base::Error);
  // Dropping one of two configurations that share a store must not take the store from the other,
  // which the handshake with `a` then shows.
  b.reset();
  EXPECT_TRUE(handshake(*a, server.port(), "service.test").ok);
  EXPECT_EQ(a->trusted_count(), racing[0]->trusted_count() + 1);
  EXPECT_FALSE(handshake(*c, server.port(), "service.test").ok);
  EXPECT_FALSE(handshake(*http::tls_config(), server.port(), "service.test").ok);
  // racing[0] has been alive all along, so asking for the default roots again must find its store
  // even though other roots were asked for in between.
  EXPECT_EQ(store_of(http::tls_config()), store_of(racing[0]));
}

// Roots are decoded when a verification names them, and a name shared by
// two roots (both test authorities have one) finds whichever signed.
TEST(TlsConfigContext, RootsOfOneNameAreAllFoundOnDemand) {
  TestCa first, second;
  HttpsServer by_first(first.issue({"service.test"}, {}));
  HttpsServer by_second(second.issue({"service.test"}, {}));
  auto both = http::tls_config_with_test_roots(first.cert_pem() + second.cert_pem());
  auto* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(both->ssl_ctx()));
  // No root has been decoded into the store yet, although trusted_count() already includes both.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 0);
  EXPECT_EQ(both->trusted_count(), http::tls_config()->trusted_count() + 2);
  // The root given second is tried first. A lookup that stopped at the first root of that name
  // would fail here.
  EXPECT_TRUE(handshake(*both, by_second.port(), "service.test").ok);
  // One verification brought in both roots, because they share the name that was looked up.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 2);
  EXPECT_TRUE(handshake(*both, by_first.port(), "service.test").ok);
  EXPECT_FALSE(handshake(*both, by_first.port(), "other.test").ok);
  // The same root given twice counts once, hence + 1 and not + 2 on the next line.
  auto only_first = http::tls_config_with_test_roots(first.cert_pem() + first.cert_pem());
  EXPECT_EQ(only_first->trusted_count(), http::tls_config()->trusted_count() + 1);
  EXPECT_FALSE(handshake(*only_first, by_second.port(), "service.test").ok);
  EXPECT_TRUE(handshake(*only_first, by_first.port(), "service.test").ok);
}
