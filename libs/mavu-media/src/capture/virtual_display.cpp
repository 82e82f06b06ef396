/*
 * Computes display descriptors and keeps a process-wide table of display ids with their pixel
 * sizes. Entries come in through registry::add, are looked up by pixel_size() and go out through
 * registry::remove, which the destructor calls for a nonzero id. One mutex guards the table.
 * new_display() ends in an exception from class_(), so it yields no display.
 */
#include "mavu_media/virtual_display.hpp"

#include <algorithm>
#include <mutex>
#include <tuple>
#include <vector>

#include "mavu_base/log.hpp"

namespace mavu_media::macos::virtual_display {

namespace {
struct Registry {
  std::mutex mu;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> entries;  // id, w, h
};
Registry& reg() {
  static Registry r;
  return r;
}
}  // namespace

Descriptor descriptor(std::uint32_t W, std::uint32_t H, bool hidpi, std::uint32_t index) {
  Descriptor d;
  d.width = std::clamp<std::uint32_t>(W, 640, 5120) & ~1u;
  d.height = std::clamp<std::uint32_t>(H, 480, 2880) & ~1u;
  // Below 2048 the request falls back to plain density, so a halved mode is at least 1024 wide.
  d.hidpi = hidpi && W >= 2048;
  d.name = mavu_proto::text::Text("vd-name").with("number", static_cast<std::int64_t>(index) + 1);
  double dpi = d.hidpi ? 220.0 : 110.0;
  d.mm_width = d.width / dpi * 25.4;
  d.mm_height = d.height / dpi * 25.4;
  d.product_id = index + 0x110;
  // Packs index into bits 0-2, hidpi into bit 3, height / 8 into bits 4-12 and width / 8 from bit
  // 18. The clamped maxima give 360 and 640, which fit their masks. For example, 2560x1440 hidpi
  // with index 1 gives 1 + 8 + (180 << 4) + (320 << 18) = 83888969.
  d.serial = (index & 7u) | (d.hidpi ? 1u << 3 : 0u) | (((d.height >> 3) & 0x1FFu) << 4) |
             (((d.width >> 3) & 0x3FFu) << 18);
  d.mode_width = d.hidpi ? d.width / 2 : d.width;
  d.mode_height = d.hidpi ? d.height / 2 : d.height;
  return d;
}

void class_(const std::string& name) {
  throw mavu_proto::text::TextError(mavu_proto::text::Text("vd-mac-unsupported").with("class", name));
}

VirtualDisplay VirtualDisplay::new_display(std::uint32_t width, std::uint32_t height, bool hidpi, std::uint32_t index) {
  (void)descriptor(width, height, hidpi, index);
  class_("CGVirtualDisplayDescriptor");
}

VirtualDisplay::~VirtualDisplay() {
  if (id_ == 0) return;
  MAVU_INFO("mavu_media::macos::virtual_display", "virtual display removed", {{"id", id_}});
  registry::remove(id_);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size(std::uint32_t id) {
  std::lock_guard lock(reg().mu);
  for (auto& [i, w, h] : reg().entries)
    if (i == id) return std::pair{w, h};
  return std::nullopt;
}

namespace registry {
void add(std::uint32_t id, std::uint32_t w, std::uint32_t h) {
  std::lock_guard lock(reg().mu);
  // Duplicate ids are not rejected: pixel_size() finds the oldest entry, and remove() drops them
  // all.
  reg().entries.emplace_back(id, w, h);
}
void remove(std::uint32_t id) {
  std::lock_guard lock(reg().mu);
  std::erase_if(reg().entries, [&](auto& e) { return std::get<0>(e) == id; });
}
}  // namespace registry

}  // namespace mavu_media::macos::virtual_display
