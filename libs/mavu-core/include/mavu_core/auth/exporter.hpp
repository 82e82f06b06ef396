#pragma once
// The per-connection value both ends of a peer connection can compute and
// nobody else: the TLS keying-material exporter bound to a session id.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace mavu_core::auth {

// The part of a TLS-secured connection the exporter needs; the transport
// (QUIC over GnuTLS) implements it.
class TlsSession {
 public:
  virtual ~TlsSession() = default;
  // RFC 8446 section 7.5 exporter into `out`; false when unavailable.
  virtual bool export_keying_material(std::string_view label, std::span<const uint8_t> context,
                                      std::span<uint8_t> out) const = 0;
};

inline constexpr std::string_view kExporterLabel = "EXPORTER-mavu-session-v1";

// 32 bytes exported with kExporterLabel and the session id (8 bytes,
// little-endian) as context. Throws mavu_base::Error "tls exporter
// unavailable" on any failure of the connection's exporter.
std::array<uint8_t, 32> exporter(const TlsSession& connection, uint64_t session);

}  // namespace mavu_core::auth
