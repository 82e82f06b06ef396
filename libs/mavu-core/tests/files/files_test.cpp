#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mavu_base/utf8.hpp"
#include "mavu_core/files.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace files = mavu_core::files;
namespace fs = std::filesystem;
using mavu_testing::TempDir;

namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::size_t scalars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(Sanitize, Names) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      // Only the last component survives, whichever separator the peer uses.
      {"../../etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},
      {"C:\\Users\\me\\/x.doc", "x.doc"},
      {"photos/", "file"},
      {"...", "file"},
      {"..", "file"},
      {"", "file"},
      {" . . ", "file"},
      // Reserved and control characters; U+007F and non-ASCII stay.
      {"re:port?.doc", "re_port_.doc"},
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {std::string("a\0b\x01" "c\x1f" "d\x7f", 8), "a_b_c_d\x7f"},
      {"gr\xC3\xBC\xC3\x9F" "e \xE4\xBD\xA0\xE5\xA5\xBD.txt", "gr\xC3\xBC\xC3\x9F" "e \xE4\xBD\xA0\xE5\xA5\xBD.txt"},
      // Trailing runs of full stops and spaces go entirely; leading white space
      // (any Unicode White_Space) goes, inner spaces stay.
      {"report. . . .", "report"},
      {"report .. . ", "report"},
      {"my file.txt.", "my file.txt"},
      {"   notes.txt", "notes.txt"},
      {"\xE3\x80\x80\xC2\xA0 notes", "notes"},  // U+3000, U+00A0
      // A control character is "_" before the trim, so it is kept.
      {" \tx", "_x"},
      // Device names on the part before the first full stop.
      {"aux.tar.gz", "_aux.tar.gz"},
      {"Lpt5", "_Lpt5"},
      {"CON.txt", "_CON.txt"},
      {"com1", "_com1"},
      {"nUl.", "_nUl"},
      {"prn.", "_prn"},
      {"COM0.log", "_COM0.log"},
      {"auxiliary", "auxiliary"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"LPT", "LPT"},
      {"COM\xC2\xB9", "COM\xC2\xB9"},  // superscript one is no ASCII digit
      {"x.aux", "x.aux"},
      // Bytes that are not UTF-8 become U+FFFD each; an overlong slash is no
      // separator.
      {"bad\xFF\xFEname", "bad\xEF\xBF\xBD\xEF\xBF\xBDname"},
      {"x\xC0\xAF" "etc", "x\xEF\xBF\xBD\xEF\xBF\xBD" "etc"},
      {"\xC3", "\xEF\xBF\xBD"},
      // Length: scalar values, not bytes.
      {repeat("a", 296) + ".txt", repeat("a", 176) + ".txt"},
      {repeat("a", 280) + "." + repeat("b", 19), repeat("a", 180)},
      {repeat("\xC3\xA9", 296) + ".txt", repeat("\xC3\xA9", 176) + ".txt"},
      {repeat("\xF0\x9F\x98\x80", 200) + ".\xC3\xA9t\xC3\xA9", repeat("\xF0\x9F\x98\x80", 176) + ".\xC3\xA9t\xC3\xA9"},
      {repeat("a", 180), repeat("a", 180)},
      {repeat("a", 170) + ".txt", repeat("a", 170) + ".txt"},
      // Extension of exactly 16 with its full stop kept, of 17 not.
      {repeat("a", 200) + "." + repeat("e", 15), repeat("a", 164) + "." + repeat("e", 15)},
      {repeat("a", 200) + "." + repeat("e", 16), repeat("a", 180)},
      // A leading full stop starts no extension.
      {"." + repeat("a", 299), "." + repeat("a", 179)},
      // The device prefix counts towards the length.
      {"con." + repeat("x", 200), "_con." + repeat("x", 175)},
  };
  for (const auto& c : cases) EXPECT_EQ(files::sanitize(c.in), c.out) << "input: " << c.in;
}

// Whatever comes in, the result is a usable name.
TEST(Sanitize, AnyInputGivesASafeName) {
  const std::vector<std::string> pieces = {"a", "Z", "/", "\\", ".", " ", "\t", std::string(1, '\0'), ":", "*",
                                           "\x7f", "\xC3\xA9", "\xE3\x80\x80", "\xF0\x9F\x98\x80", "\xFF", "\xC3",
                                           "\xED\xA0\x80", "con", "COM7", "..", "x.tar"};
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    const int n = std::uniform_int_distribution<int>(0, round % 10 == 0 ? 400 : 12)(rng);
    for (int i = 0; i < n; ++i) in += pieces[rng() % pieces.size()];
    const std::string out = files::sanitize(in);
    ASSERT_FALSE(out.empty()) << in;
    ASSERT_TRUE(mavu_base::utf8::valid(out)) << in;
    ASSERT_EQ(out.find_first_of(std::string("/\\<>:\"|?*\0", 10)), std::string::npos) << in;
    for (unsigned char c : out) ASSERT_GE(c, 0x20) << in;
    ASSERT_LE(scalars(out), 180u) << in;
    ASSERT_NE(out, ".");
    ASSERT_NE(out, "..");
  }
}

