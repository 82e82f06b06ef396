/*
 * Works out which app bundle a path belongs to and derives related locations and versions from
 * bundle and package names. outer_bundle is the core: current_bundle_of and panel_exe first
 * resolve the executable's path, then let it pick the bundle. ls_update is the one function here
 * that changes system state, by passing bundle paths to the Launch Services tool.
 */
#include <system_error>

#include "mavu_base/utf8.hpp"
#include "mavu_update/mac.hpp"
#include "mac/tools.hpp"

namespace mavu_update {
namespace fs = std::filesystem;

namespace {
// "app" after the final dot, a leading dot and ".." having no extension.
bool is_bundle_name(const fs::path& component) {
  const std::string name = component.string();
  if (name == "..") return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot + 1) == "app";
}
}  // namespace

// Walks from the path up to the root and overwrites `found` at each match, so the outermost bundle
// wins. For /A/Mavu Remote.app/Contents/Helpers/Mavu Remote Panel.app the result is /A/Mavu
// Remote.app.
std::optional<fs::path> outer_bundle(const fs::path& path) {
  std::optional<fs::path> found;
  fs::path at = path;
  while (true) {
    if (!at.filename().empty() && is_bundle_name(at.filename())) found = at;
    fs::path up = at.parent_path();
    // The root is its own parent, and a relative path runs out into an empty one; either ends the
    // walk.
    if (up == at || up.empty()) break;
    at = up;
  }
  return found;
}

std::optional<fs::path> current_bundle_of(const fs::path& exe) {
  std::error_code ec;
  fs::path real = fs::canonical(exe, ec);
  if (!ec) return outer_bundle(real);
  // The path no longer resolves, as happens when the bundle was renamed while its program ran. The
  // sibling under the new name is accepted only if it holds the same inner file.
  auto old = outer_bundle(exe);
  if (!old || old->filename() != "Mavu.app") return std::nullopt;
  fs::path sibling = old->parent_path() / "Mavu Remote.app";
  fs::path inside = exe.lexically_relative(*old);
  if (fs::exists(sibling / inside, ec)) return sibling;
  return std::nullopt;
}

std::optional<fs::path> current_bundle() {
  auto exe = running_exe();
  if (!exe) return std::nullopt;
  return current_bundle_of(*exe);
}

}  // namespace mavu_update

namespace mavu_update::mac {
namespace fs = std::filesystem;
namespace tool = mavu_base::tool;


fs::path previous_path(const fs::path& bundle) {
  fs::path parent = bundle.parent_path();
  if (parent.empty()) parent = "/";
  return parent / ".mavu-update" / "previous";
}

std::optional<std::string> bundle_version(const fs::path& bundle, const Runner& runner) {
  return detail::plist_extract(runner, "CFBundleShortVersionString", bundle / "Contents" / "Info.plist");
}

std::optional<std::string> package_version(const fs::path& package) {
  const std::string name = package.filename().string();
  if (!mavu_base::utf8::valid(name)) return std::nullopt;
  constexpr std::string_view head = "Mavu-", tail = "-macos.zip";
  // Using <= also refuses an empty version. Mavu-1.2.3-macos.zip has 20 characters, and taking off
  // 5 and 10 leaves the 5 of 1.2.3.
  if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
  return name.substr(head.size(), name.size() - head.size() - tail.size());
}

void ls_update(const std::optional<fs::path>& reg, const std::vector<fs::path>& unregister, const Runner& runner) {
  auto run = [&](std::vector<std::string> args) {
    (void)runner.run(tool::Request{.program = std::string(kLsRegister), .args = std::move(args)});
  };
  std::error_code ec;
  for (const fs::path& p : unregister) {
    run({"-u", p.string()});
    for (const char* nested : {"Helpers/Mavu Remote Panel.app", "Helpers/Mavu Remote.app"}) {
      fs::path inner = p / "Contents" / nested;
      if (fs::exists(inner, ec)) run({"-u", inner.string()});
    }
  }
  if (reg) run({"-f", reg->string()});
}

std::optional<fs::path> panel_exe(const fs::path& exe) {
  std::error_code ec;
  fs::path real = fs::canonical(exe, ec);
  if (ec) real = exe;
  auto bundle = outer_bundle(real);
  if (!bundle) return std::nullopt;
  fs::path panel = *bundle / "Contents" / "Helpers" / "Mavu Remote Panel.app" / "Contents" / "MacOS" / "mavu-ui";
  if (fs::exists(panel, ec)) return panel;
  return std::nullopt;
}

}  // namespace mavu_update::mac
