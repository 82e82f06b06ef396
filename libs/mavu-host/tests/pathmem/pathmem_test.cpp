// Remembered path estimates: the line reader, lifetimes, the 64-entry cap
// and saving through paths.tmp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "mavu_base/log_setup.hpp"
#include "mavu_host/pathmem.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace {

namespace pm = mavu_host::pathmem;
using namespace std::chrono_literals;

// 64 hex digits for 32 bytes, the second half with capitals, so the cases also cover digits of
// either case.
const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
constexpr std::uint64_t kNow = 1'700'000'000;

pm::Key key(std::uint8_t n) {
  pm::Key k{};
  k.fill(n);
  return k;
}
pm::IpAddr ip(const char* text) { return *pm::IpAddr::parse(text); }

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
std::size_t lines(const std::filesystem::path& p) {
  const auto t = read_all(p);
  return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
}

// A line holds key, address, estimate, flag and time stamp with one space between them. Words
// after the stamp are ignored, and a flag of `yes` reads as not limited. A plus sign is accepted
// on the estimate but not on the stamp, 4294967296 is one more than 32 bits hold, and a stamp
// later than `kNow` is refused.
TEST(PathMemLine, Reader) {
  const std::string stamp = std::to_string(kNow - 10);
  std::string not_hex = kHex;
  not_hex[0] = 'g';
  struct Case {
    std::string line;
    bool ok;
  };
  const std::vector<Case> cases = {
      {kHex + " 192.0.2.1 5000000 1 " + stamp, true},
      {kHex + " 2001:db8::1 +5000000 0 " + stamp, true},
      {kHex + " 192.0.2.1 5000000 1 " + stamp + " extra", true},
      {kHex + " 192.0.2.1 5000000 yes " + stamp, true},
      {kHex.substr(1) + " 192.0.2.1 5000000 1 " + stamp, false},
      {kHex + "0 192.0.2.1 5000000 1 " + stamp, false},
      {not_hex + " 192.0.2.1 5000000 1 " + stamp, false},
      {kHex + " 192.0.2.1:443 5000000 1 " + stamp, false},
      {kHex + " [2001:db8::1] 5000000 1 " + stamp, false},
      {kHex + " 192.0.2.1 5000000 1", false},
      {kHex + "  192.0.2.1 5000000 1 " + stamp, false},
      {kHex + " 192.0.2.1 4294967296 1 " + stamp, false},
      {kHex + " 192.0.2.1 -1 1 " + stamp, false},
      {kHex + " 192.0.2.1 5000000 1 +" + stamp, false},
      {kHex + " 192.0.2.1 5000000 1 " + std::to_string(kNow + 10), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pm::read_line(c.line, kNow).has_value(), c.ok) << c.line;
  auto e = pm::read_line(kHex + " 2001:db8::1 +5000000 0 " + stamp, kNow);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first.first[0], 0x00);
  EXPECT_EQ(e->first.first[31], 0xff);
  EXPECT_EQ(e->first.second.to_string(), "2001:db8::1");
  EXPECT_EQ(e->second.estimate, (pm::PathEstimate{5'000'000, false}));
  EXPECT_FALSE(pm::read_line(kHex + " 192.0.2.1 5000000 yes " + stamp, kNow)->second.estimate.limited);
  EXPECT_NE(ip("192.0.2.1"), ip("::ffff:192.0.2.1")) << "a mapped address is another key";
}

class PathMem : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  mavu_testing::TempDir dir{"mavu-pathmem"};
  std::filesystem::path file = dir / "paths.txt";
  // The stamps in the files count seconds of the wall clock, so it has to stand at `kNow` before a
  // `Memory` loads one.
  void SetUp() override { clock->set_wall(mavu_base::Clock::WallTime(std::chrono::seconds(kNow))); }
};