TEST(SanitizeRel, SplitsAndDropsDotParts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(files::sanitize_rel("a/./b/../c"), (V{"a", "b", "c"}));
  EXPECT_EQ(files::sanitize_rel(""), V{});
  EXPECT_EQ(files::sanitize_rel("//\\./.."), V{});
  EXPECT_EQ(files::sanitize_rel("/abs\\win\\ .. /re:port/"), (V{"abs", "win", "file", "re_port"}));
  EXPECT_EQ(files::sanitize_rel("docs/aux/notes."), (V{"docs", "_aux", "notes"}));
}

class UniquePath : public ::testing::Test {
 protected:
  TempDir tmp{"mavu-files"};
  fs::path dir = tmp.path();
  void touch(const std::string& name) { tmp.write(name, "x"); }
};

TEST_F(UniquePath, NumbersTakenNames) {
  touch("report.pdf");
  touch("report (1).pdf");
  touch("notes");
  touch(".profile");
  touch("archive.tar.gz");
  EXPECT_EQ(files::unique_path(dir, "report.pdf"), dir / "report (2).pdf");
  EXPECT_EQ(files::unique_path(dir, "notes"), dir / "notes (1)");
  EXPECT_EQ(files::unique_path(dir, ".profile"), dir / ".profile (1)");
  EXPECT_EQ(files::unique_path(dir, "archive.tar.gz"), dir / "archive.tar (1).gz");
  // A free name comes back plain, without numbering.
  EXPECT_EQ(files::unique_path(dir, "fresh.txt"), dir / "fresh.txt");
  EXPECT_EQ(files::unique_path(dir, "report (1)"), dir / "report (1)");
  // Folders take names too.
  fs::create_directory(dir / "photos");
  EXPECT_EQ(files::unique_path(dir, "photos"), dir / "photos (1)");
}

TEST_F(UniquePath, SymbolicLinksAreTakenEvenWhenDangling) {
  fs::create_symlink(dir / "nowhere", dir / "upload.bin");
  fs::create_symlink("/etc/hostname", dir / "host");
  EXPECT_EQ(files::unique_path(dir, "upload.bin"), dir / "upload (1).bin");
  EXPECT_EQ(files::unique_path(dir, "host"), dir / "host (1)");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(UniquePath, AFailedQueryCountsAsFree) {
  // Through a regular file: the query fails with ENOTDIR.
  touch("plain");
  struct stat st;
  ASSERT_NE(::lstat((dir / "plain" / "x").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(files::unique_path(dir / "plain", "x"), dir / "plain" / "x");
}

TEST_F(UniquePath, APermissionErrorCountsAsFree) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges in a child";
  // A folder the unprivileged child cannot search, holding a file.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(dir / "locked");
  touch("locked/held.txt");
  fs::permissions(dir / "locked", fs::perms::owner_all);
  const fs::path expected = dir / "locked" / "held.txt";

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    struct stat st;
    if (::lstat(expected.c_str(), &st) == 0 || errno != EACCES) ::_exit(11);
    ::_exit(files::unique_path(dir / "locked", "held.txt") == expected ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop privileges, 11: the query did not fail, "
                                       "12: the name was not treated as free";
  // With the query working, the same name is taken.
  EXPECT_EQ(files::unique_path(dir / "locked", "held.txt"), dir / "locked" / "held (1).txt");
}

TEST_F(UniquePath, WithTheCallersTest) {
  touch("report.pdf");
  const std::set<fs::path> claimed = {dir / "report (1).pdf", dir / "report (3).pdf", dir / "new.txt"};
  std::vector<fs::path> asked;
  auto taken = [&](const fs::path& p) {
    asked.push_back(p);
    return fs::exists(fs::symlink_status(p)) || claimed.count(p) > 0;
  };
  EXPECT_EQ(files::unique_path_with(dir, "report.pdf", taken), dir / "report (2).pdf");
  EXPECT_EQ(asked, (std::vector<fs::path>{dir / "report.pdf", dir / "report (1).pdf", dir / "report (2).pdf"}));
  EXPECT_EQ(files::unique_path_with(dir, "new.txt", taken), dir / "new (1).txt");
  EXPECT_EQ(files::unique_path_with(dir, "other.txt", taken), dir / "other.txt");
  // No bound on the number.
  int calls = 0;
  EXPECT_EQ(files::unique_path_with(dir, "n", [&](const fs::path&) { return ++calls <= 1000; }), dir / "n (1000)");
}

}  // namespace
