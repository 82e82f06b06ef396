// The Linux gathering: files of /etc, /proc and /sys below the root prefix,
// and the X display's RandR monitors for the screens.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mavu_agent/config.hpp"
#include "mavu_agent/sysinfo.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_media/screen_source.hpp"

namespace mavu_agent::sysinfo::imp {
namespace {

namespace fs = std::filesystem;

// An empty file gives an empty string; nullopt means it could not be opened or read. Invalid UTF-8
// is replaced, so the callers can treat the result as text.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return mavu_base::utf8::lossy(ss.str());
}

// The views point into text, so the caller has to keep that string alive while using them. A final
// newline adds no empty line: "a\nb\n" gives a and b, while blank lines in between are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) { return mavu_base::utf8::trim_white_space(s); }

std::optional<std::string> non_empty(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// os-release values may be quoted as in a shell assignment.
std::string unquote(std::string_view v) {
  // Quotes are removed only as a matching pair. Single quotes leave the content untouched, while
  // in double quotes a backslash is dropped and the character after it kept; a lone backslash at
  // the end stays.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    const char q = v.front();
    v = v.substr(1, v.size() - 2);
    if (q == '\'') return std::string(v);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return out;
  }
  return std::string(v);
}

std::optional<std::string> os_name(const mavu_base::Root& root) {
  auto text = read_file(root.path("/etc/os-release"));
  if (!text) return std::nullopt;
  for (std::string_view line : lines_of(*text)) {
    line = trim(line);
    // The first PRETTY_NAME line decides: if its value is empty the result is nullopt, and later
    // lines are not tried. 12 is the length of the prefix.
    if (line.starts_with("PRETTY_NAME=")) return non_empty(unquote(trim(line.substr(12))));
  }
  return std::nullopt;
}

// "key<blanks>: value" lines of /proc/cpuinfo and /proc/meminfo.
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
  // Splits at the first colon, so the value may contain more of them. The key has to match in
  // full: "model" does not match a "model name" line.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || trim(line.substr(0, colon)) != key) return std::nullopt;
  return trim(line.substr(colon + 1));
}

std::optional<std::string> cpu_name(const mavu_base::Root& root) {
  auto text = read_file(root.path("/proc/cpuinfo"));
  if (!text) return std::nullopt;
  // /proc/cpuinfo repeats this line for each processor; the first one stands for the machine.
  for (std::string_view line : lines_of(*text))
    if (auto v = field(line, "model name")) return non_empty(*v);
  return std::nullopt;
}

std::optional<std::uint64_t> memory_mb(const mavu_base::Root& root) {
  auto text = read_file(root.path("/proc/meminfo"));
  if (!text) return std::nullopt;
  for (std::string_view line : lines_of(*text)) {
    auto v = field(line, "MemTotal");
    if (!v) continue;
    // "16318076 kB": the number in KiB.
    std::string_view number = v->substr(0, v->find_first_of(" \t"));
    auto kib = parse_number(number);
    if (!kib) return std::nullopt;
    // Dividing by 1024 rounds down to whole MiB: 16318076 becomes 15935.
    return *kib >> 10;
  }
  return std::nullopt;
}

