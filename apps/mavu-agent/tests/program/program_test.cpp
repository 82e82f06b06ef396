// The run mode's pieces: the log filter's sources, the panic hook, the
// re-execution from the bundle, the panel supervision, the permission probes
// and their watch, and the login service.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavu_agent/program.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/panic.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/xvfb.hpp"
#include "run.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = mavu_rt;
namespace log = mavu_base::log;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file that is missing or can't be opened gives an empty string and no error. The polling checks
// below count on this, since they read files that a child process may not have written yet. NUL
// bytes are kept, which cmdline() needs.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of its statement, before the mode is set and the path
// returned. That order matters: Linux refuses to execute a file that is still open for writing. An
// existing file is overwritten, and missing parent folders are made.
fs::path script(const fs::path& where, const std::string& body) {
  fs::create_directories(where.parent_path());
  std::ofstream(where) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(where, fs::perms::owner_all);
  return where;
}

// ------------------------------------------------------------------ logging

TEST(LogFilter, SourcesInOrder) {
  using L = log::Level;
  struct Case {
    // In both fields nullopt means "not there", which is a different case from an empty string:
    // the row with "" stands for a variable that is set but holds nothing.
    std::optional<std::string> env;
    std::optional<std::string> file;
    std::string target;
    L expected;
  };
  const Case cases[] = {
      {"debug", "warn", "mavu_agent", L::debug},          // MAVU_LOG wins
      {"not a filter", "  warn \n", "mavu_agent", L::warn},  // invalid: the trimmed file
      {std::nullopt, "warn\n", "mavu_agent", L::warn},
      {std::nullopt, "warn,,", "mavu_agent", L::info},    // the file parses strictly
      {"", std::nullopt, "mavu_agent", L::info},          // an empty MAVU_LOG is not a filter
      {std::nullopt, std::nullopt, "mavu_agent", L::info},
      {std::nullopt, std::nullopt, "mavu_net::quic", L::warn},
      {std::nullopt, std::nullopt, "mavu_net::quic::conn", L::warn},
      {std::nullopt, std::nullopt, "mavu_net::mux", L::error},
      {std::nullopt, std::nullopt, "mavu_net::node", L::info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("<none>") + " | " + c.file.value_or("<none>") + " | " + c.target);
    // The chosen filter is asked for one target at a time. In the rows without any source,
    // "mavu_net::quic::conn" gets warn like its parent "mavu_net::quic", while "mavu_net::node"
    // gets the general info. The row "warn,," shows that a partly readable file counts for
    // nothing: the result is info, not warn.
    EXPECT_EQ(mavu_agent::choose_filter(c.env, c.file).level_for(c.target), c.expected);
  }
}

