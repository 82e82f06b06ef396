#pragma once
// Session control messages: the control stream after authentication.
// Variant order is the wire order and never changes; variants without a name
// are kept so that their indexes still decode.
//
// Close, Notice, PrivacyScreenState, VirtualDisplayState and ViewOnlyState
// go out with their Text as the frame's tail when there is one (see
// encode_with_text); received tails are ignored.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_proto/detail/declare.hpp"
#include "mavu_proto/quality.hpp"
#include "mavu_proto/stream.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_proto {

enum class VideoCodec : uint32_t { H264 = 0, Hevc = 1 };
MAVU_ENUM(VideoCodec, 2)

// The platform's mouse-button number.
enum class PointerButton : uint32_t { Left = 0, Right = 1, Middle = 2, Fourth = 3, Fifth = 4 };
MAVU_ENUM(PointerButton, 5)

enum class Platform : uint32_t { Windows = 0, MacOs = 1, Linux = 2, Ios = 3, Android = 4 };
MAVU_ENUM(Platform, 5)

// Worked out from the helper's presence, the session's boost wish and the
// Wi-Fi hold's state.
enum class HelperState : uint32_t { Installed = 0, HoldPending = 1, HoldActive = 2, Missing = 3 };
MAVU_ENUM(HelperState, 4)

enum class Enhancement : uint32_t { Boost = 0, Usb = 1, Gamepad = 2, BoostOff = 3 };
MAVU_ENUM(Enhancement, 4)

// Passed on from the capture pipeline as it gives them.
struct ScreenMode {
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  MAVU_FIELDS(a, b, c)
  MAVU_EQ(ScreenMode)
};

struct DisplayInfo {
  std::string id;  // the key ChooseDisplay and Displays use
  int32_t x = 0;   // origin in global display coordinates
  int32_t y = 0;
  uint32_t width = 0;  // points
  uint32_t height = 0;
  bool main = false;
  MAVU_FIELDS(id, x, y, width, height, main)
  MAVU_EQ(DisplayInfo)
};

namespace enhancement_state {
struct Helper {
  HelperState state = HelperState::Installed;
  MAVU_FIELDS(state)
  MAVU_EQ(Helper)
};
struct Unnamed1 {  // never built by this host
  bool value = false;
  MAVU_FIELDS(value)
  MAVU_EQ(Unnamed1)
};
}  // namespace enhancement_state

using EnhancementState = std::variant<enhancement_state::Helper,     // 0
                                      enhancement_state::Unnamed1>;  // 1

namespace input {
struct Key {
  uint16_t scan_code = 0;  // PC set-1
  bool extended = false;   // E0-prefixed
  bool down = false;
  MAVU_FIELDS(scan_code, extended, down)
  MAVU_EQ(Key)
};
struct MoveAbsolute {
  uint16_t x = 0;  // 0 left edge .. 65535 right edge of the shown picture
  uint16_t y = 0;
  MAVU_FIELDS(x, y)
  MAVU_EQ(MoveAbsolute)
};
struct Button {
  PointerButton button = PointerButton::Left;
  bool down = false;
  MAVU_FIELDS(button, down)
  MAVU_EQ(Button)
};
struct Scroll {
  int32_t dx = 0;  // quarter steps
  int32_t dy = 0;
  MAVU_FIELDS(dx, dy)
  MAVU_EQ(Scroll)
};
struct ReleaseAll {
  MAVU_EQ(ReleaseAll)
};
struct Unnamed5 {
  MAVU_EQ(Unnamed5)
};
struct Text {
  std::string text;  // typed as Unicode keyboard input
  MAVU_FIELDS(text)
  MAVU_EQ(Text)
};
struct Unnamed7 {
  std::optional<bool> a;
  std::optional<bool> b;
  MAVU_FIELDS(a, b)
  MAVU_EQ(Unnamed7)
};
struct MoveRelative {
  int32_t dx = 0;
  int32_t dy = 0;
  MAVU_FIELDS(dx, dy)
  MAVU_EQ(MoveRelative)
};
struct Gamepad {
  uint8_t f0 = 0;
  uint16_t f1 = 0;
  uint8_t f2 = 0;
  uint8_t f3 = 0;
  int16_t f4 = 0;
  int16_t f5 = 0;
  int16_t f6 = 0;
  int16_t f7 = 0;
  MAVU_FIELDS(f0, f1, f2, f3, f4, f5, f6, f7)
  MAVU_EQ(Gamepad)
};
struct Unnamed10 {
  uint8_t value = 0;
  MAVU_FIELDS(value)
  MAVU_EQ(Unnamed10)
};
}  // namespace input

using InputEvent = std::variant<input::Key,           // 0
                                input::MoveAbsolute,  // 1
                                input::Button,        // 2
                                input::Scroll,        // 3
                                input::ReleaseAll,    // 4
                                input::Unnamed5,      // 5
                                input::Text,          // 6
                                input::Unnamed7,      // 7
                                input::MoveRelative,  // 8
                                input::Gamepad,       // 9
                                input::Unnamed10>;    // 10

