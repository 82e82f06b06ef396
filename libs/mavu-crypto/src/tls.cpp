/*
 * Sets up GnuTLS sessions for peer connections and reads the peer's key, protocol and exported
 * keys from them. A PeerTls holds the credentials and configure applies them to a session before
 * its handshake. On a server the ClientHello hook then leads to server_pick_alpn, which finds the
 * PeerTls through the session's credentials in a registry guarded by a mutex, parses the offered
 * protocols and sets the one to accept. The verify callback judges the peer's certificate on both
 * sides, through the same lookup that peer_pubkey uses.
 */
#include "mavu_crypto/tls.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "mavu_base/error.hpp"

namespace mavu_crypto {

namespace {

// The GnuTLS text becomes the error and what is attached as its context, naming the step that
// failed.
[[noreturn]] void fail(std::string what, int rc) {
  throw mavu_base::Error(gnutls_strerror(rc)).context(std::move(what));
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string s;
  for (const auto& e : v) {
    if (!s.empty()) s += sep;
    s += e;
  }
  return s;
}

// The server sessions' ALPN lists, found from the session's credentials
// because the session pointer belongs to the transport.
std::mutex registry_mu;
// Holds plain pointers that own nothing: the constructor of a server PeerTls adds its entry and
// the destructor removes it. Hold registry_mu for each access, as handshakes and constructions may
// run on different threads.
std::map<gnutls_certificate_credentials_t, const PeerTls*>& registry() {
  static std::map<gnutls_certificate_credentials_t, const PeerTls*> m;
  return m;
}

// A cursor over big-endian TLS fields. The first read past the end clears ok, and later reads then
// return zero or an empty view, so a caller can read several fields in a row and test ok once at
// the end.
struct Reader {
  ByteView in;
  bool ok = true;
  uint32_t num(size_t n) {
    if (!ok || in.size() < n) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    // The bytes 01 02 give 258. The result has 32 bits, so n may be at most 4.
    for (size_t i = 0; i < n; ++i) v = (v << 8) | in[i];
    in = in.subspan(n);
    return v;
  }
  ByteView take(size_t n) {
    if (!ok || in.size() < n) {
      ok = false;
      return {};
    }
    ByteView r = in.first(n);
    in = in.subspan(n);
    return r;
  }
};

// The protocol names of the ClientHello's ALPN extension; nothing when the
// extension is absent or the message does not parse.
std::optional<std::vector<ByteView>> client_alpn(ByteView hello) {
  auto body = client_hello_extension(hello, 16);  // application_layer_protocol_negotiation
  if (!body) return std::nullopt;
  // The body is a two-byte list length followed by names that each have a one-byte length: 00 03
  // 02 68 32 is a list of 3 bytes holding the single name "h2". Bytes left over after the list
  // make it invalid.
  Reader list{*body};
  Reader names{list.take(list.num(2))};
  if (!list.ok || !list.in.empty()) return std::nullopt;
  std::vector<ByteView> out;
  while (names.ok && !names.in.empty()) {
    ByteView name = names.take(names.num(1));
    if (names.ok) out.push_back(name);
  }
  // One truncated name discards the whole list, including the names read before it.
  if (!names.ok) return std::nullopt;
  return out;
}

gnutls_datum_t datum(ByteView b) {
  // Only points at the bytes, so b must outlive the datum. The const is cast away because
  // gnutls_datum_t has no const form; the calls that receive it here use it as input.
  return gnutls_datum_t{const_cast<unsigned char*>(b.data()), static_cast<unsigned>(b.size())};
}

}  // namespace

std::optional<ByteView> client_hello_extension(ByteView hello, uint16_t type) {
  // The fields before the extensions have to be stepped over in wire order, since each length says
  // where the next field starts. The returned body is a view into hello and lives no longer than
  // it.
  Reader r{hello};
  r.take(2 + 32);           // legacy_version, random
  r.take(r.num(1));         // legacy_session_id
  r.take(r.num(2));         // cipher_suites
  r.take(r.num(1));         // legacy_compression_methods
  Reader ext{r.take(r.num(2))};
  // A ClientHello that ends before the extension block fails here as well, because its length
  // cannot be read.
  if (!r.ok || !ext.ok) return std::nullopt;
  while (ext.ok && !ext.in.empty()) {
    uint32_t t = ext.num(2);
    ByteView body = ext.take(ext.num(2));
    if (!ext.ok) return std::nullopt;
    // The first extension of the wanted type is returned at once, and those after it are not
    // parsed.
    if (t == type) return body;
  }
  return std::nullopt;
}

std::shared_ptr<const Provider> provider() {
  // The same algorithms are spelled out by hand for each library, so adding or removing one means
  // editing the name list, the GnuTLS string and the OpenSSL string together, and peer_priority
  // too if it concerns TLS 1.3.
  auto p = std::make_shared<Provider>();
  p->tls13_suites = {"TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256"};
  p->tls12_suites = {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",       "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
                     "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
                     "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",         "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"};
  p->groups = {"x25519", "secp256r1", "secp384r1"};
  p->gnutls_priority =
      "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:"
      "-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:-MAC-ALL:+AEAD:"
      "-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:"
      "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1";
  // OpenSSL uses the IANA names for TLS 1.3 suites, so the list can simply be joined. Its TLS 1.2
  // names differ and are written out below.
  p->openssl_ciphersuites = join(p->tls13_suites, ":");
  p->openssl_cipher_list =
      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
      "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
  p->openssl_groups = "X25519:P-256:P-384";
  return p;
}

const std::string& peer_priority() {
  static const std::string s =
      "NORMAL:-VERS-ALL:+VERS-TLS1.3:"
      "-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:-MAC-ALL:+AEAD:"
      "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
      "-SIGN-ALL:+SIGN-EDDSA-ED25519:"
      // %COMPAT lets a peer certificate whose key usage omits digitalSignature
      // sign the handshake: the peer is named by its key alone. Its other
      // relaxations concern TLS 1.2 and the record layer, which QUIC does not use.
      "%COMPAT:%DISABLE_TLS13_COMPAT_MODE";
  return s;
}

int Ed25519ClientVerifier::gnutls_callback(gnutls_session_t session) {
  // A peer may have negotiated another certificate type, such as a raw public key, and those bytes
  // would not be an X.509 certificate to parse.
  if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_X509) return GNUTLS_E_CERTIFICATE_ERROR;
  auto der = peer_cert_der(session);
  if (!der) return GNUTLS_E_CERTIFICATE_REQUIRED;
  // A nonzero return makes GnuTLS end the handshake.
  return verify_client_cert(*der) ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
}