TEST(LogFiles, DailyFileInThePrivateLogFolder) {
  mavu_testing::TempDir dir;
  {
    // The inner block ends the guard's life before the folder is read, so the checks look at the
    // file after logging through this guard is over.
    auto guard = mavu_agent::init_logging(dir.path(), mavu_base::Env::table({}));
    MAVU_INFO("mavu_agent", "written to the file");
    // With an empty environment and no filter in the new folder the defaults apply, and they put
    // this target at warn. An info record is therefore below its level, while the one above
    // passes.
    MAVU_INFO("mavu_net::quic", "left out");
  }
  // Puts an empty hook in place, so panics raised by later tests in this process don't reach a
  // hook that belongs to this one.
  mavu_base::set_hook({});
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(dir / "logs")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // Matches just the first digits of the suffix, so the check doesn't depend on the day the test
  // runs.
  EXPECT_THAT(files[0].filename().string(), StartsWith("agent.log.20"));
  std::string text = read_file(files[0]);
  EXPECT_THAT(text, HasSubstr("written to the file"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("left out")));
  // Keeps the group and other bits alone and expects none: mode 0600 gives 0 here, while 0640
  // would leave 040 and fail.
  EXPECT_EQ(fs::status(files[0]).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  ::umask(022);
}

TEST(LogFiles, APanicThatEndsTheProcessIsInTheFile) {
  // Forked, not re-run: the child logs into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Made before the fork, so the parent knows the folder the child logs into. The child ends by
  // SIGABRT without unwinding, so its copy of this object doesn't delete the folder and the parent
  // can still read it.
  mavu_testing::TempDir dir;
  // The last argument is matched against the child's stderr, so this also demands that the panic's
  // text is printed there, besides being in the file checked below.
  EXPECT_EXIT(
      {
        auto guard = mavu_agent::init_logging(dir.path(), mavu_base::Env::table({}));
        // Out of a plain thread a panic aborts as soon as its hook returns.
        std::thread([] { mavu_base::panic("boom in a plain thread"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "panic: boom in a plain thread");
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(dir / "logs")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // The abort skips the guard's destructor in the child. The line can be here only if it had
  // reached the file before the process died, without a final flush at shutdown.
  EXPECT_THAT(read_file(files[0]), HasSubstr("ERROR mavu_agent: panic: boom in a plain thread at "));
}

TEST(PanicHook, APanicInATaskIsLoggedAndTheRestRuns) {
  log::Capture capture("info");
  mavu_agent::install_panic_hook();
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .name = "panic-test"}};
  auto boom = []() -> rt::awaitable<int> {
    mavu_base::panic("boom");
    // Not reached when the panic throws, but needed: co_return is what makes this lambda a
    // coroutine, so that the panic is raised inside the task and not in a plain call.
    co_return 1;
  };
  ::testing::internal::CaptureStderr();
  bool panicked = false;
  try {
    // The panic leaves block_on() as a mavu_base::Panic in the calling thread. The flag also
    // demands the exact message, so another panic would not count.
    runtime.block_on(boom());
  } catch (const mavu_base::Panic& p) {
    panicked = p.message() == "boom";
  }
  // Stops the capture before the first assertion, so that failure messages of this test are not
  // swallowed with the hook's output.
  std::string err = ::testing::internal::GetCapturedStderr();
  mavu_base::set_hook({});
  EXPECT_TRUE(panicked);
  auto alive = []() -> rt::awaitable<int> { co_return 7; };
  // Runs on the same runtime as the task that panicked, which shows that its threads still take
  // work afterwards.
  EXPECT_EQ(runtime.block_on(alive()), 7);

  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::error);
  EXPECT_EQ(records[0].target, "mavu_agent");
  EXPECT_THAT(records[0].message, StartsWith("panic: boom at "));
  EXPECT_THAT(records[0].message, HasSubstr("program_test.cpp:"));
  // The message has two parts, split at the first newline: the line with the panic's text and
  // place, then the backtrace.
  auto nl = records[0].message.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_GT(records[0].message.size(), nl + 1);  // a backtrace follows
  // Stderr gets just the first part, its newline included. For a message "panic: boom at
  // x\nframes" the newline is at nl, and substr(0, nl + 1) gives "panic: boom at x\n".
  EXPECT_EQ(err, records[0].message.substr(0, nl + 1));
}

// ------------------------------------------------------------ re-execution

TEST(Reexec, OnlyFromAnotherPathIntoTheBundle) {
  const fs::path canon = "/Applications/Mavu.app/Contents/Helpers/Mavu Remote.app/Contents/MacOS/mavu-agent";
  // The first argument is the path the program was started by, the second the resolved one. A
  // target comes back when the two differ and the resolved path lies in the bundle's helper.
  EXPECT_EQ(mavu_agent::reexec_target("/usr/local/bin/mavu-agent", canon), canon);
  EXPECT_EQ(mavu_agent::reexec_target(canon, canon), std::nullopt);
  // Relative components are no other path.
  EXPECT_EQ(mavu_agent::reexec_target("/opt/../Mavu.app/Contents/Helpers/Mavu Remote.app/Contents/MacOS/mavu-agent",
                                      "/Mavu.app/Contents/Helpers/Mavu Remote.app/Contents/MacOS/mavu-agent"),
            std::nullopt);
  // The paths differ, but the resolved one is not in a bundle, so a link to a plain build keeps
  // running as it is.
  EXPECT_EQ(mavu_agent::reexec_target("/usr/local/bin/mavu-agent", "/build/apps/mavu-agent/mavu-agent"), std::nullopt);
  // The end of the path has to match as whole components. "mavu-agent-old" here and "XHelpers" in
  // the next check contain the expected names but are different ones.
  EXPECT_EQ(mavu_agent::reexec_target("/x", "/a/Helpers/Mavu Remote.app/Contents/MacOS/mavu-agent-old"), std::nullopt);
  EXPECT_EQ(mavu_agent::reexec_target("/x", "/a/XHelpers/Mavu Remote.app/Contents/MacOS/mavu-agent"), std::nullopt);
  // An unknown start path gives no target, even though the resolved path is a proper one.
  EXPECT_EQ(mavu_agent::reexec_target("", canon), std::nullopt);
}

// The program placed in a temporary bundle tree (a hard link: the same file).
struct BundleTree {
  // The order of the fields matters: each path below is built from the one before it, and members
  // are initialised in the order they are declared. The folder is removed together with this
  // object.
  mavu_testing::TempDir dir{"mavu-bundle"};
  fs::path app = dir / "Mavu.app";
  fs::path agent = app / "Contents/Helpers/Mavu Remote.app/Contents/MacOS/mavu-agent";
  BundleTree() {
    fs::create_directories(agent.parent_path());
    std::error_code ec;
    // A symbolic link would not do, because its canonical path would lead back out of this tree. A
    // hard link can't cross file systems, so the error code is taken instead of an exception and
    // the file is copied in that case.
    fs::create_hard_link(program_test::agent_exe(), agent, ec);
    if (ec) fs::copy_file(program_test::agent_exe(), agent);
  }
};

// The kernel ends each argument with a NUL, the last one too, so the result has a trailing space:
// "/x/mavu-agent", "set-password" and "-" become "/x/mavu-agent set-password - ". For a process
// that is gone the result is empty.
std::string cmdline(pid_t pid) {
  std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  for (auto& c : raw)
    if (c == '\0') c = ' ';
  return raw;
}

TEST(Reexec, ThroughALinkTheCanonicalPathRuns) {
  BundleTree tree;
  fs::path link = tree.dir / "mavu-agent";
  fs::create_symlink(tree.agent, link);
  std::map<std::string, std::string> env{{"MAVU_AGENT_DATA", (tree.dir / "data").string()}};
  // `set-password -` waits for its standard input: time to look at it.
  auto child = program_test::spawn(link, {"set-password", "-"}, env);
  std::string seen;
  // Polled, because right after the spawn the process still shows the link's path. The exec that
  // follows keeps the process id and the open pipes, so child.pid and child.in stay valid across
  // it.
  EXPECT_TRUE(mavu_testing::eventually([&] {
    seen = cmdline(child.pid);
    return seen.find(tree.agent.string()) == 0;
  })) << seen;
  EXPECT_EQ(seen, tree.agent.string() + " set-password - ");
  // The count of 10 is the nine characters of the password and the newline, without the
  // terminating NUL.
  ssize_t n = write(child.in, "pass-word\n", 10);
  (void)n;
  auto r = program_test::finish(child);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "saved\n");
}

TEST(Reexec, TheCanonicalPathItselfRunsInPlace) {
  BundleTree tree;
  std::map<std::string, std::string> env{{"MAVU_AGENT_DATA", (tree.dir / "data").string()}};
  auto child = program_test::spawn(tree.agent, {"set-password", "-"}, env);
  // Give a re-execution (there must be none) the time to happen.
  std::this_thread::sleep_for(200ms);
  // An exec of the same path would look the same here; what this rules out is a process that now
  // runs under some other path or with other arguments.
  EXPECT_EQ(cmdline(child.pid), tree.agent.string() + " set-password - ");
  auto r = program_test::finish(child);
  EXPECT_EQ(r.status, 1);  // an empty password is refused
}

// ------------------------------------------------------------------- panel

TEST(Panel, PauseAfterShortAndLongRuns) {
  struct Case {
    std::chrono::nanoseconds ran;
    std::chrono::seconds pause;
  };
  // The border is a run of exactly 10 s: 9999 ms still counts as short and pauses 10 s, 10 s
  // counts as long and pauses 1 s. A negative time, as from a clock that went back, counts as
  // short.
  const Case cases[] = {
      {0s, 10s}, {9900ms, 10s}, {9999ms, 10s}, {10s, 1s}, {10500ms, 1s}, {3600s, 1s}, {-1s, 10s},
  };
  for (const auto& c : cases) EXPECT_EQ(mavu_agent::panel_pause(c.ran), c.pause) << c.ran.count();
}

// Threads of this process with that name (threads may end while counted).
int threads_named(const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (auto& t : fs::directory_iterator("/proc/self/task", ec)) {
    int fd = ::open((t.path() / "comm").c_str(), O_RDONLY);
    // The thread ended between the listing and the open; it is simply not counted.
    if (fd < 0) continue;
    char buf[32];
    ssize_t got = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (got > 0 && std::string(buf, static_cast<size_t>(got)) == name + "\n") ++n;
  }
  return n;
}

TEST(Panel, NoPanelWhereThereIsNone) {
  log::Capture capture("info");
  // Neither an agent path without a panel nearby nor an unknown path is an error: each call
  // returns and leaves one record.
  mavu_agent::run_panel_for(fs::path("/build/apps/mavu-agent/mavu-agent"));
  mavu_agent::run_panel_for(std::nullopt);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "no panel (mavu-ui) in the agent's bundle");
  EXPECT_EQ(records[0].level, log::Level::info);
}

