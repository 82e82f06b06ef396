#pragma once
#include <cstdint>

namespace mavu_proto::quality {

// Default upper bound of the video bitrate in kbit/s for a picture size and
// frame rate when the user set none.
uint32_t default_cap_kbps(uint32_t width, uint32_t height, uint32_t fps);

}  // namespace mavu_proto::quality