PeerTls::PeerTls(TlsRole role, const Identity& identity, std::vector<Bytes> alpn)
    : role_(role), alpn_(std::move(alpn)) {
  // ALPN gives a name's length in one byte and does not allow empty names, hence 1 to 255.
  for (const auto& p : alpn_)
    if (p.empty() || p.size() > 255) throw mavu_base::Error("alpn protocol must be 1 to 255 bytes");
  if (role_ == TlsRole::Client && alpn_.size() > 8) throw mavu_base::Error("a client offers at most 8 alpn protocols");

  int rc = gnutls_certificate_allocate_credentials(&cred_);
  if (rc < 0) fail("tls credentials", rc);
  gnutls_x509_crt_t crt = nullptr;
  gnutls_x509_privkey_t key = nullptr;
  // Runs on success as well as on failure: the credentials keep their own copies of the
  // certificate and key, so the local handles are released either way.
  auto cleanup = [&] {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);  // wipes the key material
  };
  try {
    gnutls_datum_t cert = datum(identity.cert_der());
    if ((rc = gnutls_x509_crt_init(&crt)) < 0 || (rc = gnutls_x509_crt_import(crt, &cert, GNUTLS_X509_FMT_DER)) < 0)
      fail("tls certificate", rc);
    // GnuTLS cannot read PKCS#8 v2 Ed25519 keys; import the raw seed instead.
    gnutls_datum_t pub = datum(identity.public_key());
    gnutls_datum_t seed = datum(identity.secret());
    if ((rc = gnutls_x509_privkey_init(&key)) < 0 ||
        (rc = gnutls_x509_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_ED25519, &pub, nullptr, &seed)) < 0)
      fail("tls key", rc);
    if ((rc = gnutls_certificate_set_x509_key(cred_, &crt, 1, key)) < 0) fail("tls key", rc);
  } catch (...) {
    cleanup();
    // The destructor does not run when a constructor throws, so the credentials have to be freed
    // by hand here.
    gnutls_certificate_free_credentials(cred_);
    throw;
  }
  cleanup();

  // Registered last, so a construction that failed above leaves no entry pointing at a dead
  // object. Clients need none, as their protocols are set directly in configure.
  if (role_ == TlsRole::Server) {
    std::lock_guard lk(registry_mu);
    registry()[cred_] = this;
  }
}

PeerTls::~PeerTls() {
  if (role_ == TlsRole::Server) {
    // The entry goes before the credentials are freed. In the other order a new PeerTls could be
    // given the same handle address and register it, and this erase would then remove the
    // newcomer's entry.
    std::lock_guard lk(registry_mu);
    registry().erase(cred_);
  }
  gnutls_certificate_free_credentials(cred_);
}

namespace {
// The ClientHello pre-hook configure installs on server sessions.
int alpn_hook(gnutls_session_t session, unsigned htype, unsigned when, unsigned incoming, const gnutls_datum_t* msg) {
  // GnuTLS calls the hook with the message type, the moment and the direction; anything but an
  // incoming ClientHello not yet processed passes through with 0, which lets the handshake go on.
  if (htype != GNUTLS_HANDSHAKE_CLIENT_HELLO || when != GNUTLS_HOOK_PRE || !incoming || msg == nullptr) return 0;
  return PeerTls::server_pick_alpn(session, ByteView(msg->data, msg->size));
}
}  // namespace

