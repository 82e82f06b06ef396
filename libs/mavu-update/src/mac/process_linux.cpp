// Linux backend of the process-table questions: /proc names a process's
// executable by full path, which `ps -o comm=` here does not.
#include <system_error>

#include "mavu_update/mac.hpp"

namespace mavu_update {

std::optional<std::filesystem::path> running_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace mavu_update

namespace mavu_update::mac {

std::optional<std::string> process_exe(uint32_t pid, const Runner&) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  std::string s = p.string();
  // An executable deleted or replaced since it started.
  constexpr std::string_view gone = " (deleted)";
  if (s.ends_with(gone)) s.resize(s.size() - gone.size());
  return s;
}

}  // namespace mavu_update::mac
