/*
 * Tests a logger from its filter text to the bytes on disk. A line has to pass the Filter, is laid
 * out with its fields, and ends in a Capture in memory or in the stderr and daily-file outputs
 * that mlog::init sets up. The process can hold one installed logger at a time, so a test's
 * Capture or Guard must go out of scope before the next is made. The counters for written and
 * dropped lines are read before and after, and the difference is compared.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/log_filter.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_testing/eventually.hpp"

namespace mlog = mavu_base::log;  // ::log is the maths function
using mlog::Filter;
using mlog::Level;

namespace {

// A file that cannot be opened yields an empty string, so a caller that polls simply finds no
// match yet.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "<prefix>.YYYY-MM-DD" for the local date of `t`.
std::string dated(const std::string& prefix, std::chrono::system_clock::time_point t) {
  // Daily files are named by the local date while the timestamps inside them are UTC, so the two
  // can show different days near midnight.
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return prefix + "." + buf;
}

// The one file in `dir` (the daily file, whatever date it was opened for).
std::filesystem::path only_file(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  // With no file, or more than one, the result is an empty path, so an unexpected second file
  // shows up as a failure in the caller instead of an arbitrary pick.
  return files.size() == 1 ? files[0] : std::filesystem::path();
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mavu-log-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

TEST(LogFilter, MostSpecificTargetWinsWhateverTheOrder) {
  const std::vector<std::string> orders = {
      "info,mavu_net=debug,mavu_net::mux=error",
      "mavu_net::mux=error,mavu_net=debug,info",
      "mavu_net=debug,info,mavu_net::mux=error",
      " INFO , mavu_net = Debug ,mavu_net::mux=ERROR ",
  };
  struct Case {
    const char* target;
    Level level;
  };
  // Targets match by whole :: segments: mavu_net::mux::stream falls under mavu_net::mux, but
  // mavu_net::muxer falls under mavu_net alone, and mavu_network under neither, so it takes the
  // default info.
  const std::vector<Case> cases = {
      {"mavu_agent", Level::info},          {"mavu_net", Level::debug},
      {"mavu_net::node", Level::debug},     {"mavu_net::mux", Level::error},
      {"mavu_net::mux::stream", Level::error}, {"mavu_net::muxer", Level::debug},
      {"mavu_network", Level::info},        {"mavu", Level::info},
      {"", Level::info},
  };
  for (const std::string& spec : orders) {
    Filter f = Filter::parse(spec);
    for (const Case& c : cases) EXPECT_EQ(f.level_for(c.target), c.level) << spec << " / " << c.target;
    // The maximum is the most verbose level among the directives, here debug from mavu_net,
    // although the default is info.
    EXPECT_EQ(f.max_level(), Level::debug);
    EXPECT_EQ(f.to_string(), "info,mavu_net::mux=error,mavu_net=debug");
  }
}

TEST(LogFilter, DefaultsOffAndEnabledChecks) {
  Filter only = Filter::parse("mavu_net=debug");
  EXPECT_EQ(only.level_for("mavu_agent"), Level::off);
  EXPECT_TRUE(only.enabled(Level::debug, "mavu_net::node"));
  EXPECT_FALSE(only.enabled(Level::trace, "mavu_net::node"));
  EXPECT_FALSE(only.enabled(Level::error, "mavu_agent"));

  // For ngtcp2::udp the narrower error replaces warn and does not add to it. Off silences
  // mavu_agent and its children even for errors, and asking whether off itself is enabled yields
  // false.
  Filter quiet = Filter::parse("info,ngtcp2=warn,ngtcp2::udp=error,mavu_agent=off");
  EXPECT_TRUE(quiet.enabled(Level::info, "mavu_host"));
  EXPECT_FALSE(quiet.enabled(Level::info, "ngtcp2::conn"));
  EXPECT_TRUE(quiet.enabled(Level::warn, "ngtcp2::conn"));
  EXPECT_FALSE(quiet.enabled(Level::warn, "ngtcp2::udp"));
  EXPECT_TRUE(quiet.enabled(Level::error, "ngtcp2::udp"));
  EXPECT_FALSE(quiet.enabled(Level::error, "mavu_agent::ipc"));
  EXPECT_FALSE(quiet.enabled(Level::off, "mavu_host"));

  EXPECT_EQ(Filter().max_level(), Level::off);
  EXPECT_EQ(Filter(Level::warn).level_for("x"), Level::warn);
  EXPECT_EQ(Filter::parse("off").max_level(), Level::off);
  EXPECT_EQ(Filter::parse("trace").max_level(), Level::trace);
}

TEST(LogFilter, StrictRefusalsNameTheFault) {
  struct Case {
    const char* spec;
    const char* message;
  };
  // A message quotes the whole spec first and then the faulty piece. A directive splits at its
  // first =, so a=b=info has the target a and the unknown level b=info. A word without = is read
  // as a level, which is why mavu_net alone is reported as an unknown level.
  const std::vector<Case> cases = {
      {"", "invalid log filter \"\": no directives"},
      {"  \n", "invalid log filter \"  \n\": no directives"},
      {"verbose", "invalid log filter \"verbose\": unknown level \"verbose\""},
      {"mavu_net", "invalid log filter \"mavu_net\": unknown level \"mavu_net\""},
      {"info,mavu_net=loud", "invalid log filter \"info,mavu_net=loud\": unknown level \"loud\" in \"mavu_net=loud\""},
      {"mavu_net=", "invalid log filter \"mavu_net=\": unknown level \"\" in \"mavu_net=\""},
      {"info,", "invalid log filter \"info,\": empty directive"},
      {"info,,debug", "invalid log filter \"info,,debug\": empty directive"},
      {"=debug", "invalid log filter \"=debug\": malformed target \"\" in \"=debug\""},
      {"a:b=info", "invalid log filter \"a:b=info\": malformed target \"a:b\" in \"a:b=info\""},
      {"a::=info", "invalid log filter \"a::=info\": malformed target \"a::\" in \"a::=info\""},
      {"::a=info", "invalid log filter \"::a=info\": malformed target \"::a\" in \"::a=info\""},
      {"a b=info", "invalid log filter \"a b=info\": malformed target \"a b\" in \"a b=info\""},
      {"a[span]=info", "invalid log filter \"a[span]=info\": malformed target \"a[span]\" in \"a[span]=info\""},
      {"a=b=info", "invalid log filter \"a=b=info\": unknown level \"b=info\" in \"a=b=info\""},
      {"info,debug", "invalid log filter \"info,debug\": default level given twice"},
      {"a=info,a=debug", "invalid log filter \"a=info,a=debug\": target \"a\" given twice"},
  };
  for (const Case& c : cases) {
    try {
      Filter::parse(c.spec);
      ADD_FAILURE() << "accepted: " << c.spec;
    } catch (const mavu_base::Error& e) {
      EXPECT_EQ(e.to_string(), c.message);
    }
  }
  // The lenient form leaves bad directives out.
  Filter f = Filter::parse_lenient("info,garbage,,mavu_net=loud,mavu_host=debug");
  EXPECT_EQ(f.to_string(), "info,mavu_host=debug");
  EXPECT_EQ(Filter::parse_lenient("").max_level(), Level::off);
}

TEST(LogFormat, LineLayoutAndFieldRendering) {
  mavu_base::ManualClock clock;  // 2023-11-14T22:13:20Z
  clock.advance(std::chrono::microseconds(1234));
  mavu_base::Error err("connection reset");
  err.context("reading frame");
  std::string owned = "a \"quoted\"\\ line\nnext\x01";
  // Numbers and booleans print bare, text in quotes with escapes. The Error prints its added
  // context before the original message, and a string_view without data still gives a pair of
  // quotes.
  const mlog::Field fields[] = {
      {"port", 5},
      {"addr", "192.0.2.1:7"},
      {"name", owned},
      {"neg", -42},
      {"big", std::numeric_limits<std::uint64_t>::max()},
      {"ok", true},
      {"rate", 1.5},
      {"err", err},
      {"empty", std::string_view()},
  };
  EXPECT_EQ(mlog::format_line(clock.wall_now(), Level::info, "mavu_net::node", "listening", fields),
            "2023-11-14T22:13:20.001234Z  INFO mavu_net::node: listening port=5 addr=\"192.0.2.1:7\" "
            "name=\"a \\\"quoted\\\"\\\\ line\\nnext\\x01\" neg=-42 big=18446744073709551615 ok=true rate=1.5 "
            "err=\"reading frame: connection reset\" empty=\"\"");
  // Unlike a field value, the message goes out unescaped, so its newline splits the output over
  // two lines. The level is right-aligned in five columns, hence one space before ERROR and two
  // before INFO.
  EXPECT_EQ(mlog::format_line(clock.wall_now(), Level::error, "mavu_agent", "panic: x\nbacktrace", {}),
            "2023-11-14T22:13:20.001234Z ERROR mavu_agent: panic: x\nbacktrace");
  for (auto [level, text] : {std::pair{Level::warn, " WARN"}, {Level::debug, "DEBUG"}, {Level::trace, "TRACE"}})
    EXPECT_NE(mlog::format_line(clock.wall_now(), level, "t", "m", {}).find(std::string(" ") + text + " t: m"),
              std::string::npos);
}

namespace {
int g_evaluations = 0;
// The side effect shows whether a log macro evaluated its arguments before it had tested the
// filter.
int counted(int v) {
  ++g_evaluations;
  return v;
}
constexpr std::string_view kNode = "mavu_net::node";
}  // namespace

TEST(LogCapture, FilteredCallSitesEvaluateNothing) {
  auto clock = std::make_shared<mavu_base::ManualClock>();
  mlog::Capture cap("info,mavu_net=warn", clock);
  g_evaluations = 0;
  MAVU_INFO("mavu_net::node", "hidden", {{"n", counted(1)}});
  MAVU_DEBUG("mavu_agent", "hidden " + std::to_string(counted(2)));
  MAVU_TRACE(kNode, "hidden");
  EXPECT_EQ(g_evaluations, 0);
  MAVU_INFO("mavu_agent", "agent starting", {{"version", "1.0.3"}, {"n", counted(3)}});
  MAVU_WARN(kNode, "slow");
  MAVU_ERROR("mavu_net::node", "failed " + std::to_string(counted(4)));
  EXPECT_EQ(g_evaluations, 2);

  auto records = cap.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, Level::info);
  EXPECT_EQ(records[0].target, "mavu_agent");
  EXPECT_EQ(records[0].message, "agent starting");
  // field returns the rendered text, so a string comes with its quotes and a number without; a
  // name that is not in the record gives nullopt.
  EXPECT_EQ(records[0].field("version"), "\"1.0.3\"");
  EXPECT_EQ(records[0].field("n"), "3");
  EXPECT_EQ(records[0].field("missing"), std::nullopt);
  EXPECT_EQ(records[1].message, "slow");
  EXPECT_EQ(cap.lines()[2], "2023-11-14T22:13:20.000000Z ERROR mavu_net::node: failed 4");

  // Runtime targets go through the same filter.
  EXPECT_TRUE(mlog::enabled(Level::info, "mavu_host::session"));
  EXPECT_FALSE(mlog::enabled(Level::info, "mavu_net::mux"));
  mlog::write(Level::warn, "mavu_net::mux", "runtime target", {{"k", 1}});
  EXPECT_EQ(cap.records().back().line, "2023-11-14T22:13:20.000000Z  WARN mavu_net::mux: runtime target k=1");
}

TEST(LogCapture, FilterChangesReachCachedCallSites) {
  mlog::Capture cap("warn");
  // One lambda means one expansion of the macro, so the three calls share whatever decision the
  // site remembers. set_filter has to overturn that decision both ways, from off to on and then
  // back.
  auto site = [] { MAVU_DEBUG("mavu_host::session", "tick"); };
  site();
  EXPECT_TRUE(cap.records().empty());
  mlog::set_filter(Filter::parse("warn,mavu_host=debug"));
  site();
  EXPECT_EQ(cap.records().size(), 1u);
  mlog::set_filter(Filter::parse("warn"));
  site();
  EXPECT_EQ(cap.records().size(), 1u);
  cap.clear();
  EXPECT_TRUE(cap.records().empty());
}

TEST(LogCapture, NothingIsWrittenWhenNothingIsInstalled) {
  { mlog::Capture cap("trace"); }
  // The Capture above ended with its block, so no logger is installed here and even an error must
  // not evaluate its arguments.
  g_evaluations = 0;
  MAVU_ERROR("mavu_agent", "dropped", {{"n", counted(1)}});
  EXPECT_EQ(g_evaluations, 0);
  EXPECT_FALSE(mlog::enabled(Level::error, "mavu_agent"));
  mlog::write(Level::error, "mavu_agent", "dropped");  // harmless
}

TEST(LogCapture, ConcurrentLoggingWhileTheFilterChanges) {
  mlog::Capture cap("info");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) MAVU_INFO("mavu_net::node", "event", {{"thread", t}, {"i", i}});
    });
  // Both filters let info through for mavu_net::node, so no change may lose or double a line: 4
  // threads times 500 events gives 2000. The flipper is stopped after the loggers have joined,
  // which keeps the filter changing while they run.
  std::thread flipper([&] {
    while (!stop) {
      mlog::set_filter(Filter::parse("info,mavu_net=debug"));
      mlog::set_filter(Filter::parse("info"));
    }
  });
  for (auto& th : threads) th.join();
  stop = true;
  flipper.join();
  EXPECT_EQ(cap.records().size(), 2000u);
}

TEST(LogSetup, SecondInstallationAborts) {
  // The threadsafe style runs the test program afresh for the child. There the first Capture is
  // still alive when the second is made, and that is what aborts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        mlog::Capture a("info");
        mlog::Capture b("info");
      },
      "failed to set global default subscriber");
}

TEST(LogSetup, StderrGetsPlainLines) {
  auto clock = std::make_shared<mavu_base::ManualClock>();
  testing::internal::CaptureStderr();
  {
    auto guard = mlog::init(mlog::Config{Filter::parse("info"), true, std::nullopt, {}, clock});
    MAVU_INFO("mavu_usbd", "listening", {{"addr", "127.0.0.1:1"}});
    MAVU_DEBUG("mavu_usbd", "hidden");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "2023-11-14T22:13:20.000000Z  INFO mavu_usbd: listening addr=\"127.0.0.1:1\"\n");
}

TEST(LogSetup, DailyFileAppendsRollsAndFlushesOnShutdown) {
  TempDir tmp;
  const auto dir = tmp.path / "data" / "logs";  // created with its parents
  auto clock = std::make_shared<mavu_base::ManualClock>();
  const auto now = std::chrono::system_clock::now();
  // One instant sets the clock and later names the expected file, so a midnight that passes during
  // the run cannot make the two disagree.
  clock->set_wall(now);
  mlog::FileOutput out{dir, "agent.log"};
  {
    auto guard = mlog::init(mlog::Config{Filter::parse("info"), false, out, {}, clock});
    for (int i = 0; i < 1000; ++i) MAVU_INFO("mavu_agent", "line", {{"i", i}});
  }  // the guard's end writes out the whole queue
  const auto today = dir / dated("agent.log", now);
  std::string text = read_file(today);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
  // Seven characters: a space, i, =, 999 and the newline. Together with the count this shows that
  // the tail of the queue was not lost.
  EXPECT_EQ(text.substr(text.size() - 7), " i=999\n");

  {
    auto guard = mlog::init(mlog::Config{Filter::parse("info"), false, out, {}, clock});
    MAVU_INFO("mavu_agent", "again");
    mlog::flush();
    EXPECT_NE(read_file(today).find("mavu_agent: again\n"), std::string::npos);  // appended
    // 26 hours cross a local midnight even on a 25-hour day at a clock change.
    clock->set_wall(now + std::chrono::hours(26));
    MAVU_INFO("mavu_agent", "next day");
  }
  // 27 characters of timestamp, a space, five of level and another space make 34. Finding the text
  // there also proves that it stands in the first line of the new file.
  EXPECT_EQ(read_file(dir / dated("agent.log", now + std::chrono::hours(26))).find("mavu_agent: next day\n"),
            34u);  // after the timestamp and level
  EXPECT_EQ(read_file(today).find("next day"), std::string::npos);
}

TEST(LogSetup, LinesReachTheFileWhileTheWriterRuns) {
  TempDir tmp;
  const auto before = mlog::written_lines();
  auto guard = mlog::init(mlog::Config{Filter::parse("info"), false, mlog::FileOutput{tmp.path, "agent.log"}, {}, nullptr});
  // The file exists as soon as init returns, before a line is logged. The test sets no clock of
  // its own here, so it looks the dated name up instead of computing it.
  const auto file = only_file(tmp.path);
  ASSERT_FALSE(file.empty());
  // Neither flush() nor the guard's end: the writer hands lines over by itself.
  MAVU_INFO("mavu_agent", "info while running");
  EXPECT_TRUE(mavu_testing::eventually([&] { return read_file(file).find("info while running\n") != std::string::npos; }));
  // Once the writer counts a line it is in the file: no wait on the file.
  MAVU_WARN("mavu_agent", "warn while running");
  ASSERT_TRUE(mavu_testing::eventually([&] { return mlog::written_lines() - before >= 2; }));
  EXPECT_NE(read_file(file).find("warn while running\n"), std::string::npos);
}

TEST(LogSetup, WrittenLinesOutliveSigkill) {
  // Forked, not re-run: the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir tmp;
  // SIGKILL runs no destructors or exit handlers, so the lines found afterwards must have left the
  // process before it. Exit code 3 means the counter did not get there in time, and fails the
  // test. Neither ending destroys the child's copy of the TempDir, so the folder remains for the
  // parent to read.
  EXPECT_EXIT(
      {
        auto guard =
            mlog::init(mlog::Config{Filter::parse("info"), false, mlog::FileOutput{tmp.path, "agent.log"}, {}, nullptr});
        const auto before = mlog::written_lines();
        MAVU_INFO("mavu_agent", "info before the kill", {{"n", 1}});
        MAVU_ERROR("mavu_agent", "error before the kill");
        if (mavu_testing::eventually([&] { return mlog::written_lines() - before >= 2; })) ::kill(::getpid(), SIGKILL);
        std::_Exit(3);
      },
      testing::KilledBySignal(SIGKILL), "");
  const std::string text = read_file(only_file(tmp.path));
  EXPECT_NE(text.find("mavu_agent: info before the kill n=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mavu_agent: error before the kill\n"), std::string::npos) << text;
}

TEST(LogSetup, ExitWithTheGuardAliveWritesOutTheQueue) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir tmp;
  // std::exit runs exit handlers but no destructors of locals, and kept is a plain byte array, so
  // the Guard's destructor does not run. The 5000 lines have to be written out by work done at
  // exit. The child's TempDir is not destroyed either, which leaves the folder for the parent.
  EXPECT_EXIT(
      {
        // Never destroyed, like a guard on the stack of a thread that calls std::exit.
        alignas(mlog::Guard) static unsigned char kept[sizeof(mlog::Guard)];
        new (kept) mlog::Guard(
            mlog::init(mlog::Config{Filter::parse("info"), false, mlog::FileOutput{tmp.path, "agent.log"}, {}, nullptr}));
        for (int i = 0; i < 5000; ++i) MAVU_INFO("mavu_agent", "line", {{"i", i}});
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  const std::string text = read_file(only_file(tmp.path));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5000);
}

TEST(LogSetup, FullQueueDropsNewLinesAndUnopenableFileIsAnError) {
  TempDir tmp;
  auto before = mlog::dropped_lines();
  {
    // The 0 leaves the queue no room, so both lines are dropped and counted while the caller goes
    // on.
    auto guard = mlog::init(mlog::Config{Filter::parse("info"), false, mlog::FileOutput{tmp.path, "x.log", 0}, {}, nullptr});
    MAVU_INFO("mavu_agent", "dropped");
    MAVU_INFO("mavu_agent", "dropped");
  }
  EXPECT_EQ(mlog::dropped_lines() - before, 2u);

  // A file in place of the folder: the folder cannot be created, the file not opened.
  std::ofstream(tmp.path / "blocker") << "x";
  // A failed init has to undo itself: a logger left behind would make the Capture below abort as a
  // second installation.
  EXPECT_THROW(
      (void)mlog::init(mlog::Config{Filter::parse("info"), false, mlog::FileOutput{tmp.path / "blocker" / "logs", "a"}, {}, nullptr}),
      mavu_base::Error);
  // Nothing stayed installed.
  mlog::Capture cap("info");
}