void PeerTls::configure(gnutls_session_t session) const {
  const char* err = nullptr;
  int rc = gnutls_priority_set_direct(session, peer_priority().c_str(), &err);
  if (rc < 0) fail("tls priority", rc);
  // The session stores the handle and copies nothing. server_pick_alpn later reads this same
  // handle back from the session to find the PeerTls.
  if ((rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, cred_)) < 0) fail("tls credentials", rc);
  gnutls_session_set_verify_function(session, &Ed25519ClientVerifier::gnutls_callback);
  if (role_ == TlsRole::Server) {
    gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
    gnutls_certificate_send_x509_rdn_sequence(session, 1);  // no issuer hints
    // With an empty list no hook is installed and the session negotiates no protocol.
    if (!alpn_.empty())
      gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_PRE, &alpn_hook);
  } else if (!alpn_.empty()) {
    std::vector<gnutls_datum_t> protos;
    // The datums point into alpn_, and GnuTLS copies the names during the call below, so the local
    // vector may go away afterwards.
    for (const auto& p : alpn_) protos.push_back(datum(p));
    if ((rc = gnutls_alpn_set_protocols(session, protos.data(), static_cast<unsigned>(protos.size()), 0)) < 0)
      fail("tls alpn", rc);
  }
}

int PeerTls::server_pick_alpn(gnutls_session_t session, ByteView client_hello) {
  void* cred = nullptr;
  // Returning 0 here and for unregistered credentials leaves the session's ALPN settings as they
  // are.
  if (gnutls_credentials_get(session, GNUTLS_CRD_CERTIFICATE, &cred) < 0 || cred == nullptr) return 0;
  std::vector<Bytes> ours;
  {
    std::lock_guard lk(registry_mu);
    auto it = registry().find(static_cast<gnutls_certificate_credentials_t>(cred));
    if (it == registry().end()) return 0;
    // The list is copied under the lock, so parsing and the GnuTLS call run without holding it.
    ours = it->second->alpn_;
  }
  auto offered = client_alpn(client_hello);
  if (!offered || ours.empty()) return 0;  // no ALPN offered: none negotiated
  // The first of our protocols the client offers; when none is common, our
  // first one as the only choice makes GnuTLS refuse the handshake.
  const Bytes* pick = &ours.front();
  // The server's order decides: with h3, h2 here and h2, h3 offered, h3 is picked. The loop stops
  // at the first match, so later entries cannot replace it.
  for (const auto& p : ours) {
    bool found = false;
    for (ByteView o : *offered)
      if (std::equal(o.begin(), o.end(), p.begin(), p.end())) found = true;
    if (found) {
      pick = &p;
      break;
    }
  }
  gnutls_datum_t d = datum(*pick);
  // Set before GnuTLS reads the ClientHello's extensions, so its own negotiation sees just this
  // one name. The mandatory flag turns a mismatch into a handshake failure instead of a connection
  // without a protocol.
  return gnutls_alpn_set_protocols(session, &d, 1, GNUTLS_ALPN_MANDATORY);
}

std::shared_ptr<const PeerTls> server_tls(const Identity& identity, std::vector<Bytes> alpn) {
  return std::shared_ptr<const PeerTls>(new PeerTls(TlsRole::Server, identity, std::move(alpn)));
}

std::shared_ptr<const PeerTls> client_tls(const Identity& identity, std::vector<Bytes> alpn) {
  return std::shared_ptr<const PeerTls>(new PeerTls(TlsRole::Client, identity, std::move(alpn)));
}

std::optional<Bytes> peer_cert_der(gnutls_session_t session) {
  unsigned n = 0;
  const gnutls_datum_t* list = gnutls_certificate_get_peers(session, &n);
  if (list == nullptr || n == 0) return std::nullopt;
  // GnuTLS puts the peer's own certificate first. The list belongs to the session, so the bytes
  // are copied out.
  return Bytes(list[0].data, list[0].data + list[0].size);
}

std::optional<Key32> peer_pubkey(gnutls_session_t session) {
  auto der = peer_cert_der(session);
  if (!der) return std::nullopt;
  // Repeats the parse the verify callback made, so after a completed handshake it yields the key
  // that was accepted there.
  return pubkey_from_cert(*der);
}

std::optional<Bytes> negotiated_alpn(gnutls_session_t session) {
  gnutls_datum_t d{};
  if (gnutls_alpn_get_selected_protocol(session, &d) < 0 || d.size == 0) return std::nullopt;
  // The datum points into session memory, so the name is copied to outlive it.
  return Bytes(d.data, d.data + d.size);
}

bool export_keying_material(gnutls_session_t session, std::string_view label, ByteView context,
                            std::span<uint8_t> out) {
  int rc = gnutls_prf_rfc5705(session, label.size(), label.data(), context.size(),
                              reinterpret_cast<const char*>(context.data()), out.size(),
                              reinterpret_cast<char*>(out.data()));
  if (rc < 0) {
    // On failure the output is zeroed, so no partly written bytes are left in it. The caller still
    // has to check the result, since zeros are not a usable key.
    secure_zero(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace mavu_crypto
