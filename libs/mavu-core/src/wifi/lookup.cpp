// Which interface is the Wi-Fi: networksetup's hardware ports, or, where that
// tool does not exist (Linux), the first interface that sysfs calls wireless.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mavu_base/log.hpp"
#include "mavu_core/wifi.hpp"
#include "wifi/helper_client.hpp"

namespace mavu_core::wifi {
namespace {

// Directory order is unspecified, so the smallest name is taken to get a stable answer: wlan0
// before wlan1. An error while listing ends the scan, and the names found until then still count.
std::optional<std::string> sysfs_wifi(const mavu_base::Root& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> wireless;
  std::error_code ec;
  for (fs::directory_iterator it(root.path(SYSFS_NET), ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that a failed check skips this entry without ending the loop over
    // the others.
    std::error_code ec2;
    if (fs::exists(it->path() / "wireless", ec2)) wireless.push_back(it->path().filename().string());
  }
  if (wireless.empty()) return std::nullopt;
  return *std::min_element(wireless.begin(), wireless.end());
}

}  // namespace

// The device is expected on the line directly after the port line. If that line lacks the prefix,
// the answer is nullopt and later lines are not searched. A last line without a newline is still
// read.
std::optional<std::string> parse_wifi(std::string_view text) {
  bool after_port = false;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (after_port) {
      if (!line.starts_with(DEVICE_PREFIX)) return std::nullopt;
      return std::string(line.substr(DEVICE_PREFIX.size()));
    }
    after_port = line == WIFI_PORT_LINE || line == AIRPORT_PORT_LINE;
  }
  return std::nullopt;
}

std::optional<std::string> Hold::lookup_wifi() const {
  namespace tool = mavu_base::tool;
  const tool::Runner& runner = config_.runner ? *config_.runner : tool::Runner::process();
  tool::Request req;
  req.program = std::string(LOOKUP_TOOL);
  req.args = {std::string(LOOKUP_ARG)};
  tool::Result res = runner.run(req);
  // Only a missing tool leads to sysfs. Another result that did not run gives nullopt, which
  // wifi_name() then keeps.
  if (res.outcome == tool::Outcome::NotFound) {
    auto name = sysfs_wifi(config_.root);
    MAVU_INFO("mavu_core::wifi", "networksetup not found: the Wi-Fi interface is the wireless one in /sys/class/net",
              {{"interface", name ? *name : std::string("none")}});
    return name;
  }
  if (!res.ran()) return std::nullopt;
  return parse_wifi(detail::lossy_utf8(res.out));
}

}  // namespace mavu_core::wifi
