// The program itself: its modes, the plain mode over TCP as an ordinary user
// (listed by Debian's usbip client), the supervisor following the console
// user with its worker, and the Wi-Fi hold client against the real supervisor.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "child.hpp"
#include "fake_logind.hpp"
#include "mavu_base/tool.hpp"
#include "mavu_core/wifi.hpp"
#include "mavu_testing/ports.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/netns.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_usbd/context.hpp"
#include "mavu_usbd/helper.hpp"
#include "usbip_client.hpp"

namespace mavu_usbd::testing {
namespace {

using namespace std::chrono_literals;


// The path is split because the Runner takes a list of directories and the program's bare name.
// The time limit keeps a mode that does not exit from hanging the test.
mavu_base::tool::Result run_program(const std::vector<std::string>& args) {
  mavu_base::tool::Runner r({std::filesystem::path(MAVU_USBD_EXE).parent_path().string()});
  return r.run({.program = std::filesystem::path(MAVU_USBD_EXE).filename().string(), .args = args,
                .time_limit = 10s});
}

// Pins the exit statuses apart: 0 for the two informational modes, 2 for a missing or unknown
// command, 1 for a known command with a bad argument.
TEST(Program, Modes) {
  auto v = run_program({"--version"});
  EXPECT_TRUE(v.ok());
  EXPECT_EQ(v.out, "1.0.3\n");
  EXPECT_EQ(v.err, "");
  const std::string usage = mavu_usbd::usage();
  EXPECT_NE(usage.find("worker --uid UID"), std::string::npos);
  EXPECT_NE(usage.find("MAVU_USBD_INFO_ADDR"), std::string::npos);
  auto help = run_program({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, usage);
  EXPECT_EQ(help.err, "");
  // Usage errors: nothing starts, the usage says what would.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"foo"}, {""}, {"-"}, {"-h"}, {"--plainx"}, {"Supervisor"}}) {
    auto r = run_program(bad);
    EXPECT_EQ(r.exit_code, 2) << bad[0];
    EXPECT_EQ(r.err, "Error: unknown command " + bad[0] + "\n\n" + usage);
    EXPECT_EQ(r.out, "");
  }
  // No argument at all has the same status 2, but the usage comes without an error line before it.
  auto none = run_program({});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.err, usage);
  // 4294967296 is 2^32, one more than a 32-bit uid can hold, so it has to be refused rather than
  // wrap to 0, which is root.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"worker"}, {"worker", "--uid", "-5"},
                                              {"worker", "--uid", "4294967296"}, {"worker", "--uid"}}) {
    auto r = run_program(bad);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: worker needs --uid\n");
  }
}

// The fake USB bus for the program: port 2 is an echo device, port 3 has class 9. The tests expect
// the second in the JSON list but not in the USB/IP list.
struct Tree {
  mavu_testing::TempDir root{"mavu-usbd-run"};
  std::filesystem::path script;
  Tree() {
    // The plain mode runs as uid 65534, so other users need to get through the directory here and
    // to read the script below.
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    script = root.write("fake-usb.json",
                        R"({"devices":[{"bus":1,"ports":[2],"echo":true},{"bus":1,"ports":[3],"class":9,"echo":false}]})");
    std::filesystem::permissions(script, std::filesystem::perms(0644));
  }
};

