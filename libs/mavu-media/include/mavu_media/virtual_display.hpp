#pragma once
// Virtual displays. This build has no system facility for them: `class`
// always refuses and `VirtualDisplay::new_display` fails at its first class
// lookup. The portable parts stay: the descriptor values a request gives,
// and the size registry the display list consults.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "mavu_proto/text.hpp"

namespace mavu_media::macos::virtual_display {

// The values a descriptor gets for one request.
struct Descriptor {
  std::uint32_t width = 0, height = 0;  // maximum pixels wide / high
  bool hidpi = false;
  mavu_proto::text::Text name;  // "vd-name" with `number`
  double mm_width = 0, mm_height = 0;
  std::uint32_t vendor_id = 0x4D56;
  std::uint32_t product_id = 0;
  std::uint32_t serial = 0;
  std::uint32_t mode_width = 0, mode_height = 0;  // the only mode, at 60 Hz
  double mode_hz = 60;
};

Descriptor descriptor(std::uint32_t width, std::uint32_t height, bool hidpi, std::uint32_t index);

// Always fails here: a TextError "vd-mac-unsupported" with `class` = name.
[[noreturn]] void class_(const std::string& name);

class VirtualDisplay {
 public:
  // Fails with the refusal of `class_("CGVirtualDisplayDescriptor")`.
  static VirtualDisplay new_display(std::uint32_t width, std::uint32_t height, bool hidpi, std::uint32_t index);
  ~VirtualDisplay();
  VirtualDisplay(VirtualDisplay&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  VirtualDisplay& operator=(VirtualDisplay&&) = delete;
  std::uint32_t id() const { return id_; }

 private:
  explicit VirtualDisplay(std::uint32_t id) : id_(id) {}
  std::uint32_t id_ = 0;
};

// The pixel size of a live virtual display made by this program.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size(std::uint32_t display_id);

namespace registry {
// For the display list's tests and the day a backend can make displays.
void add(std::uint32_t id, std::uint32_t width, std::uint32_t height);
void remove(std::uint32_t id);
}  // namespace registry

}  // namespace mavu_media::macos::virtual_display
