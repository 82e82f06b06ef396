// Keep awake: the loop on a manual clock with the real Linux backend over a
// fake systemd-inhibit on PATH and a fake power-supply tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "mavu_agent/awake.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "state/fixture.hpp"

namespace {

using namespace state_test;
namespace aw = mavu_agent::awake;
namespace rt = mavu_rt;
namespace mlog = mavu_base::log;
using mavu_testing::eventually;
using mavu_testing::TempDir;

// Skips the options, then becomes the holder.
const char* kPassThrough =
    "while [ $# -gt 0 ]; do case \"$1\" in --*) shift;; *) break;; esac; done\nexec \"$@\"\n";

void supply(const TempDir& t, const std::string& name, const std::string& type, const std::string& file,
            const std::string& value) {
  t.write("sys/class/power_supply/" + name + "/type", type + "\n");
  t.write("sys/class/power_supply/" + name + "/" + file, value + "\n");
}

TEST(AwakeBattery, Rule) {
  struct Case {
    const char* what;
    std::vector<std::array<std::string, 4>> supplies;  // name, type, file, value
    bool battery;
  };
  const Case cases[] = {
      {"no supplies at all", {}, false},
      {"discharging battery alone", {{"BAT0", "Battery", "status", "Discharging"}}, true},
      {"charging battery", {{"BAT0", "Battery", "status", "Charging"}}, false},
      {"discharging with mains online",
       {{"BAT0", "Battery", "status", "Discharging"}, {"AC", "Mains", "online", "1"}}, false},
      {"discharging with mains offline",
       {{"BAT0", "Battery", "status", "Discharging"}, {"AC", "Mains", "online", "0"}}, true},
      {"discharging with USB power", {{"BAT0", "Battery", "status", "Discharging"}, {"ucsi", "USB", "online", "1"}},
       false},
      {"a device battery that is not a system supply kind", {{"hid", "Keyboard", "status", "Discharging"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    for (const auto& s : c.supplies) supply(t, s[0], s[1], s[2], s[3]);
    EXPECT_EQ(aw::on_battery(mavu_base::Root(t.path())), c.battery);
  }
}

// Counts the passes (each asks for the power source once).
class Counting final : public aw::Power {
 public:
  explicit Counting(std::shared_ptr<aw::Power> inner) : inner_(std::move(inner)) {}
  bool on_battery() override {
    bool b = inner_->on_battery();
    ++passes;
    return b;
  }
  int create() override { return inner_->create(); }
  void release() override { inner_->release(); }
  bool held() override { return inner_->held(); }
  int watch_fd() override { return inner_->watch_fd(); }
  std::string failure() override { return inner_->failure(); }
  std::atomic<int> passes{0};

 private:
  std::shared_ptr<aw::Power> inner_;
};

struct AwakeTest : StateFixture {
  mavu_testing::FakeTools tools;
  TempDir sys;
  mlog::Capture cap{"debug"};
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};
  std::shared_ptr<st::AgentState> st;
  std::shared_ptr<Counting> power;
  std::optional<rt::JoinHandle<void>> task;

  AwakeTest() {
    env_vars["MAVU_AGENT_DATA"] = (dir / "data").string();
    st = make();
    mains(true);
    tools.add("systemd-inhibit", {.script = kPassThrough, .record_input = false});
  }
  ~AwakeTest() override {
    if (task) task->abort();
  }
  void mains(bool on) {
    supply(sys, "BAT0", "Battery", "status", on ? "Charging" : "Discharging");
    supply(sys, "AC", "Mains", "online", on ? "1" : "0");
  }
  void start() {
    power = std::make_shared<Counting>(aw::linux_power(mavu_base::Root(sys.path()), tools.runner()));
    aw::Options o;
    o.power = power;
    task = runtime.spawn(aw::keep_awake_loop(st, o));
    ASSERT_TRUE(parked(1));
  }
  // The loop finished pass `n` and waits on the clock.
  bool parked(int n) {
    return eventually([&] { return power->passes.load() == n && clock->watchers() > 0; });
  }
  int count(std::string_view message) {
    int n = 0;
    for (const auto& r : cap.records())
      if (r.message == message) ++n;
    return n;
  }
  std::string last(std::string_view message, std::vector<std::string> keys) {
    std::string out = "none";
    for (const auto& r : cap.records()) {
      if (r.message != message) continue;
      out.clear();
      for (const auto& k : keys) out += (out.empty() ? "" : " ") + k + "=" + r.field(k).value_or("?");
    }
    return out;
  }
  std::vector<mavu_testing::Call> inhibits() { return tools.calls("systemd-inhibit"); }
  static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }
};

TEST_F(AwakeTest, HeldOnMainsReleasedOnBatteryTakenBack) {
  start();
  EXPECT_TRUE(st->status().awake_held);
  EXPECT_EQ(last("keep awake", {"held", "setting", "hosting", "battery"}),
            "held=true setting=true hosting=true battery=false");
  auto calls = inhibits();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"--what=idle:sleep", "--mode=block",
                                      "--why=Mavu Remote: prevent sleep while others may connect", "/bin/sh", "-c",
                                      "printf 1; exec cat >/dev/null"}));
  const pid_t holder = calls[0].pid;
  EXPECT_TRUE(alive(holder));

  // Nothing changes: the next pass logs nothing.
  clock->advance(30s);
  ASSERT_TRUE(parked(2));
  EXPECT_EQ(count("keep awake"), 1);

  mains(false);
  clock->advance(29s);
  EXPECT_FALSE(eventually([&] { return power->passes.load() > 2; }, std::chrono::milliseconds(100)));
  clock->advance(1s);
  ASSERT_TRUE(parked(3));
  EXPECT_FALSE(st->status().awake_held);
  EXPECT_FALSE(alive(holder));  // the holder ended and was reaped
  EXPECT_EQ(last("keep awake", {"held", "battery"}), "held=false battery=true");

  mains(true);
  clock->advance(30s);
  ASSERT_TRUE(parked(4));
  EXPECT_TRUE(st->status().awake_held);
  ASSERT_EQ(inhibits().size(), 2u);
  EXPECT_TRUE(alive(inhibits()[1].pid));
}

