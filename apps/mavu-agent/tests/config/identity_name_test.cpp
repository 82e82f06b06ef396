/*
 * Checks the two ways the agent identifies itself: a secret key kept in a file and a readable
 * computer name. The key tests run load_identity on temporary folders and then look at the bytes,
 * modes and neighbours left on disk. The name tests put a scripted query and a manual clock behind
 * ComputerName, so that caching, a hanging query and the fallbacks can be driven without waiting a
 * minute. The last test reads the name through the Linux source instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "mavu_agent/config.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mavu_agent::config::ComputerName;
using mavu_agent::config::ComputerNameQuery;
using mavu_agent::config::Config;
using mavu_agent::config::load_identity;
using mavu_base::Env;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(IdentityFile, CreatedOnceThenLoaded) {
  mavu_testing::TempDir tmp;
  const auto dir = tmp / "data";
  const Env env = Env::table({{"MAVU_AGENT_DATA", dir.string()}});
  auto a = load_identity(env);
  const auto bytes = read(dir / "identity.bin");
  ASSERT_EQ(bytes.size(), 32u);
  // The file is the raw secret of 32 bytes, with no header or encoding around it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.secret().data()), 32), bytes);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "identity.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second load that made a new key would give another public key, so equality proves that the
  // file was read.
  auto b = load_identity(env);
  EXPECT_EQ(a.public_key(), b.public_key());
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "identity.bin");
}

TEST(IdentityFile, WrongLengthIsBadAndLeftAlone) {
  // The lengths just beside 32, and an empty file, which must not be taken for a missing one and
  // replaced with a new key.
  for (std::size_t n : {0u, 31u, 33u}) {
    mavu_testing::TempDir tmp;
    const std::string content(n, 'x');
    tmp.write("identity.bin", content);
    try {
      load_identity(Env::table({{"MAVU_AGENT_DATA", tmp.path().string()}}));
      FAIL() << n << " bytes were accepted";
    } catch (const mavu_base::Error& e) {
      EXPECT_NE(e.to_string().find("bad identity key"), std::string::npos) << e.to_string();
    }
    EXPECT_EQ(read(tmp / "identity.bin"), content);
  }
}

TEST(IdentityFile, ReadErrorOtherThanMissingCreatesNothing) {
  mavu_testing::TempDir tmp;
  // A directory in place of the file fails to read even for root, where taking away permissions
  // would not.
  fs::create_directory(tmp / "identity.bin");  // EISDIR on read
  EXPECT_THROW(load_identity(Env::table({{"MAVU_AGENT_DATA", tmp.path().string()}})), mavu_base::Error);
  EXPECT_TRUE(fs::is_directory(tmp / "identity.bin"));
  EXPECT_TRUE(fs::is_empty(tmp / "identity.bin"));
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++n;
  // The one entry is that directory, so no temporary file was left next to it.
  EXPECT_EQ(n, 1u);

  // A data directory that cannot be created: the error, no identity.
  mavu_testing::TempDir tmp2;
  tmp2.write("file", "x");
  EXPECT_THROW(load_identity(Env::table({{"MAVU_AGENT_DATA", (tmp2 / "file" / "d").string()}})), mavu_base::Error);
}

TEST(IdentityFile, LeftoverTemporaryFileDoesNotBlock) {
  mavu_testing::TempDir tmp;
  // The name carries this process's own pid, and the five bytes inside must not end up as the key.
  tmp.write("identity." + std::to_string(::getpid()) + ".tmp", "short");
  auto id = load_identity(Env::table({{"MAVU_AGENT_DATA", tmp.path().string()}}));
  EXPECT_EQ(read(tmp / "identity.bin").size(), 32u);
  EXPECT_FALSE(fs::exists(tmp / ("identity." + std::to_string(::getpid()) + ".tmp")));
}

// ------------------------------------------------------------ device name

class FakeQuery final : public ComputerNameQuery {
 public:
  std::optional<std::string> answer = "Anna's Mac";
  // Atomic because the test changes it while a query may be spinning on another thread.
  std::atomic<bool> hang{false};
  std::atomic<int> calls{0};
  std::optional<std::string> query() override {
    // Counted before the wait, so a query that hangs is counted too.
    ++calls;
    while (hang) std::this_thread::sleep_for(1ms);
    return answer;
  }
  ~FakeQuery() override { hang = false; }
};

struct NameFixture : ::testing::Test {
  std::shared_ptr<FakeQuery> q = std::make_shared<FakeQuery>();
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  // Lets a query that is still spinning return, even when a test ends early on a failure.
  ~NameFixture() override { q->hang = false; }
  ComputerName make(Env env = Env::table({})) {
    // Nothing moves the manual clock during a get, so giving up on a hanging query takes real
    // time, and 50 ms keeps that short. The 60 s cache life follows the manual clock.
    return ComputerName(q, clock, std::move(env), mavu_agent::config::NameTimings{50ms, 60s});
  }
};

TEST_F(NameFixture, ConfiguredNameWinsWithoutAQuery) {
  auto names = make();
  Config c;
  // An empty name that was configured is still a choice, so it is returned as it is and the system
  // is not asked.
  c.device_name = "";
  EXPECT_EQ(mavu_agent::config::device_name(c, names), "");
  EXPECT_EQ(q->calls, 0);
}

TEST_F(NameFixture, CachedForSixtySeconds) {
  auto names = make();
  q->answer = "  Anna's Mac \n";
  EXPECT_EQ(names.get(), "Anna's Mac");
  clock->advance(59s);
  EXPECT_EQ(names.get(), "Anna's Mac");
  EXPECT_EQ(q->calls, 1);
  // 59 s and 2 s add up to 61 s, just past the cache life, so the next get has to query again.
  clock->advance(2s);  // 61 s after the reading
  q->answer = "Renamed";
  EXPECT_EQ(names.get(), "Renamed");
  EXPECT_EQ(q->calls, 2);
}

TEST_F(NameFixture, HangingQueryFallsBack) {
  mavu_base::log::Capture logs("warn");
  q->hang = true;
  {
    auto names = make(Env::table({{"COMPUTERNAME", "From Env"}}));
    EXPECT_EQ(names.get(), "From Env");
  }
  {
    // A new object starts without a cached name. The variable is unusable here, so the built-in
    // last resort is returned.
    auto names = make(Env::table({{"COMPUTERNAME", "\xff"}}));  // not UTF-8
    EXPECT_EQ(names.get(), "Mac");
  }
  {
    q->hang = false;
    auto names = make();
    EXPECT_EQ(names.get(), "Anna's Mac");
    // Twice the cache life, so the name is stale and a new query is due.
    clock->advance(120s);
    q->hang = true;
    EXPECT_EQ(names.get(), "Anna's Mac");  // the stale name, however old
    EXPECT_EQ(names.get(), "Anna's Mac");  // and it queries again each time
  }
  q->hang = false;
  std::size_t warnings = 0;
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.message, "scutil gave no computer name in time");
    EXPECT_EQ(r.target, "mavu_agent::config");
    ++warnings;
  }
  // One for each of the first two blocks and two for the stale reads in the third; the answered
  // query there adds none.
  EXPECT_EQ(warnings, 4u);
}

TEST_F(NameFixture, EmptyAnswerCountsAsNone) {
  q->answer = " \t\n";
  auto names = make(Env::table({{"COMPUTERNAME", "Env Name"}}));
  EXPECT_EQ(names.get(), "Env Name");
  // The clock has not moved, so this answer is seen only because the fallback was not cached. A
  // bad byte in the answer becomes U+FFFD, whereas in the variable it rules the name out.
  q->answer = "Bad \xff byte";
  EXPECT_EQ(names.get(), "Bad \xef\xbf\xbd byte");
}

TEST(ComputerNameLinux, PrettyHostnameThenHostname) {
  mavu_testing::TempDir root;
  // The quotes around the value are removed and the escaped ones inside are kept as plain quotes.
  root.write("etc/machine-info", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's \\\"Mac\\\"\"\n");
  auto q = mavu_agent::config::system_computer_name(mavu_base::Root(root.path()));
  EXPECT_EQ(q->query(), "Anna's \"Mac\"");
  mavu_testing::TempDir empty;
  // Zeroed and filled to one byte less than its size, so the name ends in a NUL even if it was
  // cut.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(mavu_agent::config::system_computer_name(mavu_base::Root(empty.path()))->query(), std::string(host));
}

}  // namespace
