// The remote terminal over real QUIC on loopback, with a real /bin/sh on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <fmt/format.h>

#include "mavu_testing/fd_limit.hpp"
#include "../quic/loopback.hpp"
#include "fake_env.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_host/console.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/term_client.hpp"

namespace {

namespace console = mavu_host::console;
namespace framing = mavu_net::framing;
namespace quic = mavu_net::quic;
namespace rt = mavu_rt;
using mavu_proto::SessionMsg;
using mavu_testing::TermClient;
using namespace std::chrono_literals;

console::Options sh_options(std::map<std::string, std::string> env_extra = {}) {
  console::Options o;
  o.timings.drain = 300ms;
  o.timings.after_exit = 20ms;
  o.timings.host_ended = 20ms;
  o.timings.failed_close = 20ms;
  o.timings.kill_grace = 100ms;
  o.spawn.kill_grace = 100ms;
  o.spawn.accounts = [](uid_t, std::optional<console::Account>& out) {
    out = console::Account{"tester", "/tmp", "/bin/sh"};
    return 0;
  };
  o.spawn.environment = {"PATH=/usr/bin:/bin", "MAVU_LOG=trace", "PS1=$ "};
  for (auto& [k, v] : env_extra) o.spawn.environment.push_back(k + "=" + v);
  return o;
}

// One terminal connection: the controller's control stream (already "used
// for authentication") and the host task running console::run.
struct Link {
  quic::Connection ctrl;
  quic::SendStream ctl_tx;
  quic::RecvStream ctl_rx;
  rt::JoinHandle<void> host;
};

class Console : public loop::Nodes {
 protected:
  std::shared_ptr<fake::Env> env = std::make_shared<fake::Env>();

  Link start(console::Options options) {
    auto [c, h] = connect();
    auto setup = [](quic::Connection c, quic::Connection h, std::shared_ptr<fake::Env> env,
                    console::Options options) -> rt::awaitable<Link> {
      auto [tx, rx] = co_await c.open_bi();
      // The host only sees the control stream once something is on it.
      const SessionMsg hello{mavu_proto::session::TimeProbe{0}};
      co_await framing::send_msg(tx, hello);
      auto [htx, hrx] = co_await h.accept_bi();
      auto first = co_await framing::recv_msg<SessionMsg>(hrx);
      if (!first) throw mavu_base::Error("no first control frame");
      auto task = rt::spawn(console::run(h, std::move(htx), std::move(hrx), env, std::move(options)));
      co_return Link{c, std::move(tx), std::move(rx), std::move(task)};
    };
    return run(setup(c, h, env, std::move(options)));
  }

  // The host task's error text, or "" when it succeeded.
  std::string host_result(Link& l) {
    auto join = [](rt::JoinHandle<void> h) -> rt::awaitable<std::string> {
      try {
        co_await h.join();
        co_return std::string();
      } catch (const mavu_base::Error& e) {
        co_return e.to_string();
      }
    };
    return run(join(std::move(l.host)));
  }

