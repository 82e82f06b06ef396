// Real TLS 1.3 handshakes over a local socket pair: the peer server against
// our own client and against clients built directly on GnuTLS.
#include "mavu_crypto/tls.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <functional>
#include <thread>

#include "mavu_base/error.hpp"

namespace mavu_crypto {
namespace {

// A refused peer may close while the other side still writes.
const bool kIgnoreSigpipe = [] {
  // Runs during static initialization, so before any test. A write to a closed socket then returns
  // an error that the test can check instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// Both ends must use the same label and context, or their exported bytes would differ.
constexpr std::string_view kLabel = "EXPORTER-mavu-session-v1";
const Bytes kContext{1, 2, 3, 4, 5, 6, 7, 8};

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Lists version 15 first and 1 last. The order is the server's preference, and 15 entries are more
// than the eight that GnuTLS takes in one ALPN list.
std::vector<Bytes> host_versions() {
  std::vector<Bytes> v;
  for (int i = 15; i >= 1; --i) v.push_back(b("mavu-p2p/" + std::to_string(i)));
  return v;
}

struct Outcome {
  // Zero or more means success for both codes. The optional values below stay empty if the
  // handshake itself fails.
  int rc = 0;  // handshake result; an error after it (a late refusal) is in `io_rc`
  int io_rc = 0;
  std::optional<Key32> peer;
  std::optional<Bytes> alpn;
  std::optional<Bytes> exporter;
  bool ok() const { return rc >= 0 && io_rc >= 0; }
};

// Runs a handshake and one byte each way (in TLS 1.3 the client finishes before
// the server has judged its certificate; the byte makes a refusal visible).
Outcome drive(gnutls_session_t s, int fd) {
  // The calls below block until the other side answers, so the two ends must run at the same time,
  // on different threads.
  Outcome o;
  gnutls_transport_set_int(s, fd);
  // Ten seconds, so that a silent peer ends in an error instead of a test that hangs.
  gnutls_handshake_set_timeout(s, 10000);
  do {
    // Non-fatal results such as a warning alert or an interrupted call only mean that the
    // handshake has to be called again.
    o.rc = gnutls_handshake(s);
  } while (o.rc < 0 && !gnutls_error_is_fatal(o.rc));
  if (o.rc < 0) {
    // The alert tells the peer the reason. The shutdown then wakes a peer that still waits for
    // data, as the descriptors are closed only after both sides have returned.
    gnutls_alert_send_appropriate(s, o.rc);
    shutdown(fd, SHUT_RDWR);
    return o;
  }
  o.peer = peer_pubkey(s);
  o.alpn = negotiated_alpn(s);
  // The size of the buffer decides how many bytes are exported.
  Bytes ex(32);
  if (export_keying_material(s, kLabel, kContext, ex)) o.exporter = ex;
  char c = 'x';
  ssize_t n;
  do {
    // Both sides send before they receive. This cannot block them, because a single byte fits into
    // the socket buffer.
    n = gnutls_record_send(s, &c, 1);
  } while (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED);
  if (n >= 0) {
    do {
      n = gnutls_record_recv(s, &c, 1);
    } while (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED);
  }
  // A received byte counts as 0, success. An orderly close before it arrived (n == 0) becomes an
  // error, so ok() also reports a peer that left right after the handshake.
  o.io_rc = n > 0 ? 0 : (n == 0 ? GNUTLS_E_PREMATURE_TERMINATION : static_cast<int>(n));
  if (o.io_rc < 0) shutdown(fd, SHUT_RDWR);
  return o;
}

struct Pair {
  Outcome server, client;
};

// One handshake: the server configured by `server`, the client session set up
// by `setup_client` (which gets the fresh session).
Pair handshake(const PeerTls& server, const std::function<void(gnutls_session_t)>& setup_client) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  gnutls_session_t ss, cs;
  EXPECT_EQ(gnutls_init(&ss, GNUTLS_SERVER), 0);
  EXPECT_EQ(gnutls_init(&cs, GNUTLS_CLIENT), 0);
  // Both sessions are configured before the thread starts, so the setup needs no locking.
  server.configure(ss);
  setup_client(cs);
  Pair p;
  // Each thread writes only its own member of p, and nothing reads the server's result before the
  // join.
  std::thread t([&] { p.server = drive(ss, fds[0]); });
  p.client = drive(cs, fds[1]);
  t.join();
  // The sessions are freed only after both ends are done, and the sockets after the sessions that
  // use them.
  gnutls_deinit(ss);
  gnutls_deinit(cs);
  close(fds[0]);
  close(fds[1]);
  return p;
}

// A GnuTLS client with a certificate and key of our choosing, bypassing our
// configuration entirely.
struct RawClient {
  gnutls_certificate_credentials_t cred = nullptr;
  // The string is a plain member so that a test can replace or extend it before the handshake.
  std::string priority = "NORMAL:%DISABLE_TLS13_COMPAT_MODE";
  std::vector<Bytes> alpn = {b("mavu-p2p/15")};
  RawClient() { gnutls_certificate_allocate_credentials(&cred); }
  ~RawClient() { gnutls_certificate_free_credentials(cred); }
  void set_key(gnutls_x509_crt_t crt, gnutls_x509_privkey_t key) {
    ASSERT_EQ(gnutls_certificate_set_x509_key(cred, &crt, 1, key), 0);
  }
  void operator()(gnutls_session_t s) const {
    ASSERT_EQ(gnutls_priority_set_direct(s, priority.c_str(), nullptr), 0);
    ASSERT_EQ(gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred), 0);
    std::vector<gnutls_datum_t> d;
    // The entries point into the strings of `alpn`, which outlive the call below.
    for (const auto& p : alpn) d.push_back({const_cast<uint8_t*>(p.data()), static_cast<unsigned>(p.size())});
    // An empty list skips the call, so the client sends no ALPN offer at all.
    if (!d.empty()) {
      ASSERT_EQ(gnutls_alpn_set_protocols(s, d.data(), static_cast<unsigned>(d.size()), 0), 0);
    }
  }
};

// A certificate made by GnuTLS: key of the given algorithm, validity window,
// signed by `issuer_key` (itself when null).
struct MadeCert {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  MadeCert(gnutls_pk_algorithm_t alg, unsigned bits, time_t from, time_t to, gnutls_x509_privkey_t issuer_key = nullptr,
           unsigned key_usage = 0) {
    EXPECT_EQ(gnutls_x509_privkey_init(&key), 0);
    EXPECT_EQ(gnutls_x509_privkey_generate(key, alg, bits, 0), 0);
    EXPECT_EQ(gnutls_x509_crt_init(&crt), 0);
    gnutls_x509_crt_set_version(crt, 3);
    unsigned char serial[] = {1};
    gnutls_x509_crt_set_serial(crt, serial, 1);
    // Names that have nothing to do with those of our own certificates: if a server accepts this
    // one, it was not because of the name.
    gnutls_x509_crt_set_dn(crt, "CN=someone else,O=elsewhere", nullptr);
    gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, "other.example", 13, GNUTLS_FSAN_SET);
    gnutls_x509_crt_set_activation_time(crt, from);
    gnutls_x509_crt_set_expiration_time(crt, to);
    gnutls_x509_crt_set_key(crt, key);
    // Zero leaves the key usage extension out, which is different from an extension without any
    // usage.
    if (key_usage != 0) gnutls_x509_crt_set_key_usage(crt, key_usage);
    gnutls_x509_crt_t issuer = crt;
    gnutls_x509_crt_t other = nullptr;
    // The issuer exists only as a name and a key, which is all that signing takes from it. It is
    // not signed itself and is freed once the certificate is done.
    if (issuer_key) {
      gnutls_x509_crt_init(&other);
      gnutls_x509_crt_set_version(other, 3);
      gnutls_x509_crt_set_dn(other, "CN=an issuer", nullptr);
      gnutls_x509_crt_set_key(other, issuer_key);
      gnutls_x509_crt_set_issuer_dn(crt, "CN=an issuer", nullptr);
      issuer = other;
    }
    // GNUTLS_DIG_UNKNOWN lets GnuTLS pick a digest that suits the key. One call therefore serves
    // both ECDSA and Ed25519, which has no separate digest to choose.
    EXPECT_EQ(gnutls_x509_crt_sign2(crt, issuer, issuer_key ? issuer_key : key, GNUTLS_DIG_UNKNOWN, 0), 0);
    if (other) gnutls_x509_crt_deinit(other);
  }
  ~MadeCert() {
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
  }
  Bytes der() const {
    gnutls_datum_t d;
    // The export allocates d.data, which has to be released with gnutls_free after copying.
    EXPECT_EQ(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &d), 0);
    Bytes out(d.data, d.data + d.size);
    gnutls_free(d.data);
    return out;
  }
};

