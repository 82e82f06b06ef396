#pragma once
// The whole disks the system made of a USB device, and unmounting them before
// the device is captured. With `ioreg` and `diskutil` on the search path they
// are asked; without them (Linux) the disks come from sysfs below the device
// and mounted partitions are unmounted with umount2 from the mount table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/error.hpp"
#include "mavu_usbd/context.hpp"

namespace mavu_usbd::disks {

class InUse : public mavu_base::Error {
 public:
  explicit InUse(std::string text) : mavu_base::Error("in use on this Mac: " + text), text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The location number of a bus id, none when it has none (over 6 ports, a port above 15, unparsable).
std::optional<uint32_t> location(std::string_view busid);
// The disk names below the device node whose line holds `search` in ioreg's output.
std::vector<std::string> parse_ioreg(std::string_view output, std::string_view search);

std::vector<std::string> disks(const Context& ctx, const std::string& busid);
// Throws InUse, or the error of starting the tool.
void unmount(const Context& ctx, const std::string& busid);

}  // namespace mavu_usbd::disks