// Outside a bundle the panel is the program beside the agent's, else the
// one of the build tree the agent was built in.
TEST(Panel, FoundBesideTheAgentOrInItsBuildTree) {
  // The paths are relative to a fresh folder for each case. The panels are made executable, the
  // not_programs are plain files, and a null found means that no panel may be found.
  struct Case {
    const char* what;
    const char* agent;
    std::vector<const char*> panels;
    std::vector<const char*> not_programs;
    const char* found;
  };
  const Case cases[] = {
      {"an install-like folder", "opt/mavu/bin/mavu-agent", {"opt/mavu/bin/mavu-ui"}, {}, "opt/mavu/bin/mavu-ui"},
      {"a build tree", "build/apps/mavu-agent/mavu-agent", {"build/apps/mavu-ui/mavu-ui"}, {},
       "build/apps/mavu-ui/mavu-ui"},
      {"beside comes first", "build/apps/mavu-agent/mavu-agent",
       {"build/apps/mavu-agent/mavu-ui", "build/apps/mavu-ui/mavu-ui"}, {}, "build/apps/mavu-agent/mavu-ui"},
      {"no build tree without apps/", "opt/mavu-agent/mavu-agent", {"opt/mavu-ui/mavu-ui"}, {}, nullptr},
      {"a file that is no program", "opt/bin/mavu-agent", {}, {"opt/bin/mavu-ui"}, nullptr},
      {"a folder of that name", "opt/bin/mavu-agent", {}, {"opt/bin/mavu-ui/x"}, nullptr},
      {"in a bundle only its own helper", "Mavu.app/Contents/MacOS/mavu-agent", {"Mavu.app/Contents/MacOS/mavu-ui"},
       {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mavu_testing::TempDir dir;
    script(dir / c.agent, "exit 0");
    for (const char* p : c.panels) script(dir / p, "exit 0");
    // These files get no execute permission. In the case "a folder of that name" the file is
    // called x, so making its parent folders turns mavu-ui itself into a directory.
    for (const char* p : c.not_programs) {
      fs::create_directories((dir / p).parent_path());
      std::ofstream(dir / p) << "not a program";
    }
    auto found = mavu_agent::find_panel(dir / c.agent);
    if (c.found) {
      ASSERT_TRUE(found);
      // Both sides are resolved before comparing, so a result that goes through ".." or a linked
      // temporary folder still counts as the same file.
      EXPECT_EQ(fs::canonical(*found), fs::canonical(dir / c.found));
    } else {
      // The message is evaluated only when the comparison fails, and then found holds a path, so
      // the dereference is valid there.
      EXPECT_EQ(found, std::nullopt) << *found;
    }
  }
}

// The panel found outside a bundle is started and supervised like the
// bundle's, with the agent's data folder; MAVU_NO_PANEL=1 leaves it out.
TEST(Panel, StartedFromABuildTreeAndAnInstallLikeFolder) {
  for (const char* layout : {"build/apps/mavu-agent/", "opt/mavu/bin/"}) {
    SCOPED_TRACE(layout);
    mavu_testing::TempDir dir;
    const fs::path agent = dir / layout / "mavu-agent";
    // In the build layout the panel goes into the sibling folder apps/mavu-ui, in the other one it
    // lies right beside the agent.
    const fs::path panel_dir =
        std::string(layout).starts_with("build/") ? dir / "build/apps/mavu-ui" : agent.parent_path();
    fs::path started = dir / "started";
    script(agent, "exit 0");
    script(panel_dir / "mavu-ui", "echo \"$MAVU_AGENT_DATA\" > '" + started.string() + "'");
    {
      log::Capture capture("info");
      mavu_agent::PanelOptions off;
      off.env = mavu_base::Env::table({{"MAVU_NO_PANEL", "1"}});
      // Returns before the look for a panel matters: a startable one is in place, yet the log has
      // just this one record and no supervisor thread exists.
      mavu_agent::run_panel_for(agent, off);
      ASSERT_EQ(capture.records().size(), 1u);
      EXPECT_EQ(capture.records()[0].message, "no panel: MAVU_NO_PANEL is 1");
      EXPECT_EQ(threads_named("mavu-ui"), 0);
    }
    auto clock = std::make_shared<mavu_base::ManualClock>();
    mavu_agent::PanelOptions o;
    o.clock = clock;
    o.env = mavu_base::Env::table({{"MAVU_AGENT_DATA", "/the/data"}});
    // With one round the supervisor ends after the first run and the pause that follows it.
    // Without a limit its thread would outlive the test.
    o.rounds = 1;
    // An empty answer means the display is fine, so no X server is needed here.
    o.display_problem = [] { return std::optional<std::string>(); };
    mavu_agent::run_panel_for(agent, o);
    // The file alone is not enough, because the shell creates it before echo writes to it. A
    // watcher on the clock shows that the loop has reached its pause, so the script has ended.
    // Moving the clock earlier would also be lost: the pause would then be counted from the later
    // time.
    ASSERT_TRUE(mavu_testing::eventually([&] { return fs::exists(started) && clock->watchers() > 0; }));
    EXPECT_EQ(threads_named("mavu-ui"), 1);
    EXPECT_EQ(read_file(started), "/the/data\n");
    // No time passed on the manual clock while the script ran, so the run counts as short and the
    // pause is 10 s.
    clock->advance(10s);
    // Waits for the thread to go, since the next layout begins by expecting no thread of this
    // name.
    EXPECT_TRUE(mavu_testing::eventually([&] { return threads_named("mavu-ui") == 0; }));
  }
}

// Without a display the panel is not started; the log says why once, and
// the panel starts once a display answers.
TEST(Panel, WithoutADisplayItSaysWhyOnceAndWaits) {
  EXPECT_EQ(mavu_agent::panel_display_problem(mavu_base::Env::table({})), "no X display (DISPLAY is not set)");
  EXPECT_EQ(mavu_agent::panel_display_problem(mavu_base::Env::table({{"DISPLAY", ":4077"}})),
            "the X display :4077 does not answer");
  if (mavu_testing::Xvfb::binary()) {
    mavu_testing::Xvfb x;
    EXPECT_EQ(mavu_agent::panel_display_problem(x.env()), std::nullopt);
  }

  mavu_testing::TempDir dir;
  fs::path runs = dir / "runs";
  fs::path panel = script(dir / "mavu-ui", "echo x >> '" + runs.string() + "'");
  auto clock = std::make_shared<mavu_base::ManualClock>();
  // Atomic because display_problem runs on the loop's thread while the test reads and sets these
  // from its own.
  std::atomic<int> looks{0};
  std::atomic<bool> display{false};
  mavu_agent::PanelOptions o;
  o.clock = clock;
  o.env = mavu_base::Env::table({{"MAVU_AGENT_DATA", "/d"}});
  // A look that finds no display uses up a round as well: two refused ones and the one that starts
  // the panel make three.
  o.rounds = 3;
  o.display_problem = [&] {
    ++looks;
    return display ? std::nullopt : mavu_agent::panel_display_problem(mavu_base::Env::table({}));
  };
  log::Capture capture("info");
  std::thread loop([&] { mavu_agent::panel_loop(panel, o); });
  for (int round = 1; round <= 2; ++round) {
    // The watcher shows that the loop has finished this look and now waits, so moving the clock
    // below is sure to end that pause.
    ASSERT_TRUE(mavu_testing::eventually([&] { return looks == round && clock->watchers() > 0; })) << round;
    EXPECT_FALSE(fs::exists(runs));
    // Set before the clock moves, so the third look, which the advance sets off, already finds a
    // display. After it, set a moment too late, the loop could use its last round without starting
    // the panel.
    if (round == 2) display = true;
    clock->advance(10s);  // as after a short run
  }
  ASSERT_TRUE(mavu_testing::eventually([&] { return fs::exists(runs) && clock->watchers() > 0; }));
  clock->advance(10s);
  loop.join();
  EXPECT_EQ(read_file(runs), "x\n");
  std::vector<std::string> messages;
  for (auto& r : capture.records()) messages.push_back(r.message);
  // Two looks failed for the same reason but left one record between them.
  EXPECT_THAT(messages, ::testing::ElementsAre("panel not started: no X display (DISPLAY is not set)",
                                               "panel started", "panel exited"));
}

TEST(Panel, OneSupervisorThreadForThePanelInTheBundle) {
  mavu_testing::TempDir dir;
  fs::path started = dir / "started";
  script(dir / "Mavu Remote.app/Contents/Helpers/Mavu Remote Panel.app/Contents/MacOS/mavu-ui",
         "echo \"$MAVU_AGENT_DATA\" > '" + started.string() + "'");
  auto clock = std::make_shared<mavu_base::ManualClock>();
  mavu_agent::PanelOptions o;
  o.clock = clock;
  o.env = mavu_base::Env::table({{"HOME", "/home/someone"}});
  o.rounds = 1;
  o.display_problem = [] { return std::optional<std::string>(); };
  // Makes sure that no supervisor of an earlier test is still alive, since the count of one below
  // would otherwise prove nothing.
  ASSERT_EQ(threads_named("mavu-ui"), 0);
  mavu_agent::run_panel_for(dir / "Mavu Remote.app/Contents/MacOS/mavu-agent", o);
  ASSERT_TRUE(mavu_testing::eventually([&] { return fs::exists(started) && clock->watchers() > 0; }));
  EXPECT_EQ(threads_named("mavu-ui"), 1);
  // Without MAVU_AGENT_DATA the panel gets the computed default.
  EXPECT_EQ(read_file(started), "/home/someone/Library/Application Support/Mavu Host\n");
  clock->advance(10s);
  EXPECT_TRUE(mavu_testing::eventually([&] { return threads_named("mavu-ui") == 0; }));
}

TEST(Panel, RestartsOnTheClockWithTheDataDirectory) {
  mavu_testing::TempDir dir;
  fs::path out = dir / "runs";
  fs::path panel = script(dir / "Mavu Remote.app/Contents/Helpers/Mavu Remote Panel.app/Contents/MacOS/mavu-ui",
                          "echo \"$MAVU_AGENT_DATA\" >> '" + out.string() + "'");
  auto clock = std::make_shared<mavu_base::ManualClock>();
  mavu_agent::PanelOptions o;
  o.clock = clock;
  o.env = mavu_base::Env::table({{"MAVU_AGENT_DATA", "/the/data"}});
  o.rounds = 2;
  log::Capture capture("info");
  std::thread loop([&] { mavu_agent::panel_loop(panel, o); });
  // Each run appends one line, so the number of newlines is the number of runs. It is 0 while the
  // file doesn't exist yet.
  auto runs = [&] {
    std::string t = read_file(out);
    return static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
  };
  // The first child ran (at once on this clock: a short run), then the loop pauses 10 s.
  ASSERT_TRUE(mavu_testing::eventually([&] { return runs() == 1 && clock->watchers() > 0; }));
  // Stops 100 ms short of the 10 s pause. The real sleep after it gives a restart that comes too
  // early time to show up in the file.
  clock->advance(9900ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs(), 1u);
  clock->advance(100ms);
  // Waits for the pause after the second run too. The last advance has to meet a loop that is
  // already waiting, or join() would block for good.
  ASSERT_TRUE(mavu_testing::eventually([&] { return runs() == 2 && clock->watchers() > 0; }));
  clock->advance(10s);
  loop.join();
  EXPECT_EQ(read_file(out), "/the/data\n/the/data\n");
  std::vector<std::string> messages;
  for (auto& r : capture.records()) messages.push_back(r.message);
  EXPECT_THAT(messages, ::testing::ElementsAre("panel started", "panel exited", "panel started", "panel exited"));
  EXPECT_EQ(capture.records()[1].field("r"), "\"exit status: 0\"");
}

TEST(Panel, ALongRunPausesOneSecond) {
  mavu_testing::TempDir dir;
  fs::path started = dir / "started";
  fs::path go = dir / "go";
  // Runs until the test lets it go, after the clock moved past 10 s.
  fs::path panel = script(dir / "mavu-ui", "echo x >> '" + started.string() + "'\nwhile [ ! -e '" + go.string() +
                                               "' ]; do sleep 0.01; done");
  auto clock = std::make_shared<mavu_base::ManualClock>();
  mavu_agent::PanelOptions o;
  o.clock = clock;
  o.env = mavu_base::Env::table({{"MAVU_AGENT_DATA", "/d"}});
  o.rounds = 2;
  std::thread loop([&] { mavu_agent::panel_loop(panel, o); });
  // The script is running now, so the advance that follows falls within its run, which makes the
  // run 10 s long on this clock.
  ASSERT_TRUE(mavu_testing::eventually([&] { return fs::exists(started); }));
  clock->advance(10s);
  std::ofstream(go) << "";
  ASSERT_TRUE(mavu_testing::eventually([&] { return clock->watchers() > 0; }));
  // Removed before the clock moves. The second run starts after the advance and has to find no
  // file, so that it waits for the test as the first one did.
  fs::remove(go);
  // Exactly the pause after a long run. Had the run counted as short, 9 s would be left and the
  // second line would not appear.
  clock->advance(1s);
  ASSERT_TRUE(mavu_testing::eventually([&] { return read_file(started) == "x\nx\n"; }));
  std::ofstream(go) << "";
  ASSERT_TRUE(mavu_testing::eventually([&] { return clock->watchers() > 0; }));
  // The clock stood still during the second run, so that one was short and its pause is 10 s
  // again.
  clock->advance(10s);
  loop.join();
}

TEST(Panel, AStartFailureIsRetried) {
  log::Capture capture("info");
  auto clock = std::make_shared<mavu_base::ManualClock>();
  mavu_agent::PanelOptions o;
  o.clock = clock;
  o.rounds = 1;
  std::thread loop([&] { mavu_agent::panel_loop("/nonexistent/mavu-ui", o); });
  // A failed start is followed by a pause like a run, and it uses up the single round, so the loop
  // ends after the advance.
  ASSERT_TRUE(mavu_testing::eventually([&] { return clock->watchers() > 0; }));
  clock->advance(10s);
  loop.join();
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::warn);
  EXPECT_THAT(records[0].message, StartsWith("panel: "));
}

TEST(Panel, TheAgentsDeathEndsThePanelsInput) {
  if (!mavu_testing::Xvfb::binary()) GTEST_SKIP() << "no Xvfb";
  mavu_testing::Xvfb x;  // the panel starts only where a display answers
  BundleTree tree;
  fs::path out = tree.dir / "panel.txt";
  // The script reports its start, then cat blocks until the standard input ends, and "eof" is
  // written after that. The sleep keeps it alive for a while longer, so the test has to end it.
  script(tree.app / "Contents/Helpers/Mavu Remote Panel.app/Contents/MacOS/mavu-ui",
         "echo \"start $MAVU_AGENT_DATA\" >> '" + out.string() + "'\ncat > /dev/null\necho eof >> '" + out.string() +
             "'\nsleep 30");
  fs::path data = tree.dir / "data";
  // Signalling at a closed loopback port: the agent stays offline.
  std::map<std::string, std::string> env{{"MAVU_AGENT_DATA", data.string()},
                                         {"MAVU_LAN", "0"},
                                         {"MAVU_PORTMAP", "0"},
                                         {"MAVU_NO_PANEL", "0"},
                                         {"DISPLAY", x.name()},
                                         {"HOME", tree.dir.path().string()}};
  ASSERT_EQ(program_test::run(
                {"config", "--server", "ws://127.0.0.1:9/v1/signal", "--name", "t", "--keep-awake", "false"}, env)
                .status,
            0);
  auto agent = program_test::spawn(tree.agent, {"run"}, env);
  // Shows that the panel is up and was given the agent's data folder. Killing the agent before
  // this point could mean that no panel was ever started.
  ASSERT_TRUE(mavu_testing::eventually([&] { return read_file(out) == "start " + data.string() + "\n"; }, 30s))
      << read_file(out);
  // SIGKILL leaves the agent no chance to tell the panel anything. The end of input can come just
  // from the kernel closing the dead process's descriptors.
  kill(agent.pid, SIGKILL);
  EXPECT_TRUE(mavu_testing::eventually([&] { return read_file(out).find("eof") != std::string::npos; }, 30s));
  // The panel (sleeping now) is in the agent's process group and holds its outputs.
  kill(-agent.pid, SIGKILL);
  program_test::finish(agent);
}

// ------------------------------------------------------------------- probes

TEST(Probes, ExitStatusesAndSignals) {
  mavu_testing::TempDir dir;
  using mavu_agent::Probe;
  EXPECT_EQ(mavu_agent::run_probe(script(dir / "yes", "exit 0"), "screen-access"), Probe::Granted);
  EXPECT_EQ(mavu_agent::run_probe(script(dir / "no", "exit 1"), "screen-access"), Probe::NotGranted);
  // $$ is the shell's own process id, so the script kills itself and ends without an exit status.
  // That says nothing about the permission, hence Unknown rather than NotGranted; a program that
  // can't be started gives the same.
  EXPECT_EQ(mavu_agent::run_probe(script(dir / "killed", "kill -9 $$"), "screen-access"), Probe::Unknown);
  EXPECT_EQ(mavu_agent::run_probe(dir / "missing", "screen-access"), Probe::Unknown);
  fs::path args = dir / "args";
  // Records the arguments the probe gets: the name of the check and nothing more.
  mavu_agent::run_probe(script(dir / "record", "echo \"$@\" > '" + args.string() + "'; echo noise"), "input-access");
  EXPECT_EQ(read_file(args), "input-access\n");
}

TEST(Probes, AnswerFromTheDisplay) {
  if (!mavu_testing::Xvfb::binary()) GTEST_SKIP() << "no Xvfb";
  mavu_testing::Xvfb x;
  EXPECT_TRUE(mavu_agent::screen_access_here(x.env()));
  EXPECT_TRUE(mavu_agent::input_access_here(x.env()));
  EXPECT_FALSE(mavu_agent::screen_access_here(mavu_base::Env::table({})));
  EXPECT_FALSE(mavu_agent::input_access_here(mavu_base::Env::table({{"DISPLAY", ":4077"}})));
  // The subcommands a fresh child runs.
  std::map<std::string, std::string> env{{"DISPLAY", x.name()}, {"MAVU_AGENT_DATA", "/nonexistent"}};
  // For these subcommands the exit status is the answer, 0 for yes, which is what run_probe()
  // reads.
  EXPECT_EQ(program_test::run({"screen-access"}, env).status, 0);
  EXPECT_EQ(program_test::run({"input-access"}, env).status, 0);
  // The two answers are independent: a server without MIT-SHM fails the screen check but can still
  // be driven.
  mavu_testing::Xvfb noshm(std::nullopt, "640x480x24", {"-extension", "MIT-SHM"});
  EXPECT_FALSE(mavu_agent::screen_access_here(noshm.env()));
  EXPECT_TRUE(mavu_agent::input_access_here(noshm.env()));
}

// ------------------------------------------------------- permission watch

struct WatchFixture : ::testing::Test {
  // Gives a fixed name, so the state doesn't depend on the computer the test runs on.
  class FixedName final : public mavu_agent::config::ComputerNameQuery {
   public:
    std::optional<std::string> query() override { return "Test"; }
  };
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  // The state is given a plain pointer to this object. It is declared before st, so it is also
  // destroyed after it.
  mavu_agent::config::ComputerName names{std::make_shared<FixedName>(), clock, mavu_base::Env::table({})};
  mavu_testing::TempDir dir;
  std::shared_ptr<mavu_agent::state::AgentState> st;
  // The runtime shares the manual clock, so a task that sleeps goes on when the test advances the
  // clock and not as real time passes.
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .name = "perm-test", .clock = clock}};
  // The counters are raised on the runtime's threads and read by the test. input_fresh_calls
  // serves as the number of passes the watch has made, see passes().
  std::atomic<int> screen_here_calls{0}, input_fresh_calls{0};
  std::atomic<bool> input_ok{false};

  WatchFixture() {
    mavu_agent::state::Options o;
    o.clock = clock;
    o.env = mavu_base::Env::table({});
    o.names = &names;
    st = std::make_shared<mavu_agent::state::AgentState>(mavu_agent::config::Config{},
                                                         std::make_shared<const mavu_crypto::Identity>(
                                                             mavu_crypto::Identity::generate()),
                                                         o);
  }
  // exe is the script that plays the screen probe, and its exit decides the screen answer.
  // screen_here stands in where that gives Unknown, and is counted so that a test can see whether
  // it was asked. The functions refer to the fixture, so it must outlive a task that uses them.
  mavu_agent::PermissionOptions options(const fs::path& exe) {
    mavu_agent::PermissionOptions o;
    o.exe = exe;
    o.clock = clock;
    o.screen_here = [this] {
      ++screen_here_calls;
      return false;
    };
    o.input_here = [] { return false; };
    o.input_fresh = [this] {
      ++input_fresh_calls;
      return input_ok.load();
    };
    o.display = [this] { return display; };
    return o;
  }
  // What the display looks like where the reasons come from.
  mavu_agent::XDisplay display{mavu_agent::XDisplay::State::Reachable, ":9", true, false};
  // Being asked for input access starts the count of a pass but doesn't end the pass. The watcher
  // on the clock does: by then the watch sleeps until the next one and the status has been
  // written.
  bool passes(int n) {
    return mavu_testing::eventually([&] { return input_fresh_calls >= n && clock->watchers() > 0; });
  }
};

