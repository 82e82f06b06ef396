/*
 * Checks the records an update leaves on disk and the verdicts drawn from them. The record tests
 * write JSON by hand or through health::write and read it back, pinning exact key order, defaults
 * and what counts as unreadable. The log test covers the file placed beside the update folder, and
 * the verdict tests pass times in as plain numbers, so no real clock is involved.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "mavu_testing/temp_dir.hpp"
#include "mavu_update/health.hpp"

namespace health = mavu_update::health;
using health::Decision;
using health::Marker;
using health::Pending;
using health::UpdateResult;
using mavu_proto::text::Text;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(Records, PendingWithoutOptionalKeys) {
  mavu_testing::TempDir dir;
  // The unknown key must be ignored on reading, and it is gone after the rewrite below.
  put(dir.path() / "pending.json", R"({"version":"1.0.4","from":"1.0.3","started":100,"unknown":true})");
  auto p = health::read<Pending>(dir.path(), health::kPending);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->stable);
  EXPECT_FALSE(p->app);
  EXPECT_FALSE(p->previous);
  // Absent values are not written alike: app and previous appear as null, while stable is left out
  // entirely.
  health::write(dir.path(), health::kPending, *p);
  EXPECT_EQ(slurp(dir.path() / "pending.json"),
            R"({"version":"1.0.4","from":"1.0.3","started":100,"app":null,"previous":null})");
  p->app = "/Applications/Mavu.app";
  p->stable = 90;
  health::write(dir.path(), health::kPending, *p);
  EXPECT_EQ(slurp(dir.path() / "pending.json"),
            R"({"version":"1.0.4","from":"1.0.3","started":100,"app":"/Applications/Mavu.app","previous":null,"stable":90})");
  EXPECT_EQ(health::read<Pending>(dir.path(), health::kPending), p);
  // No temporary file may remain next to the record after a write.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pending.json.tmp"));
}

TEST(Records, ResultDefaultsAndMessage) {
  mavu_testing::TempDir dir;
  // Only version, ok and time are given; a record this short must still load, with the rest at
  // defaults.
  put(dir.path() / "result.json", R"({"version":"1.0.4","ok":false,"time":5})");
  auto r = health::read<UpdateResult>(dir.path(), health::kResult);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, "");
  EXPECT_FALSE(r->error_text);
  EXPECT_FALSE(r->from);
  EXPECT_FALSE(r->rolled_back);
  EXPECT_EQ(r->message(), Text::plain(""));

  r->error = "swap failed";
  r->from = "1.0.3";
  r->rolled_back = true;
  // Without a value, error_text is left out of the JSON instead of being written as null.
  EXPECT_EQ(health::to_json(*r),
            R"({"version":"1.0.4","ok":false,"time":5,"error":"swap failed","from":"1.0.3","rolled_back":true})");
  EXPECT_EQ(r->message(), Text::plain("swap failed"));
  // Once set, error_text takes precedence over the plain error in message(), and it must survive
  // the round trip.
  r->error_text = Text("update-went-offline");
  health::write(dir.path(), health::kResult, *r);
  auto back = health::read<UpdateResult>(dir.path(), health::kResult);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->message(), Text("update-went-offline"));
}

TEST(Records, UnreadableRecordsReadAsAbsent) {
  mavu_testing::TempDir dir;
  EXPECT_FALSE(health::read<Marker>(dir.path(), health::kHealth));
  put(dir.path() / "health.json", R"({"version":"1.0.4","online_since":1,"time":2})");  // no pid
  EXPECT_FALSE(health::read<Marker>(dir.path(), health::kHealth));
  // A repeated key makes the whole record unreadable; neither pid is picked.
  put(dir.path() / "health.json", R"({"version":"1.0.4","pid":1,"pid":2,"online_since":1,"time":2})");
  EXPECT_FALSE(health::read<Marker>(dir.path(), health::kHealth));
  // 4294967296 is 2 to the power 32, one more than 32 unsigned bits hold. It must be refused, not
  // wrapped to 0.
  put(dir.path() / "health.json", R"({"version":"1.0.4","pid":4294967296,"online_since":1,"time":2})");
  EXPECT_FALSE(health::read<Marker>(dir.path(), health::kHealth));
  put(dir.path() / "health.json", R"({"version":"1.0.4","pid":7,"online_since":1,"time":2})");
  EXPECT_EQ(health::read<Marker>(dir.path(), health::kHealth), (Marker{"1.0.4", 7, 1, 2}));
  health::remove(dir.path(), health::kHealth);
  health::remove(dir.path(), health::kHealth);  // a missing file is no failure
  EXPECT_FALSE(health::read<Marker>(dir.path(), health::kHealth));
}

TEST(Records, WriteCreatesTheFolderAndReportsFailures) {
  mavu_testing::TempDir dir;
  health::write(dir.path() / "a" / "update", health::kHealth, Marker{"1.0.3", 1, 2, 3});
  EXPECT_EQ(slurp(dir.path() / "a" / "update" / "health.json"), R"({"version":"1.0.3","pid":1,"online_since":2,"time":3})");
  // A plain file stands where a folder is needed, so the folder cannot be created and write has to
  // throw.
  put(dir.path() / "file", "x");
  EXPECT_THROW(health::write(dir.path() / "file" / "update", health::kHealth, Marker{}), mavu_base::Error);
  Pending p;
  // The byte 0xff never occurs in valid UTF-8, so this path has no JSON form and must be reported,
  // not written altered.
  p.app = std::filesystem::path(std::string("/bad\xff"));
  EXPECT_THROW(health::write(dir.path(), health::kPending, p), mavu_base::Error);
}

TEST(Log, AppendsLinesAndNeverFails) {
  mavu_testing::TempDir dir;
  // The log goes to logs/update.log next to the update folder, not inside it: data/update leads to
  // data/logs.
  const auto update = dir.path() / "data" / "update";
  health::log(update, "one");
  health::log(update, "two");
  const std::string text = slurp(dir.path() / "data" / "logs" / "update.log");
  const std::string pid = "[" + std::to_string(::getpid()) + "] ";
  EXPECT_NE(text.find(pid + "one\n"), std::string::npos);
  EXPECT_NE(text.find(pid + "two\n"), std::string::npos);
  EXPECT_LT(text.find("one"), text.find("two"));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "data" / "logs" / "update.log").c_str(), &st), 0);
  // Only the owner may read or write the log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A logs folder nobody may write: run as an ordinary user in a child, since
  // root writes anywhere.
  const auto ro = dir.path() / "ro";
  std::filesystem::create_directories(ro / "logs");
  ::chmod((ro / "logs").c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);
  // Changing user cannot be undone, so it happens in a child process. The child leaves through
  // _exit, which skips the exit handlers and buffers copied from the test program.
  pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // do so. Exit code 3 tells a failed switch apart from success.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    health::log(ro / "update", "lost");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A normal exit with 0 proves that log returned without throwing or crashing, although it could
  // write nothing.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(ro / "logs" / "update.log"));
}

TEST(Verdict, RecentlyFailed) {
  // The failure happened at time 1000. With a window of 86400 seconds it still counts at 87399 but
  // no longer at 87400.
  UpdateResult failed{"1.0.4", false, 1000, "", std::nullopt, std::nullopt, false};
  UpdateResult ok = failed;
  ok.ok = true;
  EXPECT_FALSE(health::recently_failed(std::nullopt, "1.0.4", 1000, 86400));
  EXPECT_FALSE(health::recently_failed(ok, "1.0.4", 1000, 86400));
  EXPECT_FALSE(health::recently_failed(failed, "1.0.5", 1000, 86400));
  EXPECT_FALSE(health::recently_failed(failed, "1.0.4", 1000 + 86400, 86400));
  EXPECT_TRUE(health::recently_failed(failed, "1.0.4", 1000 + 86399, 86400));
  EXPECT_TRUE(health::recently_failed(failed, "1.0.4", 10, 86400));  // clock set back
}

// Flattens a decision into one string so the table below can compare it, for example
// "update-not-online seconds=150". Arguments are read as numbers, so a reason with a text argument
// would not fit here.
std::string verdict(const Decision& d) {
  if (std::holds_alternative<health::Wait>(d)) return "wait";
  if (std::holds_alternative<health::Healthy>(d)) return "healthy";
  const Text& t = std::get<health::Failed>(d).why;
  std::string s = t.key;
  for (const auto& [name, arg] : t.args) s += " " + name + "=" + std::to_string(*arg.as_num());
  return s;
}

TEST(Verdict, DecideWith) {
  // Large enough that the cases can go back 1000 seconds without the unsigned times wrapping.
  const uint64_t t0 = 10'000;
  auto mk = [](uint64_t online_since, uint64_t time, const char* version = "1.0.4") {
    return std::optional<Marker>(Marker{version, 1, online_since, time});
  };
  struct Case {
    uint64_t now;
    std::optional<Marker> marker;
    uint64_t stable;
    const char* want;
  };
  // Each limit is tested on both sides. At 150 seconds without a marker the answer is still wait,
  // at 151 it is a failure. Stable time counts from the later of install and coming online, so a
  // marker from 10 seconds before needs the full 60. One that came online at 200 is given up at
  // 211, past 150 + 60. The 30-second-old heartbeat at 151 counts as lapsed, the 6-second-old one
  // at 211 as fresh.
  const Case cases[] = {
      {t0 + 150, std::nullopt, 60, "wait"},
      {t0 + 151, std::nullopt, 60, "update-not-online seconds=150"},
      {t0 + 151, mk(t0, t0 + 140, "1.0.3"), 60, "update-not-online seconds=150"},  // another version
      // online 10 s before the install: counted from the install
      {t0 + 59, mk(t0 - 10, t0 + 55), 60, "wait"},
      {t0 + 60, mk(t0 - 10, t0 + 55), 60, "healthy"},
      {t0 + 1, mk(t0 + 1, t0 + 1), 0, "healthy"},
      // heartbeat lapsed after coming online
      {t0 + 150, mk(t0 + 5, t0 + 120), 60, "wait"},
      {t0 + 151, mk(t0 + 5, t0 + 121), 60, "update-went-offline"},
      // heartbeat from before the install
      {t0 + 151, mk(t0 - 100, t0 - 50), 60, "update-not-online seconds=150"},
      // fresh heartbeat, online moving on
      {t0 + 210, mk(t0 + 200, t0 + 205), 60, "wait"},
      {t0 + 211, mk(t0 + 200, t0 + 205), 60, "update-not-stable seconds=60"},
      // clock set back
      {t0 - 1000, std::nullopt, 60, "wait"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verdict(health::decide_with(c.now, t0, "1.0.4", c.marker, c.stable)), c.want) << c.now - t0;
}

}  // namespace