// The interface name becomes one component of a path below /sys/class/net, so a slash, "." or ".."
// would lead to another directory.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The interface of the first default route of /proc/net/route.
std::optional<std::string> default_interface(const mavu_base::Root& root) {
  auto text = read_file(root.path("/proc/net/route"));
  if (!text) return std::nullopt;
  auto lines = lines_of(*text);
  // Starts at 1 because the first line holds the column titles.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream words{std::string(lines[i])};
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    if (!(words >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    // A default route has both destination and mask zero. Testing the destination alone would also
    // accept a route with a narrower mask.
    if (dest == "00000000" && mask == "00000000" && plain_name(iface)) return iface;
  }
  return std::nullopt;
}

// Reports the address of the interface that carries the default route, so a machine with no IPv4
// default route gets none.
std::optional<std::string> mac_address(const mavu_base::Root& root) {
  auto iface = default_interface(root);
  if (!iface) return std::nullopt;
  auto text = read_file(root.path("/sys/class/net/" + *iface + "/address"));
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  return hardware_address(t.substr(0, t.find_first_of(" \t\r\n")));
}

std::optional<std::string> driver_of(const fs::path& card) {
  std::error_code ec;
  // The driver link points to the driver's directory, whose last component is its name: a target
  // ending in drivers/i915 gives "i915". If the link cannot be read, the DRIVER line of uevent is
  // used.
  fs::path target = fs::read_symlink(card / "device" / "driver", ec);
  if (!ec && !target.filename().empty()) return target.filename().string();
  if (auto uevent = read_file(card / "device" / "uevent")) {
    for (std::string_view line : lines_of(*uevent)) {
      line = trim(line);
      if (line.starts_with("DRIVER=")) return std::string(line.substr(7));
    }
  }
  return std::nullopt;
}

// The DRM driver of every /sys/class/drm/cardN, in the order of N.
std::vector<std::string> chipsets(const mavu_base::Root& root) {
  std::vector<std::pair<std::uint64_t, fs::path>> cards;
  std::error_code ec;
  // A missing directory sets ec, so the loop does not start; an error while advancing ends it and
  // keeps the cards found so far.
  for (fs::directory_iterator it(root.path("/sys/class/drm"), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("card")) continue;
    const std::string digits = name.substr(4);
    // parse_number allows a leading plus, which is no part of a card number, so it is refused
    // here. Connectors such as card0-HDMI-A-1 drop out below, because "0-HDMI-A-1" is not a
    // number.
    if (digits.empty() || digits.starts_with('+')) continue;
    if (auto n = parse_number(digits)) cards.emplace_back(*n, it->path());
  }
  // Sorts by number, not by name, so card10 comes after card2. The order also decides which equal
  // drivers are neighbours in join_chipsets.
  std::sort(cards.begin(), cards.end());
  std::vector<std::string> names;
  for (const auto& [n, path] : cards)
    if (auto d = driver_of(path)) names.push_back(*d);
  return names;
}

std::vector<std::string> randr_screens(const mavu_base::Env& env) {
  std::vector<std::string> out;
  if (!env.get("DISPLAY")) return out;
  try {
    auto source = mavu_media::macos::host::create_screen_source(env);
    for (const auto& d : source->shareable().displays) {
      std::uint32_t w = d.mode_w, h = d.mode_h;
      // If either side of the mode is missing, both are taken from the bounds, so the two never
      // come from different sources.
      if (w == 0 || h == 0) {
        w = static_cast<std::uint32_t>(d.bounds.w);
        h = static_cast<std::uint32_t>(d.bounds.h);
      }
      out.push_back(screen_entry(w, h));
    }
  } catch (...) {
    // No display information: no screens.
  }
  return out;
}

}  // namespace

// Each field is gathered on its own, and one that cannot be found stays empty without stopping the
// others.
mavu_account::HostInfo collect(const Sources& sources) {
  mavu_account::HostInfo info;
  info.os = os_name(sources.root);
  info.cpu = cpu_name(sources.root);
  info.memory_mb = memory_mb(sources.root);
  info.mac = mac_address(sources.root);
  // A failing name query must not cost the rest of the information, so its exception ends here and
  // hostname stays unset.
  try {
    if (auto name = config::system_computer_name(sources.root)->query()) info.hostname = non_empty(*name);
  } catch (...) {
  }
  info.gpu = join_chipsets(chipsets(sources.root));
  // A caller-supplied screens function replaces the display query entirely.
  info.screens = sources.screens ? sources.screens() : randr_screens(sources.env);
  return info;
}

}  // namespace mavu_agent::sysinfo::imp