TEST_F(WatchFixture, MissingAccessibilityIsShownAndClearsWhenGranted) {
  st->update([](mavu_agent::state::StatusInfo& s) { s.last_error.reset(); });
  auto task = rt::spawn_on(runtime.new_strand(), mavu_agent::mac_permissions(st, options(script(dir / "y", "exit 0"))));
  ASSERT_TRUE(passes(1));
  auto s = st->status();
  ASSERT_TRUE(s.mac_permissions);
  EXPECT_TRUE(s.mac_permissions->screen);
  EXPECT_FALSE(s.mac_permissions->accessibility);
  // The screen is granted and the input isn't, so the reason names the missing XTEST alone, as the
  // fixture's display has it.
  EXPECT_EQ(s.last_error, mavu_i18n::tr("agent-x-no-xtest"));
  // The next pass after 3 s sees it granted.
  input_ok = true;
  clock->advance(3s);
  ASSERT_TRUE(passes(2));
  s = st->status();
  EXPECT_TRUE(s.mac_permissions->accessibility);
  EXPECT_FALSE(s.last_error.has_value());
  // Both held: the next pass after 30 s.
  clock->advance(29s);
  std::this_thread::sleep_for(50ms);
  // Still 2 after 29 s. With a permission missing, the 3 s rhythm would have brought another pass
  // by now.
  EXPECT_EQ(input_fresh_calls, 2);
  task.abort();
}

