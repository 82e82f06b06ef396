#pragma once
// The controller's picture quality wish.
#include <cstdint>

#include "mavu_proto/detail/declare.hpp"

namespace mavu_proto::quality {

struct Quality {
  uint32_t max_height = 0;  // picture height limit; 0 means none
  uint32_t fps = 0;
  uint32_t max_kbps = 0;  // bitrate limit in kbit/s; 0 means none
  MAVU_FIELDS(max_height, fps, max_kbps)
  MAVU_EQ(Quality)
};

}  // namespace mavu_proto::quality
