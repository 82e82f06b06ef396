#pragma once
// The peer's identity on a connection, and the connection as the TLS session
// that the authentication's exporter reads.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mavu_core/auth/exporter.hpp"
#include "mavu_net/quic.hpp"

namespace mavu_net {

// The peer's Ed25519 public key from the certificate it presented in the
// connection's TLS handshake; nullopt when it presented none.
inline std::optional<std::array<uint8_t, 32>> peer_pubkey(const quic::Connection& conn) {
  return conn.peer_pubkey();
}

// The protocol version a negotiated protocol identifier names: the decimal
// number after "mavu-p2p/"; 1 for anything else.
uint32_t protocol_version(std::string_view alpn);

// The version of the protocol negotiated on the connection; 1 when none was.
inline uint32_t peer_version(const quic::Connection& conn) {
  auto alpn = conn.alpn();
  return alpn ? protocol_version(*alpn) : 1;
}

// A QUIC connection seen as the TLS session of mavu_core::auth::exporter.
class ConnectionTls final : public mavu_core::auth::TlsSession {
 public:
  explicit ConnectionTls(quic::Connection conn) : conn_(std::move(conn)) {}
  bool export_keying_material(std::string_view label, std::span<const uint8_t> context,
                              std::span<uint8_t> out) const override;

 private:
  quic::Connection conn_;
};

// The connection's session exporter (32 bytes) for `session`.
inline std::array<uint8_t, 32> session_exporter(const quic::Connection& conn, uint64_t session) {
  return mavu_core::auth::exporter(ConnectionTls(conn), session);
}

}  // namespace mavu_net