TEST_F(WatchFixture, AnUnknownScreenProbeAsksInProcessAndOtherErrorsStay) {
  st->update([](mavu_agent::state::StatusInfo& s) { s.last_error = "signalling refused"; });
  input_ok = true;
  // Set before the task starts, because the watch reads this field from a runtime thread.
  display.shm = false;
  display.xtest = true;
  auto task =
      rt::spawn_on(runtime.new_strand(), mavu_agent::mac_permissions(st, options(script(dir / "k", "kill -9 $$"))));
  ASSERT_TRUE(passes(1));
  // The script ended by a signal, so the probe gave no answer and the question was put in this
  // process, once. Its "no" is what the status shows.
  EXPECT_EQ(screen_here_calls, 1);
  auto s = st->status();
  EXPECT_FALSE(s.mac_permissions->screen);
  // A missing permission replaces a message of another origin; that message is not kept beside it.
  EXPECT_EQ(s.last_error, mavu_i18n::tr("agent-x-no-shm"));
  task.abort();
  // Without a reason, a message of another origin stays.
  st->update([](mavu_agent::state::StatusInfo& s) { s.last_error = "signalling refused"; });
  mavu_agent::apply_permissions(*st, true, true, display);
  EXPECT_EQ(st->status().last_error, "signalling refused");
  // The two flags choose the reason: both are false, so the combined text appears although this
  // display has XTEST.
  mavu_agent::apply_permissions(*st, false, false, display);
  EXPECT_EQ(st->status().last_error, mavu_i18n::tr("agent-x-no-shm-xtest"));
  // The message now comes from the permissions themselves, so granting both clears it, unlike the
  // refused signalling above.
  mavu_agent::apply_permissions(*st, true, true, display);
  EXPECT_FALSE(st->status().last_error.has_value());
}

