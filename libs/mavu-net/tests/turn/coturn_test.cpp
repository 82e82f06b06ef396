// An outside check of the Binding transactions: Debian's coturn, STUN only,
// on a loopback port of its own. Skipped where turnserver is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/turn.hpp"

namespace mavu_net::turn {
namespace {

namespace rt = mavu_rt;
using namespace std::chrono_literals;

// An absolute path, used for both the check and the exec, so PATH plays no part.
constexpr const char* kTurnserver = "/usr/bin/turnserver";

// Binds to port 0, lets the kernel choose, reads the choice back and returns it in host byte
// order.
uint16_t unused_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// Runs turnserver as a child process beside a real node. TearDown also runs after a skipped or
// failed SetUp, so it checks what was actually created.
class Coturn : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "coturn"}};
  std::shared_ptr<node::Node> node;
  // Stays -1 until the fork. TearDown signals only a pid above 0, because kill with -1 would reach
  // every process it may signal.
  pid_t pid = -1;
  uint16_t port = 0;

  void SetUp() override {
    if (::access(kTurnserver, X_OK) != 0) GTEST_SKIP() << "turnserver is not installed";
    port = unused_udp_port();
    const std::string listen = "--listening-port=" + std::to_string(port);
    // The test's own pid keeps parallel runs from sharing a pid file.
    const std::string pidfile = "--pidfile=/tmp/mavu-coturn-" + std::to_string(::getpid()) + ".pid";
    pid = ::fork();
    // The child only redirects its output and execs. If the exec fails, _exit ends it without
    // running the test program's exit handlers.
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(kTurnserver, kTurnserver, "-n", "--listening-ip=127.0.0.1", listen.c_str(), "--stun-only",
              "--no-cli", "--no-tls", "--no-dtls", "--log-file=stdout", pidfile.c_str(), nullptr);
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    auto make = [this]() -> rt::awaitable<void> {
      node = node::Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0,
                                std::nullopt, mavu_base::Env::table({}));
      co_return;
    };
    runtime.block_on(make());
  }
  void TearDown() override {
    if (node) {
      runtime.block_on(node->shutdown());
      node.reset();
    }
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      // Waiting after SIGTERM reaps the child, so no zombie is left.
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(port); }
  SocketAddr own() const { return SocketAddr::v4({127, 0, 0, 1}, node->port()); }
};

TEST_F(Coturn, BindingAndReflexiveSeeTheNodeSocket) {
  // The server takes a moment to start; a binding retransmits for 6.2 s.
  std::optional<SocketAddr> got;
  // Up to three bindings. Each gives up by itself after 6.2 s, inside the 10 s limit, and its
  // Error just leads to the next try.
  for (int i = 0; i < 3 && !got; ++i) {
    try {
      got = runtime.block_on(rt::timeout(10s, stun_binding(node, server())));
    } catch (const mavu_base::Error&) {
    }
  }
  ASSERT_TRUE(got);
  // stun_binding returns the address as the server sent it, so it is made canonical first;
  // reflexive's result below is compared directly.
  EXPECT_EQ(mux::canonical(*got), own());
  std::vector<std::string> servers{"stun:bad:x", server()};
  auto r = runtime.block_on(reflexive(node, servers));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, own());
  // A keep-alive indication gets no answer and disturbs nothing.
  auto keep = [this]() -> rt::awaitable<void> {
    std::vector<std::string> servers{server()};
    KeepaliveTimings quick{100ms, 600'000ms, 1000ms};
    auto op = nat_keepalive(std::move(servers), node, quick);
    co_await rt::timeout(300ms, std::move(op));
  };
  // TimedOut is the normal end of the keep-alive. The binding after it shows that node and server
  // still work together.
  EXPECT_THROW(runtime.block_on(keep()), rt::TimedOut);
  EXPECT_EQ(mux::canonical(runtime.block_on(stun_binding(node, server()))), own());
}

}  // namespace
}  // namespace mavu_net::turn
