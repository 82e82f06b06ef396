/*
 * Checks how bundle paths, package names and versions are worked out, and how the system tools and
 * the process table are asked about them. The path tests need either plain strings or small trees
 * in a temporary folder, while the tool tests replace plutil and lsregister with fakes and compare
 * the recorded arguments. In the lookups, an absent result means that there was no answer, which
 * is kept apart from an empty one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_update/mac.hpp"

namespace fs = std::filesystem;
using mavu_testing::Behaviour;
using mavu_testing::FakeTools;

namespace {

TEST(Bundle, OuterBundle) {
  struct Case {
    const char* path;
    std::optional<fs::path> want;
  };
  // The outermost bundle wins when one lies inside another. A folder called just .app has no name
  // before the suffix and does not count, and the suffix is matched with its case, so Mavu.APP is
  // no bundle.
  const Case cases[] = {
      {"/Applications/Mavu Remote.app/Contents/Helpers/Mavu Remote.app/Contents/MacOS/mavu-agent",
       fs::path("/Applications/Mavu Remote.app")},
      {"/Applications/Mavu Remote.app", fs::path("/Applications/Mavu Remote.app")},
      {"/usr/local/bin/mavu-agent", std::nullopt},
      {"/opt/.app/bin/mavu-agent", std::nullopt},
      {"/Applications/Mavu.APP/Contents/MacOS/mavu", std::nullopt},
      {"/a/../b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mavu_update::outer_bundle(c.path), c.want) << c.path;
}

TEST(Bundle, CurrentBundleFollowsARenameToTheNewName) {
  mavu_testing::TempDir dir;
  const fs::path rel = "Contents/Helpers/Mavu Remote.app/Contents/MacOS/mavu-agent";
  dir.write(fs::path("Mavu Remote.app") / rel, "x");
  // The system still reports the old place, which no longer exists.
  EXPECT_EQ(mavu_update::current_bundle_of(dir.path() / "Mavu.app" / rel), dir.path() / "Mavu Remote.app");
  // Another old name, or the executable missing under the new one: none.
  EXPECT_EQ(mavu_update::current_bundle_of(dir.path() / "Other.app" / rel), std::nullopt);
  // The old bundle name is right here, but the renamed bundle holds no such executable, so the
  // name alone is not enough.
  EXPECT_EQ(mavu_update::current_bundle_of(dir.path() / "Mavu.app" / "Contents/MacOS/other"), std::nullopt);
  // A path that exists resolves through its real path.
  fs::create_symlink(dir.path() / "Mavu Remote.app", dir.path() / "link.app");
  // The temporary folder may itself lie behind a link, so its real path is needed for the
  // comparison.
  EXPECT_EQ(mavu_update::current_bundle_of(dir.path() / "link.app" / rel), fs::canonical(dir.path()) / "Mavu Remote.app");
}

TEST(Bundle, PathsAndNames) {
  EXPECT_EQ(mavu_update::mac::previous_path("/Applications/Mavu Remote.app"), "/Applications/.mavu-update/previous");
  EXPECT_EQ(mavu_update::mac::previous_path("Mavu.app"), "/.mavu-update/previous");
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  // The version is what stands between "Mavu-" and "-macos.zip" in the last path component, which
  // gives 1.0.4-beta.1 in the second row. An empty version, another case, a missing suffix and a
  // byte that is not valid UTF-8 are refused.
  const Case cases[] = {{"/x/Mavu-1.0.4-macos.zip", "1.0.4"},
                        {"Mavu-1.0.4-beta.1-macos.zip", "1.0.4-beta.1"},
                        {"Mavu--macos.zip", std::nullopt},
                        {"mavu-1.0.4-macos.zip", std::nullopt},
                        {"Mavu-1.0.4.zip", std::nullopt},
                        {"Mavu-\xff-macos.zip", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(mavu_update::mac::package_version(c.name), c.want) << c.name;
}

TEST(Bundle, PanelExe) {
  mavu_testing::TempDir dir;
  const fs::path agent = dir.write("Mavu Remote.app/Contents/MacOS/mavu-agent", "x");
  // The panel has not been written yet. The same call finds it below, so the answer depends on the
  // file being there.
  EXPECT_EQ(mavu_update::mac::panel_exe(agent), std::nullopt);
  const fs::path panel =
      dir.write("Mavu Remote.app/Contents/Helpers/Mavu Remote Panel.app/Contents/MacOS/mavu-ui", "x");
  EXPECT_EQ(mavu_update::mac::panel_exe(agent), fs::canonical(panel));
  EXPECT_EQ(mavu_update::mac::panel_exe(dir.write("bin/mavu-agent", "x")), std::nullopt);
}

TEST(Tools, BundleVersionThroughPlutil) {
  FakeTools tools;
  tools.add("plutil", Behaviour{.out = " 1.0.4\n"});
  EXPECT_EQ(mavu_update::mac::bundle_version("/A/Mavu.app", tools.runner()), "1.0.4");
  auto calls = tools.calls("plutil");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-extract", "CFBundleShortVersionString", "raw", "-o", "-",
                                                     "/A/Mavu.app/Contents/Info.plist"}));
  // Success with nothing but white space gives an empty version, while a failing plutil or none at
  // all gives no value.
  tools.add("plutil", Behaviour{.out = "\n"});
  EXPECT_EQ(mavu_update::mac::bundle_version("/A/Mavu.app", tools.runner()), "");
  tools.add("plutil", Behaviour{.err = "No value at that key path", .exit_code = 1});
  EXPECT_EQ(mavu_update::mac::bundle_version("/A/Mavu.app", tools.runner()), std::nullopt);
  FakeTools none;
  EXPECT_EQ(mavu_update::mac::bundle_version("/A/Mavu.app", none.runner()), std::nullopt);
}

TEST(Tools, LsUpdate) {
  FakeTools tools;
  tools.add("lsregister", Behaviour{.exit_code = 1});  // a failure is ignored
  mavu_testing::TempDir dir;
  // No bundle to register and no nested bundles in the old path, so a single unregister call is
  // left.
  mavu_update::mac::ls_update(std::nullopt, {dir.path() / "plain"}, tools.runner());
  ASSERT_EQ(tools.calls("lsregister").size(), 1u);
  EXPECT_EQ(tools.calls("lsregister")[0].args, (std::vector<std::string>{"-u", (dir.path() / "plain").string()}));

  const fs::path old = dir.path() / "old.app";
  dir.write("old.app/Contents/Helpers/Mavu Remote.app/Contents/Info.plist", "x");
  dir.write("old.app/Contents/Helpers/Mavu Remote Panel.app/Contents/Info.plist", "x");
  mavu_update::mac::ls_update(fs::path("/Applications/Mavu Remote.app"), {old}, tools.runner());
  auto calls = tools.calls("lsregister");
  // One call from above, three to unregister and one to register. The nested bundles come in name
  // order, not in the order they were written: "Mavu Remote Panel.app" sorts before "Mavu
  // Remote.app" because a space sorts before a dot.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-u", old.string()}));
  EXPECT_EQ(calls[2].args[1], (old / "Contents/Helpers/Mavu Remote Panel.app").string());
  EXPECT_EQ(calls[3].args[1], (old / "Contents/Helpers/Mavu Remote.app").string());
  EXPECT_EQ(calls[4].args, (std::vector<std::string>{"-f", "/Applications/Mavu Remote.app"}));
}

TEST(Process, ExeOfAProcess) {
  EXPECT_EQ(mavu_update::mac::process_exe(static_cast<uint32_t>(::getpid())),
            std::optional<std::string>(mavu_update::running_exe()->string()));
  // Too large for a signed 32-bit process id, so no running process can have it.
  EXPECT_EQ(mavu_update::mac::process_exe(4'000'000'000u), std::nullopt);
}

}  // namespace