// Where X cannot be recorded or driven, the status says why in the
// interface language, in Linux terms, never with the macOS permission text.
TEST_F(WatchFixture, LinuxReasonsInTheInterfaceLanguage) {
  // Declared outside the block that fills them, because the cases hold just the display names and
  // the servers must run until the loop is done. Without Xvfb they stay empty and the first two
  // cases alone are tested.
  std::optional<mavu_testing::Xvfb> no_shm, no_xtest, neither;
  if (mavu_testing::Xvfb::binary()) {
    no_shm.emplace(std::nullopt, "640x480x24", std::vector<std::string>{"-extension", "MIT-SHM"});
    no_xtest.emplace(std::nullopt, "640x480x24", std::vector<std::string>{"-extension", "XTEST"});
    neither.emplace(std::nullopt, "640x480x24",
                    std::vector<std::string>{"-extension", "MIT-SHM", "-extension", "XTEST"});
  }
  struct Case {
    std::string what;
    // nullopt leaves the variable out of the table altogether.
    std::optional<std::string> display;  // DISPLAY
    std::string key;
    std::vector<mavu_proto::text::NamedArg> args;
  };
  std::vector<Case> cases = {
      {"no DISPLAY", std::nullopt, "agent-x-no-display", {}},
      {"a display nobody serves", ":4077", "agent-x-display-unreachable", {{"display", ":4077"}}},
  };
  if (no_shm) {
    cases.push_back({"no MIT-SHM", no_shm->name(), "agent-x-no-shm", {}});
    cases.push_back({"no XTEST", no_xtest->name(), "agent-x-no-xtest", {}});
    cases.push_back({"neither", neither->name(), "agent-x-no-shm-xtest", {}});
  }
  // The locale is shared by the whole process, so it is set back to English after the loop, both
  // for the log text below and for later tests.
  mavu_i18n::set_locale("de");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> vars;
    if (c.display) vars["DISPLAY"] = *c.display;
    const auto env = mavu_base::Env::table(vars);
    const mavu_agent::XDisplay looked = mavu_agent::look_at_display(env);
    mavu_agent::apply_permissions(*st, looked.screen(), looked.input(), looked);
    const auto s = st->status();
    EXPECT_EQ(s.last_error, mavu_i18n::tr(c.key, c.args));
    // Guards the check above: if the German text were missing, both sides of that one could fall
    // back to the same English words and agree.
    EXPECT_NE(s.last_error, mavu_i18n::render(mavu_proto::text::Text(c.key, c.args), mavu_proto::text::Lang::English));
  }
  mavu_i18n::set_locale("en");

  // The watch logs the reason (in English) once, not at every pass.
  log::Capture capture("warn");
  // A display in its default state, which is the one with no DISPLAY set, as the expected text
  // below shows.
  display = {};
  auto task = rt::spawn_on(runtime.new_strand(), mavu_agent::mac_permissions(st, options(script(dir / "n", "exit 1"))));
  // Both permissions stay refused, so passes come every 3 s. Three passes with the same reason
  // have to give one record.
  for (int pass = 1; pass <= 3; ++pass) {
    ASSERT_TRUE(passes(pass));
    clock->advance(3s);
  }
  task.abort();
  std::vector<std::string> said;
  for (const auto& r : capture.records())
    if (r.target == "mavu_agent") said.push_back(r.message);
  EXPECT_THAT(said, ::testing::ElementsAre("No X display: DISPLAY isn't set for Mavu Remote, so this screen can't be "
                                           "shared or controlled"));
}

// ------------------------------------------------------------ login service

