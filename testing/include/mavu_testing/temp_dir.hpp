#pragma once
// A private temporary directory, removed with everything in it when the
// object goes.
#include <filesystem>
#include <string_view>

namespace mavu_testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "mavu-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }
  // Writes a file below the directory (parents made as needed) and returns its path.
  std::filesystem::path write(const std::filesystem::path& rel, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace mavu_testing
