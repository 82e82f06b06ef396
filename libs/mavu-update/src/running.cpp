/*
 * Supplies the version the updater takes as running and the timing values it works with. Without
 * MAVU_TEST_HOOKS both are fixed by the build; with it, a file beside the executable can replace
 * the version and an environment variable can shorten the timings. Each value is settled on first
 * use and then kept, so later changes to the file or variable have no effect.
 */
#include "mavu_update/running.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mavu_update/check.hpp"

#ifdef MAVU_TEST_HOOKS
#include "mavu_base/env.hpp"
#endif

namespace mavu_update {

#ifdef MAVU_TEST_HOOKS
namespace {
std::string version_beside_exe() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string(kRunningVersion);
  std::ifstream in(exe.parent_path() / "mavu-test-version", std::ios::binary);
  if (!in) return std::string(kRunningVersion);
  std::string v((std::istreambuf_iterator<char>(in)), {});
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.pop_back();
  // A file of only spaces and line ends trims to nothing and counts as no override.
  return v.empty() ? std::string(kRunningVersion) : v;
}
}  // namespace

std::string_view running_version() {
  // Static, because the returned view points into this string.
  static const std::string v = version_beside_exe();
  return v;
}

const Timings& timings() {
  static const Timings t = [] {
    Timings d;
    if (mavu_base::Env::process().get("MAVU_TEST_UPDATE_FAST") == std::optional<std::string>("1")) {
      d.online_within = 20;
      d.default_stable = 3;
      d.guard_round = std::chrono::milliseconds(250);
      d.download_pause = std::chrono::milliseconds(200);
    }
    return d;
  }();
  return t;
}
#else
std::string_view running_version() { return kRunningVersion; }

const Timings& timings() {
  static const Timings t;
  return t;
}
#endif

}  // namespace mavu_update
