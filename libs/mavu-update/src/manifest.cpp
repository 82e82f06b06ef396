/*
 * Reads update manifests and checks them against an Ed25519 release key. parse only fills the
 * fields; nothing about them is verified until verify_with rebuilds the signed text with
 * signed_bytes and checks the signature, the version and the digest's form. The key is kept as
 * base64 text in one process-wide string behind a mutex, and release_key decodes and validates it
 * at each call. Functions that use libsodium call init_sodium first, and failures are reported by
 * throwing mavu_base::Error.
 */
#include "mavu_update/manifest.hpp"

#include <sodium.h>

#include <mutex>

#include "mavu_base/env.hpp"
#include "mavu_base/error.hpp"
#include "mavu_base/json.hpp"
#include "mavu_update/semver.hpp"

namespace mavu_update {
namespace json = mavu_base::json;
namespace {

// Guards the string behind key_text(), including its first initialisation. key_text() takes no
// lock itself, so callers must hold this one while they use the reference.
std::mutex key_mu;
// The setting MAVU_UPDATE_KEY (surrounding white space ignored), else the
// project's key.
std::string configured_key() {
  std::string v = mavu_base::Env::process().get("MAVU_UPDATE_KEY").value_or("");
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!v.empty() && space(v.back())) v.pop_back();
  size_t at = 0;
  while (at < v.size() && space(v[at])) ++at;
  v.erase(0, at);
  return v.empty() ? std::string(kDefaultReleaseKey) : v;
}

// The environment is read once, at the first call; later changes to it have no effect, and only
// set_release_key replaces the text.
std::string& key_text() {
  static std::string text = configured_key();
  return text;
}

void init_sodium() {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure. The result is kept, so after a failure later calls throw as well.
  static const int rc = sodium_init();
  if (rc < 0) throw mavu_base::Error("libsodium failed to initialise");
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Unicode white space at both ends: the ASCII set plus the other code points
// UTF-8 encodes in two or three bytes (NEL, NBSP, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
size_t space_len_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  if (is_space(b(i))) return 1;
  if (i + 1 < s.size() && b(i) == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (i + 2 < s.size()) {
    unsigned c0 = b(i), c1 = b(i + 1), c2 = b(i + 2);
    if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;
    if (c0 == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
    if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    size_t n = space_len_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t cut = 0;
    // From the end, the start of a multi-byte character is unknown, so lengths 1 to 3 are tried,
    // and one counts only if the character fills exactly those bytes. With a trailing C2 A0,
    // length 1 sees a lone A0 and fails, while length 2 matches and both bytes go.
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
      if (space_len_at(s, s.size() - n) == n) cut = n;
    if (cut == 0) break;
    s.remove_suffix(cut);
  }
  return s;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::vector<uint8_t> base64_decode(std::string_view text) {
  init_sodium();
  if (text.size() % 4 != 0) throw mavu_base::Error("Invalid input length");
  if (text.empty()) return {};
  // Three bytes per four characters is the upper bound. "QUI=" reserves 3, but its padding means
  // only 2 are decoded, hence the later resize.
  std::vector<uint8_t> out(text.size() / 4 * 3);
  size_t len = 0;
  const char* end = nullptr;
  // libsodium refuses wrong padding and non-zero unused bits; `end` catches
  // anything it stopped before.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    throw mavu_base::Error("Invalid symbol or padding");
  out.resize(len);
  return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  init_sodium();
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

void set_release_key(std::string base64) {
  std::lock_guard lk(key_mu);
  key_text() = base64.empty() ? std::string(kDefaultReleaseKey) : std::move(base64);
}

std::string release_key_text() {
  std::lock_guard lk(key_mu);
  return key_text();
}

// Checks come in order of dependence: the text must decode, give exactly 32 bytes, and form a
// valid curve point. The lock is held only while the text is copied, not during decoding.
VerifyingKey release_key() {
  std::vector<uint8_t> bytes;
  try {
    bytes = base64_decode(release_key_text());
  } catch (mavu_base::Error& e) {
    throw std::move(e).context("release key");
  }
  if (bytes.size() != 32) throw mavu_base::Error("release key length");
  init_sodium();
  if (crypto_core_ed25519_is_valid_point(bytes.data()) != 1) throw mavu_base::Error("release key invalid");
  VerifyingKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

Manifest Manifest::parse(std::string_view text) {
  json::Value v = json::parse(text);
  Manifest m;
  // notes and sig default to empty strings when absent. An empty signature still parses, but
  // verify_with rejects it for its length.
  json::read_members(v, "struct Manifest",
                     {json::field("product", m.product), json::field("platform", m.platform),
                      json::field("channel", m.channel), json::field("version", m.version),
                      json::field("url", m.url), json::field("size", m.size),
                      json::field("sha256", m.sha256), json::field("notes", m.notes, std::string()),
                      json::field("sig", m.sig, std::string())});
  return m;
}

std::string Manifest::to_json() const {
  json::Json j = json::Json::object();
  j["product"] = product;
  j["platform"] = platform;
  j["channel"] = channel;
  j["version"] = version;
  j["url"] = url;
  j["size"] = size;
  j["sha256"] = sha256;
  j["notes"] = notes;
  j["sig"] = sig;
  return json::write(j);
}

// Signer and verifier must produce the same bytes, so the order, the newlines and the first line
// cannot change without invalidating existing signatures. The digest is lowercased, so the case of
// its hex digits does not matter. notes comes last with no newline added, and sig is left out
// because it cannot cover itself.
std::string Manifest::signed_bytes() const {
  std::string s = "mavu-update-v1\n";
  for (const std::string* f : {&product, &platform, &channel, &version, &url}) s += *f + "\n";
  s += std::to_string(size) + "\n";
  s += lower_ascii(sha256) + "\n";
  s += notes;
  return s;
}

// Returning normally means that every check passed; each failure throws. The signature comes
// before the version and digest checks, so those run only on fields the key holder signed.
void Manifest::verify_with(const VerifyingKey& key) const {
  std::vector<uint8_t> signature;
  try {
    signature = base64_decode(trim_unicode(sig));
  } catch (mavu_base::Error& e) {
    throw std::move(e).context("signature is not base64");
  }
  if (signature.size() != crypto_sign_BYTES) throw mavu_base::Error("bad signature length");
  init_sodium();
  const std::string text = signed_bytes();
  if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  key.data()) != 0)
    throw mavu_base::Error("signature does not match");
  try {
    (void)Version::parse(version);
  } catch (mavu_base::Error& e) {
    throw std::move(e).context("bad version");
  }
  if (sha256.size() != 64) throw mavu_base::Error("bad sha256");
  for (char c : sha256)
    if (!hex_digit(c)) throw mavu_base::Error("bad sha256");
}

// An url starting with a slash is joined to the base, whose trailing slashes are dropped so that
// exactly one separates them. An empty url or one without a leading slash is returned unchanged
// and the base is ignored.
std::string Manifest::package_url(std::string_view base) const {
  if (url.empty() || url[0] != '/') return url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + url;
}

}  // namespace mavu_update