  quic::CloseReason closed(Link& l) { return run(l.ctrl.closed()); }
};

TEST_F(Console, ShellOutputThenExitStatusThenEndOfStream) {
  mavu_base::log::Capture logs("mavu_host::console=info");
  auto l = start(sh_options());
  auto body = [](quic::Connection c) -> rt::awaitable<TermClient::End> {
    auto term = co_await TermClient::open(c, 80, 24);
    co_await term.type("echo T=$TERM; exit 3\n");
    co_return co_await term.read_to_end();
  };
  auto end = run(body(l.ctrl));
  ASSERT_TRUE(end.started);
  EXPECT_EQ(end.started->shell, "/bin/sh");
  EXPECT_EQ(end.started->user, "tester");
  ASSERT_TRUE(end.exit);
  EXPECT_EQ(end.exit->status, std::optional<int32_t>(3));
  EXPECT_FALSE(end.output_after_exit);
  EXPECT_EQ(host_result(l), "");
  EXPECT_EQ(closed(l).reason, "bye");
  bool started = false, exited = false;
  for (const auto& r : logs.records()) {
    if (r.message == "console started") {
      started = true;
      EXPECT_EQ(r.field("cols"), "80");
    }
    if (r.message == "console: shell exited") exited = true;
  }
  EXPECT_TRUE(started);
  EXPECT_TRUE(exited);
}

TEST_F(Console, TerminalSizesAreClampedAtOpenAndResize) {
  struct Case {
    uint16_t open_cols, open_rows;
    std::string at_open;  // "rows cols" as stty prints it
    uint16_t new_cols, new_rows;
    std::string after_resize;
  };
  const Case cases[] = {
      {0, 1, "2 2", 5000, 1000, "1000 1000"},
      {5000, 30, "30 1000", 1, 0, "2 2"},
      {80, 24, "24 80", 132, 50, "50 132"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_open);
    auto l = start(sh_options());
    auto body = [](quic::Connection conn, Case c) -> rt::awaitable<std::string> {
      auto term = co_await TermClient::open(conn, c.open_cols, c.open_rows);
      // The marker is computed by the shell, so the echoed command line never matches it.
      co_await term.type("echo S=$(stty size)=$((40+2))\n");
      co_await term.read_until("=42");
      co_await term.resize(c.new_cols, c.new_rows);
      co_await term.type("echo R=$(stty size)=$((50+3))\n");
      co_await term.read_until("=53");
      co_await term.type("exit\n");
      co_await term.read_to_end();
      co_return term.output();
    };
    const std::string out = run(body(l.ctrl, c));
    EXPECT_NE(out.find("S=" + c.at_open + "=42"), std::string::npos) << out;
    EXPECT_NE(out.find("R=" + c.after_resize + "=53"), std::string::npos) << out;
    EXPECT_EQ(host_result(l), "");
  }
}

TEST_F(Console, FirstMessageOtherThanOpenClosesWithBye) {
  struct Case {
    std::optional<console::ConsoleIn> first;
    std::string error;
  };
  const Case cases[] = {
      {console::ConsoleIn{mavu_proto::console::Resize{5, 6}}, "expected Open, got Some(Resize { cols: 5, rows: 6 })"},
      {console::ConsoleIn{mavu_proto::console::Input{{104, 105}}}, "expected Open, got Some(Input([104, 105]))"},
      {std::nullopt, "expected Open, got None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto l = start(sh_options());
    auto body = [](quic::Connection conn, std::optional<console::ConsoleIn> first) -> rt::awaitable<void> {
      auto [tx, rx] = co_await conn.open_bi();
      if (first) {
        co_await framing::send_msg(tx, *first);
      } else {
        const uint8_t nothing = 0;
        co_await tx.write_all(std::span<const uint8_t>(&nothing, 0));
        tx.finish();
      }
      co_await conn.closed();
    };
    run(body(l.ctrl, c.first));
    EXPECT_EQ(host_result(l), c.error);
    EXPECT_EQ(closed(l).reason, "bye");
  }
}

TEST_F(Console, NoTerminalStreamClosesWithBye) {
  auto o = sh_options();
  o.timings.open = 100ms;
  auto l = start(o);
  EXPECT_EQ(host_result(l), "console: no terminal stream");
  EXPECT_EQ(closed(l).reason, "bye");
}

// The shell ignores SIGHUP: the controller's Close must still end it, by the
// SIGKILL that follows.
TEST_F(Console, CloseFromControllerEndsAShellThatIgnoresHup) {
  mavu_base::log::Capture logs("mavu_host::console=info");
  auto l = start(sh_options());
  auto body = [](Link& l) -> rt::awaitable<std::string> {
    auto term = co_await TermClient::open(l.ctrl, 80, 24);
    co_await term.type("trap '' HUP; echo P=$$=$((1+2))\n");
    co_await term.read_until("=3");
    const SessionMsg close{mavu_proto::session::Close{"bye"}};
    co_await framing::send_msg(l.ctl_tx, close);
    auto end = co_await term.read_to_end();
    if (end.exit) throw mavu_base::Error("an Exit was sent");
    co_return term.output();
  };
  const std::string out = run(body(l));
  std::smatch m;
  const std::regex pid_re("P=([0-9]+)=3");
  ASSERT_TRUE(std::regex_search(out, m, pid_re)) << out;
  const pid_t pid = std::stoi(m[1]);
  EXPECT_EQ(host_result(l), "");
  // Reaped by the terminal's waiting thread once SIGKILL took it.
  EXPECT_TRUE(mavu_testing::eventually([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; }, 20s));
  bool ended = false;
  for (const auto& r : logs.records()) ended |= r.message == "console: connection ended, ending the shell";
  EXPECT_TRUE(ended);
}

// Gone, or a zombie nobody here reaps: either way it runs no more and holds
// no descriptor of the terminal.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return !f.is_open();
  return stat.size() > paren + 2 && stat[paren + 2] == 'Z';
}

// Pseudo-terminal masters this process holds.
int open_ptmx() {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    const auto target = std::filesystem::read_symlink(e.path(), lec);
    if (!lec && target.string().find("ptmx") != std::string::npos) ++n;
  }
  return n;
}