struct Service : ::testing::Test {
  mavu_testing::FakeTools tools;
  mavu_testing::TempDir home{"mavu-home"};
  fs::path data = home / "data";
  mavu_agent::service::System sys;
  Service() {
    tools.add("systemctl");
    sys.runner = tools.runner();
    // The home folder is a temporary one, so the units these tests write and remove are not those
    // of the user who runs them.
    sys.env = mavu_base::Env::table({{"HOME", home.path().string()}, {"MAVU_AGENT_DATA", data.string()}});
    sys.exe = home / "Mavu.app/Contents/MacOS/mavu-agent";
  }
  fs::path unit() { return home / ".config/systemd/user/com.mavuremote.agent.service"; }
  // One string per call, its arguments joined by single spaces: the arguments "--user" and
  // "daemon-reload" become "--user daemon-reload". Calls add up over the whole test.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (auto& c : tools.calls("systemctl")) {
      std::string line;
      for (auto& a : c.args) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(Service, InstallTwiceReplacesTheLoadedService) {
  // A unit under the earlier name. Installing has to remove it, or two services would start the
  // agent.
  fs::path old = home / ".config/systemd/user/com.mavu.agent.service";
  fs::create_directories(old.parent_path());
  std::ofstream(old) << "[Service]\n";
  const std::string program = (home / "Mavu.app/Contents/MacOS/mavu-agent").string();
  EXPECT_EQ(mavu_agent::service::install(sys), "installed " + unit().string() + " (" + program + ")");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(mavu_agent::service::install(sys), "installed " + unit().string() + " (" + program + ")");
  // The order counts: both names are stopped first, then systemd reads the changed files, and the
  // new unit is enabled last. The second install makes the same four calls, though the old unit's
  // file is gone by then.
  const std::vector<std::string> once = {
      "--user disable --now com.mavuremote.agent.service", "--user disable --now com.mavu.agent.service",
      "--user daemon-reload", "--user enable --now com.mavuremote.agent.service"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(calls(), twice);
  std::string body = read_file(unit());
  EXPECT_THAT(body, HasSubstr("ExecStart=\"" + program + "\" run\n"));
  EXPECT_THAT(body, HasSubstr("Restart=always\n"));
  EXPECT_THAT(body, HasSubstr("StandardError=append:" + (data / "logs/launchd.log").string() + "\n"));
  // The service runs on the data folder the command ran with.
  EXPECT_THAT(body, HasSubstr("Environment=\"MAVU_AGENT_DATA=" + data.string() + "\"\n"));
  EXPECT_TRUE(fs::is_directory(data / "logs"));
}

// A data folder given as a relative path is the same folder for a service
// that starts elsewhere.
TEST_F(Service, TheUnitCarriesTheDataFolderAbsolute) {
  // The working folder belongs to the whole process. The destructor puts it back however the test
  // ends, and before the fixture removes the folder it points into.
  struct Cwd {
    fs::path old = fs::current_path();
    ~Cwd() { fs::current_path(old); }
  } cwd;
  fs::current_path(home.path());
  sys.env = mavu_base::Env::table({{"HOME", home.path().string()}, {"MAVU_AGENT_DATA", "rel/data"}});
  mavu_agent::service::install(sys);
  // Resolved first, because the system reports the current folder without symbolic links, and the
  // temporary folder may be reached through one.
  const fs::path absolute = fs::canonical(home.path()) / "rel/data";
  EXPECT_THAT(read_file(unit()), HasSubstr("Environment=\"MAVU_AGENT_DATA=" + absolute.string() + "\"\n"));
}

// The data folder and its logs/ are the user's only after installing, under
// either service manager, whatever the umask, also where an earlier version
// left them open to others.
TEST_F(Service, InstallMakesPrivateFolders) {
  // umask() sets the new value and returns the old one, so the initialiser does both at once and
  // the destructor restores what was there.
  struct RestoreUmask {
    mode_t old;
    ~RestoreUmask() { ::umask(old); }
  } restore{::umask(022)};
  // systemd has to come first: once launchctl has been added to the fake tools it stays there, and
  // installing then takes the launchd way.
  for (bool launchd : {false, true}) {
    for (bool left_open : {false, true}) {
      SCOPED_TRACE(launchd ? "launchd" : "systemd");
      SCOPED_TRACE(left_open ? "folders left at 0755" : "no folders");
      if (launchd) {
        tools.add("launchctl");
        tools.add("id", {.out = "501\n"});
      }
      // Clears what the round before left, so that the "no folders" case really starts without
      // any.
      fs::remove_all(data);
      if (left_open) {
        fs::create_directories(data / "logs");
        // Set outright, so the starting mode is 0755 whatever the creation gave.
        for (const fs::path& p : {data, data / "logs"}) fs::permissions(p, static_cast<fs::perms>(0755));
      }
      mavu_agent::service::install(sys);
      if (launchd) {
        // Proves that this round really went through launchd; otherwise both rounds could have
        // tested the same branch.
        EXPECT_TRUE(fs::exists(home / "Library/LaunchAgents/com.mavuremote.agent.plist"));
      }
      for (const fs::path& p : {data, data / "logs"}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ(static_cast<int>(fs::status(p).permissions() & fs::perms::all), 0700);
      }
    }
  }
}

TEST_F(Service, TheUnitProgramIsTheOuterBundlesAgent) {
  fs::path inner = home / "Mavu.app/Contents/Helpers/Mavu Remote.app/Contents/MacOS/mavu-agent";
  // The helper's path is turned into that of the bundle around it: the part "Contents/Helpers/Mavu
  // Remote.app" drops out. A path outside such a bundle stays as it is.
  EXPECT_EQ(mavu_agent::service::unit_program(inner), home / "Mavu.app/Contents/MacOS/mavu-agent");
  EXPECT_EQ(mavu_agent::service::unit_program("/opt/bin/mavu-agent"), "/opt/bin/mavu-agent");
  // Quotes, specifiers and variables cannot change the command line.
  std::string body = mavu_agent::service::unit_body("/a \"b\"/100%/$HOME/x", "/l/launchd.log", "/d");
  // systemd expands % and $ in a command line, so each is doubled, and a quote gets a backslash
  // because the program stands in quotes. Thus 100% becomes 100%% and $HOME becomes $$HOME.
  EXPECT_THAT(body, HasSubstr("ExecStart=\"/a \\\"b\\\"/100%%/$$HOME/x\" run\n"));
  // A line break can't be kept harmless by quoting like this: the rest would read as a directive
  // of its own, so the path is refused.
  EXPECT_THROW(mavu_agent::service::unit_body("/a\nExecStartPre=/bin/evil", "/l", "/d"), mavu_base::Error);
}

TEST_F(Service, UninstallWithNothingInstalled) {
  // Removing is no error when there is nothing to remove, and both unit names are still disabled.
  EXPECT_EQ(mavu_agent::service::uninstall(sys), "removed " + unit().string());
  EXPECT_THAT(calls(), ::testing::Contains("--user disable --now com.mavuremote.agent.service"));
  EXPECT_THAT(calls(), ::testing::Contains("--user disable --now com.mavu.agent.service"));
}

TEST_F(Service, UninstallRemovesBothUnits) {
  mavu_agent::service::install(sys);
  // Written after the install, since installing would have removed it.
  fs::path old = home / ".config/systemd/user/com.mavu.agent.service";
  std::ofstream(old) << "[Service]\n";
  mavu_agent::service::uninstall(sys);
  EXPECT_FALSE(fs::exists(unit()));
  EXPECT_FALSE(fs::exists(old));
}

TEST_F(Service, HomeUnsetAndAFailedStart) {
  auto no_home = sys;
  no_home.env = mavu_base::Env::table({});
  try {
    mavu_agent::service::install(no_home);
    FAIL();
  } catch (const mavu_base::Error& e) {
    // The error's whole text is the name of the variable that is missing.
    EXPECT_EQ(e.to_string(), "HOME");
  }
  EXPECT_THROW(mavu_agent::service::uninstall(no_home), mavu_base::Error);
}

// Without a user service manager (over SSH, in a container) systemctl links
// the unit, says so, then fails to reach the bus: the error names systemctl
// and its error line, and what this run wrote goes (an earlier unit comes
// back as it was).
TEST_F(Service, AFailedStartNamesTheToolAndLeavesNothingBehind) {
  const fs::path wants = home / ".config/systemd/user/default.target.wants/com.mavuremote.agent.service";
  // Plays systemctl, where $1 is --user and $2 the verb. enable makes the link and reports it on
  // stderr, disable removes it, and every call then prints the bus error and exits with 1.
  const std::string enable = "if [ \"$2\" = enable ]; then mkdir -p '" + wants.parent_path().string() +
                             "' && ln -sf '" + unit().string() + "' '" + wants.string() +
                             "'; echo \"Created symlink " + wants.string() + " → " + unit().string() + ".\" >&2; fi\n"
                             "if [ \"$2\" = disable ]; then rm -f '" + wants.string() + "'; fi\n"
                             "echo 'Failed to connect to bus: No such file or directory' >&2; exit 1";
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier unit" : "a first install");
    fs::remove_all(home / ".config");
    if (earlier) {
      fs::create_directories(unit().parent_path());
      std::ofstream(unit()) << "[Service]\nExecStart=/old run\n";
    }
    tools.add("systemctl", {.script = enable});
    try {
      mavu_agent::service::install(sys);
      FAIL() << "installed";
    } catch (const mavu_base::Error& e) {
      // The disable and reload calls fail too, but the error names enable, so failures before it
      // don't stop the install. Of the two stderr lines the bus error is the one quoted, not
      // "Created symlink".
      EXPECT_EQ(e.to_string(),
                "systemctl --user enable --now com.mavuremote.agent.service: Failed to connect to bus: No such file "
                "or directory");
    }
    // symlink_status() looks at the link itself. A plain exists() follows it and would say false
    // for a leftover link whose unit is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(wants)));
    if (earlier) {
      EXPECT_EQ(read_file(unit()), "[Service]\nExecStart=/old run\n");
    } else {
      EXPECT_FALSE(fs::exists(unit()));
    }
  }
  // No systemctl at all: the error says so.
  fs::remove(unit());
  // A copy of the fixture's system whose tools hold no systemctl, so the call fails before any
  // process starts.
  mavu_agent::service::System bare = sys;
  mavu_testing::FakeTools none;
  bare.runner = none.runner();
  try {
    mavu_agent::service::install(bare);
    FAIL() << "installed";
  } catch (const mavu_base::Error& e) {
    EXPECT_THAT(e.to_string(), StartsWith("systemctl --user enable --now com.mavuremote.agent.service: "));
    EXPECT_THAT(e.to_string(), HasSubstr("not found"));
  }
  EXPECT_FALSE(fs::exists(unit()));
}

TEST_F(Service, HandOverOnlyToALoadedService) {
  // Loaded: restarted, and the invocation ends there.
  EXPECT_TRUE(mavu_agent::service::handover(sys));
  EXPECT_EQ(calls(), (std::vector<std::string>{"--user is-active --quiet com.mavuremote.agent.service",
                                               "--user restart com.mavuremote.agent.service"}));
  // Not loaded (is-active fails): no restart.
  tools.add("systemctl", {.exit_code = 3});
  EXPECT_FALSE(mavu_agent::service::handover(sys));
  // Two calls from the first hand-over and one more now, the is-active query: no restart followed
  // it.
  EXPECT_EQ(calls().size(), 3u);
  // No systemctl at all.
  mavu_agent::service::System none = sys;
  // Searches a single folder that was never created, so no tool can be found.
  none.runner = mavu_base::tool::Runner({(home / "empty").string()});
  EXPECT_FALSE(mavu_agent::service::handover(none));
}


// ------------------------------------------------------------------- stop

namespace stop_test {

struct Stop : WatchFixture {
  // -1 means that no exit was asked for yet; 0 can't serve for that, being the status expected.
  std::atomic<int> exited{-1};
  // Takes the place of ending the process: the status is noted and the test goes on. The function
  // refers to this fixture, so it must not be called after the fixture is gone.
  std::function<void(int)> exit_fn() {
    return [this](int status) { exited = status; };
  }
};

TEST_F(Stop, OfflineEndsAtOnce) {
  log::Capture capture("info");
  auto task = rt::spawn_on(runtime.new_strand(), mavu_agent::stop_now(st, exit_fn()));
  ASSERT_TRUE(mavu_testing::eventually([&] { return exited.load() == 0; }));
  // Nobody waits on the clock, and the test never advanced it, so the exit came without a pause.
  EXPECT_EQ(clock->watchers(), 0u);  // no linger
  auto records = capture.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].message, "stopping: telling the controllers");
  EXPECT_EQ(records[0].target, "mavu_agent");
}