const time_t kNow = std::time(nullptr);
constexpr time_t kYear = 365 * 24 * 3600;
// GnuTLS takes the curve through the key size parameter, and this macro encodes it. Ed25519 needs
// no size, so those certificates pass 0.
const unsigned kP256 = GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1);

class PeerTlsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so identities are not shared between tests.
  // `host` must stay declared before `server`, which is initialized from it.
  Identity host = Identity::generate();
  Identity controller = Identity::generate();
  std::shared_ptr<const PeerTls> server = server_tls(host, host_versions());
};

TEST_F(PeerTlsTest, OwnClientAgreesOnKeysAlpnAndExporter) {
  auto client = client_tls(controller, {b("mavu-p2p/15"), b("mavu-p2p/14")});
  auto p = handshake(*server, [&](gnutls_session_t s) { client->configure(s); });
  ASSERT_TRUE(p.server.ok()) << gnutls_strerror(p.server.rc);
  ASSERT_TRUE(p.client.ok()) << gnutls_strerror(p.client.rc);
  // Each side must see the other's key, so the expected values are crossed over.
  EXPECT_EQ(p.server.peer, controller.public_key());
  EXPECT_EQ(p.client.peer, host.public_key());
  EXPECT_EQ(p.server.alpn, b("mavu-p2p/15"));
  EXPECT_EQ(p.client.alpn, b("mavu-p2p/15"));
  ASSERT_TRUE(p.server.exporter && p.client.exporter);
  EXPECT_EQ(*p.server.exporter, *p.client.exporter);

  // Another connection exports different bytes.
  auto q = handshake(*server, [&](gnutls_session_t s) { client->configure(s); });
  ASSERT_TRUE(q.server.ok() && q.client.ok());
  // Label and context are unchanged, so the difference comes from the secrets of the new
  // handshake.
  EXPECT_NE(*q.server.exporter, *p.server.exporter);
}