TEST_F(AwakeTest, HostingOffReleasesAtOnce) {
  start();
  ASSERT_TRUE(st->status().awake_held);
  const pid_t holder = inhibits().at(0).pid;
  {
    std::lock_guard lk(st->config_mu);
    st->config.hosting = false;
  }
  st->awake_wake.notify_one();  // what set_hosting does after its change
  ASSERT_TRUE(parked(2));
  EXPECT_FALSE(st->status().awake_held);
  EXPECT_FALSE(alive(holder));
  EXPECT_EQ(last("keep awake", {"held", "setting", "hosting"}), "held=false setting=true hosting=false");
}

TEST_F(AwakeTest, SetSavesBroadcastsAndWakes) {
  start();
  auto rx = st->events.subscribe();
  // The value already in effect: saved, logged, broadcast and woken, but the
  // loop has nothing to change or log.
  aw::set(*st, true);
  ASSERT_TRUE(parked(2));
  EXPECT_EQ(count("keep awake"), 1);
  EXPECT_EQ(last("keep awake changed by the local user", {"on"}), "on=true");
  EXPECT_TRUE(st->status().keep_awake);
  EXPECT_EQ(mavu_agent::config::Config::load(st->options().env).keep_awake, std::optional<bool>(true));
  // False: saved, and the loop releases at once.
  aw::set(*st, false);
  ASSERT_TRUE(parked(3));
  EXPECT_FALSE(st->status().keep_awake);
  EXPECT_FALSE(st->status().awake_held);
  EXPECT_EQ(mavu_agent::config::Config::load(st->options().env).keep_awake, std::optional<bool>(false));
  EXPECT_EQ(last("keep awake", {"held", "setting"}), "held=false setting=false");
}

TEST_F(AwakeTest, SetThatCannotSaveChangesNothingElse) {
  dir.write("data", "a file where the data folder should be");
  start();
  const int passes = power->passes.load();
  ASSERT_TRUE(st->status().keep_awake);
  EXPECT_THROW(aw::set(*st, false), mavu_base::Error);
  EXPECT_FALSE(eventually([&] { return power->passes.load() > passes; }, std::chrono::milliseconds(200)));
  EXPECT_TRUE(st->status().keep_awake);  // the initial status, untouched
  EXPECT_TRUE(st->status().awake_held);
  EXPECT_EQ(count("keep awake changed by the local user"), 0);
}

// A failing inhibitor is named with what it said, once per change of what
// it says, and its words stay out of the agent's standard error; it is
// tried again at every pass all the same.
TEST_F(AwakeTest, AFailingInhibitorIsNamedOncePerChange) {
  tools.add("systemd-inhibit", {.err = "Failed to connect to bus: No such file or directory\n",
                                .exit_code = 1,
                                .record_input = false});
  start();
  EXPECT_FALSE(st->status().awake_held);
  clock->advance(30s);
  ASSERT_TRUE(parked(2));
  clock->advance(30s);
  ASSERT_TRUE(parked(3));
  EXPECT_EQ(inhibits().size(), 3u);
  tools.add("systemd-inhibit", {.err = "Failed to inhibit: Access denied\n", .exit_code = 1, .record_input = false});
  clock->advance(30s);
  ASSERT_TRUE(parked(4));
  tools.add("systemd-inhibit", {.script = kPassThrough, .record_input = false});
  clock->advance(30s);
  ASSERT_TRUE(parked(5));
  EXPECT_TRUE(st->status().awake_held);

  std::vector<std::string> said;
  for (const auto& r : cap.records()) {
    EXPECT_NE(r.message, "IOPMAssertionCreateWithName");
    if (r.message != "cannot keep the computer awake") continue;
    EXPECT_EQ(r.level, mlog::Level::warn);
    said.push_back(r.field("error").value_or("?"));
  }
  EXPECT_THAT(said, ::testing::ElementsAre("\"systemd-inhibit: Failed to connect to bus: No such file or directory\"",
                                           "\"systemd-inhibit: Failed to inhibit: Access denied\""));
  EXPECT_EQ(last("keep awake", {"held"}), "held=true");
  EXPECT_EQ(count("keep awake"), 2);  // not held, then held: no line for a failure that repeats
}

