// File lists on the clipboard: resolving the controller's paths and the
// file URIs of text/uri-list in both directions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "mavu_core/clipboard_backend.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mavu_core::clipboard::file_paths_of_uri_list;
using mavu_core::clipboard::file_uri;
using mavu_core::clipboard::resolve_files;

TEST(ClipboardFiles, ResolveKeepsCanonicalUtf8PathsInOrder) {
  mavu_testing::TempDir dir;
  auto a = dir.write("a.txt", "a");
  auto b = dir.write("sub/b b.txt", "b");
  fs::create_symlink(b, dir / "to-b");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  auto odd = dir.write(std::string("bad-\xff.txt"), "x");  // exists, but not UTF-8
  // The temp directory may itself lie behind a symlink, so the expected paths are made canonical
  // too.
  auto ca = fs::canonical(a), cb = fs::canonical(b);

  // The link yields `cb`; the missing file, the dangling link and the non-UTF-8 name drop out
  // without stopping the rest; both spellings of a.txt yield `ca`, so duplicates stay.
  auto got = resolve_files({dir / "to-b", dir / "missing", dir / "dangling", odd, dir / "sub" / ".." / "a.txt", a});
  EXPECT_EQ(got, (std::vector<fs::path>{cb, ca, ca}));
  EXPECT_TRUE(resolve_files({dir / "missing"}).empty());
  EXPECT_TRUE(resolve_files({}).empty());
}

TEST(ClipboardFiles, RelativePathsBecomeAbsolute) {
  mavu_testing::TempDir dir;
  dir.write("rel.txt", "r");
  auto old = fs::current_path();
  fs::current_path(dir.path());
  auto got = resolve_files({"rel.txt"});
  // The working directory belongs to the whole process, so it is put back before the check and
  // before `dir` is destroyed.
  fs::current_path(old);
  EXPECT_EQ(got, std::vector<fs::path>{fs::canonical(dir / "rel.txt")});
}

TEST(ClipboardFiles, FileUriPercentEncodesAllButUnreservedAndSlash) {
  struct Case {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/tmp/a.txt", "file:///tmp/a.txt"},
      {"/tmp/a b#c%d?e", "file:///tmp/a%20b%23c%25d%3Fe"},
      {"/Users/zoë/~x_y-z", "file:///Users/zo%C3%AB/~x_y-z"},
      {"/a+b:c@d", "file:///a%2Bb%3Ac%40d"},
  };
  // Each path must also survive the way back: a literal % becomes %25, so decoding cannot take
  // "%d" for an escape, and ë becomes its two UTF-8 bytes, %C3%AB.
  for (auto& c : cases) {
    EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
    EXPECT_EQ(file_paths_of_uri_list(file_uri(c.path)), std::vector<fs::path>{c.path}) << c.path;
  }
}

TEST(ClipboardFiles, UriListKeepsOnlyLocalFiles) {
  std::string list =
      "# copied by a file manager\r\n"
      "file:///home/u/a%20b.txt\r\n"
      "https://example.org/x\r\n"
      "file://localhost/srv/c\r\n"
      "file://otherhost/srv/d\r\n"
      "FILE:///upper/case\n"
      "file:///bad/%zz\r\n"
      "file:///nul/%00\r\n"
      "file:///cut/%4\r\n"
      "\r\n"
      "file:///with/query?x=1#frag";
  // An empty host and localhost both count as local, the scheme matches in any case, a bare \n
  // ends a line too, and query and fragment are cut off. A broken escape or an encoded NUL drops
  // just its own line.
  EXPECT_EQ(file_paths_of_uri_list(list),
            (std::vector<fs::path>{"/home/u/a b.txt", "/srv/c", "/upper/case", "/with/query"}));
  EXPECT_TRUE(file_paths_of_uri_list("").empty());
  EXPECT_TRUE(file_paths_of_uri_list("file:relative\nfile://").empty());
}

}  // namespace
