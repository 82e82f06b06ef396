// Crash reports: the hook in a child process that panics, the message rules,
// the stored form, the listing of earlier reports and the upload.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "mavu_base/panic.hpp"
#include "mavu_crash/crash.hpp"
#include "mavu_net/http.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_testing/fake_update.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using mavu_crash::Report;
using mavu_testing::TempDir;

// A missing file reads as an empty string, so a comparison fails in the test instead of throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The values fill Report by position, so they must follow the order in which its fields are
// declared.
Report sample(std::uint64_t time, std::string message = "boom") {
  return Report{"agent", "1.0.3", "macos-arm64", "Test OS", time, "panic", std::move(message), "a.cpp:7", "f\ng\n"};
}

// Runs `body` in a child process and returns its wait status.
template <class F>
int in_child(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A body that returns ends in _exit(0), which skips the exit handlers and destructors copied
    // from the test runner. A body that exits or aborts by itself decides the status instead.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Runs in a child because install takes effect once per process; calling it in the parent would
// leave the hook in place for the other tests.
TEST(CrashHook, APanicLeavesOneReportAndRunsThePreviousHook) {
  TempDir t;
  t.write("root/etc/os-release", "ID=x\nPRETTY_NAME=\"Test OS 1\"\n");
  const fs::path folder = t / "data/crash";
  const std::uint64_t before = unix_now();
  // Carries the child's process id, which in_child does not return but the report's file name
  // contains. The parent closes its write end before reading, so a child that died early gives end
  // of file and not a hang.
  int pid_pipe[2];
  ASSERT_EQ(::pipe(pid_pipe), 0);
  const int status = in_child([&] {
    ::umask(0);  // the modes must not depend on it
    const fs::path marker = t / "previous-ran";
    // Set before install, so that install finds it as the previous hook and has to call it after
    // writing the report.
    mavu_base::set_hook([marker](const mavu_base::PanicInfo& info) {
      std::ofstream(marker) << info.message;
    });
    mavu_crash::Options o;
    o.root = mavu_base::Root(t / "root");
    // A fixed table makes "alice" the name to mask, whatever account runs the test.
    o.env = mavu_base::Env::table({{"USER", "alice"}});
    mavu_crash::install("agent", folder, o);
    mavu_crash::install("other", t / "elsewhere", o);  // no second hook, no new folder
    auto dir = mavu_crash::DIR.get();
    // Status 3 tells a wrong folder or app name apart from a crash of the child.
    if (!dir || dir->first != folder || dir->second != "agent") ::_exit(3);
    try {
      // The panic runs the hooks and then arrives here as an exception; catching it lets the child
      // go on and exit with 0.
      mavu_base::panic("alice broke it");
    } catch (const mavu_base::Panic&) {
    }
    const pid_t me = ::getpid();
    (void)!::write(pid_pipe[1], &me, sizeof me);
  });
  ::close(pid_pipe[1]);
  pid_t child = 0;
  ASSERT_EQ(::read(pid_pipe[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(pid_pipe[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::uint64_t after = unix_now();

  EXPECT_EQ(read(t / "previous-ran"), "alice broke it");  // the previous hook sees the raw message
  EXPECT_FALSE(fs::exists(t / "elsewhere"));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  const std::string suffix = "-" + std::to_string(child) + ".json";
  ASSERT_TRUE(name.starts_with("crash-") && name.ends_with(suffix)) << name;
  // Cuts the time out from between the six characters of "crash-" and the suffix. For
  // "crash-30-77.json" the suffix has 8 of the 16 characters, which leaves 2, "30".
  const std::uint64_t time = std::stoull(name.substr(6, name.size() - 6 - suffix.size()));
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);

  struct stat fst {}, dst{};
  ASSERT_EQ(::stat(files[0].c_str(), &fst), 0);
  ASSERT_EQ(::stat(folder.c_str(), &dst), 0);
  EXPECT_EQ(fst.st_mode & 07777, 0600u);
  // With the umask at 0 a new folder would get 0777, so 0700 can only come from the explicit
  // chmod. The mask 07777 drops the file type bits and keeps the permission bits.
  EXPECT_EQ(dst.st_mode & 07777, 0700u);

  const std::string text = read(files[0]);
  auto r = mavu_crash::read_report(text);
  ASSERT_TRUE(r) << text;
  EXPECT_EQ(mavu_crash::write_report(*r), text);  // the exact stored form
  // The fixed text stops at the opening quote of the location, because the path and line after it
  // depend on the build. It also pins the order of the keys.
  const std::string head = "{\n  \"app\": \"agent\",\n  \"version\": \"1.0.3\",\n  \"platform\": \"macos-arm64\",\n"
                           "  \"os\": \"Test OS 1\",\n  \"time\": " +
                           std::to_string(time) + ",\n  \"kind\": \"panic\",\n  \"message\": \"<user> broke it\",\n"
                           "  \"location\": \"";
  EXPECT_TRUE(text.starts_with(head)) << text;
  EXPECT_NE(text.find("crash_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"backtrace\": \""), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"\n}")) << text;
  EXPECT_FALSE(r->backtrace.empty());
  // The frames down to the raising call must be gone while the test runner's frames further out
  // remain, which shows that the listing was cut at the right end.
  EXPECT_EQ(r->backtrace.find("mavu_base::panic("), std::string::npos) << r->backtrace;
  EXPECT_NE(r->backtrace.find("testing::Test::Run()"), std::string::npos) << r->backtrace;
}

// Covers the path without a location: only a thrown std::string or C string gives a message, while
// other types leave it empty but still produce a report.
TEST(CrashHook, UncaughtThrowsGiveTheStringPayloadOrNone) {
  struct Case {
    const char* what;
    void (*thrower)();
    const char* message;
  };
  const Case cases[] = {
      {"an int", [] { throw 42; }, ""},
      {"a runtime error", [] { throw std::runtime_error("not a string payload"); }, ""},
      {"an owned string", [] { throw std::string("owned text"); }, "owned text"},
      {"a static string", [] { throw "static text"; }, "static text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const int status = in_child([&] {
      mavu_base::set_hook([](const mavu_base::PanicInfo&) {});  // keep stderr quiet
      mavu_crash::Options o;
      o.root = mavu_base::Root(t / "no-root");
      mavu_crash::install("agent", t / "crash", o);
      // The thread of its own matters: on the main thread the test framework could catch the
      // exception, while here nothing does and std::terminate runs.
      std::thread(c.thrower).join();  // escapes the thread's top
    });
    // The report does not save the process; it still ends by abort, and the parent then reads what
    // was left on disk.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    auto reports = mavu_crash::pending(t / "crash");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second.message, c.message);
    EXPECT_EQ(reports[0].second.os, "macOS");  // no os-release below the root
    EXPECT_EQ(reports[0].second.location, "");
  }
}

TEST(CrashHook, WithoutInstallNothingIsWritten) {
  TempDir t;
  // The child starts with a copy of the parent's state, so this holds only as long as no test
  // calls install in the parent itself.
  const int status = in_child([&] {
    mavu_base::set_hook([](const mavu_base::PanicInfo&) {});
    EXPECT_FALSE(mavu_crash::DIR.get());
    try {
      mavu_base::panic("x");
    } catch (const mavu_base::Panic&) {
    }
  });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(fs::is_empty(t.path()));
}

TEST(CrashMessage, MaskingAndTruncation) {
  // 2000 of these are 6000 bytes, so the cases built from them fail if the limit is counted in
  // bytes.
  const std::string euro = "\u20ac";  // three bytes
  std::string two_thousand_euros;
  for (int i = 0; i < 2000; ++i) two_thousand_euros += euro;
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string message;
    std::string want;
  };
  // Some results depend on the order of steps. USERNAME "xy" first becomes "<user>", and USER
  // "user" then matches inside that, giving "<<user>>". In the last case masking turns 1995
  // letters plus "alice!" into 2002 characters, and the cut to 2000 drops the final ">!". A USER
  // that is not valid UTF-8 is not masked, so its two bytes are each replaced during the repair.
  const Case cases[] = {
      {"five-letter USER", {{"USER", "alice"}}, "/Users/alice/x by alice", "/Users/<user>/x by <user>"},
      {"one-letter USER", {{"USER", "a"}}, "a panic at a", "a panic at a"},
      {"USERNAME before USER", {{"USERNAME", "bob.smith"}, {"USER", "bob"}}, "bob.smith and bob",
       "<user> and <user>"},
      {"USER inside the mask of USERNAME", {{"USERNAME", "xy"}, {"USER", "user"}}, "xy", "<<user>>"},
      {"not UTF-8", {{"USER", "\xff\xfe"}}, "a\xff\xfe", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"nothing set", {}, "plain", "plain"},
      {"2500 characters", {}, std::string(2500, 'x'), std::string(2000, 'x')},
      {"2000 multi-byte characters", {}, two_thousand_euros, two_thousand_euros},
      {"2001 multi-byte characters", {}, two_thousand_euros + "y", two_thousand_euros},
      {"masked before cutting", {{"USER", "alice"}}, std::string(1995, 'x') + "alice!", std::string(1995, 'x') + "<user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mavu_crash::clean_message(c.message, mavu_base::Env::table(c.env)), c.want);
  }
}

TEST(CrashReport, StoredFormAndStrictReading) {
  // Compares the whole text, so indentation, key order, escaping and the absent final newline are
  // all part of the stored form.
  EXPECT_EQ(mavu_crash::write_report(sample(5, "a \"q\"\n")),
            "{\n  \"app\": \"agent\",\n  \"version\": \"1.0.3\",\n  \"platform\": \"macos-arm64\",\n  \"os\": \"Test OS\",\n"
            "  \"time\": 5,\n  \"kind\": \"panic\",\n  \"message\": \"a \\\"q\\\"\\n\",\n  \"location\": \"a.cpp:7\",\n"
            "  \"backtrace\": \"f\\ng\\n\"\n}");
  EXPECT_EQ(mavu_crash::read_report(mavu_crash::write_report(sample(9))), sample(9));
  // Three different ways to fail: an object without the fields, valid JSON that is not an object,
  // and text that does not parse, where the exception must turn into an empty result.
  EXPECT_FALSE(mavu_crash::read_report("{}"));
  EXPECT_FALSE(mavu_crash::read_report("[]"));
  EXPECT_FALSE(mavu_crash::read_report("not json"));
  std::string negative = mavu_crash::write_report(sample(5));
  // The 9 characters replaced are the key with its quotes, the colon, the space and the digit. The
  // result is still valid JSON, so only the check on the number's kind can refuse it.
  negative.replace(negative.find("\"time\": 5"), 9, "\"time\": -5");
  EXPECT_FALSE(mavu_crash::read_report(negative));
  std::string wrong = mavu_crash::write_report(sample(5));
  wrong.replace(wrong.find("\"kind\": \"panic\""), 15, "\"kind\": 1");
  EXPECT_FALSE(mavu_crash::read_report(wrong));
  std::string extra = mavu_crash::write_report(sample(5));
  // Position 1 is just after the opening brace, so the unknown key comes first and must not
  // disturb the fields behind it.
  extra.insert(1, "\"more\": [1],");
  EXPECT_EQ(mavu_crash::read_report(extra), sample(5));
  EXPECT_EQ(mavu_crash::file_name(30, 77), "crash-30-77.json");
}

TEST(CrashPending, OldestFirstSkippingOthers) {
  TempDir t;
  EXPECT_TRUE(mavu_crash::pending(t / "missing").empty());
  // The files are written in the order 30, 10, 20, so the expected order must come from the stored
  // times.
  t.write("crash/crash-30-1.json", mavu_crash::write_report(sample(30)));
  t.write("crash/crash-10-1.json", mavu_crash::write_report(sample(10)));
  t.write("crash/crash-20-1.txt", mavu_crash::write_report(sample(20)));  // any extension
  t.write("crash/crash-empty.json", "{}");
  t.write("crash/other-5-1.json", mavu_crash::write_report(sample(5)));
  // The bare prefix is already enough for a name to be considered.
  t.write("crash/crash-", mavu_crash::write_report(sample(1)));
  auto list = mavu_crash::pending(t / "crash");
  std::vector<std::uint64_t> times;
  for (const auto& [path, r] : list) times.push_back(r.time);
  EXPECT_EQ(times, (std::vector<std::uint64_t>{1, 10, 20, 30}));
  EXPECT_TRUE(fs::exists(t / "crash/crash-empty.json"));  // skipped, left in place
}

// The server is built from ca, so ca must stay declared before it. The constructor hands the
// certificate to the HTTP client before the first request is made.
struct CrashSend : ::testing::Test {
  mavu_testing::TestCa ca;
  mavu_testing::FakeUpdateServer server{ca};
  TempDir t;
  CrashSend() { mavu_net::http::trust_test_roots(ca.cert_pem()); }
};

TEST_F(CrashSend, OnlyASuccessDeletesTheFile) {
  struct Case {
    const char* what;
    std::string suffix;  // appended to the base
    int status;
    bool deleted;
  };
  const Case cases[] = {
      {"204", "", 204, true},
      {"200 with one trailing slash", "/", 200, true},
      {"500 with two trailing slashes", "//", 500, false},
      {"302 is not followed and keeps the report", "", 302, false},
      {"404", "", 404, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, because a successful one deletes it.
    const fs::path file = t.write("crash/crash-1-1.json", mavu_crash::write_report(sample(1)));
    mavu_testing::ScriptedResponse resp{c.status, "X", {}, ""};
    // The target is another path on the same server, so a client that followed the redirect would
    // show up as an extra request in the count below.
    if (c.status == 302) resp.headers = {{"Location", server.base() + "/elsewhere"}};
    server.set("/v1/crash", resp);
    // The server's list keeps growing over the cases, so each one is measured against the count
    // before it.
    const auto before = server.requests().size();
    const std::string base = server.base() + c.suffix;
    if (c.deleted) {
      EXPECT_NO_THROW(mavu_crash::send(base, file, sample(1)));
    } else {
      try {
        mavu_crash::send(base, file, sample(1));
        ADD_FAILURE() << "no error";
      } catch (const mavu_base::Error& e) {
        // The URL in the message has its trailing slashes removed, also for the base that ends in
        // two.
        EXPECT_TRUE(e.to_string().starts_with(server.base() + "/v1/crash: ")) << e.to_string();
      }
    }
    EXPECT_EQ(fs::exists(file), !c.deleted);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), before + 1);  // one request, no redirect followed
    EXPECT_EQ(reqs.back().method, "POST");
    EXPECT_EQ(reqs.back().target, "/v1/crash");
    EXPECT_EQ(reqs.back().header("content-type"), "application/json; charset=utf-8");
    // The upload sends the same text that is stored on disk.
    EXPECT_EQ(reqs.back().body, mavu_crash::write_report(sample(1)));
  }
}

TEST_F(CrashSend, NoServerFailsWithTheUrl) {
  // The content is not a report, which does not matter because send works from its report
  // argument.
  const fs::path file = t.write("crash/crash-1-1.json", "x");
  try {
    mavu_crash::send("https://127.0.0.1:1/", file, sample(1));
    ADD_FAILURE() << "no error";
  } catch (const mavu_base::Error& e) {
    EXPECT_TRUE(e.to_string().starts_with("https://127.0.0.1:1/v1/crash: ")) << e.to_string();
  }
  // A failed connection must leave the file for a later attempt.
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