// A background job (its own process group under job control) keeps the
// terminal open after the shell is gone; dash does not pass SIGHUP on to its
// jobs and no shell does on a plain exit. The end of the connection must
// still end the job and let the task release the terminal.
TEST_F(Console, ConnectionEndEndsBackgroundJobsOfTheSession) {
  struct Case {
    std::string shell;
    bool by_exit;  // the shell exits on its own, else the controller's Close
  };
  const Case cases[] = {
      {"/bin/sh", false},
      {"/bin/bash", false},
      {"/bin/sh", true},
      {"/bin/bash", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell + (c.by_exit ? " exit" : " close"));
    const int masters_before = open_ptmx();
    auto o = sh_options();
    o.spawn.accounts = [shell = c.shell](uid_t, std::optional<console::Account>& out) {
      out = console::Account{"tester", "/tmp", shell};
      return 0;
    };
    auto l = start(o);
    auto body = [](Link& l, Case c) -> rt::awaitable<std::string> {
      auto term = co_await TermClient::open(l.ctrl, 80, 24);
      co_await term.type("sleep 120 & echo J=$!=$((1+2))\n");
      co_await term.read_until("=3");
      if (c.by_exit) {
        co_await term.type("exit\n");
      } else {
        const SessionMsg close{mavu_proto::session::Close{"bye"}};
        co_await framing::send_msg(l.ctl_tx, close);
      }
      co_await term.read_to_end();
      co_return term.output();
    };
    const std::string out = run(body(l, c));
    std::smatch m;
    const std::regex pid_re("J=([0-9]+)=3");
    ASSERT_TRUE(std::regex_search(out, m, pid_re)) << out;
    const pid_t job = std::stoi(m[1]);
    EXPECT_EQ(host_result(l), "");
    // The task released the terminal before it returned.
    EXPECT_LE(open_ptmx(), masters_before);
    EXPECT_TRUE(mavu_testing::eventually([&] { return process_gone(job); }, 20s));
    if (!process_gone(job)) ::kill(job, SIGKILL);
  }
}

// A process that left the session on purpose is not the terminal's to end,
// but it must not keep the task's hold on the terminal either.
TEST_F(Console, ProcessOutsideTheSessionDoesNotKeepTheTerminal) {
  mavu_base::log::Capture logs("mavu_host::console=warn");
  const int masters_before = open_ptmx();
  auto l = start(sh_options());
  auto body = [](Link& l) -> rt::awaitable<std::string> {
    auto term = co_await TermClient::open(l.ctrl, 80, 24);
    co_await term.type("setsid sh -c 'echo E=$$=$((1+2)); exec sleep 120' &\n");
    co_await term.read_until("=3");
    const SessionMsg close{mavu_proto::session::Close{"bye"}};
    co_await framing::send_msg(l.ctl_tx, close);
    co_await term.read_to_end();
    co_return term.output();
  };
  const std::string out = run(body(l));
  std::smatch m;
  const std::regex pid_re("E=([0-9]+)=3");
  ASSERT_TRUE(std::regex_search(out, m, pid_re)) << out;
  const pid_t escaped = std::stoi(m[1]);
  EXPECT_EQ(host_result(l), "");
  EXPECT_LE(open_ptmx(), masters_before);
  EXPECT_FALSE(process_gone(escaped));
  ::kill(escaped, SIGKILL);
  for (const auto& r : logs.records()) EXPECT_NE(r.message, "console: a terminal thread did not end");
}

