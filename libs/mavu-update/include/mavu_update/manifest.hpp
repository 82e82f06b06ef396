#pragma once
// The signed update manifest: one release of the product for one platform and
// channel, with its package's location, size and SHA-256 digest, signed with
// the release key (Ed25519).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mavu_update {

using VerifyingKey = std::array<uint8_t, 32>;

struct Manifest {
  std::string product;
  std::string platform;
  std::string channel;
  std::string version;
  std::string url;  // absolute, or a path from the update server's base address
  uint64_t size = 0;
  std::string sha256;
  std::string notes;
  std::string sig;  // standard Base64 of the Ed25519 signature over signed_bytes()

  // Strict read: every required key of the right type, no key twice; keys
  // this type does not know are dropped. Throws mavu_base::json::ParseError.
  static Manifest parse(std::string_view json);
  // Compact JSON, every key present, in the fixed order (ready.json).
  std::string to_json() const;

  // "mavu-update-v1\n" and product … notes joined by "\n", the digest in
  // lower case, no line feed after the notes.
  std::string signed_bytes() const;
  // Signature first, then version and digest; throws mavu_base::Error with the
  // first failure ("bad signature length", "signature does not match", ...).
  void verify_with(const VerifyingKey& key) const;
  // A url beginning with "/" is joined to base (its trailing "/" removed);
  // anything else comes back unchanged.
  std::string package_url(std::string_view base) const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The project's release key (standard Base64 of the Ed25519 public key), the
// default of the setting that names the key manifests must be signed with.
inline constexpr std::string_view kDefaultReleaseKey = "0KRnF3I9/eY9LMdoev76eIrnjUuZ4lnYgqfU9VHSuug=";

// The key the update check and the install verify with: the setting
// MAVU_UPDATE_KEY of the environment, else the default, or the text given to
// set_release_key; decoded on every call. Throws
// mavu_base::Error: "release key" (with the decoder's error), "release key
// length", "release key invalid".
VerifyingKey release_key();
// Replaces the key text for this process; an empty text restores the default.
void set_release_key(std::string base64);
std::string release_key_text();

// Canonical standard Base64 (padding required, unused bits zero, no white
// space). Throws mavu_base::Error.
std::vector<uint8_t> base64_decode(std::string_view text);
std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace mavu_update
