#pragma once
// One encoded picture as the sessions share it: built once from a pipeline's
// picture event by moving its bytes, then handed to every viewer by reference.
#include <cstdint>
#include <memory>
#include <vector>

#include "mavu_media/host.hpp"

namespace mavu_media {

struct EncodedFrame {
  std::vector<std::uint8_t> bytes;  // Annex-B
  std::uint64_t capture_us = 0;     // wall clock, µs since the epoch
  std::uint32_t wait_us = 0;
  std::uint32_t encode_us = 0;
  bool keyframe = false;
  bool marked = false;
  bool hevc = false;
  std::uint8_t qp = 0;  // 0 when unknown
  std::uint8_t shown_qp = 0;

  // Takes the picture's bytes without copying them.
  static std::shared_ptr<const EncodedFrame> from(event::Picture&& p) {
    auto f = std::make_shared<EncodedFrame>();
    f->bytes = std::move(p.bytes);
    f->capture_us = p.capture_us;
    f->wait_us = p.wait_us;
    f->encode_us = p.encode_us;
    f->keyframe = p.keyframe;
    f->marked = p.pressure;
    f->hevc = p.hevc;
    return f;
  }
};

}  // namespace mavu_media
