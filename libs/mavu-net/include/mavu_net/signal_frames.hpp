#pragma once
// Frames of the signalling WebSocket as the client sees them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mavu_net::signal {

struct CloseFrame {
  uint16_t code = 1000;
  std::string reason;
};

struct WsFrame {
  enum class Kind { text, binary, ping, pong, close, end };
  Kind kind = Kind::text;
  std::string data;
  std::optional<CloseFrame> close;  // close frames with a payload
};

// A read error arrives as a frame of kind `end` whose data is this marker
// followed by the error text.
inline constexpr std::string_view kReadErrorMark = "\x01";

}  // namespace mavu_net::signal
