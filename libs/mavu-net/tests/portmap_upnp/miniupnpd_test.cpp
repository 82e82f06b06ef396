// The UPnP route against a real router: Debian's miniupnpd (nftables build)
// in a router namespace, joined to the host's namespace by a veth pair.
// Skipped when miniupnpd, nft or namespaces are not available.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <fstream>
#include <thread>

#include "mavu_rt/runtime.hpp"
#include "mavu_net/portmap_upnp.hpp"
#include "mavu_testing/netns.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace pm = mavu_net::portmap;
namespace rt = mavu_rt;
namespace netns = mavu_testing::netns;
using namespace std::chrono_literals;

namespace {

// Absolute paths, because execv does not search PATH; the same strings serve the access checks
// that decide about skipping.
const char* kMiniupnpd = "/usr/sbin/miniupnpd";
const char* kNft = "/usr/sbin/nft";

// Starts `argv` inside `ns` with its output in `log`; returns its pid.
pid_t start_in(const netns::Namespace& ns, const std::vector<std::string>& argv, const std::string& log,
               int out_fd = -1) {
  // The pointers refer into argv, which outlives the call to execv, and the list ends with the
  // null pointer execv requires. It is built before the fork so that the child has no need to
  // allocate.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Append mode lets the daemon and the nft runs share one log without overwriting each other's
    // lines.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, STDERR_FILENO);
      ::dup2(out_fd >= 0 ? out_fd : fd, STDOUT_FILENO);
    }
    // Only the child changes its network namespace, and the file system stays shared, so paths in
    // the temporary directory still work. Exit code 126 means the namespace could not be entered,
    // 127 that the program could not be started. _exit skips the exit handlers inherited from the
    // test process.
    if (::setns(ns.fd(), CLONE_NEWNET) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Waits again when a signal interrupts the call. A child ended by a signal gives -1, which no exit
// code can equal.
int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What `nft list chain ...` prints inside `ns`.
std::string nft_list(const netns::Namespace& ns, const std::string& chain, const std::string& log) {
  int p[2];
  if (::pipe(p) != 0) return "pipe failed";
  // The child gets its own copy of the write end. The parent closes its copy right after, or the
  // read loop would never see the end of the output. Reading comes before waiting, because a child
  // that fills the pipe blocks until someone reads.
  pid_t pid = start_in(ns, {kNft, "list", "chain", "inet", "filter", chain}, log, p[1]);
  ::close(p[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  wait_exit(pid);
  return out;
}

// Connects in the network namespace of the calling thread, so the caller has to be in the right
// one.
bool port_open(const char* ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A missing or unreadable file gives an empty string, so it can be used freely in failure
// messages.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(UpnpMiniupnpd, MapsRenewsAndDeletesOnARealRouter) {
  if (::geteuid() != 0 || ::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/net/tun";
  if (::access(kMiniupnpd, X_OK) != 0 || ::access(kNft, X_OK) != 0)
    GTEST_SKIP() << "needs miniupnpd (Debian miniupnpd-nftables) and nft";
  mavu_testing::TempDir dir;
  const std::string d = dir.path().string();
  {
    // The stream is a temporary that closes at the end of the statement, so the rules are on disk
    // before nft reads them. The chains whose names end in miniupnpd start empty for the daemon to
    // fill; prerouting_miniupnpd is the one inspected below.
    std::ofstream(d + "/rules.nft") << R"(table inet filter {
  chain forward { type filter hook forward priority 0; policy drop; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
)";
    std::ofstream(d + "/miniupnpd.conf") << "ext_ifname=ext0\nlistening_ip=lan0\nhttp_port=5000\nenable_natpmp=no\n"
                                            "enable_upnp=yes\nsecure_mode=yes\nsystem_uptime=yes\n"
                                            "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                                            "allow 1024-65535 192.168.77.0/24 1024-65535\n"
                                            "deny 0-65535 0.0.0.0/0 0-65535\n";
  }
  const std::string log = d + "/router.log";
  netns::Namespace router({{{"ext0", {"45.33.0.2/24"}, true}}});
  netns::Namespace host;
  netns::add_veth(host, {"en0", {"192.168.77.2/24"}, true}, router, {"lan0", {"192.168.77.1/24"}, true});
  // The daemon needs its chains in place, so loading the rules is waited for and has to succeed
  // before it starts.
  ASSERT_EQ(wait_exit(start_in(router, {kNft, "-f", d + "/rules.nft"}, log)), 0) << slurp(log);
  // -d keeps miniupnpd in the foreground, so the pid returned here is the daemon's own and the
  // later SIGTERM reaches it.
  pid_t daemon = start_in(router, {kMiniupnpd, "-d", "-f", d + "/miniupnpd.conf", "-P", d + "/pid"}, log);
  // Ends and reaps the daemon on each way out of the test, failed assertions included. Declared
  // after the directory and the namespaces, it is destroyed before them.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      wait_exit(pid);
    }
  } stop{daemon};
  bool up = false;
  // Up to 100 attempts with 50 ms between them, so about five seconds for the daemon to open its
  // HTTP port.
  for (int i = 0; i < 100 && !up; ++i) {
    up = router.run([] { return port_open("192.168.77.1", 5000); });
    if (!up) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(up) << slurp(log);

  // The runtime's threads are made inside the host's namespace and stay there.
  std::optional<rt::Runtime> runtime;
  // The optional lets the runtime be built inside the lambda and still outlive it.
  host.run([&] { runtime.emplace(rt::RuntimeOptions{.threads = 2}); });
  const pm::Ip4 local{192, 168, 77, 2};
  pm::Mapping m;
  try {
    m = runtime->block_on(pm::upnp_map(local, 40000, 1800s));
  } catch (const mavu_base::Error& e) {
    FAIL() << e.to_string() << "\n" << slurp(log);
  }
  EXPECT_EQ(m.proto, pm::Proto::Upnp);
  EXPECT_EQ(pm::format_ip(m.gateway), "192.168.77.1");
  EXPECT_EQ(m.external.to_string(), "45.33.0.2:40000");
  EXPECT_EQ(m.internal.to_string(), "192.168.77.2:40000");
  EXPECT_EQ(m.lease, 1800s);
  ASSERT_TRUE(m.upnp);
  EXPECT_TRUE(m.upnp->control_url.starts_with("http://192.168.77.1:5000/")) << m.upnp->control_url;
  // The router's own rule set is asked as well, so an answer that claims success without a mapping
  // would be noticed.
  EXPECT_NE(nft_list(router, "prerouting_miniupnpd", log).find("40000"), std::string::npos) << slurp(log);

  pm::Mapping renewed;
  try {
    renewed = runtime->block_on(pm::renew(m));
  } catch (const mavu_base::Error& e) {
    FAIL() << e.to_string() << "\n" << slurp(log);
  }
  EXPECT_EQ(renewed.lease, 1800s);
  try {
    // The first mapping is deleted, not the renewed one. Both stand for external port 40000, so
    // the chain must be free of it afterwards.
    runtime->block_on(pm::upnp_delete(m));
  } catch (const mavu_base::Error& e) {
    FAIL() << e.to_string() << "\n" << slurp(log);
  }
  EXPECT_EQ(nft_list(router, "prerouting_miniupnpd", log).find("40000"), std::string::npos) << slurp(log);
  // Ends the runtime's threads while the daemon and both namespaces still exist.
  runtime.reset();
}

}  // namespace