namespace session {
struct StreamFormat {
  VideoCodec codec = VideoCodec::H264;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  MAVU_FIELDS(codec, width, height, fps)
  MAVU_EQ(StreamFormat)
};
struct PointerShape {
  uint64_t shape_id = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t hot_x = 0;
  uint16_t hot_y = 0;
  Bytes pixels;  // width x height RGBA, straight alpha
  MAVU_FIELDS(shape_id, width, height, hot_x, hot_y, pixels)
  MAVU_EQ(PointerShape)
};
struct Flag {
  bool value = false;
  MAVU_FIELDS(value)
  MAVU_EQ(Flag)
};
struct TimeReply {
  uint64_t echo = 0;
  uint64_t host_time = 0;  // now_us
  MAVU_FIELDS(echo, host_time)
  MAVU_EQ(TimeReply)
};
struct Stats {
  float first_stage_ms = 0;   // average per picture
  float second_stage_ms = 0;  // average per picture
  uint32_t kbit_sent = 0;     // in the last second
  float pictures = 0;         // in the last second
  uint32_t target_kbps = 0;
  uint8_t avg_qp = 0;
  uint8_t shown_qp = 0;
  MAVU_FIELDS(first_stage_ms, second_stage_ms, kbit_sent, pictures, target_kbps, avg_qp, shown_qp)
  MAVU_EQ(Stats)
};
struct Input {
  InputEvent event;
  MAVU_FIELDS(event)
  MAVU_EQ(Input)
};
struct KeyframeRequest {
  MAVU_EQ(KeyframeRequest)
};
struct TimeProbe {
  uint64_t value = 0;
  MAVU_FIELDS(value)
  MAVU_EQ(TimeProbe)
};
struct ReceiveReport {
  uint32_t r1 = 0;
  uint32_t r2 = 0;
  uint32_t r3 = 0;  // r3 to r5 feed the error-correction ratio
  uint32_t r4 = 0;
  uint32_t r5 = 0;
  uint64_t r6 = 0;
  uint32_t r7 = 0;
  MAVU_FIELDS(r1, r2, r3, r4, r5, r6, r7)
  MAVU_EQ(ReceiveReport)
};
struct Close {
  std::string reason;
  MAVU_FIELDS(reason)
  MAVU_EQ(Close)
};
struct ClipboardText {
  std::string text;
  MAVU_FIELDS(text)
  MAVU_EQ(ClipboardText)
};
struct ResumeToken {
  std::array<uint8_t, 32> token{};
  MAVU_FIELDS(token)
  MAVU_EQ(ResumeToken)
};
struct Audio {
  bool on = false;
  MAVU_FIELDS(on)
  MAVU_EQ(Audio)
};
struct Quality {
  quality::Quality quality;
  MAVU_FIELDS(quality)
  MAVU_EQ(Quality)
};
struct VideoFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  float dpi_scale = 0;
  std::vector<ScreenMode> modes;
  MAVU_FIELDS(width, height, dpi_scale, modes)
  MAVU_EQ(VideoFormat)
};
struct ClipboardFiles {
  std::vector<std::string> paths;
  MAVU_FIELDS(paths)
  MAVU_EQ(ClipboardFiles)
};
struct CopiedFiles {
  std::vector<RemoteEntry> files;
  MAVU_FIELDS(files)
  MAVU_EQ(CopiedFiles)
};
struct Displays {
  std::vector<DisplayInfo> displays;
  std::string shown;  // key of the shown display
  MAVU_FIELDS(displays, shown)
  MAVU_EQ(Displays)
};
struct ChooseDisplay {
  std::string key;
  MAVU_FIELDS(key)
  MAVU_EQ(ChooseDisplay)
};
struct PrivacyScreen {
  bool on = false;
  MAVU_FIELDS(on)
  MAVU_EQ(PrivacyScreen)
};
struct PrivacyScreenState {
  bool on = false;
  std::optional<std::string> reason;
  MAVU_FIELDS(on, reason)
  MAVU_EQ(PrivacyScreenState)
};
struct HostPlatform {
  std::vector<std::array<uint8_t, 6>> items;  // this host sends none
  Platform platform = Platform::MacOs;
  MAVU_FIELDS(items, platform)
  MAVU_EQ(HostPlatform)
};
struct Unnamed22 {  // never built or acted on by this host
  uint8_t a = 0;
  uint8_t b = 0;
  uint8_t c = 0;
  MAVU_FIELDS(a, b, c)
  MAVU_EQ(Unnamed22)
};
struct Notice {
  std::string text;
  MAVU_FIELDS(text)
  MAVU_EQ(Notice)
};
struct Codecs {
  bool hevc = false;
  MAVU_FIELDS(hevc)
  MAVU_EQ(Codecs)
};
struct PointerInPicture {
  bool on = false;
  MAVU_FIELDS(on)
  MAVU_EQ(PointerInPicture)
};
struct FullChroma {
  bool on = false;
  MAVU_FIELDS(on)
  MAVU_EQ(FullChroma)
};
struct VirtualDisplays {
  uint8_t count = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool hidpi = false;
  MAVU_FIELDS(count, width, height, hidpi)
  MAVU_EQ(VirtualDisplays)
};
struct VirtualDisplayState {
  bool available = false;
  uint8_t count = 0;
  uint8_t max = 0;
  std::optional<std::string> reason;
  MAVU_FIELDS(available, count, max, reason)
  MAVU_EQ(VirtualDisplayState)
};
struct DeviceName {
  std::string name;
  MAVU_FIELDS(name)
  MAVU_EQ(DeviceName)
};
struct NetworkCeiling {
  uint32_t kbps = 0;
  MAVU_FIELDS(kbps)
  MAVU_EQ(NetworkCeiling)
};
struct Restarting {
  uint32_t value = 0;  // this host sends 360
  MAVU_FIELDS(value)
  MAVU_EQ(Restarting)
};
struct ViewOnly {
  bool on = false;
  MAVU_FIELDS(on)
  MAVU_EQ(ViewOnly)
};
struct ViewOnlyState {
  bool view_only = false;
  std::optional<std::string> reason;
  MAVU_FIELDS(view_only, reason)
  MAVU_EQ(ViewOnlyState)
};
struct FilesTicket {
  std::array<uint8_t, 32> ticket{};
  MAVU_FIELDS(ticket)
  MAVU_EQ(FilesTicket)
};
struct Enhancements {
  EnhancementState state;
  MAVU_FIELDS(state)
  MAVU_EQ(Enhancements)
};
struct Boost {
  Enhancement enhancement = Enhancement::Boost;
  MAVU_FIELDS(enhancement)
  MAVU_EQ(Boost)
};