TEST(Program, PlainModeServesLoopbackAsAnOrdinaryUser) {
  Tree t;
  uint16_t port = mavu_testing::unused_tcp_port(), info = mavu_testing::unused_tcp_port();
  Child plain({"--plain"},
              {"MAVU_USBD_FAKE_USB=" + t.script.string(), "MAVU_USBD_ADDR=127.0.0.1:" + std::to_string(port),
               "MAVU_USBD_INFO_ADDR=127.0.0.1:" + std::to_string(info), "MAVU_USBD_LOG=debug"},
              t.root / "plain.log", 65534);
  ASSERT_TRUE(mavu_testing::eventually([&] { return plain.log().find("starting") != std::string::npos; }));
  // The log line does not prove that the info port accepts yet, so this connects until it works.
  ASSERT_TRUE(mavu_testing::eventually([&] {
    try {
      (void)mavu_testing::usbd::UsbipClient::tcp(info);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }));
  EXPECT_NE(plain.log().find("root=false"), std::string::npos);
  // Our client, then Debian's.
  auto list = mavu_testing::usbd::UsbipClient::tcp(port).devlist();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].device.busid, "1-2");
  auto usbip = mavu_base::tool::Runner({"/usr/sbin", "/usr/bin"});
  // The system's client is an extra check: without it this block is skipped and the rest of the
  // test still counts.
  if (usbip.find("usbip")) {
    auto r = usbip.run({.program = "usbip", .args = {"--tcp-port", std::to_string(port), "list", "-r", "127.0.0.1"},
                        .time_limit = 20s});
    EXPECT_TRUE(r.ok()) << r.err;
    EXPECT_NE(r.out.find("1-2: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("1-3: "), std::string::npos);
  }
  auto c = mavu_testing::usbd::UsbipClient::tcp(info);
  // The loop below reads until the end of the stream, so it depends on the server closing the
  // connection after its HTTP/1.0 answer.
  c.conn().write_all(std::string_view("GET /devices HTTP/1.0\r\n\r\n"));
  std::string answer;
  uint8_t buf[4096];
  while (std::size_t n = c.conn().read_some(buf)) answer.append(reinterpret_cast<char*>(buf), n);
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n")) << answer;
  // The 4 skips the blank line's own \r\n\r\n, so body.size() is what Content-Length has to state.
  auto body = answer.substr(answer.find("\r\n\r\n") + 4);
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_TRUE(body.starts_with("[{\"busid\":\"1-2\""));
  EXPECT_NE(body.find("\"busid\":\"1-3\""), std::string::npos);
}

// Runs the real supervisor under a temporary root with fake tools and a fake logind. The order of
// t, tools and logind matters, since logind is built from the other two.
struct SupervisorRun : ::testing::Test {
  Tree t;
  mavu_testing::FakeTools tools;
  fake::FakeLogind logind{tools, t.root.path()};
  std::filesystem::path root() const { return t.root.path(); }
  std::string at(std::string_view abs) const { return mavu_base::Root(root()).path(abs).string(); }
  // uid 0 stands for nobody logged in, which the tests use as the logout step.
  void console(uid_t uid) {
    if (uid == 0) {
      logind.log_out();
    } else {
      logind.log_in(uid);
    }
  }
  std::vector<std::string> env() const {
    // The fakes come first in PATH, so launchctl is the script from SetUp, while the shell still
    // finds its ordinary tools behind them.
    return {"PATH=" + tools.path_before("/usr/bin:/bin"), "MAVU_USBD_TEST_ROOT=" + root().string(),
            "MAVU_USBD_FAKE_USB=" + t.script.string(), "MAVU_USBD_LOG=info"};
  }
  void SetUp() override {
    for (auto d : {"var/run", "Library/Logs/Mavu", "private/var/db"}) std::filesystem::create_directories(root() / d);
    for (auto d : {"var", "var/run"}) std::filesystem::permissions(root() / d, std::filesystem::perms(0755));
    // launchctl asuser U exe args...: runs the worker, as launchd would, still as root.
    tools.add("launchctl", {.script = "if [ \"$1\" = asuser ]; then shift 2; exec \"$@\"; fi", .record_input = false});
  }
  // Gives uid_t(-1) for a path that cannot be examined, so one function can poll both for a socket
  // to appear with the right owner and for it to vanish.
  static uid_t owner(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }
};

TEST_F(SupervisorRun, FollowsTheConsoleUser) {
  console(4242);
  Child sup({"supervisor"}, env(), root() / "supervisor.log");
  const std::string control = at(CONTROL_SOCKET), worker = at(WORKER_SOCKET);
  // The supervisor starts the worker as a separate process, so both sockets are awaited together
  // before anything connects.
  ASSERT_TRUE(mavu_testing::eventually([&] { return owner(control) == 4242 && owner(worker) == 4242; }, 20s))
      << sup.log();
  // The worker answers the device list and USB/IP, to root.
  EXPECT_TRUE(talk(connect_unix(worker), "GET /devices HTTP/1.0\n\n").starts_with("HTTP/1.0 200 OK"));
  auto c = mavu_testing::usbd::UsbipClient(mavu_usbip::conn::Conn::unix_stream(connect_unix(worker)));
  EXPECT_EQ(c.devlist().size(), 1u);
  {
    // Import over the worker socket and move data both ways through the echo device.
    auto u = mavu_testing::usbd::UsbipClient(mavu_usbip::conn::Conn::unix_stream(connect_unix(worker)));
    ASSERT_EQ(u.import("1-2").status, 0u);
    std::vector<uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8, 9};
    u.submit(mavu_usbip::DIR_OUT, 1, 9, data);
    EXPECT_EQ(std::get<mavu_usbip::RetSubmit>(u.next().msg).actual_length, 9);
    // Asks for up to 512 bytes although 9 were sent: the echo device answers with a short read of
    // just those 9.
    u.submit(mavu_usbip::DIR_IN, 1, 512);
    EXPECT_EQ(std::get<mavu_usbip::RetSubmit>(u.next().msg).data, data);
  }
  // Another user than the console user and root cannot use the worker socket.
  pid_t pid = ::fork();
  // The drop to another user happens in a forked process, so the test itself stays root. Status 10
  // means the drop failed, 1 that the connection was accepted, and 0 that it was refused, which is
  // the one that passes.
  if (pid == 0) {
    if (::setgid(5555) != 0 || ::setuid(5555) != 0) ::_exit(10);
    ::_exit(connect_unix(worker) < 0 ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(talk(connect_unix(control), "status\n"),
            "{\"awdl_held\":false,\"ok\":true,\"protocol\":1,\"signed\":false,\"version\":\"1.0.3\",\"worker\":true}\n");
  // The log filter reaches the next worker.
  EXPECT_EQ(talk(connect_unix(control), "log info,mavu_usbd=debug\n"), "{\"ok\":true}\n");
  // The new filter takes effect with a new worker, so each poll connects again and repeats the
  // request: an early one may find no socket, or a worker that still has the old filter.
  ASSERT_TRUE(mavu_testing::eventually([&] {
    int fd = connect_unix(worker);
    if (fd < 0) return false;
    // The explicit length 8 is needed because the text holds zero bytes: without it the string
    // would end after the first four. Bytes three and four are the 0x8004 that the log line names.
    talk(fd, std::string("\x01\x11\x80\x04\x00\x00\x00\x00", 8));
    std::ifstream in(at(LOG_FILE));
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find("connection ended: unknown op 0x8004") != std::string::npos;
  }, 20s)) << [&] {
    std::ifstream in(at(LOG_FILE));
    std::stringstream s;
    s << in.rdbuf();
    return s.str() + sup.log();
  }();
  // At least one start before the filter change and one after it; restarts in between may add
  // more.
  EXPECT_GE(tools.calls("launchctl").size(), 2u);
  EXPECT_EQ(tools.calls("launchctl")[0].args.at(0), "asuser");
  EXPECT_EQ(tools.calls("launchctl")[0].args.at(1), "4242");

  // A switch to another user: socket rebound, worker replaced.
  console(4343);
  ASSERT_TRUE(mavu_testing::eventually([&] { return owner(control) == 4343 && owner(worker) == 4343; }, 20s));
  // Logout: no control socket, no worker.
  console(0);
  ASSERT_TRUE(mavu_testing::eventually([&] { return owner(control) == uid_t(-1) && owner(worker) == uid_t(-1); }, 20s));
  EXPECT_NE(sup.log().find("stopping worker"), std::string::npos);
}

TEST_F(SupervisorRun, AKilledSupervisorsWorkerEndsItself) {
  console(4242);
  auto sup = std::make_unique<Child>(std::vector<std::string>{"supervisor"}, env(), root() / "supervisor.log");
  const std::string worker = at(WORKER_SOCKET);
  ASSERT_TRUE(mavu_testing::eventually([&] { return owner(worker) == 4242; }, 20s));
  // SIGKILL leaves the supervisor no chance to stop its worker or remove the socket, so what
  // follows has to come from the worker itself.
  sup->stop();
  auto log = [&] {
    std::ifstream in(at(LOG_FILE));
    std::stringstream s;
    s << in.rdbuf();
    return s;
  };
  ASSERT_TRUE(mavu_testing::eventually([&] { return owner(worker) == uid_t(-1); }, 20s)) << log().str();
  // Read afresh now that the socket is gone, since the lambda returns a snapshot of the file at
  // each call.
  auto s = log();
  EXPECT_NE(s.str().find("supervisor or console user changed: worker exits"), std::string::npos);
}

TEST_F(SupervisorRun, TheWifiHoldClientKeepsAwdlDownWhileItHolds) {
  if (!mavu_testing::netns::have_ip()) GTEST_SKIP() << "no ip tool";
  console(4242);
  // A wireless directory under /sys/class/net is how Linux shows a Wi-Fi interface; this puts one
  // for wlan0 under the test root.
  t.root.write("sys/class/net/wlan0/wireless/.keep", "");
  auto e = env();
  // The body reports a failure by returning its text, which the comparison with "ok" at the end
  // then prints.
  auto r = mavu_testing::netns::run({}, [&]() -> std::string {
    int tun = mavu_testing::netns::add_tun("awdl0");
    (void)tun;
    mavu_testing::netns::set_up("awdl0", true);
    // Asks the kernel directly, so the result does not depend on the code under test. ifr starts
    // zeroed, so a failed ioctl reads as down.
    auto up = [] {
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      ifreq ifr{};
      std::strncpy(ifr.ifr_name, "awdl0", IFNAMSIZ - 1);
      ::ioctl(fd, SIOCGIFFLAGS, &ifr);
      ::close(fd);
      return (ifr.ifr_flags & IFF_UP) != 0;
    };
    // Forked inside the namespace, the supervisor inherits it and works on the same awdl0 as up().
    Child sup({"supervisor"}, e, root() / "supervisor.log");
    const std::string control = at(CONTROL_SOCKET);
    if (!mavu_testing::eventually([&] { return owner(control) == 4242; }, 20s)) return "no control socket";
    mavu_core::wifi::Config cfg;
    cfg.root = mavu_base::Root(root());
    // A directory that does not exist, so the hold client finds no tools of the host to run.
    mavu_base::tool::Runner none({(root() / "no-tools").string()});
    cfg.runner = &none;
    // Short enough that the 1500 ms sleep below spans about seven keep-alives (1500 / 200 = 7.5).
    cfg.timings.keep_alive = 200ms;
    cfg.list_interfaces = [&] {
      mavu_core::wifi::Interfaces i;
      i.names = {"wlan0"};
      i.awdl0 = up() ? mavu_core::wifi::AwdlState::Up : mavu_core::wifi::AwdlState::Down;
      return i;
    };
    mavu_core::wifi::Hold hold(cfg);
    {
      mavu_core::wifi::Steady steady(hold);
      steady.set(true);
      if (!mavu_testing::eventually([&] { return hold.active() && !up(); }, 20s)) return "not held: " + sup.log();
      std::string status = talk(connect_unix(control), "status\n");
      if (status.find("\"awdl_held\":true") == std::string::npos) return "status: " + status;
      // Held past the helper's keep-alive window thanks to the client's bytes.
      std::this_thread::sleep_for(1500ms);
      if (up()) return "lapsed";
    }
    // steady has gone out of scope, and the test expects that alone to let awdl0 come up again,
    // with hold itself still alive.
    if (!mavu_testing::eventually([&] { return up(); }, 20s)) return "not released";
    std::string status = talk(connect_unix(control), "status\n");
    if (status.find("\"awdl_held\":false") == std::string::npos) return "status after: " + status;
    return "ok";
  }, 90s);
  EXPECT_EQ(r.output, "ok");
}

}  // namespace
}  // namespace mavu_usbd::testing