TEST_F(Console, KilledShellReports137) {
  auto l = start(sh_options());
  auto body = [](quic::Connection c) -> rt::awaitable<TermClient::End> {
    auto term = co_await TermClient::open(c, 80, 24);
    co_await term.type("kill -9 $$\n");
    co_return co_await term.read_to_end();
  };
  auto end = run(body(l.ctrl));
  ASSERT_TRUE(end.exit);
  EXPECT_EQ(end.exit->status, std::optional<int32_t>(137));
  EXPECT_EQ(host_result(l), "");
}

TEST_F(Console, LocalDisconnectSendsHostEndedAndCloses) {
  auto l = start(sh_options());
  auto body = [](Link& l, fake::Env& env) -> rt::awaitable<std::optional<mavu_proto::Decoded<SessionMsg>>> {
    auto term = co_await TermClient::open(l.ctrl, 80, 24);
    co_await term.type("echo $((6*7))\n");
    co_await term.read_until("42");
    env.disconnect.fire();
    co_return co_await framing::recv_msg_tail<SessionMsg>(l.ctl_rx);
  };
  auto got = run(body(l, *env));
  ASSERT_TRUE(got);
  auto* close = std::get_if<mavu_proto::session::Close>(&got->msg);
  ASSERT_NE(close, nullptr);
  auto text = got->tail.get<mavu_proto::text::Text>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->key, "host-ended");
  EXPECT_EQ(host_result(l), "");
  EXPECT_EQ(closed(l).reason, "bye");
}

TEST_F(Console, DisconnectBeforeThePumpWaitsIsNotLost) {
  auto l = start(sh_options());
  env->disconnect.fire();  // while the host is still opening the terminal
  auto body = [](Link& l) -> rt::awaitable<std::optional<mavu_proto::Decoded<SessionMsg>>> {
    auto term = co_await TermClient::open(l.ctrl, 80, 24);
    co_return co_await framing::recv_msg_tail<SessionMsg>(l.ctl_rx);
  };
  auto got = run(body(l));
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<mavu_proto::session::Close>(got->msg));
  EXPECT_EQ(host_result(l), "");
}

TEST_F(Console, TimeProbeIsAnsweredWhileTheShellRuns) {
  auto l = start(sh_options());
  auto body = [](Link& l) -> rt::awaitable<std::optional<SessionMsg>> {
    auto term = co_await TermClient::open(l.ctrl, 80, 24);
    co_await term.type("echo $((2+5))x\n");
    co_await term.read_until("7x");
    const SessionMsg other{mavu_proto::session::KeyframeRequest{}};
    co_await framing::send_msg(l.ctl_tx, other);  // ignored
    const SessionMsg probe{mavu_proto::session::TimeProbe{4242}};
    co_await framing::send_msg(l.ctl_tx, probe);
    auto reply = co_await framing::recv_msg<SessionMsg>(l.ctl_rx);
    term.finish();
    co_await term.read_to_end();
    co_return reply;
  };
  auto reply = run(body(l));
  ASSERT_TRUE(reply);
  auto* r = std::get_if<mavu_proto::session::TimeReply>(&*reply);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->echo, 4242u);
  EXPECT_GT(r->host_time, 0u);
  EXPECT_EQ(host_result(l), "");
}

