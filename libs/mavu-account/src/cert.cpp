/*
 * Turns certificate bytes into a ControllerCert, decides whether it admits a given controller key,
 * and maps that decision to a one-byte answer. parse_with checks the form, the project and the
 * signature against the issuer table it is given, such as the one from issuers(). check_cert then
 * checks what can change between uses: the key presented, the clock and the current binding. A
 * failed parse arrives there as an empty optional and is reported as BadCert. The override of the
 * issuer table is the shared state here, guarded by a mutex.
 */
#include "mavu_account/cert.hpp"

#include <sodium.h>

#include <cstring>
#include <limits>
#include <mutex>

namespace mavu_account::cert {

namespace {
constexpr char kLabel[] = "mavu-ctl-cert-v1";  // 16 bytes, no terminator on the wire

// The service deployment's issuer.
constexpr Issuer kBuiltIn{1, {0x5b, 0x21, 0x9c, 0x3e, 0x7a, 0xd4, 0x12, 0x88, 0xe6, 0x4f, 0x0b, 0x93, 0x27, 0xc1, 0x5a, 0x6d,
                              0x8e, 0x34, 0xf0, 0x19, 0xab, 0x72, 0x4c, 0xd8, 0x03, 0x66, 0xbe, 0x51, 0x9a, 0x2d, 0xe7, 0x40}};

std::mutex table_mu;
std::optional<std::vector<Issuer>> table_override;  // guarded by table_mu

// Little-endian: p[7] is shifted in first and ends up highest, so bytes 01 02 and six zeros give
// 0x0201 = 513.
uint64_t get_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// a + b, stopping at the largest value instead of wrapping.
uint64_t sat_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}
}  // namespace

// Returns a copy made under the lock, so the caller's table stays intact when the override is
// replaced. An override stands instead of the built-in issuer, and an empty one makes parse_with
// refuse every certificate.
std::vector<Issuer> issuers() {
  std::lock_guard lk(table_mu);
  if (table_override) return *table_override;
  return {kBuiltIn};
}

#ifdef MAVU_TEST_HOOKS
// Test builds only: release builds cannot reset or widen what is computed once.
namespace testing {
void set_issuers(std::optional<std::vector<Issuer>> table) {
  std::lock_guard lk(table_mu);
  table_override = std::move(table);
}

std::optional<std::vector<Issuer>> issuers_from_text(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<Issuer> out;
  for (;;) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const auto colon = item.find(':');
    // The id has one to three digits and the key exactly 64, which keeps the highest index read
    // below, colon + 64, inside the item. An empty item, from empty text or a trailing comma, has
    // no colon and fails here.
    if (colon == std::string_view::npos || colon == 0 || colon > 3 || item.size() - colon - 1 != 64)
      return std::nullopt;
    unsigned id = 0;
    for (char c : item.substr(0, colon)) {
      if (c < '0' || c > '9') return std::nullopt;
      id = id * 10 + static_cast<unsigned>(c - '0');
    }
    if (id > 255) return std::nullopt;
    Issuer is{static_cast<uint8_t>(id), {}};
    for (std::size_t i = 0; i < is.key.size(); ++i) {
      const int hi = nibble(item[colon + 1 + 2 * i]), lo = nibble(item[colon + 2 + 2 * i]);
      if (hi < 0 || lo < 0) return std::nullopt;
      is.key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    out.push_back(is);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

bool trust_issuers_from(const mavu_base::Env& env) {
  const auto v = env.get("MAVU_TEST_ISSUERS");
  if (!v || v->empty()) return true;
  auto extra = issuers_from_text(*v);
  if (!extra) return false;
  // parse_with takes the first entry with a matching id, so with the built-in issuer in front an
  // extra one of the same id is not consulted.
  std::vector<Issuer> table{kBuiltIn};
  table.insert(table.end(), extra->begin(), extra->end());
  set_issuers(std::move(table));
  return true;
}
}  // namespace testing
#endif

std::optional<ControllerCert> parse_with(std::span<const uint8_t> bytes, std::span<const Issuer> table,
                                         const std::array<uint8_t, 32>& project_hash) {
  // Layout: label at 0, project hash at 16, user id at 48, subject key at 64, not_before at 96,
  // not_after at 104, key id at 112, signature at 113. The signature covers the 113 bytes before
  // it. This size test comes first because the later reads use fixed offsets.
  if (bytes.size() != kCertSize || table.empty()) return std::nullopt;
  if (std::memcmp(bytes.data(), kLabel, 16) != 0) return std::nullopt;
  if (std::memcmp(bytes.data() + 16, project_hash.data(), 32) != 0) return std::nullopt;
  const uint8_t key_id = bytes[112];
  const Issuer* issuer = nullptr;
  for (const auto& e : table)
    if (e.key_id == key_id) {
      issuer = &e;
      break;
    }
  if (issuer == nullptr) return std::nullopt;
  if (sodium_init() < 0) return std::nullopt;
  if (crypto_core_ed25519_is_valid_point(issuer->key.data()) != 1) return std::nullopt;
  // libsodium's verification is the strict one: canonical S, no small-order
  // key or R, and the equation checked without the cofactor.
  if (crypto_sign_verify_detached(bytes.data() + 113, bytes.data(), 113, issuer->key.data()) != 0) return std::nullopt;
  ControllerCert c;
  std::memcpy(c.user_id.data(), bytes.data() + 48, 16);
  std::memcpy(c.subject.data(), bytes.data() + 64, 32);
  c.not_before = get_u64(bytes.data() + 96);
  c.not_after = get_u64(bytes.data() + 104);
  c.key_id = key_id;
  return c;
}

std::variant<ControllerCert, CertRefusal> check_cert(const std::optional<ControllerCert>& cert,
                                                     const std::array<uint8_t, 32>& controller_key,
                                                     const BindingState& binding, uint64_t now) {
  // The order decides which refusal is reported when several apply: key, then time, then binding.
  // Both time limits allow 120 of clock difference, inclusive: at now = 1000 a not_before of 1120
  // passes and 1121 does not, and a not_after of 880 passes and 879 does not.
  if (!cert || cert->subject != controller_key) return CertRefusal::BadCert;
  // Saturating: a not_after near 2^64 stays valid instead of wrapping into the past.
  if (sat_add(now, 120) < cert->not_before) return CertRefusal::NotYetValid;
  if (sat_add(cert->not_after, 120) < now) return CertRefusal::Expired;
  if (!binding) return CertRefusal::NotBound;
  if (binding->user_id != cert->user_id) return CertRefusal::WrongUser;
  if (!binding->control) return CertRefusal::Disabled;
  return *cert;
}

uint8_t answer_for(const std::variant<ControllerCert, CertRefusal>& result) {
  if (std::holds_alternative<ControllerCert>(result)) return 255;
  switch (std::get<CertRefusal>(result)) {
    case CertRefusal::BadCert: return 0;
    case CertRefusal::NotYetValid:
    case CertRefusal::Expired: return 1;
    case CertRefusal::WrongUser: return 2;
    case CertRefusal::Disabled: return 3;
    case CertRefusal::NotBound: return 4;
  }
  return 0;
}

}  // namespace mavu_account::cert
