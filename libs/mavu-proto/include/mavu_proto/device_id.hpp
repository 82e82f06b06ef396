#pragma once
// Device ids as people read them ("012 345 678"), the bytes a device signs
// to sign in at the signalling server, and the signalling URL built from the
// user's server setting.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mavu_proto/codec.hpp"

namespace mavu_proto {

// Nine digits in three groups: 12345678 -> "012 345 678". An id above
// 999 999 999 shows only the first nine digits of its decimal form.
std::string format_device_id(uint64_t id);

// Exactly nine ASCII digits once every Unicode white-space character is
// removed (anywhere: between groups, at the ends, inside a group); anything
// else, or text that is not UTF-8, is nullopt.
std::optional<uint64_t> parse_device_id(std::string_view text);

// "mavu-signal-hello-v2" || nonce || public key: 52 bytes plus the nonce.
inline constexpr std::string_view kHelloLabel = "mavu-signal-hello-v2";
Bytes hello_transcript(std::span<const uint8_t> nonce, const std::array<uint8_t, 32>& pubkey);

// The WebSocket URL of the signalling server from the server setting:
// "ws://..." and "wss://..." as they are, a host (with optional port and
// path) as "wss://<host>/v1/signal"; nullopt for an empty setting, white
// space inside it, or any other scheme.
std::optional<std::string> signal_url(std::string_view setting);

// Whether `cp` is in the Unicode White_Space set.
bool is_unicode_space(char32_t cp);

}  // namespace mavu_proto
