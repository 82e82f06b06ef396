// The command line: what parses into which command, and the exit statuses
// and texts of the program's one-shot subcommands.
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavu_agent/program.hpp"
#include "mavu_crypto/pake.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "run.hpp"

namespace {

using mavu_agent::Cli;
namespace cmd = mavu_agent::cmd;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Help requests and usage errors both leave `cli` empty, so a caller has to look at `exit_code`: 0
// comes with the usage text in `out`, 2 with a message in `err`.
TEST(CliParse, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // The numbers sit one past what each option's type can hold: 18446744073709551616 is 2^64,
  // 4294967296 is 2^32, 65536 is 2^16 and 256 is 2^8. A parser that wrapped them round would turn
  // each into 0 and accept it. `0x10` and `-1` pin down that a request number is plain decimal
  // digits, and `yes`, `on` and `1` that a switch takes none of these words.
  const Case cases[] = {
      {{"--help"}, 0},
      {{"-h"}, 0},
      {{"help"}, 0},
      {{"help", "config"}, 0},
      {{"config", "--help"}, 0},
      {{"frobnicate"}, 2},
      {{"--version"}, 2},
      {{"approve"}, 2},
      {{"approve", "-1"}, 2},
      {{"approve", "word"}, 2},
      {{"approve", "0x10"}, 2},
      {{"approve", "18446744073709551616"}, 2},
      {{"account-control", "yes"}, 2},
      {{"account-control", "1"}, 2},
      {{"config", "--bitrate-kbps", "4294967296"}, 2},
      {{"config", "--keep-awake", "on"}, 2},
      {{"virtual-display", "--count", "256"}, 2},
      {{"console-pty", "--cols", "65536"}, 2},
      {{"update-guard"}, 2},
      {{"install-update"}, 2},
      {{"status", "extra"}, 2},
  };
  for (const auto& c : cases) {
    auto p = Cli::parse(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_FALSE(p.cli.has_value());
    EXPECT_EQ(p.exit_code, c.code);
    if (c.code == 0) {
      EXPECT_THAT(p.out, HasSubstr("Usage:"));
    } else {
      EXPECT_FALSE(p.err.empty());
    }
  }
}

// The accepting side of the limits above. Each ASSERT checks the optionals before they are
// dereferenced and ends the test if one is empty; `std::get` then throws if the wrong command was
// chosen.
TEST(CliParse, ValuesReachTheCommand) {
  // No arguments is not an error: the parse succeeds with no command set, which stays distinct
  // from an explicit `run`.
  auto none = Cli::parse({});
  ASSERT_TRUE(none.cli);
  EXPECT_FALSE(none.cli->cmd.has_value());

  auto run = Cli::parse({"run"});
  ASSERT_TRUE(run.cli && run.cli->cmd);
  EXPECT_TRUE(std::holds_alternative<cmd::Run>(*run.cli->cmd));

  // 2^64 - 1, the largest request number that fits; one more is refused in the test above.
  auto ap = Cli::parse({"approve", "18446744073709551615"});
  ASSERT_TRUE(ap.cli && ap.cli->cmd);
  EXPECT_EQ(std::get<cmd::Approve>(*ap.cli->cmd).request, 18446744073709551615ull);

  auto ac = Cli::parse({"account-control", "false"});
  ASSERT_TRUE(ac.cli && ac.cli->cmd);
  EXPECT_FALSE(std::get<cmd::AccountControl>(*ac.cli->cmd).enabled);

  // An option given as an empty string must stay apart from one not given: `update_url` holds ""
  // while `name` and `crash_reports` hold nothing. ConfigSummaryAndUnchangedSave relies on this to
  // remove a stored URL.
  auto cfg = Cli::parse({"config", "--server", "ws://127.0.0.1:9/v1/signal", "--bitrate-kbps", "4294967295",
                         "--keep-awake", "false", "--update-url", ""});
  ASSERT_TRUE(cfg.cli && cfg.cli->cmd);
  const auto& c = std::get<cmd::Config>(*cfg.cli->cmd);
  EXPECT_EQ(c.server, "ws://127.0.0.1:9/v1/signal");
  EXPECT_EQ(c.bitrate_kbps, 4294967295u);
  EXPECT_EQ(c.keep_awake, false);
  EXPECT_EQ(c.update_url, "");
  EXPECT_FALSE(c.name.has_value());
  EXPECT_FALSE(c.crash_reports.has_value());

  // From here on, some commands are given without their options to pin the defaults: 5 seconds, 80
  // columns by 24 rows, a size of 1920x1080.
  auto ct = Cli::parse({"capture-test"});
  ASSERT_TRUE(ct.cli && ct.cli->cmd);
  EXPECT_EQ(std::get<cmd::CaptureTest>(*ct.cli->cmd).seconds, 5u);
  EXPECT_FALSE(std::get<cmd::CaptureTest>(*ct.cli->cmd).out.has_value());

  auto cp = Cli::parse({"console-pty"});
  ASSERT_TRUE(cp.cli && cp.cli->cmd);
  EXPECT_EQ(std::get<cmd::ConsolePty>(*cp.cli->cmd).cols, 80);
  EXPECT_EQ(std::get<cmd::ConsolePty>(*cp.cli->cmd).rows, 24);

  auto vd = Cli::parse({"virtual-display", "--count", "255"});
  ASSERT_TRUE(vd.cli && vd.cli->cmd);
  EXPECT_EQ(std::get<cmd::VirtualDisplay>(*vd.cli->cmd).count, 255);
  EXPECT_EQ(std::get<cmd::VirtualDisplay>(*vd.cli->cmd).size, "1920x1080");

  auto iu = Cli::parse({"install-update", "/tmp/x.zip", "--force"});
  ASSERT_TRUE(iu.cli && iu.cli->cmd);
  EXPECT_TRUE(std::get<cmd::InstallUpdate>(*iu.cli->cmd).force);
  EXPECT_FALSE(std::get<cmd::InstallUpdate>(*iu.cli->cmd).version.has_value());

  auto ug = Cli::parse({"update-guard", "--data", "/d"});
  ASSERT_TRUE(ug.cli && ug.cli->cmd);
  EXPECT_EQ(std::get<cmd::UpdateGuard>(*ug.cli->cmd).data, "/d");
}

TEST(CliParse, HelpListsEverySubcommandInOrder) {
  std::string help = Cli::help();
  const char* order[] = {"run",           "config",         "set-password",   "clear-password",
                         "status",        "watch",          "approve",        "deny",
                         "disconnect",    "account-unbind", "account-control", "install-launch-agent",
                         "uninstall-launch-agent", "update-check", "update-guard", "install-update",
                         "screen-access", "input-access",   "capture-test",   "sysinfo",
                         "virtual-display", "console-pty"};
  // Each search starts at the previous name's position, so a name listed too early is not found
  // and fails like a missing one. After a miss `at` stays where it was, and the remaining names
  // are still checked.
  size_t at = 0;
  for (const char* name : order) {
    // The line break, the two-space indent and the trailing space tie the match to a whole name at
    // the start of a help line; a mention inside a description or a longer name such as `run-x`
    // does not count.
    auto pos = help.find(std::string("\n  ") + name + " ", at);
    EXPECT_NE(pos, std::string::npos) << name;
    if (pos != std::string::npos) at = pos;
  }
  EXPECT_THAT(help, HasSubstr("Mavu Remote host agent"));
}

// ------------------------------------------------------------- the program

class Program : public ::testing::Test {
 protected:
  // The order of these members matters: `data` is built from `dir`, and `env` from both, and
  // members are initialised in the order they are declared.
  mavu_testing::TempDir dir{"mavu-program"};
  std::filesystem::path data = dir / "data";
  // Points the child's settings, socket and home directory into the temporary directory, so each
  // test starts without an agent.json and without an agent.
  std::map<std::string, std::string> env{{"MAVU_AGENT_DATA", data.string()}, {"HOME", (dir / "home").string()}};

  // The raw text of the settings file, for comparing before and after. A file that is not there
  // reads as an empty string.
  std::string agent_json() {
    std::ifstream in(data / "agent.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// An agent stand-in on agent.sock that answers every line with `answer`.
class FakeAgent {
 public:
  // The socket is bound and listening before the constructor returns, so a program started next
  // can connect even if the thread has not reached `accept` yet. One connection is served, with
  // one line read and one line answered; a test that needs a second exchange needs a second
  // FakeAgent.
  FakeAgent(const std::filesystem::path& sock, std::string answer) : answer_(std::move(answer)) {
    std::filesystem::create_directories(sock.parent_path());
    // Close-on-exec keeps the listening socket out of the programs the tests start.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zeroed and at most size - 1 bytes are copied, so the path stays
    // NUL-terminated.
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0)
      throw std::runtime_error("bind");
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char ch;
      while (read(c, &ch, 1) == 1 && ch != '\n') got += ch;
      // Stored before the answer is written, so a program that waited for its answer ends after
      // the request is in place.
      request = got;
      std::string line = answer_ + "\n";
      ssize_t n = write(c, line.data(), line.size());
      (void)n;
      close(c);
    });
  }
  // Shutting the socket down wakes a thread still blocked in `accept` because no client came;
  // without it `join` would hang. The descriptor is closed only after the join, so the thread does
  // not use a number that may already belong to something else.
  ~FakeAgent() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  // The line received, without its line break. Read it after the program has ended; it is empty if
  // no client connected.
  std::string request;

 private:
  std::string answer_;
  int fd_ = -1;
  std::thread thread_;
};

TEST_F(Program, StatusWithoutAnAgentFails) {
  auto r = program_test::run({"status"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: connecting to "));
  EXPECT_THAT(r.err, HasSubstr("agent.sock"));
  EXPECT_EQ(r.out, "");
}

TEST_F(Program, StatusWithAStaleSocketFails) {
  {
    // Bound once, then nobody accepts: what a killed agent leaves.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // `bind` creates the socket file but not its directory.
    std::filesystem::create_directories(data);
    std::strncpy(a.sun_path, (data / "agent.sock").c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Closing does not remove the socket file, so the program finds a path that exists but refuses
    // connections, unlike the test above, where there is no path at all.
    close(fd);
  }
  auto r = program_test::run({"status"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: "));
}

TEST_F(Program, AnErrorAnswerIsPrintedAndFails) {
  FakeAgent agent(data / "agent.sock", R"({"event":"error","message":"no such request"})");
  auto r = program_test::run({"approve", "7"}, env);
  EXPECT_EQ(r.status, 1);
  // The agent's answer goes to standard output as it came, and its message is repeated on standard
  // error. An error answer also turns into exit status 1, although the exchange itself worked.
  EXPECT_EQ(r.out, "{\"event\":\"error\",\"message\":\"no such request\"}\n");
  EXPECT_EQ(r.err, "Error: no such request\n");
  // The whole line is compared, so the number has to go out as a JSON number and not as a string.
  EXPECT_EQ(agent.request, R"({"cmd":"approve","request":7})");
}

TEST_F(Program, AccountControlSendsItsValue) {
  FakeAgent agent(data / "agent.sock", R"({"event":"ok"})");
  auto r = program_test::run({"account-control", "false"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"event\":\"ok\"}\n");
  // The name on the socket differs from the subcommand: `account-control` is sent as
  // `set_account_control`.
  EXPECT_EQ(agent.request, R"({"cmd":"set_account_control","enabled":false})");
}

TEST_F(Program, SetPasswordWithoutAnAgentEditsTheSettings) {
  auto r = program_test::run({"set-password", "secret-1"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  // "saved" marks the path that edits agent.json directly; with an agent listening, the agent's
  // own answer line is printed instead.
  EXPECT_EQ(r.out, "saved\n");
  EXPECT_THAT(agent_json(), HasSubstr("fixed_hash"));
  auto summary = program_test::run({"config"}, env);
  EXPECT_THAT(summary.out, HasSubstr("\"has_password\": true"));

  auto cleared = program_test::run({"clear-password"}, env);
  EXPECT_EQ(cleared.status, 0);
  EXPECT_EQ(cleared.out, "saved\n");
  EXPECT_THAT(program_test::run({"config"}, env).out, HasSubstr("\"has_password\": false"));
}

TEST_F(Program, SetPasswordReadsStandardInput) {
  auto r = program_test::run({"set-password", "-"}, env, "from-stdin\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "saved\n");
  // Read back through the program's own loader. This shows only that some secret was stored;
  // SetPasswordRefusals checks which one.
  auto cfg = mavu_agent::config::Config::load_file(data / "agent.json");
  EXPECT_TRUE(cfg.fixed_secret().has_value());
}

TEST_F(Program, SetPasswordTooShortFails) {
  auto r = program_test::run({"set-password", "abc"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: "));
  // Three characters are below the minimum of six, and the refusal comes before the settings file
  // is created.
  EXPECT_FALSE(std::filesystem::exists(data / "agent.json"));
}

// The permanent password only when it matches `password`.
bool stored_password_is(const std::filesystem::path& data, const std::string& password) {
  // The password is not kept in the file, so it cannot be compared directly. The first half of the
  // stored pair is fed into the derivation together with the candidate, and the result must equal
  // the second half.
  auto cfg = mavu_agent::config::Config::load_file(data / "agent.json");
  auto secret = cfg.fixed_secret();
  // Nothing stored counts as no match. SetPasswordAtATerminal relies on this after a refusal, when
  // agent.json has been removed.
  if (!secret) return false;
  auto hash = mavu_crypto::derive_secret(password, mavu_crypto::ByteView(secret->first.data(), secret->first.size()));
  // The length comes from the stored half, so the derived hash must be at least that long.
  return std::equal(secret->second.begin(), secret->second.end(), hash.data());
}

// What cannot be a password is refused with its reason and exit status 1,
// from the command line and from a pipe alike, and nothing is stored; from
// a pipe one line is read, and a line too long is not read to its end.
TEST_F(Program, SetPasswordRefusals) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string err;  // after "Error: "
  };
  const std::string unusable =
      "The password can only contain printable characters: no line breaks, tabs or other control characters";
  // The NUL case gives its length explicitly, 6 + 1 + 3 + 1 = 11 bytes; without it the string
  // would end at the NUL and the case would test "aaaaaa", which is long enough to be accepted.
  // 129 is one above the limit of 128.
  const Case cases[] = {
      {"two lines given", {"set-password", "two\nlines"}, "", unusable},
      {"a NUL from the pipe", {"set-password", "-"}, std::string("aaaaaa\0bbb\n", 11), unusable},
      {"bytes that are not UTF-8", {"set-password", "-"}, "secret\xff\xfe\n", unusable},
      {"a line longer than any password", {"set-password", "-"}, std::string(5000, 'a') + "\n",
       "The password can have at most 128 characters"},
      {"129 characters", {"set-password", std::string(129, 'b')}, "", "The password can have at most 128 characters"},
      {"an empty line", {"set-password", "-"}, "\n", "The password must be at least 6 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = program_test::run(c.args, env, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    EXPECT_EQ(r.out, "");
    // This holds only because nothing has been stored yet: the one accepted password comes after
    // the loop.
    EXPECT_FALSE(std::filesystem::exists(data / "agent.json"));
  }
  // One line from a pipe; what follows it is not part of the password.
  auto r = program_test::run({"set-password", "-"}, env, "first-line\r\nsecond line\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The match also shows that the carriage return is dropped with the line break: the secret
  // belongs to the ten characters of "first-line".
  EXPECT_TRUE(stored_password_is(data, "first-line"));
}

// The far end of a terminal on which the program runs, read and typed at.
class Terminal {
 public:
  // The test reads and types at the master end; the slave end becomes the program's terminal.
  Terminal() { EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  // Runs the agent with the terminal as its standard input, output and error.
  pid_t run(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars) {
    // These strings are built before the fork and must outlive the pointer arrays the child makes
    // from them, since `execve` reads through those pointers.
    auto env_s = program_test::env_list(vars);
    std::string exe = program_test::agent_exe().string();
    std::vector<std::string> argv_s{exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The terminal replaces descriptors 0, 1 and 2, so the program finds a terminal on its input
      // and sees no pipe from the test.
      for (int fd = 0; fd < 3; ++fd) ::dup2(slave_, fd);
      std::vector<char*> argv, envp;
      for (auto& a : argv_s) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env_s) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(exe.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(slave_);
    // The parent must not keep the slave end open: reads on the master fail at the program's end
    // only when no slave descriptor is left. The -1 keeps the destructor from closing it twice,
    // and means that a Terminal can run one program.
    slave_ = -1;
    return pid;
  }
  // Everything shown until `needle` (or the end), within 20 s.
  bool wait_for(const std::string& needle) {
    for (;;) {
      // The search covers everything seen so far, so a needle split over two reads is found, and
      // so is text that arrived along with an earlier needle.
      if (seen_.find(needle) != std::string::npos) return true;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0) return false;
      char buf[512];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;  // EIO once the program is gone
      seen_.append(buf, static_cast<size_t>(n));
    }
  }
  // Bytes written to the master arrive as keyboard input; a line break in `text` acts as the Enter
  // key.
  void type(const std::string& text) {
    EXPECT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  const std::string& seen() const { return seen_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string seen_;
};

// Waits for the child to end and reaps it. A child killed by a signal gives -1, which no exit
// status can equal.
int exit_status(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// At a terminal the password is asked for twice and never shown; two that
// differ change nothing.
TEST_F(Program, SetPasswordAtATerminal) {
  struct Case {
    const char* again;
    const char* shown;  // what the terminal shows at the end
    int status;
    bool stored;
  };
  // The first entry is "hidden-secret-1" in both cases. Repeating it stores it; "hidden-secret-2"
  // differs in the last character, so the program exits with 1 and stores nothing.
  const Case cases[] = {
      {"hidden-secret-1\n", "saved", 0, true},
      {"hidden-secret-2\n", "Error: the two passwords differ; nothing was changed", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // The first case leaves its password in the file; kept, it would make the second case look as
    // if it had stored one too.
    std::filesystem::remove(data / "agent.json");
    Terminal t;
    const pid_t pid = t.run({"set-password", "-"}, env);
    // Typing waits for each prompt, because characters that reach a terminal while its echo is on
    // are shown, and the check for hidden text below would fail.
    ASSERT_TRUE(t.wait_for("Password: ")) << t.seen();
    t.type("hidden-secret-1\n");
    ASSERT_TRUE(t.wait_for("Again: ")) << t.seen();
    t.type(c.again);
    EXPECT_TRUE(t.wait_for(c.shown)) << t.seen();
    EXPECT_EQ(exit_status(pid), c.status);
    // Both passwords begin with "hidden", so this one word covers either of them being echoed.
    EXPECT_THAT(t.seen(), ::testing::Not(HasSubstr("hidden")));
    EXPECT_EQ(stored_password_is(data, "hidden-secret-1"), c.stored);
  }
}

TEST_F(Program, SetPasswordAgainstABusyAgentLeavesTheFile) {
  FakeAgent agent(data / "agent.sock", R"({"event":"error","message":"busy"})");
  auto r = program_test::run({"set-password", "secret-1"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: busy\n");
  // A refusal by a listening agent is final: the program does not fall back to editing the file,
  // as it does when no agent answers.
  EXPECT_FALSE(std::filesystem::exists(data / "agent.json"));
  EXPECT_THAT(agent.request, HasSubstr("\"cmd\":\"set_password\""));
}

TEST_F(Program, ConfigRefusesOtherSchemesAndLeavesTheFile) {
  // A first successful save creates agent.json, so that there is something to compare with after
  // the refusal.
  ASSERT_EQ(program_test::run({"config", "--name", "desk"}, env).status, 0);
  std::string before = agent_json();
  auto r = program_test::run({"config", "--server", "ftp://example.invalid/x"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: server must be a ws:// or wss:// URL or a host name\n");
  EXPECT_EQ(agent_json(), before);
}

// `config` checks every value before it writes anything: a refusal names
// the option and the reason, exits 1 and leaves agent.json as it was.
TEST_F(Program, ConfigRefusals) {
  ASSERT_EQ(program_test::run({"config", "--name", "desk"}, env).status, 0);
  const std::string before = agent_json();
  struct Case {
    std::vector<std::string> args;
    std::string err;  // after "Error: "
  };
  const Case cases[] = {
      {{"--server", "ws://"}, "--server ws://: the URL names no host"},
      {{"--server", "ws://127.0.0.1:99999/v1/signal"},
       "--server ws://127.0.0.1:99999/v1/signal: the port must be a number from 1 to 65535"},
      {{"--server", "wss://example.test:0/v1/signal"},
       "--server wss://example.test:0/v1/signal: the port must be a number from 1 to 65535"},
      {{"--server", "example.test:70000"},
       "--server wss://example.test:70000/v1/signal: the port must be a number from 1 to 65535"},
      {{"--server", "ws://me@example.test/v1/signal"},
       "--server ws://me@example.test/v1/signal: a user name in the URL is not supported"},
      {{"--server", "ftp://example.test/x"}, "server must be a ws:// or wss:// URL or a host name"},
      {{"--update-url", "garbage"}, "--update-url garbage: not an http:// or https:// URL"},
      {{"--update-url", "ftp://u.test"}, "--update-url ftp://u.test: not an http:// or https:// URL"},
      {{"--update-url", "https://u.test:99999"},
       "--update-url https://u.test:99999: not a URL with a host and a port from 1 to 65535"},
      {{"--name", std::string(65, 'n')}, "--name: the name has 65 characters, more than 64"},
      {{"--name", "two\nlines"}, "--name: the name holds a control character (a line break, a tab)"},
      {{"--name", "\xff\xfe"}, "--name: the name is not UTF-8 text"},
      // Nothing of a command with one bad value is stored.
      {{"--name", "other", "--server", "ws://"}, "--server ws://: the URL names no host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"config"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = program_test::run(args, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    EXPECT_EQ(r.out, "");
    // Compared with the whole file, so a valid option next to a bad one, as in the last case, must
    // not leave a trace either.
    EXPECT_EQ(agent_json(), before);
  }
  // What can work is stored: an empty name stays a name.
  std::string name64;
  // Each round adds one character of two UTF-8 bytes, giving 64 characters in 128 bytes. Its
  // acceptance shows that the limit of 64 counts characters, not bytes.
  for (int i = 0; i < 64; ++i) name64 += "\xc3\xa9";
  for (const std::vector<std::string>& ok :
       {std::vector<std::string>{"--name", ""}, {"--name", name64}, {"--server", "ws://[::1]:9/v1/signal"},
        {"--server", "example.test"}, {"--update-url", "https://u.test:8443/updates/"}, {"--update-url", ""}}) {
    SCOPED_TRACE(::testing::PrintToString(ok));
    std::vector<std::string> args{"config"};
    args.insert(args.end(), ok.begin(), ok.end());
    auto r = program_test::run(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // The name was saved second, and the server and update URL commands after it left it alone:
  // options not given keep their stored values.
  EXPECT_THAT(agent_json(), HasSubstr("\"device_name\": \"" + name64 + "\""));
}

TEST_F(Program, ConfigSummaryAndUnchangedSave) {
  auto set = program_test::run(
      {"config", "--server", "ws://127.0.0.1:9/v1/signal", "--name", "desk", "--update-url", "https://u.test"}, env);
  ASSERT_EQ(set.status, 0) << set.err;
  // The summary leaves out the update URL, which is why it is looked for in the file itself
  // further down.
  EXPECT_EQ(set.out,
            "{\n  \"has_password\": false,\n  \"name\": \"desk\",\n  \"server\": \"ws://127.0.0.1:9/v1/signal\",\n"
            "  \"signal_url\": \"ws://127.0.0.1:9/v1/signal\"\n}\n");
  std::string before = agent_json();
  auto again = program_test::run({"config"}, env);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, set.out);
  // Without options, `config` prints the same summary and leaves the file's content as it was.
  EXPECT_EQ(agent_json(), before);
  EXPECT_THAT(before, HasSubstr("https://u.test"));

  // An empty value clears the stored URL, whereas leaving the option out keeps it.
  auto removed = program_test::run({"config", "--update-url", ""}, env);
  EXPECT_EQ(removed.status, 0);
  EXPECT_THAT(agent_json(), ::testing::Not(HasSubstr("https://u.test")));
}

TEST_F(Program, PlatformStubsAndLocalFailures) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // The package file is never created, yet the expected error is about the missing version.
  const Case cases[] = {
      {{"capture-test"}, 1, "Error: capture test is only available on Windows\n"},
      {{"virtual-display"}, 1, "Error: Windows only\n"},
      {{"console-pty"}, 1, "Error: Windows only\n"},
      {{"install-update", (dir / "package.zip").string()}, 1, "Error: no version: pass --version\n"},
      {{"frobnicate"}, 2, ""},
      {{"--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = program_test::run(c.args, env);
    EXPECT_EQ(r.status, c.code);
    // An empty `err` means that only the exit status is checked. The others are compared at the
    // end of the text, so earlier output on standard error does not matter.
    if (!c.err.empty()) {
      EXPECT_THAT(r.err, ::testing::EndsWith(c.err));
    }
  }
}

TEST_F(Program, SysinfoPrintsOneObject) {
  auto r = program_test::run({"sysinfo"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  // Indented JSON: the first key stands on its own line two spaces in, and the closing brace is
  // followed by a line break.
  EXPECT_THAT(r.out, StartsWith("{\n  \""));
  EXPECT_THAT(r.out, ::testing::EndsWith("\n}\n"));
}

TEST_F(Program, ProbesPrintNothing) {
  // No display in the child's environment: not allowed.
  for (const char* probe : {"screen-access", "input-access"}) {
    // A probe answers through its exit status alone, so both streams have to stay empty even when
    // the answer is no.
    auto r = program_test::run({probe}, env);
    EXPECT_EQ(r.status, 1) << probe;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
