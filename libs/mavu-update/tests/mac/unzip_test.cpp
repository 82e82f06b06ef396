// The updater's own zip extractor (used where ditto is missing) on packages
// that try to reach outside the folder through links made by earlier entries.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "mavu_testing/temp_dir.hpp"
#include "mavu_update/mac.hpp"

namespace fs = std::filesystem;
namespace mac = mavu_update::mac;

namespace {

// A folder entry ends with "/"; a link's body is its target.
struct Entry {
  std::string name;
  std::string body;
  bool link = false;
};
Entry link(std::string name, std::string target) { return {std::move(name), std::move(target), true}; }

fs::path make_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const Entry& e : entries) {
    zip_int64_t i;
    if (e.name.ends_with("/")) {
      i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      char* copy = static_cast<char*>(malloc(e.body.size() + 1));
      memcpy(copy, e.body.data(), e.body.size());
      i = zip_file_add(z, e.name.c_str(), zip_source_buffer(z, copy, e.body.size(), 1), ZIP_FL_OVERWRITE);
    }
    const uint32_t mode = e.link ? 0120777 : e.name.ends_with("/") ? 040755 : 0100644;
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  zip_close(z);
  return path;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Escape {
  const char* what;
  std::vector<Entry> entries;
  std::string error;
};

TEST(Unzip, RefusesEscapesThroughEarlierLinks) {
  const std::vector<Escape> cases = {
      // "s/up" is written through the link "s", which makes "up" -> ".." beside s.
      {"folder entry", {link("s", "."), link("s/up", ".."), {"up/EVIL-DIR/", ""}}, "refused zip entry s/up"},
      {"file entry", {link("s", "."), link("s/up", ".."), {"up/evil.txt", "x"}}, "refused zip entry s/up"},
      {"link entry", {link("s", "."), link("s/up", ".."), link("up/l", "x")}, "refused zip entry s/up"},
      {"a folder below a link", {link("s", "."), {"s/EVIL-DIR/", ""}}, "refused zip entry s/EVIL-DIR/"},
      // The text "a/b/.." stays inside; the tree does not, as a/b is root.
      {"link text through a link", {link("a/b", ".."), link("x", "a/b/.."), {"x/EVIL-DIR/", ""}},
       "refused link x -> a/b/.."},
      {"link chain", {link("a/b", ".."), link("c", "a/b"), link("x", "c/..")}, "refused link x -> c/.."},
      // "later" is missing when x is made; the entry after makes x lead out.
      {"link changed by a later entry", {link("x", "later/.."), link("later", ".")}, "refused link x -> later/.."},
      {"a missing part climbed back out of", {link("s", "."), link("y", "missing/../s/..")},
       "refused link y -> missing/../s/.."},
  };
  for (const Escape& c : cases) {
    SCOPED_TRACE(c.what);
    mavu_testing::TempDir top;
    const fs::path into = top / "into";
    fs::create_directory(into);
    const fs::path zip = make_zip(top / "pkg.zip", c.entries);
    try {
      mac::unzip(zip, into);
      ADD_FAILURE() << "no error";
    } catch (const mavu_base::Error& e) {
      EXPECT_EQ(e.to_string(), c.error);
    }
    EXPECT_EQ(listing(top.path()), (std::vector<std::string>{"into", "pkg.zip"}));
  }
}

TEST(Unzip, KeepsABundlesInternalLinks) {
  mavu_testing::TempDir top;
  const std::string fw = "App.app/Contents/Frameworks/Foo.framework/";
  const fs::path zip = make_zip(top / "pkg.zip", {
      link("App.app/Contents/Helpers/helper", "../MacOS/tool"),  // before what it points at
      {"App.app/", ""},
      {"App.app/Contents/", ""},
      {fw + "Versions/A/Foo", "foo lib"},
      {fw + "Versions/A/Resources/Info.plist", "plist"},
      link(fw + "Versions/Current", "A"),
      link(fw + "Foo", "Versions/Current/Foo"),
      link(fw + "Resources", "Versions/Current/Resources"),
      link(fw + "Versions/up", "Current/.."),
      link("App.app/Contents/MacOS/tool", "../Frameworks/Foo.framework/Foo"),
      link("App.app/Contents/MacOS/self", "."),
      {"App.app/Contents/MacOS/", ""},  // a folder entry after entries within it
  });
  mac::unzip(zip, top.path());
  EXPECT_EQ(slurp(top / "App.app/Contents/Helpers/helper"), "foo lib");
  EXPECT_EQ(slurp(top / (fw + "Resources/Info.plist")), "plist");
  EXPECT_EQ(slurp(top / (fw + "Versions/up/A/Foo")), "foo lib");
  EXPECT_EQ(fs::read_symlink(top / (fw + "Foo")), "Versions/Current/Foo");
  EXPECT_EQ(fs::read_symlink(top / "App.app/Contents/MacOS/tool"), "../Frameworks/Foo.framework/Foo");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(top / "App.app/Contents/MacOS")));
}

}  // namespace

// The guard's copy of the agent is run by launchd right after it is made.
// A program the process starts while the copy is being written must not
// keep the copy open for writing, or running the copy fails (ETXTBSY) for
// as long as that program lives.
TEST(CopyTree, ProgramsStartedDuringTheCopyDoNotHoldTheCopyOpen) {
  mavu_testing::TempDir dir;
  const fs::path from = dir.path() / "bundle", to = dir.path() / "guard";
  fs::create_directories(from / "Contents/MacOS");
  const fs::path program = from / "Contents/MacOS/agent";
  {
    std::ofstream out(program, std::ios::binary);
    out << "#!/bin/sh\nexit 7\n";
    // Large enough that the copy takes many spawns' time.
    std::string pad(1 << 20, '#');
    pad.back() = '\n';
    for (int i = 0; i < 64; ++i) out << pad;
  }
  fs::permissions(program, fs::perms::owner_all);
  std::atomic<bool> stop{false};
  std::vector<pid_t> children;
  std::thread spawner([&] {
    char sleep_path[] = "/bin/sleep", two[] = "2";
    char* argv[] = {sleep_path, two, nullptr};
    while (!stop) {
      pid_t pid = 0;
      if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) == 0) children.push_back(pid);
    }
  });
  mac::copy_tree(from, to);
  stop = true;
  spawner.join();  // posix_spawn returns once the child has run its program
  ASSERT_FALSE(children.empty());
  pid_t pid = 0;
  std::string copy = (to / "Contents/MacOS/agent").string();
  char* argv[] = {copy.data(), nullptr};
  const int rc = ::posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv, environ);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  for (pid_t c : children) {
    ::kill(c, SIGKILL);
    ::waitpid(c, nullptr, 0);
  }
  ASSERT_EQ(rc, 0) << std::strerror(rc) << " (" << children.size() << " programs started during the copy)";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  EXPECT_EQ(fs::status(to / "Contents/MacOS/agent").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}