// Protocol versions from which the host sends a message (all others go to
// every version).
inline constexpr uint32_t kVideoFormatSince = 2;
inline constexpr uint32_t kHostPlatformSince = 4;
inline constexpr uint32_t kDeviceNameSince = 6;  // with the first VirtualDisplayState
inline constexpr uint32_t kVirtualDisplayStateSince = 6;
inline constexpr uint32_t kNetworkCeilingSince = 7;
inline constexpr uint32_t kViewOnlyStateSince = 8;  // after a local switch
inline constexpr uint32_t kEnhancementsSince = 11;

// The value the host sends in Restarting.
inline constexpr uint32_t kRestartingValue = 360;
}  // namespace session

using SessionMsg = std::variant<session::StreamFormat,         // 0
                                session::PointerShape,         // 1
                                session::Flag,                 // 2
                                session::TimeReply,            // 3
                                session::Stats,                // 4
                                session::Input,                // 5
                                session::KeyframeRequest,      // 6
                                session::TimeProbe,            // 7
                                session::ReceiveReport,        // 8
                                session::Close,                // 9
                                session::ClipboardText,        // 10
                                session::ResumeToken,          // 11
                                session::Audio,                // 12
                                session::Quality,              // 13
                                session::VideoFormat,          // 14
                                session::ClipboardFiles,       // 15
                                session::CopiedFiles,          // 16
                                session::Displays,             // 17
                                session::ChooseDisplay,        // 18
                                session::PrivacyScreen,        // 19
                                session::PrivacyScreenState,   // 20
                                session::HostPlatform,         // 21
                                session::Unnamed22,            // 22
                                session::Notice,               // 23
                                session::Codecs,               // 24
                                session::PointerInPicture,     // 25
                                session::FullChroma,           // 26
                                session::VirtualDisplays,      // 27
                                session::VirtualDisplayState,  // 28
                                session::DeviceName,           // 29
                                session::NetworkCeiling,       // 30
                                session::Restarting,           // 31
                                session::ViewOnly,             // 32
                                session::ViewOnlyState,        // 33
                                session::FilesTicket,          // 34
                                session::Enhancements,         // 35
                                session::Boost>;               // 36

static_assert(std::variant_size_v<SessionMsg> == 37);

namespace session {
// Frames that explain something to a person: the English wording in the
// string field, the Text itself as the tail.
// No reason: an empty reason and no tail.
Bytes close_frame(const std::optional<text::Text>& reason);
Bytes notice_frame(const text::Text& notice);
Bytes privacy_screen_state_frame(bool on, const std::optional<text::Text>& reason);
Bytes virtual_display_state_frame(bool available, uint8_t count, uint8_t max,
                                  const std::optional<text::Text>& reason);
Bytes view_only_state_frame(bool view_only, const std::optional<text::Text>& reason);
}  // namespace session

// Wall-clock microseconds since the Unix epoch; 0 for a clock before it.
uint64_t now_us(const mavu_base::Clock& clock);
uint64_t unix_us(std::chrono::system_clock::time_point t);

}  // namespace mavu_proto