TEST_F(Stop, OnlineSignsOffAndLingers) {
  st->update([](mavu_agent::state::StatusInfo& s) { s.online = true; });
  std::atomic<bool> signed_off{false};
  // Takes its data as parameters, which the coroutine keeps for itself. Captures would live in the
  // lambda object and tie the task to its lifetime.
  auto waiter = [](std::shared_ptr<mavu_agent::state::AgentState> s, std::atomic<bool>* flag) -> rt::awaitable<void> {
    co_await s->sign_off.notified();
    *flag = true;
  };
  auto sign_off = rt::spawn_on(runtime.new_strand(), waiter(st, &signed_off));
  auto task = rt::spawn_on(runtime.new_strand(), mavu_agent::stop_now(st, exit_fn()));
  // Both conditions count: the sign-off has been announced, and the stop is now in its pause, so
  // the advances below are measured from its start.
  ASSERT_TRUE(mavu_testing::eventually([&] { return signed_off.load() && clock->watchers() > 0; }));
  EXPECT_EQ(exited.load(), -1);
  // One millisecond short of the pause: 249 ms must not end it, and the 1 ms that follows makes up
  // the full 250 ms.
  clock->advance(249ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(exited.load(), -1);
  clock->advance(1ms);
  ASSERT_TRUE(mavu_testing::eventually([&] { return exited.load() == 0; }));
}

TEST_F(Stop, ResumeEntriesOutliveTheRestart) {
  mavu_agent::state::Key32 peer{};
  peer.fill(3);
  auto token = st->issue_resume(peer, false);
  // Ending the session is what gives the entry a deadline, which is checked before the stop.
  st->end_resume(token);
  auto before = st->resume_entries().at(0).deadline;
  ASSERT_TRUE(before.has_value());
  auto task = rt::spawn_on(runtime.new_strand(), mavu_agent::stop_now(st, exit_fn()));
  ASSERT_TRUE(mavu_testing::eventually([&] { return exited.load() == 0; }));
  // Good for the restart's 600 s from now.
  EXPECT_EQ(*st->resume_entries().at(0).deadline, clock->now() + std::chrono::seconds(600));
}

}  // namespace stop_test

}  // namespace