TEST_F(Console, FailedStartIsToldToTheController) {
  struct Case {
    console::AccountLookup accounts;
    std::string key;
  };
  const Case cases[] = {
      {[](uid_t, std::optional<console::Account>&) { return 0; }, "console-cannot-start"},  // no entry
      {[](uid_t, std::optional<console::Account>&) { return ERANGE; }, "console-cannot-start"},
      // No home folder: the empty working directory cannot be entered.
      {[](uid_t, std::optional<console::Account>& out) {
         out = console::Account{"x", std::nullopt, "/bin/sh"};
         return 0;
       },
       "console-cannot-start"},
  };
  for (const auto& c : cases) {
    auto o = sh_options();
    o.spawn.accounts = c.accounts;
    auto l = start(o);
    auto body = [](Link& l) -> rt::awaitable<std::pair<std::optional<mavu_proto::Decoded<SessionMsg>>, bool>> {
      auto term = co_await TermClient::open(l.ctrl, 80, 24);
      auto close = co_await framing::recv_msg_tail<SessionMsg>(l.ctl_rx);
      auto after = co_await framing::recv_frame(l.ctl_rx);  // the control stream is finished
      co_return std::pair{std::move(close), !after.has_value()};
    };
    auto [close, finished] = run(body(l));
    ASSERT_TRUE(close);
    ASSERT_TRUE(std::holds_alternative<mavu_proto::session::Close>(close->msg));
    auto text = close->tail.get<mavu_proto::text::Text>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->key, c.key);
    EXPECT_TRUE(finished);
    EXPECT_EQ(host_result(l), "");
    EXPECT_EQ(closed(l).reason, "bye");
  }
}

// ---------------------------------------------------------------- pieces

TEST(ConsoleEnvironment, LocaleAndAgentVariables) {
  struct Case {
    std::vector<std::string> agent;
    std::optional<std::string> lang;  // LANG in the shell's environment
  };
  const Case cases[] = {
      {{}, "en_US.UTF-8"},
      {{"LC_ALL=C"}, std::nullopt},
      {{"LC_CTYPE=C.UTF-8"}, std::nullopt},
      {{"LANG=de_DE.UTF-8"}, "de_DE.UTF-8"},
      {{"LANG=fr_FR.UTF-8", "LC_ALL=C"}, "fr_FR.UTF-8"},
      {{"LANGUAGE=de"}, "en_US.UTF-8"},
  };
  for (const auto& c : cases) {
    auto agent = c.agent;
    agent.push_back("MAVU_LOG=debug");
    agent.push_back("TERM=dumb");
    const auto env = console::shell_environment(agent, "/home/u", "u", "/bin/sh");
    std::map<std::string, std::string> m;
    for (const auto& kv : env) m[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    EXPECT_EQ(m.count("LANG") ? std::optional(m["LANG"]) : std::nullopt, c.lang);
    EXPECT_EQ(m["TERM"], "xterm-256color");
    EXPECT_EQ(m["COLORTERM"], "truecolor");
    EXPECT_EQ(m["HOME"], "/home/u");
    EXPECT_EQ(m["USER"], "u");
    EXPECT_EQ(m["LOGNAME"], "u");
    EXPECT_EQ(m["SHELL"], "/bin/sh");
    EXPECT_EQ(m.count("MAVU_LOG"), 0u);
  }
}

TEST(ConsoleShell, FallbackShellAndLoginName) {
  auto only = [](std::set<std::string> there) { return [there](const std::string& p) { return there.count(p) > 0; }; };
  EXPECT_EQ(console::shell_path("/bin/bash", only({"/bin/bash", "/bin/sh"})), "/bin/bash");
  EXPECT_EQ(console::shell_path("/usr/bin/fish", only({"/bin/zsh", "/bin/sh"})), "/bin/zsh");
  EXPECT_EQ(console::shell_path("/usr/bin/fish", only({"/bin/sh"})), "/bin/sh");
  EXPECT_EQ(console::shell_path("", only({"/bin/sh"})), "/bin/sh");
  EXPECT_EQ(console::shell_path(std::nullopt, only({"/bin/zsh"})), "/bin/zsh");
  EXPECT_EQ(console::login_arg0("/bin/zsh"), "-zsh");
  EXPECT_EQ(console::login_arg0("/bin/sh"), "-sh");
  EXPECT_EQ(console::login_arg0("/"), "-sh");
  EXPECT_EQ(console::login_arg0("/usr/bin/.."), "-sh");
  EXPECT_EQ(console::clamp_size(0), 2);
  EXPECT_EQ(console::clamp_size(1000), 1000);
  EXPECT_EQ(console::clamp_size(1001), 1000);
}

TEST(ConsoleShell, ExitCodes) {
  EXPECT_EQ(console::unix::exit_code(3 << 8), std::optional<int32_t>(3));
  EXPECT_EQ(console::unix::exit_code(SIGKILL), std::optional<int32_t>(137));
  EXPECT_EQ(console::unix::exit_code(0x7f | (SIGSTOP << 8)), std::nullopt);
}

}  // namespace

