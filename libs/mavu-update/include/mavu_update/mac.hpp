#pragma once
// The updater's work on the installed application bundle: finding the
// bundle and its pieces, reading versions, asking the process table, keeping
// Launch Services in step. The platform's tools run by name through the tool
// runner (tests put fakes first on its search path); every call blocks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/tool.hpp"

namespace mavu_update {

// The outermost component ending in ".app" on the path (pure path arithmetic).
std::optional<std::filesystem::path> outer_bundle(const std::filesystem::path& path);
// The outer bundle of the running program.
std::optional<std::filesystem::path> current_bundle();
// The same for an executable path as the system reported it (the bundle
// may have been renamed from "Mavu.app" to "Mavu Remote.app" meanwhile).
std::optional<std::filesystem::path> current_bundle_of(const std::filesystem::path& exe);
// The path of the running executable, or none.
std::optional<std::filesystem::path> running_exe();

}  // namespace mavu_update

namespace mavu_update::mac {

using mavu_base::tool::Runner;

inline constexpr std::string_view kLsRegister =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister";

// The executable of a process, or none.
std::optional<std::string> process_exe(uint32_t pid, const Runner& runner = Runner::process());
// "{parent}/.mavu-update/previous".
std::filesystem::path previous_path(const std::filesystem::path& bundle);
// CFBundleShortVersionString of the bundle's Info.plist (through plutil).
std::optional<std::string> bundle_version(const std::filesystem::path& bundle, const Runner& runner = Runner::process());
// The version in "Mavu-{version}-macos.zip".
std::optional<std::string> package_version(const std::filesystem::path& package);
// Unregisters each path (and its nested bundles), then registers `reg`; failures ignored.
void ls_update(const std::optional<std::filesystem::path>& reg, const std::vector<std::filesystem::path>& unregister,
               const Runner& runner = Runner::process());
// The panel program of an agent executable, when it exists.
std::optional<std::filesystem::path> panel_exe(const std::filesystem::path& exe);

}  // namespace mavu_update::mac
