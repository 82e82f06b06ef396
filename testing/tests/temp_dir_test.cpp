/*
 * Writes a nested file, takes write permission off its directory, and expects the TempDir
 * destructor to remove the whole tree regardless.
 */
#include "mavu_testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(TempDir, WritesBelowItselfAndRemovesEverything) {
  fs::path kept;
  {
    mavu_testing::TempDir dir;
    kept = dir.path();
    auto f = dir.write("a/b/c.txt", "x");
    EXPECT_TRUE(fs::is_regular_file(f));
    fs::permissions(dir / "a", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(kept));
}