namespace {

TEST_F(Console, ShellInheritsNoDescriptorOfTheAgent) {
  const int stray = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(stray, 3);
  auto l = start(sh_options());
  auto body = [](quic::Connection c, int fd) -> rt::awaitable<std::string> {
    auto term = co_await TermClient::open(c, 80, 24);
    co_await term.type("if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo FD=$((1+1)); else echo FD=$((2+2)); fi; exit\n");
    co_await term.read_to_end();
    co_return term.output();
  };
  const std::string out = run(body(l.ctrl, stray));
  ::close(stray);
  EXPECT_NE(out.find("FD=4"), std::string::npos) << out;
  EXPECT_EQ(host_result(l), "");
}

// The agent raises its descriptor limit; a shell gets the one the agent
// started with, as a login shell would (select() cannot go past 1024).
TEST_F(Console, TheShellGetsTheDescriptorLimitTheAgentStartedWith) {
  mavu_testing::RaisedFdLimit raised(300);
  if (!raised.active()) GTEST_SKIP() << "no room below the hard limit";
  EXPECT_EQ(raised.soft(), raised.hard());
  auto l = start(sh_options());
  auto body = [](quic::Connection c) -> rt::awaitable<std::string> {
    auto term = co_await TermClient::open(c, 80, 24);
    co_await term.type("echo LIMIT=$(ulimit -n); exit\n");
    co_await term.read_to_end();
    co_return term.output();
  };
  const std::string out = run(body(l.ctrl));
  EXPECT_NE(out.find("LIMIT=300"), std::string::npos) << out;
  EXPECT_EQ(host_result(l), "");
}

// The shell floods its output; the disconnect must still end the pump, and
// input typed meanwhile must still reach the shell.
TEST_F(Console, BusyOutputStarvesNeitherInputNorDisconnect) {
  auto l = start(sh_options());
  auto body = [](Link& l, fake::Env& env) -> rt::awaitable<std::optional<mavu_proto::Decoded<SessionMsg>>> {
    auto term = co_await TermClient::open(l.ctrl, 80, 24);
    co_await term.type("stty -echo; while :; do echo xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; done\n");
    co_await term.read_until("xxxx\r\nxxxx");
    // A second Open is ignored; the stream goes on.
    co_await term.send(console::ConsoleIn{mavu_proto::console::Open{10, 10}});
    const SessionMsg probe{mavu_proto::session::TimeProbe{7}};
    co_await framing::send_msg(l.ctl_tx, probe);
    auto reply = co_await framing::recv_msg<SessionMsg>(l.ctl_rx);
    if (!reply || !std::holds_alternative<mavu_proto::session::TimeReply>(*reply))
      throw mavu_base::Error("no TimeReply while the output was busy");
    env.disconnect.fire();
    co_return co_await framing::recv_msg_tail<SessionMsg>(l.ctl_rx);
  };
  auto got = run(body(l, *env));
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<mavu_proto::session::Close>(got->msg));
  EXPECT_EQ(got->tail.get<mavu_proto::text::Text>()->key, "host-ended");
  EXPECT_EQ(host_result(l), "");
  EXPECT_EQ(closed(l).reason, "bye");
}