// The holder dies under the loop (killed, or logind restarted): the status
// drops at once and the lock is taken again after a back-off that doubles
// while the lock keeps getting lost soon after, and starts over once a lock
// lasted.
TEST_F(AwakeTest, ALostLockIsReportedAndTakenAgainWithBackOff) {
  start();
  ASSERT_TRUE(st->status().awake_held);
  int pass = 1;
  std::size_t taken = 1;
  // Kills the current holder; the loop sees it without any clock move.
  auto lose = [&] {
    ::kill(inhibits().back().pid, SIGKILL);
    ASSERT_TRUE(parked(++pass));
    EXPECT_FALSE(st->status().awake_held);
    EXPECT_EQ(inhibits().size(), taken);
  };
  // Nothing before `wait`, a new holder right at it.
  auto retaken_after = [&](std::chrono::milliseconds wait) {
    clock->advance(wait - 1ms);
    EXPECT_FALSE(eventually([&] { return power->passes.load() > pass; }, std::chrono::milliseconds(100)));
    EXPECT_EQ(inhibits().size(), taken);
    clock->advance(1ms);
    ASSERT_TRUE(parked(++pass));
    EXPECT_TRUE(st->status().awake_held);
    ASSERT_EQ(inhibits().size(), ++taken);
    EXPECT_TRUE(alive(inhibits().back().pid));
  };
  lose();
  EXPECT_EQ(last("keep awake lock lost", {"retry_ms"}), "retry_ms=1000");
  retaken_after(1000ms);
  lose();
  retaken_after(2000ms);
  lose();
  retaken_after(4000ms);
  // Held for a full minute: the next loss is retried quickly again.
  clock->advance(30s);
  ASSERT_TRUE(parked(++pass));
  clock->advance(30s);
  ASSERT_TRUE(parked(++pass));
  lose();
  retaken_after(1000ms);
  int warnings = 0;
  for (const auto& r : cap.records()) {
    if (r.message != "keep awake lock lost") continue;
    ++warnings;
    EXPECT_EQ(r.level, mlog::Level::warn);
  }
  EXPECT_EQ(warnings, 4);
}

// A lock lost while the inhibitor keeps refusing: each failed retake doubles
// the wait, up to a minute.
TEST_F(AwakeTest, AFailingRetakeWaitsLongerEachTime) {
  start();
  tools.add("systemd-inhibit", {.err = "Failed to inhibit: Access denied\n", .exit_code = 1, .record_input = false});
  ::kill(inhibits().back().pid, SIGKILL);
  ASSERT_TRUE(parked(2));
  EXPECT_FALSE(st->status().awake_held);
  int pass = 2;
  for (long s : {1, 2, 4, 8, 16, 32, 60, 60}) {
    SCOPED_TRACE(s);
    const std::size_t tries = inhibits().size();
    clock->advance(std::chrono::seconds(s) - 1ms);
    if (s > 30) {
      ASSERT_TRUE(parked(++pass));  // the recheck on the way, which does not retake yet
    } else {
      EXPECT_FALSE(eventually([&] { return power->passes.load() > pass; }, std::chrono::milliseconds(50)));
    }
    EXPECT_EQ(inhibits().size(), tries);
    clock->advance(1ms);
    ASSERT_TRUE(parked(++pass));
    EXPECT_EQ(inhibits().size(), tries + 1);
    EXPECT_FALSE(st->status().awake_held);
  }
  EXPECT_EQ(inhibits().size(), 9u);
  EXPECT_EQ(count("cannot keep the computer awake"), 1);
}

TEST_F(AwakeTest, NoInhibitorAtAllIsAFailedCreation) {
  mavu_testing::FakeTools empty;
  power = std::make_shared<Counting>(aw::linux_power(mavu_base::Root(sys.path()), empty.runner()));
  aw::Options o;
  o.power = power;
  task = runtime.spawn(aw::keep_awake_loop(st, o));
  ASSERT_TRUE(parked(1));
  EXPECT_EQ(last("cannot keep the computer awake", {"error"}),
            "error=\"systemd-inhibit: not found on the search path\"");
  EXPECT_FALSE(st->status().awake_held);
}

}  // namespace
