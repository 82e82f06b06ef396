// Stored files survive a writer killed at any point: a writer child loops
// over its writes and is SIGKILLed at random moments; the files are then
// always one complete version, never a mix or a short file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "mavu_agent/config.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mavu_agent::config::Config;
namespace st = mavu_agent::state;

// Returns nothing when the file cannot be opened, which keeps a missing file apart from an empty
// one. Binary mode lets callers compare the bytes as written.
std::optional<std::string> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The two versions differ in every field and greatly in length, 10 against 3000 characters of
// name. A file that was cut short, or a short version written over a long one, therefore equals
// neither text.
Config version(int n) {
  Config c;
  c.device_name = std::string(n == 0 ? 10 : 3000, n == 0 ? 'a' : 'b');
  c.hosting = n == 0;
  c.language = n == 0 ? "en" : "de";
  return c;
}

std::shared_ptr<st::AgentState> make_state(const std::shared_ptr<mavu_base::ManualClock>& clock) {
  st::Options o;
  o.clock = clock;
  o.build = "1 (1)";
  Config c;
  c.device_name = "writer";  // no computer-name query thread in the child
  return std::make_shared<st::AgentState>(c, std::make_shared<const mavu_crypto::Identity>(mavu_crypto::Identity::generate()), o);
}

// The child: prepares both store versions, tells the parent, then writes for ever.
[[noreturn]] void writer(const fs::path& dir, int ready_fd) {
  auto clock = std::make_shared<mavu_base::ManualClock>();
  auto s1 = make_state(clock), s2 = make_state(clock);
  // Both states save to this one file. Each expected copy is taken right after its own state has
  // written, before the other overwrites it, so the parent later has both complete versions to
  // compare with.
  const fs::path store = dir / "sessions.bin";
  s1->use_store(store);
  { std::ofstream(dir / "expect1", std::ios::binary) << *read(store); }
  s2->use_store(store);
  { std::ofstream(dir / "expect2", std::ios::binary) << *read(store); }
  version(0).save_file(dir / "agent.json");
  const char ok = 'r';
  // Sent once both expected copies and a first agent.json exist, so the parent cannot kill the
  // child too early to have anything to compare. _exit leaves without running the test framework's
  // clean-up in the child.
  if (::write(ready_fd, &ok, 1) != 1) ::_exit(2);
  for (unsigned i = 0;; ++i) {
    version(static_cast<int>(i % 2)).save_file(dir / "agent.json");
    (i % 2 ? s2 : s1)->persist();
    ::unlink((dir / "identity.bin").c_str());
    (void)mavu_agent::config::load_identity_in(dir);
  }
}

TEST(CrashSafety, KilledWritersLeaveWholeFiles) {
  std::mt19937 rng(std::random_device{}());
  const std::string v0 = version(0).serialise(), v1 = version(1).serialise();
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    mavu_testing::TempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      // Does not return, so the child cannot fall through into the parent's checks.
      writer(dir.path(), fds[1]);
    }
    ::close(fds[1]);
    char c = 0;
    // Blocks until the child is ready. The parent has closed its own write end, so if the child
    // dies first the read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ::close(fds[0]);
    // A random delay of up to 20 ms spreads the kills over the different writes and the steps
    // within them.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20'000)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Proves that the child was still writing when it was killed; had it exited by itself, the
    // round would say nothing about interrupted writes.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    const auto cfg = read(dir / "agent.json");
    ASSERT_TRUE(cfg);
    EXPECT_TRUE(*cfg == v0 || *cfg == v1) << cfg->size() << " bytes";
    const auto store = read(dir / "sessions.bin");
    ASSERT_TRUE(store);
    EXPECT_TRUE(*store == *read(dir / "expect1") || *store == *read(dir / "expect2")) << *store;
    // The file may be missing, because the writer removes it before each new creation. If it is
    // there, it must have its full 32 bytes.
    if (const auto id = read(dir / "identity.bin")) {
      EXPECT_EQ(id->size(), 32u);
    }

    // The next writes succeed whatever temporary files were left.
    EXPECT_NO_THROW(version(1).save_file(dir / "agent.json"));
    EXPECT_EQ(*read(dir / "agent.json"), v1);
    auto clock = std::make_shared<mavu_base::ManualClock>();
    auto s = make_state(clock);
    s->use_store(dir / "sessions.bin");
    st::Key32 peer{};
    peer.fill(7);
    const auto token = s->issue_resume(peer, false);
    // The token's hex form in the file shows that the store left by the killed writer could be
    // opened and saved again.
    EXPECT_NE(read(dir / "sessions.bin")->find(st::hex32(token)), std::string::npos);
    // The first load may have to create the identity and the second must read the same one back,
    // whatever state the kill left behind.
    const auto a = mavu_agent::config::load_identity_in(dir.path());
    EXPECT_EQ(a.public_key(), mavu_agent::config::load_identity_in(dir.path()).public_key());
  }
}

TEST(CrashSafety, TwoProcessesSavingAtOnce) {
  mavu_testing::TempDir dir;
  const fs::path file = dir / "agent.json";
  const std::string v0 = version(0).serialise(), v1 = version(1).serialise();
  // Written before the forks, so the reader finds a complete file from its first pass on.
  version(0).save_file(file);
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      try {
        for (int i = 0; i < 300; ++i) version(k).save_file(file);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
  }
  // Read while they write.
  int reads = 0;
  for (;;) {
    int status = 0;
    bool running = false;
    // waitpid gives 0 while a child still runs, its pid once when it has ended, and an error on
    // later passes because it was already collected. Anything but 0 thus means finished.
    for (pid_t p : kids) running |= ::waitpid(p, &status, WNOHANG) == 0;
    // Reading after the check means that the last pass sees the file once both writers are done.
    const auto text = read(file);
    ASSERT_TRUE(text);
    ASSERT_TRUE(*text == v0 || *text == v1) << text->size();
    ++reads;
    if (!running) break;
  }
  for (pid_t p : kids) {
    int status = 0;
    ::waitpid(p, &status, 0);
  }
  EXPECT_GT(reads, 0);
  const auto last = read(file);
  EXPECT_TRUE(*last == v0 || *last == v1);
  // Two writers sharing one folder must also clean up after themselves, so no temporary file may
  // remain.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

}  // namespace
