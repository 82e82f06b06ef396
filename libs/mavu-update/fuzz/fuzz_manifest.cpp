// Manifest reading and verification on untrusted bytes: any input either
// reads or is refused with an error, never anything worse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mavu_base/error.hpp"
#include "mavu_update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto m = mavu_update::Manifest::parse(text);
    (void)mavu_update::Manifest::parse(m.to_json());
    (void)m.package_url("https://updates.example/");
    m.verify_with(mavu_update::VerifyingKey{9, 1, 2});
  } catch (const mavu_base::Error&) {
  }
  return 0;
}
