#pragma once
// TLS for peer connections on GnuTLS: TLS 1.3 only, mutual authentication with
// self-signed Ed25519 certificates, the peer named by its public key alone.
//
// The transport (QUIC, or a stream in tests) creates the session itself with
// gnutls_init and hands it to PeerTls::configure, which sets everything that
// belongs to TLS and nothing that belongs to the transport (no transport
// functions, no session pointer). That transport includes <gnutls/gnutls.h>
// itself; this header only names GnuTLS's handle types.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_crypto/bytes.hpp"
#include "mavu_crypto/identity.hpp"

// GnuTLS's opaque handles, declared exactly as <gnutls/gnutls.h> declares them.
struct gnutls_session_int;
typedef struct gnutls_session_int* gnutls_session_t;
struct gnutls_certificate_credentials_st;
typedef struct gnutls_certificate_credentials_st* gnutls_certificate_credentials_t;

namespace mavu_crypto {

// The algorithm set shared by the peer TLS server and the other TLS clients
// of the agent (which run on OpenSSL and take the OpenSSL spellings).
struct Provider {
  std::vector<std::string> tls13_suites;  // IANA names, most preferred first
  std::vector<std::string> tls12_suites;  // IANA names, most preferred first
  std::vector<std::string> groups;        // IANA names: x25519, secp256r1, secp384r1
  std::string gnutls_priority;            // TLS 1.2 and 1.3 with the sets above
  std::string openssl_ciphersuites;       // for SSL_CTX_set_ciphersuites
  std::string openssl_cipher_list;        // for SSL_CTX_set_cipher_list (TLS 1.2)
  std::string openssl_groups;             // for SSL_CTX_set1_groups_list
};

// A new shared handle on the default algorithm set.
std::shared_ptr<const Provider> provider();

// The GnuTLS priority string of peer connections: the provider's TLS 1.3
// suites and groups, TLS 1.3 only, only the ed25519 signature scheme, the
// peer certificate's key usage not enforced, no middlebox compatibility mode
// (QUIC forbids it).
const std::string& peer_priority();

enum class TlsRole { Server, Client };

// Verifies the peer's certificate by its key alone: any certificate whose
// subjectPublicKeyInfo is a 32-byte Ed25519 key is accepted, whatever its
// dates, names, issuer or signature; a missing certificate is refused. Proof
// of possession is the CertificateVerify signature, which GnuTLS checks with
// only the ed25519 scheme enabled.
struct Ed25519ClientVerifier {
  static constexpr std::string_view debug_text = "Ed25519ClientVerifier";
  static constexpr uint16_t kEd25519Scheme = 0x0807;
  // The server names no acceptable issuers in its CertificateRequest.
  static std::vector<Bytes> root_hint_subjects() { return {}; }
  static bool client_auth_mandatory() { return true; }
  static std::vector<uint16_t> supported_verify_schemes() { return {kEd25519Scheme}; }
  // Intermediates and time are ignored.
  static bool verify_client_cert(ByteView end_entity) { return pubkey_from_cert(end_entity).has_value(); }
  // The GnuTLS verify callback built on the above (0 = accept).
  static int gnutls_callback(gnutls_session_t session);
};

// The configuration of one side of peer connections: credentials holding the
// identity's certificate and key, the ALPN list, the role. Shared by every
// session of that role; it must outlive the sessions it configured.
class PeerTls {
 public:
  PeerTls(const PeerTls&) = delete;
  PeerTls& operator=(const PeerTls&) = delete;
  ~PeerTls();

  TlsRole role() const noexcept { return role_; }
  gnutls_certificate_credentials_t credentials() const noexcept { return cred_; }
  const std::vector<Bytes>& alpn() const noexcept { return alpn_; }

  // Sets priority, credentials, the client-certificate requirement (server),
  // the verify callback and ALPN on a session made with gnutls_init for this
  // role. A server session gets a ClientHello pre-hook that picks the ALPN
  // entry (GnuTLS takes at most 8 protocols, the list may be longer): a
  // transport that needs its own handshake hook must call
  // `server_pick_alpn` from it for an incoming GNUTLS_HANDSHAKE_CLIENT_HELLO
  // before it is processed (GNUTLS_HOOK_PRE).
  // Throws mavu_base::Error when GnuTLS refuses a setting.
  void configure(gnutls_session_t session) const;

  // What that pre-hook does with the ClientHello message body: sets the one
  // protocol the session will accept. Returns 0 or a GnuTLS error code.
  static int server_pick_alpn(gnutls_session_t session, ByteView client_hello);

 private:
  friend std::shared_ptr<const PeerTls> server_tls(const Identity&, std::vector<Bytes>);
  friend std::shared_ptr<const PeerTls> client_tls(const Identity&, std::vector<Bytes>);
  PeerTls(TlsRole role, const Identity& identity, std::vector<Bytes> alpn);

  TlsRole role_;
  gnutls_certificate_credentials_t cred_ = nullptr;
  std::vector<Bytes> alpn_;
};

// The peer-connection server: TLS 1.3 only, the identity as the single server
// certificate, a mandatory Ed25519 client certificate, and ALPN chosen in the
// order of `alpn` (most preferred first; any length).
std::shared_ptr<const PeerTls> server_tls(const Identity& identity, std::vector<Bytes> alpn);
// The matching client (tests, tools): offers `alpn` (at most 8 entries) and
// presents the identity's certificate; accepts any Ed25519 server certificate.
std::shared_ptr<const PeerTls> client_tls(const Identity& identity, std::vector<Bytes> alpn);

// The body of extension `type` in a ClientHello message body (after the
// handshake header); nothing when it is absent or the message does not parse.
std::optional<ByteView> client_hello_extension(ByteView client_hello, uint16_t type);

// The DER certificate the peer presented (its end-entity certificate).
std::optional<Bytes> peer_cert_der(gnutls_session_t session);
// The peer's Ed25519 public key from that certificate.
std::optional<Key32> peer_pubkey(gnutls_session_t session);
// The negotiated application protocol.
std::optional<Bytes> negotiated_alpn(gnutls_session_t session);
// RFC 8446 section 7.5 keying-material exporter; false when the session
// cannot export (handshake not done, GnuTLS error).
bool export_keying_material(gnutls_session_t session, std::string_view label, ByteView context,
                            std::span<uint8_t> out);

}  // namespace mavu_crypto