// An estimate marked limited lives 1800 s, the other 86,400 s. The steps land on the last second
// inside and the first outside: 1799 and 1800, then 86,399 and 86,400.
TEST_F(PathMem, Lifetimes) {
  pm::Memory m(clock);
  m.put(key(1), ip("192.0.2.1"), {3'000'000, true});
  m.put(key(2), ip("192.0.2.1"), {4'000'000, false});
  clock->advance(1799s);
  EXPECT_EQ(m.get(key(1), ip("192.0.2.1")), (pm::PathEstimate{3'000'000, true}));
  clock->advance(1s);
  EXPECT_FALSE(m.get(key(1), ip("192.0.2.1")));
  clock->advance(std::chrono::seconds(86'400 - 1800 - 1));
  EXPECT_TRUE(m.get(key(2), ip("192.0.2.1")));
  clock->advance(1s);
  EXPECT_FALSE(m.get(key(2), ip("192.0.2.1")));
  EXPECT_FALSE(m.get(key(2), ip("192.0.2.2")));
}

// The entry is valid when loaded, then the wall clock goes back 10 s and its stamp lies ahead.
// `get` hides it while `size` still counts it; the next `put` removes it, so the size of 1
// afterwards is the new entry.
TEST_F(PathMem, FutureStampIsInvisibleAndGoesAtTheNextPut) {
  dir.write("paths.txt", kHex + " 192.0.2.1 1000 0 " + std::to_string(kNow) + "\n");
  pm::Memory m(clock);
  m.init(file);
  clock->set_wall(mavu_base::Clock::WallTime(std::chrono::seconds(kNow - 10)));
  auto k = *pm::read_line(kHex + " 192.0.2.1 1000 0 " + std::to_string(kNow), kNow);
  EXPECT_FALSE(m.get(k.first.first, k.first.second));
  EXPECT_EQ(m.size(), 1u);
  m.put(key(9), ip("10.0.0.1"), {1, false});
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(lines(file), 1u);
}

// The steps of one second give the entries different stamps, so key 0 is the oldest and makes room
// for key 64. No `paths.tmp` may be left after a save, and a second `Memory` has to read the same
// 64 back.
TEST_F(PathMem, SixtyFivePathsKeepTheNewestSixtyFour) {
  pm::Memory m(clock);
  m.init(file);
  for (int i = 0; i < 65; ++i) {
    m.put(key(static_cast<std::uint8_t>(i)), ip("192.0.2.1"), {static_cast<std::uint32_t>(i), false});
    clock->advance(1s);
  }
  EXPECT_FALSE(m.get(key(0), ip("192.0.2.1")));
  EXPECT_TRUE(m.get(key(1), ip("192.0.2.1")));
  EXPECT_EQ(lines(file), 64u);
  EXPECT_FALSE(std::filesystem::exists(dir / "paths.tmp"));

  pm::Memory again(clock);
  again.init(file);
  EXPECT_EQ(again.size(), 64u);
  EXPECT_EQ(again.get(key(64), ip("192.0.2.1")), (pm::PathEstimate{64, false}));
}

// Neither the garbage line nor the carriage returns count against the limit: entries 0 to 63 load
// and 64 is the first left out. `%064x` puts the number in the last byte of the key, which is why
// `k63` sets index 31.
TEST_F(PathMem, LoadsOnlyTheFirstSixtyFourValidLines) {
  std::string text = "garbage\r\n";
  for (int i = 0; i < 100; ++i) {
    char k[65];
    std::snprintf(k, sizeof k, "%064x", i);
    text += std::string(k) + " 192.0.2.1 " + std::to_string(i) + " 0 " + std::to_string(kNow) + "\r\n";
  }
  dir.write("paths.txt", text);
  pm::Memory m(clock);
  m.init(file);
  EXPECT_EQ(m.size(), 64u);
  pm::Key k63{}, k64{};
  k63[31] = 63;
  k64[31] = 64;
  EXPECT_TRUE(m.get(k63, ip("192.0.2.1")));
  EXPECT_FALSE(m.get(k64, ip("192.0.2.1")));
}

TEST_F(PathMem, MissingOrNotUtf8FileStartsEmpty) {
  pm::Memory m(clock);
  m.init(dir / "none.txt");
  EXPECT_EQ(m.size(), 0u);
  dir.write("bad.txt", "\xff\xfe" + kHex + " 192.0.2.1 1 0 " + std::to_string(kNow) + "\n");
  pm::Memory b(clock);
  b.init(dir / "bad.txt");
  EXPECT_EQ(b.size(), 0u);
}

TEST_F(PathMem, ReadOnlyDirectoryWarnsAndKeepsTheMemory) {
  auto ro = dir / "ro";
  std::filesystem::create_directory(ro);
  dir.write("ro/paths.txt", kHex + " 192.0.2.1 1000 0 " + std::to_string(kNow) + "\n");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(ro.c_str(), 0755);  // owned by root: readable, not writable for an ordinary user
  const auto before = read_all(ro / "paths.txt");
  // The check runs in a child process because it gives up root, which could write to the directory
  // regardless of its mode, and can't take it back. The child reports through its exit code: 1
  // entry lost from memory, 2 no warning, 3 ids not changed, 4 file not loaded.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: after `setuid` the process would lack the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int code = 0;
    {
      // The block ends before `_exit`, which runs no destructors, so `logs` and `m` are torn down
      // first.
      mavu_base::log::Capture logs("warn");
      pm::Memory m(clock);
      m.init(ro / "paths.txt");
      if (m.size() != 1) code = 4;  // the file was readable
      m.put(key(5), ip("192.0.2.9"), {77, true});
      if (!m.get(key(5), ip("192.0.2.9"))) code = 1;
      bool warned = false;
      for (const auto& r : logs.records()) warned |= r.message.rfind("path memory not saved: ", 0) == 0;
      if (!warned) code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_all(ro / "paths.txt"), before) << "the previous file stays";
}

// Without `init` there is no path to save to; the entry lives in memory alone.
TEST_F(PathMem, NothingIsSavedBeforeInit) {
  pm::Memory m(clock);
  m.put(key(1), ip("192.0.2.1"), {1, false});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_TRUE(m.get(key(1), ip("192.0.2.1")));
}

}  // namespace
