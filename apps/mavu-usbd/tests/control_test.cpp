/*
 * Drives the control socket end to end: each case talks to a real serve_control loop over a Unix
 * socket below a temporary root. The fixture puts fakes in place of the tools, the login session
 * and the awdl link, so a test picks the console user and sees what the server did. Most requests
 * go through ask, which connects, sends one request and reads the reply; a hold keeps its
 * connection open instead. Giving the socket to another uid, and forking clients that change
 * theirs, needs root.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "mavu_base/log_setup.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_usbd/helper.hpp"
#include "fake_logind.hpp"

namespace mavu_usbd::helper {
namespace {

// Remembers only the last set, so a test can read whether the keeper took the link down. The flag
// is atomic because the keeper is used from other threads than the test's.
struct NullLink : awdl::Link {
  std::atomic<bool> up{true};
  void set(bool u) override { up = u; }
  void mark(bool) override {}
  bool is_up() override { return up; }
  bool marked() override { return false; }
  void wait() override {}
};

constexpr uid_t USER_A = 4242;

// Returns -1 when the connection is refused; otherwise the caller owns the descriptor.
int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The structure is zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything up to the end of the stream (or the first line end when `line`).
std::string read_all(int fd, bool line = false) {
  std::string out;
  char c;
  // Reading single bytes leaves everything after the line end unread. The end of the stream and an
  // error both stop the loop, so a dropped connection reads as empty text.
  while (::recv(fd, &c, 1, 0) == 1) {
    out.push_back(c);
    if (line && c == '\n') break;
  }
  return out;
}

// The server thread uses ctx, keeper and exited through pointers, so it must be joined in TearDown
// before these members go.
struct ControlTest : ::testing::Test {
  mavu_testing::TempDir root{"mavu-control"};
  mavu_testing::FakeTools tools;
  mavu_base::tool::Runner runner = tools.runner();
  fake::FakeLogind logind{tools, root.path()};
  Context ctx;
  std::shared_ptr<NullLink> link = std::make_shared<NullLink>();
  awdl::Keeper keeper{link, mavu_base::Clock::system(), Timings{}};
  std::shared_ptr<State> state = std::make_shared<State>();
  // Stands in for ending the process: -1 means the exit callback hasn't run, other values are the
  // code it was given.
  std::atomic<int> exited{-1};
  std::string sock;
  int listener = -1;
  std::thread server;

  void SetUp() override {
    ctx.root = mavu_base::Root(root.path());
    ctx.runner = &runner;
    ctx.root_user = true;
    ctx.timings.request = std::chrono::milliseconds(1000);
    chown_console(USER_A);
    std::filesystem::create_directories(root / "var/run");
    // Other users reach the socket file itself (its own mode decides).
    for (auto p : {root.path(), root / "var", root / "var/run"}) std::filesystem::permissions(p, std::filesystem::perms(0755));
    sock = ctx.root.path(CONTROL_SOCKET).string();
    // Bound before the thread starts, so a test can connect as soon as SetUp returns.
    int fd = mac::bind_private(sock, USER_A);
    listener = fd;
    // Takes the address of ctx, so a setting changed by a test later reaches the running server.
    Control c{&ctx, state, &keeper, [this](int code) { exited = code; }};
    server = std::thread([fd, c] { serve_control(fd, USER_A, c); });
  }
  void TearDown() override {
    // The session goes first: a loop that finds its console user gone ends by itself.
    chown_console(0);
    ::shutdown(listener, SHUT_RDWR);  // wakes the accept loop, which ends
    server.join();
    // Hold threads still running use the keeper: wait until every hold is released.
    EXPECT_TRUE(mavu_testing::eventually([&] { return keeper.state().holders == 0; }));
  }
  // No file changes its owner here: 0 logs the fake session out, another uid logs it in.
  void chown_console(uid_t uid) {
    if (uid == 0) {
      logind.log_out();
    } else {
      logind.log_in(uid);
    }
  }
  // With keep, reads just one line and leaves the open descriptor to the caller, who must close
  // it. Without it, reads until the server closes, so it would wait as long as a granted hold
  // lasts.
  std::string ask(const std::string& request, int* keep = nullptr) {
    int fd = connect_to(sock);
    EXPECT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (!keep && !request.ends_with("\n")) ::shutdown(fd, SHUT_WR);  // the line ends with the stream
    std::string r = read_all(fd, keep != nullptr);
    if (keep) {
      *keep = fd;
    } else {
      ::close(fd);
    }
    return r;
  }
  // Adding the fake again replaces the earlier one. It prints "bad signature" even when
  // verify_exit is 0, so the exit status has to decide, not the text.
  void signed_codesign(const std::string& team = "ABCDE12345", int verify_exit = 0) {
    tools.add("codesign", {.script = "case \"$1\" in -dv) echo 'Executable=x' >&2; echo 'Identifier=com.mavuremote.usbd' >&2;"
                                     " echo 'TeamIdentifier=" + team + "' >&2;; --verify) echo 'bad signature' >&2; exit " +
                                     std::to_string(verify_exit) + ";; esac"});
  }
  // The offer is a shell script that prints its version when run, which is why it needs the
  // execute permission.
  std::string offered(const std::string& version) {
    auto p = root.write("offer/usbd-" + version, "#!/bin/sh\necho " + version + "\n");
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p.string();
  }
};

TEST_F(ControlTest, StatusAndUnknownCommands) {
  // No codesign fake exists yet, so signed is false.
  EXPECT_EQ(ask("status\n"),
            "{\"awdl_held\":false,\"ok\":true,\"protocol\":1,\"signed\":false,\"version\":\"1.0.3\",\"worker\":false}\n");
  // Command words match exactly: upper case, a double blank, a missing or second argument and a
  // semicolon in the filter are all refused.
  for (const char* line : {"AWDL hold\n", "awdl  hold\n", "awdl\n", "log\n", "log a b\n", "log a;b\n", "foo\n", "\n"}) {
    EXPECT_EQ(ask(line), "{\"error\":\"unknown command\",\"ok\":false}\n") << line;
  }
  signed_codesign();
  // Words after status are ignored, and this request has no line end: closing the sending side
  // completes it.
  EXPECT_EQ(ask("status extra"),
            "{\"awdl_held\":false,\"ok\":true,\"protocol\":1,\"signed\":true,\"version\":\"1.0.3\",\"worker\":false}\n");
  signed_codesign("not set");
  EXPECT_NE(ask("status\n").find("\"signed\":false"), std::string::npos);
}

TEST_F(ControlTest, HoldsLastWhileBytesArrive) {
  ctx.timings.hold = std::chrono::milliseconds(1000);  // read by each new hold
  int fd = -1;
  // Blanks around the command and the carriage return are stripped before matching.
  EXPECT_EQ(ask("  awdl hold \r\n", &fd), "{\"ok\":true,\"version\":\"1.0.3\"}\n");
  EXPECT_TRUE(keeper.held());
  EXPECT_FALSE(link->up);
  // Answered while the hold is still open, so a hold doesn't occupy the accept loop.
  EXPECT_NE(ask("status\n").find("\"awdl_held\":true"), std::string::npos);
  // Closing ends the hold at once.
  ::close(fd);
  ASSERT_TRUE(mavu_testing::eventually([&] { return keeper.state().holders == 0; }));
  EXPECT_TRUE(link->up);
  // Silence past the hold time-out ends it too; keep-alive bytes keep it.
  int quiet = -1, chatty = -1;
  ask("awdl hold\n", &quiet);
  ask("awdl hold\n", &chatty);
  EXPECT_EQ(keeper.state().holders, 2u);
  // chatty sends a byte about every 50 ms, far inside the 1000 ms limit, while quiet runs out: the
  // count falls from 2 to 1.
  ASSERT_TRUE(mavu_testing::eventually([&] {
    ::send(chatty, "\n", 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return keeper.state().holders == 1;
  }));
  // One holder is left, and that is enough to keep the link down.
  EXPECT_FALSE(link->up);
  EXPECT_EQ(read_all(quiet), "");  // closed by the helper
  ::close(quiet);
  ::close(chatty);
}

TEST_F(ControlTest, TheFifthHoldIsRefused) {
  int fds[4];
  for (int& fd : fds) ASSERT_EQ(ask("awdl hold\n", &fd), "{\"ok\":true,\"version\":\"1.0.3\"}\n");
  // Four holds are the limit. The fifth is answered and closed, so ask can read to the end.
  EXPECT_EQ(ask("awdl hold\n"), "{\"error\":\"too many holders\",\"ok\":false}\n");
  ::close(fds[0]);
  // The server notices the close on its own thread, so the free place has to be waited for.
  ASSERT_TRUE(mavu_testing::eventually([&] { return keeper.state().holders == 3; }));
  int again = -1;
  EXPECT_EQ(ask("awdl hold\n", &again), "{\"ok\":true,\"version\":\"1.0.3\"}\n");
  for (int i = 1; i < 4; ++i) ::close(fds[i]);
  ::close(again);
}

TEST_F(ControlTest, RequestLinesAreCapped) {
  mavu_base::log::Capture logs("warn");
  // 71680 bytes without a line end are over the cap and get no reply. The request further down has
  // 61445 bytes and passes.
  std::string big(70 * 1024, 'a');
  int fd = connect_to(sock);
  ::send(fd, big.data(), big.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_all(fd), "");
  ::close(fd);
  ASSERT_TRUE(mavu_testing::eventually([&] { return !logs.records().empty(); }));
  EXPECT_EQ(logs.records()[0].message, "control request: request line too long");
  // 64 KiB of arguments is still a request.
  std::string fits = "log " + std::string(60 * 1024, 'b') + "\n";
  EXPECT_EQ(ask(fits), "{\"ok\":true}\n");
}

TEST_F(ControlTest, LogFilterIsStoredForTheNextWorker) {
  EXPECT_EQ(ask("log info,mavu_usbd=debug\n"), "{\"ok\":true}\n");
  // The server thread shares this state, so reading the filter takes its lock.
  std::lock_guard lk(state->mu);
  EXPECT_EQ(state->filter, "info,mavu_usbd=debug");
}

TEST_F(ControlTest, UpdateNeedsASignedNewerOrEqualCopy) {
  auto installed = root.write("Library/PrivilegedHelperTools/com.mavuremote.usbd", "old");
  // Without codesign there is no identity: refused, fail-closed.
  EXPECT_EQ(ask("update " + offered("1.0.3") + "\n"),
            "{\"error\":\"this helper is not signed: updating it needs the administrator prompt\",\"ok\":false}\n");
  signed_codesign("not set");
  EXPECT_NE(ask("update " + offered("1.0.3") + "\n").find("is not signed"), std::string::npos);
  signed_codesign();
  EXPECT_EQ(ask("update " + offered("1.0.2") + "\n"),
            "{\"error\":\"1.0.2 is older than the installed 1.0.3\",\"ok\":false}\n");
  // A refused update must leave no half-made copy beside the installed program.
  EXPECT_FALSE(std::filesystem::exists(installed.string() + ".update"));
  EXPECT_NE(ask("update /nonexistent\n").find("\"error\":\"copy /nonexistent: "), std::string::npos);
  signed_codesign("ABCDE12345", 3);
  // The reply carries what codesign printed when it exited with 3.
  EXPECT_EQ(ask("update " + offered("1.0.4") + "\n"), "{\"error\":\"signature check failed: bad signature\",\"ok\":false}\n");
  // None of the refusals so far may have ended the helper.
  EXPECT_EQ(exited, -1);
  signed_codesign();
  // Parts compare as numbers: 10 is above 3, though "1.0.10" sorts before "1.0.3" as text.
  EXPECT_EQ(ask("update " + offered("1.0.10") + "\n"), "{\"ok\":true,\"version\":\"1.0.10\"}\n");
  ASSERT_TRUE(mavu_testing::eventually([&] { return exited == 0; }));
  // The last codesign run is the verification. Its requirement ties the new copy to the identifier
  // and team that the installed helper reported.
  auto verify = tools.calls("codesign").back().args;
  EXPECT_EQ(verify.at(2),
            "-R=identifier \"com.mavuremote.usbd\" and anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"");
  std::string content;
  // The first line shows that the script has replaced the "old" content.
  std::getline(*std::make_unique<std::ifstream>(installed), content);
  EXPECT_EQ(content, "#!/bin/sh");
  exited = -1;
  // An equal version is accepted too, so the same release can be installed again.
  EXPECT_EQ(ask("update " + offered("1.0.3") + "\n"), "{\"ok\":true,\"version\":\"1.0.3\"}\n");
}

TEST_F(ControlTest, UninstallRemovesItselfAndLeavesLaunchd) {
  tools.add("launchctl", {});
  auto installed = root.write("Library/PrivilegedHelperTools/com.mavuremote.usbd", "x");
  auto plist = root.write("Library/LaunchDaemons/com.mavuremote.usbd.plist", "x");
  EXPECT_EQ(ask("uninstall\n"), "{\"ok\":true}\n");
  EXPECT_FALSE(std::filesystem::exists(installed));
  EXPECT_FALSE(std::filesystem::exists(plist));
  EXPECT_FALSE(std::filesystem::exists(sock));
  // The exit callback may run after the reply was read, so it is waited for.
  ASSERT_TRUE(mavu_testing::eventually([&] { return exited == 0; }));
  EXPECT_EQ(tools.calls("launchctl").back().args, (std::vector<std::string>{"bootout", "system/com.mavuremote.usbd"}));
  sock.clear();
}

TEST_F(ControlTest, PeersOtherThanTheConsoleUserAndRootAreRefused) {
  // Asks for the status as another user, in a child process. Its exit code is the result: 0
  // answered, 2 not connected, 3 connected but without an ok, 10 the uid couldn't be changed.
  auto as = [&](uid_t uid) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The group goes first, since a process that has given up root can no longer change it.
      if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(10);
      int fd = connect_to(sock);
      if (fd < 0) ::_exit(2);  // refused by the socket's mode
      ::send(fd, "status\n", 7, MSG_NOSIGNAL);
      std::string r = read_all(fd);
      ::_exit(r.find("\"ok\":true") != std::string::npos ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(as(USER_A), 0);
  EXPECT_NE(as(5555), 0);
  // A peer the socket's mode lets in but the user check does not: a copy of the socket open to all.
  ::chmod(sock.c_str(), 0666);
  mavu_base::log::Capture logs("warn");
  // Exactly 3: mode 0666 lets the connection through, and the uid check then drops it without a
  // reply.
  EXPECT_EQ(as(5555), 3);
  EXPECT_EQ(logs.records().at(0).message, "control: refused peer");
  EXPECT_EQ(logs.records().at(0).field("p"), "5555");
}

TEST_F(ControlTest, AConsoleChangeEndsTheLoopUnanswered) {
  // The loop was started for 4242, so a session of 4343 no longer matches.
  chown_console(4343);
  int fd = connect_to(sock);
  ::send(fd, "status\n", 7, MSG_NOSIGNAL);
  EXPECT_EQ(read_all(fd), "");
  ::close(fd);
  // Returns only because the loop ended by itself. The empty thread that follows gives TearDown
  // something to join, as joining twice throws.
  server.join();
  server = std::thread([] {});
}

}  // namespace
}  // namespace mavu_usbd::helper
