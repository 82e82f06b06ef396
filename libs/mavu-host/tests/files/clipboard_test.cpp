// Which staged files a controller's clipboard list may name, and the offers of
// files copied on this computer.
#include <gtest/gtest.h>

#include <fstream>

#include "mavu_host/files.hpp"
#include "mavu_host/host_env.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace {

namespace files = mavu_host::files;

// The answer keeps the order of the given list, not of the folder: b.txt is named before a.txt and
// comes back first. Of the six names the other four are dropped one by one, so a bad name does not
// spoil the good ones beside it.
TEST(ClipboardFiles, StagedPathsOnlyInsideTheStagingFolder) {
  mavu_testing::TempDir dir;
  const auto stage = dir.path() / "Mavu" / ".clipboard";
  std::filesystem::create_directories(stage / "00ff");
  std::ofstream(stage / "00ff" / "a.txt") << "a";
  std::ofstream(stage / "00ff" / "b.txt") << "b";
  std::ofstream(dir.path() / "outside.txt") << "o";
  const std::string s = stage.string();
  const std::vector<std::string> names = {
      s + "/00ff/b.txt",
      dir.path().string() + "/outside.txt",
      s + "/00ff/../00ff/a.txt",  // inside by its text, but with ".."
      s + "/00ff/gone.txt",
      "00ff/a.txt",  // relative
      s + "/00ff/a.txt",
  };
  EXPECT_EQ(files::staged_clipboard_paths(names, stage),
            (std::vector<std::filesystem::path>{stage / "00ff" / "b.txt", stage / "00ff" / "a.txt"}));
  // Without a staging folder there is nothing a path could be inside, so even the two names
  // accepted above are dropped.
  EXPECT_TRUE(files::staged_clipboard_paths(names, std::nullopt).empty());
  // A sibling whose name merely begins like the staging folder is outside.
  std::filesystem::create_directories(dir.path() / "Mavu" / ".clipboardx");
  std::ofstream(dir.path() / "Mavu" / ".clipboardx" / "c") << "c";
  // The name becomes ".clipboardx/c" and the file exists, so only a comparison by whole path
  // components, not by leading text, keeps it out.
  EXPECT_TRUE(files::staged_clipboard_paths({s + "x/c"}, stage).empty());
}

TEST(ClipboardFiles, OffersOfLocalCopiesSkipStagedAndUnreadablePaths) {
  mavu_testing::TempDir dir;
  const auto stage = dir.path() / "Mavu" / ".clipboard";
  std::filesystem::create_directories(stage / "00ff");
  std::ofstream(stage / "00ff" / "pasted.txt") << "p";
  std::ofstream(dir.path() / "a.txt") << "abc";
  std::filesystem::create_directories(dir.path() / "folder");
  const std::string d = dir.path().string();
  // Five paths go in and three offers come out in the same order: the staged file and the missing
  // one are left out, while a folder and the root count as copies.
  auto offers = files::clipboard_items({d + "/a.txt", (stage / "00ff" / "pasted.txt").string(), d + "/missing",
                                        d + "/folder", "/"},
                                       stage);
  ASSERT_EQ(offers.size(), 3u);
  EXPECT_EQ(offers[0].name, "a.txt");
  EXPECT_EQ(offers[0].path, d + "/a.txt");
  EXPECT_EQ(offers[0].size, 3u);
  EXPECT_FALSE(offers[0].is_dir);
  EXPECT_EQ(offers[1].name, "folder");
  EXPECT_TRUE(offers[1].is_dir);
  EXPECT_EQ(offers[1].size, 0u);
  EXPECT_EQ(offers[2].name, "");  // the root has no name of its own
  EXPECT_EQ(offers[2].modified, 0u);

  // The same path 1,500 times: repeats are not merged, so the list reaches its limit and is cut to
  // 1,000 offers.
  mavu_host::CopiedFiles many(1500, d + "/a.txt");
  EXPECT_EQ(files::clipboard_items(many, stage).size(), 1000u);
}

}  // namespace
