#pragma once
// What leaves a capture pipeline (HostEvent), the commands that steer it
// (HostControl to the encoder thread, CaptureCmd to the capture thread), and
// the channel ends the threads share.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mavu_media/channel.hpp"
#include "mavu_media/frame.hpp"
#include "mavu_proto/session.hpp"

namespace mavu_media {

namespace event {
struct Picture {
  std::vector<std::uint8_t> bytes;  // one encoded picture, Annex-B
  std::uint64_t capture_us = 0;
  std::uint32_t wait_us = 0;
  std::uint32_t encode_us = 0;
  bool keyframe = false;
  bool pressure = false;
  bool hevc = false;
  bool extra1 = false;  // always false in this pipeline
  bool extra2 = false;  // always false in this pipeline
  bool operator==(const Picture&) const = default;
};
struct PointerShape {
  std::vector<std::uint8_t> rgba;  // width * height * 4, straight alpha
  std::uint64_t hash = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t hot_x = 0, hot_y = 0;
  bool operator==(const PointerShape&) const = default;
};
struct Flag {
  bool value = false;
  bool operator==(const Flag&) const = default;
};
struct Span {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Span&) const = default;
};
struct VideoFormat {
  std::uint32_t width = 0, height = 0;
  std::int32_t left = 0, top = 0;
  float dpi_scale = 1.0f;
  std::optional<Span> span;
  std::vector<mavu_proto::ScreenMode> modes;
  bool operator==(const VideoFormat&) const = default;
};
struct Displays {
  std::vector<mavu_proto::DisplayInfo> displays;
  std::string shown;
  bool operator==(const Displays&) const = default;
};
// The capture ended for good: its display server went away. No picture follows.
struct Ended {
  std::string error;
  bool operator==(const Ended&) const = default;
};
}  // namespace event

// Alternative order is part of the contract.
using HostEvent =
    std::variant<event::Picture, event::PointerShape, event::Flag, event::VideoFormat, event::Displays, event::Ended>;
// Called on the pipeline's own threads, possibly several at once.
using Sink = std::shared_ptr<const std::function<void(HostEvent)>>;

namespace control {
struct Keyframe {};
struct Bitrate {
  std::uint32_t bps = 0;
};
struct PictureSettings {
  std::uint32_t max_height = 0, fps = 0, max_kbps = 0;
};
struct Hold {
  std::chrono::nanoseconds duration{};
};
struct Gate {
  std::chrono::nanoseconds duration{};
};
struct ExpectChange {
  std::chrono::nanoseconds duration{};
};
struct Tune {
  float value = 0;
};
struct Hevc {
  bool on = false;
};
struct FullChroma {
  bool on = false;
};
struct Stop {};
}  // namespace control

using HostControl = std::variant<control::Keyframe, control::Bitrate, control::PictureSettings, control::Hold,
                                 control::Gate, control::ExpectChange, control::Tune, control::Hevc,
                                 control::FullChroma, control::Stop>;

namespace macos::host {

namespace cmd {
struct Configure {
  std::uint32_t max_height = 0;  // 0: native height
  std::uint32_t fps = 0;
  std::uint32_t max_kbps = 0;  // not used by the capture thread
};
struct SwitchDisplay {
  std::string key;
};
struct PointerInPicture {
  bool on = false;
};
struct Rgb {
  bool on = false;
};
struct RefreshDisplays {};
}  // namespace cmd

using CaptureCmd = std::variant<cmd::Configure, cmd::SwitchDisplay, cmd::PointerInPicture, cmd::Rgb, cmd::RefreshDisplays>;

inline constexpr std::size_t kCapturedCapacity = 2;

// The ends a picture producer holds: where pictures go, and a receiver of the
// same channel used only to drop the oldest waiting picture when it is full.
struct OutputState {
  Sender<Captured> sender;
  Receiver<Captured> receiver;
  void offer(Captured c) { send_keep_newest(sender, receiver, std::move(c)); }
};

}  // namespace macos::host
}  // namespace mavu_media
