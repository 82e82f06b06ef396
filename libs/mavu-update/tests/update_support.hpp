/*
 * Lets a test take the manifest from example(), change what it needs, sign it with a TestKey and
 * check it against that key's verifying() or public_base64(). Signing belongs last, because the
 * signature covers what signed_bytes() returns at that moment.
 */
#pragma once
// A release key pair made from a fixed seed, and signing with it, for the
// updater's tests.
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>

#include "mavu_update/manifest.hpp"

namespace update_support {

struct TestKey {
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};
  TestKey() {
    // sodium_init() returns 1 when the library is already set up, so a second TestKey is fine and
    // only a negative result stops the test.
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, 32> seed{};
    // The seed is the bytes 1, 2, up to 32, so each TestKey holds the same pair.
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i + 1);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  }
  mavu_update::VerifyingKey verifying() const {
    mavu_update::VerifyingKey k{};
    std::copy(pk.begin(), pk.end(), k.begin());
    return k;
  }
  std::string public_base64() const { return mavu_update::base64_encode(pk); }
  std::string sign_text(const std::string& text) const {
    std::array<unsigned char, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         sk.data());
    return mavu_update::base64_encode(sig);
  }
  void sign(mavu_update::Manifest& m) const { m.sig = sign_text(m.signed_bytes()); }
};

inline mavu_update::Manifest example() {
  mavu_update::Manifest m;
  m.product = "mavu";
  m.platform = "macos-arm64";
  m.channel = "stable";
  m.version = "1.0.4";
  m.url = "/p/x.zip";
  m.size = 1234;
  m.sha256 = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  m.notes = "Fixes";
  return m;
}

}  // namespace update_support
