#pragma once
// The root prefix: the one folder under which the absolute system paths of the
// macOS layout ("/var/run/...", "/Library/...", "/sys/...") are kept. It is "/"
// in a running program, so those paths stay exactly as written; tests move it
// to a temporary tree.
#include <filesystem>
#include <string_view>

namespace mavu_base {

class Root {
 public:
  // "/": paths are used as written.
  Root() = default;
  // `prefix` should be absolute; an empty one means "/".
  explicit Root(std::filesystem::path prefix);

  const std::filesystem::path& prefix() const { return prefix_; }
  bool is_system() const { return prefix_ == "/"; }
  // `abs` (an absolute path such as "/var/run/x.sock") below the prefix.
  // Leading slashes are dropped before joining, so "/var/run" under "/tmp/r"
  // is "/tmp/r/var/run", and under "/" it is "/var/run" unchanged.
  std::filesystem::path path(std::string_view abs) const;

 private:
  std::filesystem::path prefix_ = "/";
};

}  // namespace mavu_base