TEST_F(PeerTlsTest, NegotiatesTls13WithPreferredSuite) {
  auto client = client_tls(controller, {b("mavu-p2p/15")});
  gnutls_protocol_t version{};
  gnutls_cipher_algorithm_t cipher{};
  // The session is set up by hand because handshake() frees both sessions before it returns, and
  // the version and cipher have to be read from a live one.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  gnutls_session_t ss, cs;
  gnutls_init(&ss, GNUTLS_SERVER);
  gnutls_init(&cs, GNUTLS_CLIENT);
  server->configure(ss);
  client->configure(cs);
  std::thread t([&] { drive(ss, fds[0]); });
  Outcome o = drive(cs, fds[1]);
  t.join();
  version = gnutls_protocol_get_version(cs);
  cipher = gnutls_cipher_get(cs);
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(version, GNUTLS_TLS1_3);
  // The first suite in the provider's list, chosen here because both ends bring the same list.
  EXPECT_EQ(cipher, GNUTLS_CIPHER_AES_256_GCM);
  EXPECT_EQ(gnutls_sign_algorithm_get(cs), GNUTLS_SIGN_EDDSA_ED25519);
  gnutls_deinit(ss);
  gnutls_deinit(cs);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(PeerTlsTest, AlpnFollowsServerOrderBeyondEightEntries) {
  struct Case {
    std::vector<std::string> offered;
    std::optional<std::string> chosen;  // nullopt: refused
  } cases[] = {
      {{"mavu-p2p/3", "mavu-p2p/1", "mavu-p2p/2"}, "mavu-p2p/3"},
      {{"mavu-p2p/1", "mavu-p2p/9"}, "mavu-p2p/9"},  // the server's order wins
      {{"h3", "mavu-p2p/1"}, "mavu-p2p/1"},          // an entry GnuTLS alone could not hold
      {{"mavu-p2p/16", "mavu-p2p/15"}, "mavu-p2p/15"},
      {{"mavu-p2p/16", "h3"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> offered;
    // The offer keeps the order of the case, while the result follows the server: from 1 and 9 it
    // picks 9, which comes earlier in its list from 15 down to 1.
    for (const auto& s : c.offered) offered.push_back(b(s));
    auto client = client_tls(controller, offered);
    auto p = handshake(*server, [&](gnutls_session_t s) { client->configure(s); });
    if (c.chosen) {
      ASSERT_TRUE(p.server.ok() && p.client.ok()) << c.offered[0] << ": " << gnutls_strerror(p.server.rc);
      EXPECT_EQ(p.server.alpn, b(*c.chosen));
      EXPECT_EQ(p.client.alpn, b(*c.chosen));
    } else {
      // The server knows the exact reason. For the client only the failure is checked, not the
      // error code it sees.
      EXPECT_EQ(p.server.rc, GNUTLS_E_NO_APPLICATION_PROTOCOL);
      EXPECT_FALSE(p.client.ok());
    }
  }
  // Without an ALPN offer the handshake goes ahead with none negotiated.
  auto none = client_tls(controller, {});
  auto p = handshake(*server, [&](gnutls_session_t s) { none->configure(s); });
  ASSERT_TRUE(p.server.ok() && p.client.ok());
  // A missing offer is not the same as an offer without a match, which is refused above.
  EXPECT_FALSE(p.server.alpn.has_value());
}

TEST_F(PeerTlsTest, ClientCertificateByKeyAlone) {
  // A P-256 key that signs one of the Ed25519 certificates below, to show that the issuer plays no
  // part in the decision.
  MadeCert issuer(GNUTLS_PK_ECDSA, kP256, kNow - kYear, kNow + kYear);
  struct Case {
    const char* name;
    std::unique_ptr<MadeCert> cert;  // null: no certificate
    bool accepted;
  };
  // The cases hold the certificates through unique_ptr, because a MadeCert frees its GnuTLS
  // handles in its destructor and has to have a single owner.
  std::vector<Case> cases;
  cases.push_back({"ed25519 current", std::make_unique<MadeCert>(GNUTLS_PK_EDDSA_ED25519, 0, kNow - kYear, kNow + kYear), true});
  cases.push_back({"ed25519 expired", std::make_unique<MadeCert>(GNUTLS_PK_EDDSA_ED25519, 0, kNow - 3 * kYear, kNow - 2 * kYear), true});
  cases.push_back({"ed25519 not yet valid", std::make_unique<MadeCert>(GNUTLS_PK_EDDSA_ED25519, 0, kNow + kYear, kNow + 2 * kYear), true});
  cases.push_back({"ed25519 issued by another key", std::make_unique<MadeCert>(GNUTLS_PK_EDDSA_ED25519, 0, kNow - 3 * kYear, kNow - 2 * kYear, issuer.key), true});
  cases.push_back({"ed25519 limited to certificate signing",
                   std::make_unique<MadeCert>(GNUTLS_PK_EDDSA_ED25519, 0, kNow - kYear, kNow + kYear, nullptr,
                                              GNUTLS_KEY_KEY_CERT_SIGN),
                   true});
  cases.push_back({"p-256", std::make_unique<MadeCert>(GNUTLS_PK_ECDSA, kP256, kNow - kYear, kNow + kYear), false});
  cases.push_back({"no certificate", nullptr, false});
  for (auto& c : cases) {
    RawClient client;
    // Otherwise a GnuTLS client does not sign with a certificate whose key
    // usage omits digitalSignature; the server must accept such a client.
    client.priority += ":%DEBUG_ALLOW_KEY_USAGE_VIOLATIONS";
    if (c.cert) client.set_key(c.cert->crt, c.cert->key);
    // std::ref keeps std::function from copying the client, whose destructor frees the credentials
    // it points to.
    auto p = handshake(*server, std::ref(client));
    if (c.accepted) {
      ASSERT_TRUE(p.server.ok()) << c.name << ": " << gnutls_strerror(p.server.rc) << " / "
                                 << gnutls_strerror(p.server.io_rc);
      EXPECT_TRUE(p.client.ok()) << c.name;
      EXPECT_EQ(p.server.peer, pubkey_from_cert(c.cert->der())) << c.name;
      // Needed beside the comparison above, which would also hold if both keys were missing.
      EXPECT_TRUE(p.server.peer.has_value()) << c.name;
      EXPECT_EQ(p.server.exporter, p.client.exporter) << c.name;
    } else {
      EXPECT_LT(p.server.rc, 0) << c.name;
      // Looks at ok() and not at rc: the client may have finished its handshake before the server
      // refused the certificate, and then only the byte exchange fails.
      EXPECT_FALSE(p.client.ok()) << c.name;
    }
  }
  // The verifier itself, given the P-256 certificate directly.
  MadeCert p256(GNUTLS_PK_ECDSA, kP256, kNow - kYear, kNow + kYear);
  EXPECT_FALSE(Ed25519ClientVerifier::verify_client_cert(p256.der()));
  EXPECT_TRUE(Ed25519ClientVerifier::verify_client_cert(controller.cert_der()));
  // 0x0807 is the TLS code point of the ed25519 signature scheme.
  EXPECT_EQ(Ed25519ClientVerifier::supported_verify_schemes(), std::vector<uint16_t>{0x0807});
}

TEST_F(PeerTlsTest, ClientWithoutTls13IsRefused) {
  // The key is of the accepted kind, so the protocol version is the only reason left for a
  // refusal.
  MadeCert ed(GNUTLS_PK_EDDSA_ED25519, 0, kNow - kYear, kNow + kYear);
  for (const char* versions : {"+VERS-TLS1.2", "+VERS-TLS1.1", "+VERS-TLS1.0:+VERS-TLS1.1"}) {
    RawClient client;
    client.set_key(ed.crt, ed.key);
    // Removes all versions first and then adds the old ones, so TLS 1.3 is not offered.
    client.priority = std::string("NORMAL:-VERS-ALL:") + versions;
    auto p = handshake(*server, std::ref(client));
    EXPECT_LT(p.server.rc, 0) << versions;
    // No common version exists, so the client fails within its handshake too and rc can be checked
    // directly.
    EXPECT_LT(p.client.rc, 0) << versions;
  }
}

TEST_F(PeerTlsTest, ClientWithoutEd25519SchemeIsRefused) {
  // Only the ed25519 scheme is offered: a peer that refuses it cannot connect.
  MadeCert ed(GNUTLS_PK_EDDSA_ED25519, 0, kNow - kYear, kNow + kYear);
  RawClient client;
  client.set_key(ed.crt, ed.key);
  // With ed25519 removed, the client can neither accept the server's signature nor sign with its
  // own key.
  client.priority = "NORMAL:%DISABLE_TLS13_COMPAT_MODE:-SIGN-ALL:+SIGN-ECDSA-SECP256R1-SHA256";
  auto p = handshake(*server, std::ref(client));
  EXPECT_FALSE(p.server.ok());
}

TEST(Provider, AlgorithmSet) {
  auto p = provider();
  EXPECT_EQ(p->tls13_suites,
            (std::vector<std::string>{"TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256"}));
  EXPECT_EQ(p->groups, (std::vector<std::string>{"x25519", "secp256r1", "secp384r1"}));
  EXPECT_NE(provider(), p);  // a new handle each time
  gnutls_priority_t prio;
  const char* err = nullptr;
  // Parsing the string is the test. On a syntax error GnuTLS points err at the place where it
  // stopped, which the failure message prints.
  ASSERT_EQ(gnutls_priority_init(&prio, p->gnutls_priority.c_str(), &err), 0) << err;
  gnutls_priority_deinit(prio);
  ASSERT_EQ(gnutls_priority_init(&prio, peer_priority().c_str(), &err), 0) << err;
  gnutls_priority_deinit(prio);
}

// What the peer priority string enables, as GnuTLS reads it.
TEST(Provider, PeerPriorityLists) {
  gnutls_priority_t prio;
  ASSERT_EQ(gnutls_priority_init(&prio, peer_priority().c_str(), nullptr), 0);
  std::vector<std::string> suites;
  // The number of suites is not known in advance, so the loop runs until GnuTLS reports that there
  // is no entry at this index.
  for (unsigned i = 0;; ++i) {
    unsigned idx = 0;
    int rc = gnutls_priority_get_cipher_suite_index(prio, i, &idx);
    if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    // Other errors concern a single index, so the loop skips it and goes on with the next.
    if (rc < 0) continue;
    unsigned char id[2];
    gnutls_cipher_suite_info(idx, id, nullptr, nullptr, nullptr, nullptr);
    suites.push_back(to_hex(ByteView(id, 2)));
  }
  // TLS_AES_256_GCM_SHA384, TLS_AES_128_GCM_SHA256, TLS_CHACHA20_POLY1305_SHA256.
  EXPECT_EQ(suites, (std::vector<std::string>{"1302", "1301", "1303"}));
  const unsigned* list = nullptr;
  int n = gnutls_priority_protocol_list(prio, &list);
  // A negative count is an error code. Clamping it to 0 gives an empty list and a readable
  // mismatch instead of an invalid range.
  EXPECT_EQ(std::vector<unsigned>(list, list + std::max(n, 0)), std::vector<unsigned>{GNUTLS_TLS1_3});
  n = gnutls_priority_group_list(prio, &list);
  std::vector<unsigned> groups(list, list + std::max(n, 0));
  // Sorted because only the set of groups is checked here, not the order in which GnuTLS lists
  // them.
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<unsigned>{GNUTLS_GROUP_SECP256R1, GNUTLS_GROUP_SECP384R1, GNUTLS_GROUP_X25519}));
  n = gnutls_priority_sign_list(prio, &list);
  EXPECT_EQ(std::vector<unsigned>(list, list + std::max(n, 0)), std::vector<unsigned>{GNUTLS_SIGN_EDDSA_ED25519});
  // Comes last because the lists read above belong to prio.
  gnutls_priority_deinit(prio);
}

TEST(PeerTlsConfig, RejectsBadAlpnLists) {
  auto id = Identity::generate();
  // An empty protocol name is refused when the configuration is built, before any connection
  // exists.
  EXPECT_THROW(server_tls(id, {Bytes{}}), mavu_base::Error);
  EXPECT_THROW(client_tls(id, host_versions()), mavu_base::Error);  // GnuTLS takes 8 at most
  // The same 15 entries that the client refuses are valid for the server.
  EXPECT_NO_THROW(server_tls(id, host_versions()));
}

}  // namespace
}  // namespace mavu_crypto
