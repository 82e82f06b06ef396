#pragma once
// The request and answer of a manage connection.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mavu_proto/detail/declare.hpp"

namespace mavu_proto::manage {

struct End {
  std::array<uint8_t, 32> peer{};  // the peer's public key
  MAVU_FIELDS(peer)
  MAVU_EQ(End)
};
struct EndOthers {
  MAVU_EQ(EndOthers)
};
struct Ended {
  uint32_t count = 0;
  MAVU_FIELDS(count)
  MAVU_EQ(Ended)
};
struct Wallpaper {
  uint64_t known_id = 0;
  MAVU_FIELDS(known_id)
  MAVU_EQ(Wallpaper)
};
struct Picture {
  uint64_t id = 0;
  Bytes jpeg;
  MAVU_FIELDS(id, jpeg)
  MAVU_EQ(Picture)
};

using ManageMsg = std::variant<End,        // 0
                               EndOthers,  // 1
                               Ended,      // 2
                               Wallpaper,  // 3
                               Picture>;   // 4

// The close reason of a session the device's owner ended: "ended by the
// owner", with ": " and the first 64 characters of the trimmed reason when
// there is one.
std::string close_reason(std::optional<std::string_view> reason);

}  // namespace mavu_proto::manage
