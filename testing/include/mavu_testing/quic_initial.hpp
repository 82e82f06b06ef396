#pragma once
// Crafted QUIC v1 client Initials, for tests where an unauthenticated sender
// probes the agent's QUIC endpoint: a real TLS 1.3 ClientHello (GnuTLS, the
// product's peer priority) whose transport parameters extension can be
// valid, absent, moved under another extension type, or undecodable, carried
// in a CRYPTO frame and protected with the v1 Initial keys.
//
// Packet layout and protection are written here independently of ngtcp2, so
// that a fault in one shows against the other; ngtcp2 only encodes the
// transport parameters.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mavu_testing::quic_initial {

// What the ClientHello carries for the transport parameters.
enum class Params {
  Present,    // valid client parameters under 0x39
  Missing,    // no extension 0x39 at all
  OtherType,  // the valid bytes, but under extension type 0x3a
  Garbage,    // bytes under 0x39 that no decoder accepts (a truncated parameter)
};

inline constexpr uint16_t kTransportParamsExt = 0x39;
inline constexpr uint16_t kOtherExt = 0x3a;
inline constexpr size_t kMinDatagram = 1200;

struct Options {
  Params params = Params::Present;
  std::vector<std::string> alpn = {"mavu-p2p/15"};
  size_t dcid_len = 8;  // 8..20; ignored when dcid is given
  bool empty_scid = false;
  // The ClientHello cut into CRYPTO frames sent out of order, one range sent
  // twice, with PING frames and PADDING runs between them: all legal in an
  // Initial, the way a hostile client may arrange them.
  bool junk_frames = false;
  std::vector<uint8_t> token{};                // the Initial's token (to answer a Retry)
  std::optional<std::vector<uint8_t>> dcid{};  // fixed DCID (else random, dcid_len bytes)
  std::optional<std::vector<uint8_t>> scid{};  // fixed SCID (else 8 random bytes, or none with empty_scid)
};

struct Initial {
  std::vector<uint8_t> packet;  // one UDP payload, at least kMinDatagram bytes
  std::vector<uint8_t> dcid, scid;
};

// Throws std::invalid_argument for a CID length out of range and
// std::runtime_error when TLS or the crypto library fails.
Initial make_client_initial(const Options& o = {});

// The ClientHello handshake message make_client_initial puts in its Initial,
// with `scid` as the transport parameters' initial_scid.
std::vector<uint8_t> client_hello(const Options& o, std::span<const uint8_t> scid);
// An Initial that carries `crypto` (any bytes, e.g. a mutated ClientHello) as
// its CRYPTO data, protected as make_client_initial does; Options' params
// and alpn do not apply.
Initial protect_client_initial(std::span<const uint8_t> crypto, const Options& o = {});

// A server's Retry: the CIDs it carries (dcid is the client's SCID), and its token.
struct Retry {
  std::vector<uint8_t> dcid, scid, token;
};

// The Retry in `datagram` once its integrity tag checks against the DCID of
// the Initial it answers; nullopt when the datagram is not such a Retry
// (another packet type or version, an empty token, a bad tag, truncation).
std::optional<Retry> parse_retry(std::span<const uint8_t> datagram, std::span<const uint8_t> original_dcid);

// The pieces of an Initial taken apart again with the client's Initial keys
// (used by the tests of this fixture, and by tests that want to look inside
// what they send). nullopt when the packet does not open.
struct Opened {
  uint8_t first_byte = 0;  // unprotected
  uint32_t version = 0;
  std::vector<uint8_t> dcid, scid, token;
  uint64_t packet_number = 0;
  std::vector<uint8_t> payload;  // the frames
};
std::optional<Opened> open_client_initial(std::span<const uint8_t> packet);

// The CRYPTO stream's bytes from offset 0 gathered out of `frames` (any
// order, overlaps allowed); nullopt on a frame this reader does not know or a
// malformed one. Knows PADDING, PING, ACK and CRYPTO.
std::optional<std::vector<uint8_t>> crypto_stream(std::span<const uint8_t> frames);

// The extensions of a ClientHello handshake message (type 1), in order, as
// (type, body); nullopt when it does not parse.
std::optional<std::vector<std::pair<uint16_t, std::vector<uint8_t>>>> client_hello_extensions(
    std::span<const uint8_t> handshake);

}  // namespace mavu_testing::quic_initial
