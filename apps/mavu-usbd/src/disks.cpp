/*
 * Finds the whole disks that a USB device provides and unmounts their volumes. disks() turns a bus
 * id into a location number and looks for that number in the ioreg tree, or walks sysfs where
 * ioreg is not installed. unmount() goes through that list with diskutil, or with umount2 on the
 * mount points read from mountinfo. No state is kept between calls, so each query shows the system
 * as it is at that moment.
 */
#include "mavu_usbd/disks.hpp"

#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"

namespace mavu_usbd::disks {
namespace {

constexpr std::string_view IOREG = "/usr/sbin/ioreg";
constexpr std::string_view DISKUTIL = "/usr/sbin/diskutil";

// Parses a decimal number with at most one leading plus sign. Empty input, any other character and
// values above 0xFFFFFFFF give nullopt. The range is checked after each digit, so the 64-bit sum
// cannot wrap however long the text is.
std::optional<uint32_t> number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Accepts "disk" followed by digits and nothing else: disk4 passes, while the partition disk4s1
// and a bare "disk" do not.
bool whole_disk(std::string_view v) {
  if (v.size() <= 4 || !v.starts_with("disk")) return false;
  for (char c : v.substr(4)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string trimmed(std::string_view s) { return std::string(mavu_base::utf8::trim_white_space(mavu_base::utf8::lossy(s))); }

// Whole disks below the device's sysfs node: every "block/<name>" under it.
std::vector<std::string> sysfs_disks(const Context& ctx, const std::string& busid) {
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::path dev = ctx.root.path("/sys/bus/usb/devices") / busid;
  if (!std::filesystem::exists(dev, ec)) return out;
  // The entries in /sys/bus/usb/devices are symlinks, so the walk starts from the resolved
  // directory. Symlinks met below it are not followed, which keeps the walk inside the device's
  // own subtree.
  auto it = std::filesystem::recursive_directory_iterator(
      std::filesystem::canonical(dev, ec), std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == "block" && it->is_directory(ec)) {
      for (const auto& b : std::filesystem::directory_iterator(it->path(), ec)) {
        std::string name = b.path().filename().string();
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
      }
      it.disable_recursion_pending();
    }
  }
  return out;
}

// The mount points whose source is the disk or one of its partitions.
std::vector<std::string> mounts_of(const Context& ctx, const std::string& disk) {
  std::vector<std::string> out;
  std::ifstream in(ctx.root.path("/proc/self/mountinfo"));
  std::string line;
  const std::string dev = "/dev/" + disk;
  while (std::getline(in, line)) {
    // The number of optional fields before the separator varies, so the line is split there to
    // find the type and source. "36 35 8:17 / /mnt/usb rw shared:1 - ext4 /dev/sdb1 rw" gives the
    // mount point /mnt/usb and the source /dev/sdb1.
    auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
    std::string id, parent, majmin, root, mp, fstype, source;
    head >> id >> parent >> majmin >> root >> mp;
    tail >> fstype >> source;
    if (source == dev || (source.starts_with(dev) && source.size() > dev.size())) {
      // Mount points escape blanks as \040.
      std::string m;
      for (std::size_t i = 0; i < mp.size(); ++i) {
        if (mp[i] == '\\' && i + 3 < mp.size()) {
          // Three octal digits follow the backslash: 040 is 32, a space. Skipping three here, plus
          // the loop's own step, passes the whole escape.
          int v = std::stoi(mp.substr(i + 1, 3), nullptr, 8);
          m.push_back(static_cast<char>(v));
          i += 3;
        } else {
          m.push_back(mp[i]);
        }
      }
      out.push_back(m);
    }
  }
  return out;
}

}  // namespace

// Packs the bus number into the top byte and each port of the path into one hex digit below it,
// from the left. "20-3.1" has bus 0x14 and ports 3 and 1, which gives 0x14310000. A missing dash,
// a part that is no number, a port above 15 or a seventh port gives nullopt.
std::optional<uint32_t> location(std::string_view busid) {
  auto dash = busid.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto bus = number(busid.substr(0, dash));
  if (!bus) return std::nullopt;
  std::string_view rest = busid.substr(dash + 1);
  uint32_t loc = (*bus & 0xFF) << 24;
  int shift = 20;
  int count = 0;
  for (;;) {
    auto dot = rest.find('.');
    auto part = rest.substr(0, dot);
    auto port = number(part);
    // Six ports of four bits fill the 24 bits below the bus. After the sixth the shift is -4, so
    // the count must be checked before the value is shifted.
    if (!port || *port > 15 || ++count > 6) return std::nullopt;
    loc |= *port << shift;
    shift -= 4;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return loc;
}

// Follows the indentation of the ioreg tree with a stack that holds the current node and its
// ancestors. A disk name counts while a node matching the search text is on that stack, so disks
// of neighbouring devices are left out. The result keeps the order of first appearance, without
// duplicates.
std::vector<std::string> parse_ioreg(std::string_view output, std::string_view search) {
  struct Entry {
    std::size_t column;
    bool target;
  };
  std::vector<Entry> stack;
  std::vector<std::string> out;
  constexpr std::string_view PROP = "\"BSD Name\" = \"";
  while (!output.empty()) {
    auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto node = line.find("+-o ");
    // A node at the same column or further left ends the nodes before it. With columns 0, 4 and 8
    // on the stack, a new node at column 4 removes 8 and 4 and becomes a child of 0.
    if (node != std::string_view::npos) {
      while (!stack.empty() && stack.back().column >= node) stack.pop_back();
      bool target = line.find(search) != std::string_view::npos && line.find("IOUSBHostDevice") != std::string_view::npos;
      stack.push_back({node, target});
      continue;
    }
    // The whole stack is searched, not just its top, because the disk name belongs to a node
    // several levels below the USB device.
    bool inside = std::any_of(stack.begin(), stack.end(), [](const Entry& e) { return e.target; });
    if (!inside) continue;
    std::size_t i = 0;
    while (i < line.size() && (line[i] == '|' || line[i] == ' ')) ++i;
    std::string_view rest = line.substr(i);
    if (!rest.starts_with(PROP)) continue;
    std::string_view v = rest.substr(PROP.size());
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    if (whole_disk(v) && std::find(out.begin(), out.end(), v) == out.end()) out.emplace_back(v);
  }
  return out;
}

std::vector<std::string> disks(const Context& ctx, const std::string& busid) {
  auto loc = location(busid);
  if (!loc) return {};
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", *loc);
  // The "@" and the trailing space enclose the eight digits, so the number matches as a complete
  // address and not as part of a longer text.
  std::string search = std::string("@") + hex + " ";
  const auto& tools = ctx.tools();
  if (!tools.find(IOREG)) {
    MAVU_DEBUG("mavu_usbd::disks", "ioreg not found: the disks come from sysfs", {{"busid", busid}});
    return sysfs_disks(ctx, busid);
  }
  // -l prints the properties, which hold the disk names, and -w0 keeps long lines from being cut.
  auto r = tools.run({.program = std::string(IOREG), .args = {"-r", "-c", "IOUSBHostDevice", "-l", "-w0"}});
  if (!r.ran()) {
    MAVU_WARN("mavu_usbd::disks", "ioreg: " + r.error, {{"busid", busid}});
    return {};
  }
  return parse_ioreg(mavu_base::utf8::lossy(r.out), search);
}

// Stops with InUse at the first disk that cannot be unmounted; disks handled before it stay
// unmounted. A diskutil that cannot be run at all gives a plain Error instead. A device without
// disks passes through without effect.
void unmount(const Context& ctx, const std::string& busid) {
  const auto& tools = ctx.tools();
  const bool have_diskutil = tools.find(DISKUTIL).has_value();
  for (const auto& disk : disks(ctx, busid)) {
    std::string message;
    bool ok = true;
    if (have_diskutil) {
      auto r = tools.run({.program = std::string(DISKUTIL), .args = {"unmountDisk", "/dev/" + disk}});
      if (!r.ran()) throw mavu_base::Error(r.error);
      ok = r.ok();
      message = trimmed(ok ? r.out : r.err);
    } else {
      message = "Unmount of all volumes on " + disk + " was successful";
      for (const auto& mp : mounts_of(ctx, disk)) {
        // With flags 0 this is an ordinary unmount, which the kernel refuses while files are open.
        // That refusal is what becomes InUse, and no volume is detached under a running program.
        if (::umount2(mp.c_str(), 0) != 0) {
          ok = false;
          message = "Unmount of " + mp + " failed: " + std::strerror(errno);
          break;
        }
      }
    }
    if (ok) {
      MAVU_INFO("mavu_usbd::disks", message, {{"busid", busid}, {"disk", disk}});
    } else {
      MAVU_WARN("mavu_usbd::disks", "unmount failed: " + message, {{"busid", busid}, {"disk", disk}});
      throw InUse(disk + ": " + message);
    }
  }
}

}  // namespace mavu_usbd::disks
