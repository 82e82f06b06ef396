/*
 * Derives 32 bytes of TLS keying material bound to one session number, or throws.
 */
#include "mavu_core/auth/exporter.hpp"

#include "mavu_base/error.hpp"

namespace mavu_core::auth {

std::array<uint8_t, 32> exporter(const TlsSession& connection, uint64_t session) {
  std::array<uint8_t, 8> context;
  // Lowest byte first on every host: session 0x0102 gives 02 01, then six zeros.
  for (size_t i = 0; i < 8; ++i) context[i] = static_cast<uint8_t>(session >> (8 * i));
  std::array<uint8_t, 32> out{};
  bool ok = false;
  try {
    ok = connection.export_keying_material(kExporterLabel, context, out);
  } catch (...) {
    ok = false;  // the reason is not kept
  }
  if (!ok) throw mavu_base::Error("tls exporter unavailable");
  return out;
}

}  // namespace mavu_core::auth
