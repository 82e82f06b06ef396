#include "mavu_net/tls_config.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>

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

// Reads one certificate of a PEM text from `bio`, with its extensions
// decoded. OpenSSL decodes them into the certificate on first use in a
// verification; roots are shared by every handshake on every thread, so
// decode them before any thread sees them, and handshakes only read them.
// (OpenSSL orders the lazy decode with an atomic inside libcrypto that
// ThreadSanitizer cannot see, so it reports a race.)
X509* read_cert(BIO* bio) {
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  if (cert != nullptr) (void)X509_check_purpose(cert, -1, 0);
  return cert;
}

// The roots of a store, kept as PEM and decoded only when a verification
// asks for a subject name: a process that talks to two services holds the
// two or three roots they chain to, not the whole bundle. Every lookup adds
// all roots of that name to the store, so verification sees exactly what a
// store holding every root would.
struct RootIndex {
  struct Entry {
    unsigned long subject_hash;
    std::size_t source;  // index into sources
    std::size_t offset, length;
  };
  std::string extra;  // the test roots' text; the embedded text is static
  std::vector<std::string_view> sources;
  std::vector<Entry> entries;

  // Indexes every certificate of `pem`, leaving out ones already indexed;
  // returns how many it read (repeats included).
  int add(std::string_view pem, std::set<std::array<unsigned char, SHA_DIGEST_LENGTH>>& seen) {
    std::size_t source = sources.size();
    sources.push_back(pem);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) fail("cannot read root certificates");
    int read = 0;
    for (;;) {
      std::size_t start = pem.size() - static_cast<std::size_t>(BIO_pending(bio));
      X509* cert = read_cert(bio);
      if (cert == nullptr) break;
      ++read;
      std::size_t end = pem.size() - static_cast<std::size_t>(BIO_pending(bio));
      std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
      unsigned int len = 0;
      if (X509_digest(cert, EVP_sha1(), digest.data(), &len) != 1) {
        X509_free(cert);
        BIO_free(bio);
        fail("cannot read root certificates");
      }
      if (seen.insert(digest).second)
        entries.push_back({X509_NAME_hash_ex(X509_get_subject_name(cert), nullptr, nullptr, nullptr), source,
                           start, end - start});
      X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the text reads as "no start line"
    return read;
  }

  X509* decode(const Entry& e) const {
    std::string_view text = sources[e.source].substr(e.offset, e.length);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) return nullptr;
    X509* cert = read_cert(bio);
    BIO_free(bio);
    ERR_clear_error();
    return cert;
  }
};

// The store's lookup: adds the roots named `name` and hands back one of them
// as the store holds it (borrowed: the caller takes its own reference, and a
// store never drops a certificate).
int lookup_root(X509_LOOKUP* lu, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  if (type != X509_LU_X509) return 0;
  const auto* index = static_cast<const RootIndex*>(X509_LOOKUP_get_method_data(lu));
  X509_STORE* store = X509_LOOKUP_get_store(lu);
  unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, nullptr);
  bool found = false;
  for (const RootIndex::Entry& e : index->entries) {
    if (e.subject_hash != hash) continue;
    X509* cert = index->decode(e);
    if (cert == nullptr) continue;
    // A repeat (another thread added it first) is kept once by the store.
    if (X509_NAME_cmp(X509_get_subject_name(cert), name) == 0 && X509_STORE_add_cert(store, cert) == 1) found = true;
    X509_free(cert);
  }
  ERR_clear_error();
  if (!found) return 0;
  int ok = 0;
  if (X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509,
                                                      const_cast<X509_NAME*>(name));
  if (X509* cert = X509_OBJECT_get0_X509(held); cert != nullptr && X509_OBJECT_set1_X509(ret, cert) == 1) {
    X509_free(cert);  // back to the store's reference alone
    ok = 1;
  }
  X509_STORE_unlock(store);
  return ok;
}

void free_index(X509_LOOKUP* lu) { delete static_cast<RootIndex*>(X509_LOOKUP_get_method_data(lu)); }

// Where a store keeps its RootIndex, for counting (not owned there).
int index_slot() {
  static const int slot = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

X509_LOOKUP_METHOD* root_lookup_method() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("mavu embedded roots");
    if (m == nullptr || X509_LOOKUP_meth_set_get_by_subject(m, lookup_root) != 1 ||
        X509_LOOKUP_meth_set_free(m, free_index) != 1)
      fail("cannot make a certificate lookup");
    return m;
  }();
  return method;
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
  const auto* index = static_cast<const RootIndex*>(X509_STORE_get_ex_data(store, index_slot()));
  return index != nullptr ? static_cast<int>(index->entries.size()) : 0;
}

namespace {

// One trust store per set of roots for the whole process, shared by every
// context on any thread (OpenSSL counts its references and locks what its
// lookups add): every configuration trusts the same certificates. The
// embedded roots' store is made on the first TLS use and kept; test builds
// keep one more, for the last extra roots.
struct CachedStore {
  std::string extra;
  X509_STORE* store = nullptr;  // one reference held here
};
std::mutex stores_mu;
CachedStore embedded_store;
CachedStore extra_store;

// A new reference to the store of the embedded roots plus `extra_roots_pem`.
X509_STORE* shared_store(std::string_view extra_roots_pem) {
  std::lock_guard lk(stores_mu);
  CachedStore& slot = extra_roots_pem.empty() ? embedded_store : extra_store;
  if (slot.store == nullptr || slot.extra != extra_roots_pem) {
    auto index = std::make_unique<RootIndex>();
    index->extra.assign(extra_roots_pem);
    std::set<std::array<unsigned char, SHA_DIGEST_LENGTH>> seen;
    if (index->add(detail::kRootsPem, seen) == 0) throw mavu_base::Error("no root certificates embedded");
    if (!index->extra.empty() && index->add(index->extra, seen) == 0)
      throw mavu_base::Error("no certificate in the test roots");
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) fail("cannot make a certificate store");
    X509_LOOKUP* lu = X509_STORE_add_lookup(store, root_lookup_method());
    if (lu == nullptr || X509_LOOKUP_set_method_data(lu, index.get()) != 1) {
      X509_STORE_free(store);
      fail("cannot make a certificate store");
    }
    RootIndex* held = index.release();  // the lookup owns it now, freed with the store
    X509_STORE_set_ex_data(store, index_slot(), held);
    X509_STORE_free(slot.store);  // configurations still using it hold their own references
    slot.store = store;
    slot.extra.assign(extra_roots_pem);
  }
  X509_STORE_up_ref(slot.store);
  return slot.store;
}

}  // namespace

std::shared_ptr<const TlsConfig> build_tls_config(std::string_view extra_roots_pem) {
  auto p = mavu_crypto::provider();
  if (p->tls13_suites.empty() && p->tls12_suites.empty()) throw mavu_base::Error("no usable cipher suites configured");
  if (p->groups.empty()) throw mavu_base::Error("no kx groups configured");

  std::shared_ptr<TlsConfig> cfg(new TlsConfig());
  cfg->store_ = shared_store(extra_roots_pem);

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