// Output written right before the exit reaches the controller ahead of Exit.
TEST_F(Console, OutputJustBeforeExitComesBeforeTheExitReport) {
  auto l = start(sh_options());
  auto body = [](quic::Connection c) -> rt::awaitable<std::pair<std::string, TermClient::End>> {
    auto term = co_await TermClient::open(c, 80, 24);
    co_await term.type("stty -echo; i=0; while [ $i -lt 200 ]; do echo line$i; i=$((i+1)); done; exit 5\n");
    auto end = co_await term.read_to_end();
    co_return std::pair{term.output(), end};
  };
  auto [out, end] = run(body(l.ctrl));
  EXPECT_NE(out.find("line199"), std::string::npos);
  ASSERT_TRUE(end.exit);
  EXPECT_EQ(end.exit->status, std::optional<int32_t>(5));
  EXPECT_FALSE(end.output_after_exit);
  EXPECT_EQ(host_result(l), "");
}

}  // namespace

namespace {

// ---------------------------------------------------------------- input the shell does not take

// Chunks of input that show their order: each starts with its number, the
// rest letters, so a raw terminal passes every byte as it is.
constexpr size_t kFloodChunk = 64 * 1024;
constexpr size_t kFloodChunks = 256;  // 16 MiB: well past the budget and the stream's window

std::string flood_chunk(size_t i) {
  std::string c = fmt::format("{:08d}", i);
  c.reserve(kFloodChunk);
  while (c.size() < kFloodChunk) c.push_back(static_cast<char>('a' + (c.size() * 7 + i) % 26));
  return c;
}

rt::awaitable<void> flood(TermClient& term) {
  for (size_t i = 0; i < kFloodChunks; ++i) {
    const std::string c = flood_chunk(i);
    const console::ConsoleIn m{mavu_proto::console::Input{console::Bytes(c.begin(), c.end())}};
    co_await term.send(m);
  }
}

// The most one flood message may take the budget past its bound.
size_t flood_peak_limit(const console::InputBudget& b) {
  const auto c = flood_chunk(0);
  const console::ConsoleIn m{mavu_proto::console::Input{console::Bytes(c.begin(), c.end())}};
  return b.bound() + console::input_cost(m);
}

// The controller floods a shell whose program does not read its terminal;
// what waits for the shell stays within the budget, because the terminal
// stream is no longer read, while output and the control stream go on. Once
// the program reads, every byte arrives, in order.
TEST_F(Console, FloodedInputWaitsForTheShellAndResumesInOrder) {
  mavu_testing::TempDir dir;
  const auto gate = dir / "gate";
  const auto got = dir / "got";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  auto budget = console::InputBudget::make();
  auto o = sh_options();
  o.input = budget;
  auto l = start(o);
  auto term = std::make_shared<std::optional<TermClient>>();

  // `cat` on the fifo reads nothing of the terminal until the test closes
  // the fifo; then `head` takes the whole flood.
  auto begin = [](Link& l, std::shared_ptr<std::optional<TermClient>> term, std::string script)
      -> rt::awaitable<void> {
    term->emplace(co_await TermClient::open(l.ctrl, 80, 24));
    co_await (*term)->type(script);
    co_await (*term)->read_until("R=3");
    co_await flood(**term);
  };
  run(begin(l, term,
            fmt::format("stty raw -echo; echo R=$((1+2)); cat {}; head -c {} > {}; echo D=$((2+3)); exit 4\n",
                        gate.string(), kFloodChunk * kFloodChunks, got.string())));
  ASSERT_TRUE(mavu_testing::eventually([&] { return budget->held() >= budget->bound(); }));

  // While input waits: the control stream is answered, and output flows.
  auto probe = [](Link& l) -> rt::awaitable<bool> {
    const SessionMsg probe{mavu_proto::session::TimeProbe{99}};
    co_await framing::send_msg(l.ctl_tx, probe);
    auto reply = co_await framing::recv_msg<SessionMsg>(l.ctl_rx);
    co_return reply && std::holds_alternative<mavu_proto::session::TimeReply>(*reply);
  };
  EXPECT_TRUE(run(probe(l)));
  int fd = -1;
  ASSERT_TRUE(mavu_testing::eventually([&] { return (fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
  const std::string said = "out-while-input-waits";
  ASSERT_EQ(::write(fd, said.data(), said.size()), static_cast<ssize_t>(said.size()));
  auto read_until = [](std::shared_ptr<std::optional<TermClient>> term, std::string needle) -> rt::awaitable<void> {
    co_await (*term)->read_until(needle);
  };
  run(read_until(term, said));
  EXPECT_GE(budget->held(), budget->bound());
  EXPECT_LE(budget->peak(), flood_peak_limit(*budget));

  ::close(fd);  // cat ends; head reads
  auto finish = [](std::shared_ptr<std::optional<TermClient>> term) -> rt::awaitable<TermClient::End> {
    co_await (*term)->read_until("D=5");
    co_return co_await (*term)->read_to_end();
  };
  const auto end = run(finish(term));
  ASSERT_TRUE(end.exit);
  EXPECT_EQ(end.exit->status, std::optional<int32_t>(4));
  EXPECT_EQ(host_result(l), "");
  std::ifstream in(got, std::ios::binary);
  const std::string arrived((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(arrived.size(), kFloodChunk * kFloodChunks);
  for (size_t i = 0; i < kFloodChunks; ++i)
    ASSERT_EQ(arrived.compare(i * kFloodChunk, kFloodChunk, flood_chunk(i)), 0) << "chunk " << i;
  EXPECT_LE(budget->peak(), flood_peak_limit(*budget));
  EXPECT_TRUE(mavu_testing::eventually([&] { return budget->held() == 0; })) << budget->held();
}

// A flooded terminal whose program never reads still ends at once when the
// controller closes or the local user disconnects, and gives back its
// terminal, its threads and what its input held.
TEST_F(Console, FloodedTerminalStillEnds) {
  enum class By { Close, Disconnect };
  for (const By by : {By::Close, By::Disconnect}) {
    SCOPED_TRACE(by == By::Close ? "close" : "disconnect");
    mavu_base::log::Capture logs("mavu_host::console=info");
    const int masters_before = open_ptmx();
    auto budget = console::InputBudget::make();
    auto o = sh_options();
    o.input = budget;
    auto l = start(o);
    // The client stays until the end: its streams must not end the terminal.
    std::optional<TermClient> term;
    auto body = [](Link& l, std::optional<TermClient>& term) -> rt::awaitable<void> {
      term.emplace(co_await TermClient::open(l.ctrl, 80, 24));
      co_await term->type("stty raw -echo; echo R=$((1+2)); sleep 1000\n");
      co_await term->read_until("R=3");
      co_await flood(*term);
    };
    run(body(l, term));
    ASSERT_TRUE(mavu_testing::eventually([&] { return budget->held() >= budget->bound(); }));
    EXPECT_LE(budget->peak(), flood_peak_limit(*budget));
    if (by == By::Close) {
      auto close = [](Link& l) -> rt::awaitable<void> {
        const SessionMsg close{mavu_proto::session::Close{"bye"}};
        co_await framing::send_msg(l.ctl_tx, close);
      };
      run(close(l));
    } else {
      env->disconnect.fire();
      auto told = [](Link& l) -> rt::awaitable<std::string> {
        auto m = co_await framing::recv_msg_tail<SessionMsg>(l.ctl_rx);
        if (!m) co_return std::string();
        auto t = m->tail.get<mavu_proto::text::Text>();
        co_return t ? t->key : std::string();
      };
      EXPECT_EQ(run(told(l)), "host-ended");
    }
    EXPECT_EQ(host_result(l), "");
    EXPECT_EQ(closed(l).reason, "bye");
    EXPECT_LE(open_ptmx(), masters_before);
    // The stream's reader, aborted with the task, may still let go of the
    // frame in its hands.
    EXPECT_TRUE(mavu_testing::eventually([&] { return budget->held() == 0; })) << budget->held();
    bool ended = false;
    for (const auto& r : logs.records()) {
      EXPECT_NE(r.message, "console: a terminal thread did not end");
      ended |= r.message == "console: connection ended, ending the shell";
    }
    EXPECT_TRUE(ended);
  }
}

}  // namespace
