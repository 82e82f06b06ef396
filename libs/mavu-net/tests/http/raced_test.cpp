// The raced path with the real route choice and connect_any_blocking, in a
// network namespace of the test's own: a link carries the "public" address
// 203.0.113.10, so destinations look like the internet while every packet
// stays inside the namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "mavu_net/http.hpp"
#include "mavu_net/route.hpp"
#include "mavu_testing/https_server.hpp"
#include "mavu_testing/netns.hpp"
#include "mavu_testing/test_ca.hpp"

namespace http = mavu_net::http;
namespace route = mavu_net::route;
using namespace std::chrono_literals;
using mavu_testing::HttpsServer;
using mavu_testing::TestCa;

namespace {

// The certificates in this file name this address as an IP, and the URLs use it as their host, so
// verification passes whether the bytes came straight from the link or through the proxy.
constexpr const char* kPublic = "203.0.113.10";

// Opens a listening TCP socket on a port the kernel chooses and reports that port through `port`.
// The caller owns the returned descriptor. A failed bind or listen throws, so a test body cannot
// go on with a port nobody serves.
int listen_on(const char* ip, uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port in `a` is still zero here, which asks the kernel for any free port and keeps the
  // servers of one test from colliding.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
    throw std::runtime_error("listen failed");
  // The kernel's choice is known only after bind, so the address is read back from the socket and
  // its port turned into host order.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Blocking connect whose descriptor belongs to the caller. On failure the socket is already closed
// and -1 comes back, so there is nothing left to release.
int connect_to(const char* ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An HTTP CONNECT proxy on loopback that sends every tunnel to one local
// port (where the service really listens) and records the request lines.
// Its end joins every tunnel thread before anything is freed.
class ConnectProxy {
 public:
  // The listener is open and port_ filled in before the thread starts, so loop() finds a valid fd_
  // and port() can be used as soon as the object exists.
  explicit ConnectProxy(uint16_t target_port) : target_(target_port) {
    fd_ = listen_on("127.0.0.1", &port_);
    thread_ = std::thread([this] { loop(); });
  }
  // The order matters. stop_ goes first so that relaying tunnels leave at their next poll, and the
  // shutdown wakes the accept call the thread is blocked in. The descriptor is closed only after
  // that thread has ended, so its number cannot be reused under a running accept. tunnels_ is
  // walked last because loop() may add to it until the join.
  ~ConnectProxy() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    for (auto& t : tunnels_) t.join();
  }
  uint16_t port() const { return port_; }
  // Returns a copy taken under the lock, so a test can keep one as a snapshot and compare it with
  // a later call while tunnels are still running.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void loop() {
    while (!stop_) {
      // Blocks until a client connects or the destructor shuts the listener down. The second case
      // gives a negative result and ends the thread.
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // Each client gets its own thread because a tunnel lives as long as the client's pooled
      // connection, and a later connect must not wait for it.
      tunnels_.emplace_back([this, c] { tunnel(c); });
    }
  }
  void tunnel(int c) {
    std::string head;
    // The head is read one byte at a time so that nothing after the blank line is taken from the
    // socket. Whatever the client sends next belongs to the tunnel and must reach the service
    // through the relay below.
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(c, &ch, 1, 0) == 1) head.push_back(ch);
    {
      // The request line is recorded before the service is contacted and before any answer goes
      // out. A client that got its 200 therefore finds its line in requests(), and a tunnel that
      // ends in 502 is counted too.
      std::lock_guard lock(mu_);
      requests_.push_back(head.substr(0, head.find("\r\n")));
    }
    int up = connect_to("127.0.0.1", target_);
    if (up < 0) {
      ::send(c, "HTTP/1.1 502 Bad Gateway\r\n\r\n", 28, MSG_NOSIGNAL);
      ::close(c);
      return;
    }
    // The array includes its terminating zero, so one byte less is sent. A stray zero byte would
    // otherwise arrive ahead of the service's first TLS record and spoil the handshake.
    const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
    char buf[16384];
    for (;;) {
      // The two ends sit at indexes 0 and 1, so `1 - i` below is the opposite end: bytes read from
      // c go to up and the other way round.
      pollfd p[2] = {{c, POLLIN, 0}, {up, POLLIN, 0}};
      // With no traffic the poll returns 0 after 200 ms, both revents are 0 and the loop starts
      // over. The timeout is there so that an idle tunnel still notices stop_.
      if (::poll(p, 2, 200) < 0 || stop_) break;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        // Any event leads to a read, not only POLLIN. A hang-up or socket error then shows as a
        // recv result of 0 or less and ends the tunnel.
        if (p[i].revents == 0) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        // End of stream in either direction, a read error or an incomplete send closes both
        // directions; there is no half-closed state.
        if (n <= 0 || ::send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) done = true;
      }
      if (done) break;
    }
    ::close(up);
    ::close(c);
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Only the accept thread touches this until the destructor has joined it, so it needs no lock.
  // mu_ guards requests_ alone, which tunnels write while a test reads.
  std::vector<std::thread> tunnels_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// Route settings that do not depend on the machine: the environment is the given table, and the
// tunnel lookup answers that there is none. The proxy variable is then the one thing that can add
// a second route.
route::RouteSettings settings(std::map<std::string, std::string> env) {
  route::RouteSettings s;
  s.env = mavu_base::Env::table(std::move(env));
  s.tunnel = [] { return route::TunnelState(route::NoTunnel{}); };
  return s;
}

// The address belongs to the namespace itself, so a connect to a port without a listener there is
// refused at once and does not wait for a timeout.
mavu_testing::netns::Setup public_link() {
  return {{{"eth0", {std::string(kPublic) + "/24"}}}};
}

// Turns a request into text, either the callback's own result or "kind: message" for an HttpError.
// The body hands its results to the test as one string, so a failure has to become text as well.
// Other exceptions pass through.
std::string outcome(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const http::HttpError& e) {
    return std::string(http::kind_name(e.kind())) + ": " + e.to_string();
  }
}

}  // namespace

TEST(RacedPath, ThroughTheProxyWhenTheDefaultRouteIsRefused) {
  auto report = mavu_testing::netns::run(public_link(), [] {
    TestCa ca;
    // The service listens on loopback only: a direct connect to the public
    // address is refused and only the proxy's tunnel reaches it.
    HttpsServer server(ca.issue({}, {kPublic}));
    // Clients reach the service through this proxy because it forwards to the server's loopback
    // port, whatever address they name.
    ConnectProxy proxy(server.port());
    auto routes = http::Routes::over(settings({{"MAVU_HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.port())}}));
    auto a = http::agent(http::Config{.connect_timeout = 3s}, routes, http::tls_config_with_test_roots(ca.cert_pem()));
    // The URL joins the public address with the loopback server's port. Nothing listens on that
    // pair, which is what makes the direct route fail.
    std::string url = "https://" + std::string(kPublic) + ":" + std::to_string(server.port()) + "/via-proxy";
    std::string out = outcome([&] { return std::to_string(a.get(url).status); });
    out += " " + outcome([&] { return std::to_string(a.get(url).status); });  // pooled
    // Taken before the connections are closed, so the difference in size afterwards counts just
    // the tunnels opened for the third request.
    auto reqs = proxy.requests();
    // The pooled tunnel closed by the server: the next request races anew.
    server.close_connections();
    out += " " + outcome([&] { return std::to_string(a.get(url).status); });
    out += " reconnects=" + std::to_string(proxy.requests().size() - reqs.size());
    out += " connects=" + std::to_string(reqs.size()) + " raced=" + std::to_string(a.raced_connects());
    if (!reqs.empty()) out += " [" + reqs[0] + "]";
    auto seen = server.requests();
    if (!seen.empty()) out += " host=" + seen[0].header("Host").value_or("?");
    return out;
  });
  ASSERT_TRUE(report.ok) << report.output;
  // Traced: the first request races and opens a tunnel (connects=1, raced=1), the second reuses it
  // and changes neither. After the server closes its connections the third races again, giving
  // raced=2 and 2 - 1 = 1 reconnect. The port varies from run to run, so the text is matched only
  // up to the colon.
  EXPECT_NE(report.output.find("200 200 200 reconnects=1 connects=1 raced=2 [CONNECT 203.0.113.10:"), std::string::npos)
      << report.output;
  // The service must see the host of the URL, not the proxy's address, although the bytes came
  // through the proxy.
  EXPECT_NE(report.output.find("host=203.0.113.10:"), std::string::npos) << report.output;
}

TEST(RacedPath, DefaultRouteWinsWhenItAnswers) {
  auto report = mavu_testing::netns::run(public_link(), [] {
    TestCa ca;
    // Unlike in the test above, the server listens on the public address itself, so the direct
    // connect succeeds. The proxy works too and would show in the count if it had been asked.
    HttpsServer server(ca.issue({}, {kPublic}), kPublic);
    ConnectProxy proxy(server.port());
    auto routes = http::Routes::over(settings({{"MAVU_HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.port())}}));
    auto a = http::agent({}, routes, http::tls_config_with_test_roots(ca.cert_pem()));
    std::string out = outcome([&] { return std::to_string(a.get(server.url(kPublic)).status); });
    return out + " raced=" + std::to_string(a.raced_connects()) + " proxied=" + std::to_string(proxy.requests().size());
  });
  ASSERT_TRUE(report.ok) << report.output;
  // raced=1 says the connect did go through the race. proxied=0 says no CONNECT head reached the
  // proxy before the default route had won.
  EXPECT_EQ(report.output, "200 raced=1 proxied=0");
}

TEST(RacedPath, OrdinaryPathWithoutTunnelOrProxyAndForLocalDestinations) {
  auto report = mavu_testing::netns::run(public_link(), [] {
    TestCa ca;
    HttpsServer pub(ca.issue({}, {kPublic}), kPublic);
    HttpsServer local(ca.issue({}, {"127.0.0.1"}));
    auto tls = http::tls_config_with_test_roots(ca.cert_pem());
    std::string out;
    // No tunnel, no proxy variable: one route, the client's own path.
    auto plain = http::agent({}, http::Routes::over(settings({})), tls);
    out += outcome([&] { return std::to_string(plain.get(pub.url(kPublic)).status); });
    out += " raced=" + std::to_string(plain.raced_connects());
    // A proxy variable, but a loopback destination: the default route only.
    auto with_var = http::agent({}, http::Routes::over(settings({{"MAVU_HTTP_PROXY", "127.0.0.1:9"}})), tls);
    out += " " + outcome([&] { return std::to_string(with_var.get(local.url("127.0.0.1")).status); });
    out += " raced=" + std::to_string(with_var.raced_connects());
    return out;
  });
  ASSERT_TRUE(report.ok) << report.output;
  // The counter stays at 0 in both cases, which tells the ordinary connect path from a race that
  // the default route happened to win.
  EXPECT_EQ(report.output, "200 raced=0 200 raced=0");
}

TEST(RacedPath, FailuresMapToTheClientsKinds) {
  auto report = mavu_testing::netns::run(public_link(), [] {
    TestCa ca;
    HttpsServer server(ca.issue({}, {kPublic}));  // loopback only: the default route is refused
    // The kernel hands out a free port and its listener is closed at once. What remains is a port
    // number that refuses connects, so the proxy route fails quickly as well.
    uint16_t dead_proxy;
    ::close(listen_on("127.0.0.1", &dead_proxy));
    auto routes = http::Routes::over(settings({{"MAVU_HTTP_PROXY", "127.0.0.1:" + std::to_string(dead_proxy)}}));
    auto a = http::agent({}, routes, http::tls_config_with_test_roots(ca.cert_pem()));
    std::string url = "https://" + std::string(kPublic) + ":" + std::to_string(server.port()) + "/";
    return outcome([&] { return std::to_string(a.get(url).status); });
  });
  // `rfind(text, 0)` can match only at position 0, so comparing its result with 0 is a test for a
  // prefix. The port in the message varies and is left out.
  ASSERT_TRUE(report.ok) << report.output;
  // Every attempt refused: an I/O error carrying the last failure's text.
  EXPECT_EQ(report.output.rfind("io: ", 0), 0u) << report.output;
  EXPECT_NE(report.output.find("HTTP proxy 127.0.0.1:"), std::string::npos) << report.output;
}

// Listeners whose accept queue is full drop further SYNs, so connects to them
// hang: the race runs out of its limit (the client's 0 s raised to 8 s).
TEST(RacedPath, RaceOutOfTimeIsTheClientsTimeOut) {
  auto report = mavu_testing::netns::run(public_link(), [] {
    uint16_t service_port, proxy_port;
    int service = listen_on(kPublic, &service_port);
    int proxy = listen_on("127.0.0.1", &proxy_port);
    ::listen(service, 0);
    ::listen(proxy, 0);
    // The second listen call on each socket cut its backlog to 0, and nothing ever accepts. Three
    // connects per listener are more than such a queue holds, so the client's own attempts find it
    // full.
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
      for (auto [ip, port] : {std::pair{kPublic, service_port}, std::pair{"127.0.0.1", proxy_port}}) {
        // Non-blocking, because a filler that finds the queue full would otherwise hang in connect
        // just as the client is meant to.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
      }
    }
    TestCa ca;
    auto routes = http::Routes::over(settings({{"MAVU_HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy_port)}}));
    auto a = http::agent(http::Config{.connect_timeout = 0ms}, routes, http::tls_config_with_test_roots(ca.cert_pem()));
    std::string url = "https://" + std::string(kPublic) + ":" + std::to_string(service_port) + "/";
    auto start = std::chrono::steady_clock::now();
    std::string out = outcome([&] { return std::to_string(a.get(url).status); });
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    for (int fd : fillers) ::close(fd);
    ::close(service);
    ::close(proxy);
    // The lower bound leaves 100 ms of slack under the 8 s limit and the upper one allows for a
    // slow machine. 8010 ms gives " in limit", while 300 ms gives " took 300 ms", so a failed
    // comparison shows the measured time.
    return out + (took >= 7900ms && took < 20s ? " in limit" : " took " + std::to_string(took.count()) + " ms");
  });
  ASSERT_TRUE(report.ok) << report.output;
  EXPECT_EQ(report.output, "timed out: 203.0.113.10: connect timeout in limit");
}

// A captive portal on the default route: TCP connects, TLS gets a plain HTTP
// page. The request races again without that route and the proxy carries it.
TEST(RacedPath, TlsFailureOnTheDefaultRouteGoesThroughTheProxy) {
  auto report = mavu_testing::netns::run(public_link(), [] {
    TestCa ca;
    // The portal and the real service have different ports. The URL carries the portal's, so the
    // direct route meets the garbage, while the proxy ignores the port asked for and leads to the
    // service.
    mavu_testing::BrokenTlsServer portal(mavu_testing::BrokenTls::garbage, kPublic);
    HttpsServer server(ca.issue({}, {kPublic}));  // loopback only, behind the proxy
    ConnectProxy proxy(server.port());
    auto routes = http::Routes::over(settings({{"MAVU_HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.port())}}));
    auto a = http::agent(http::Config{.connect_timeout = 20s}, routes, http::tls_config_with_test_roots(ca.cert_pem()));
    std::string url = "https://" + std::string(kPublic) + ":" + std::to_string(portal.port()) + "/portal";
    std::string out = outcome([&] {
      // A POST with a body is used to show that racing again neither loses the body nor delivers
      // it twice.
      return std::to_string(a.request(http::Request{"POST", url, {}, "posted"}).status);
    });
    out += " hellos=" + std::to_string(portal.hellos()) + " proxied=" + (proxy.requests().empty() ? "no" : "yes") +
           " raced=" + std::to_string(a.raced_connects());
    auto seen = server.requests();
    out += " requests=" + std::to_string(seen.size());
    if (!seen.empty()) out += " body=" + seen[0].body;
    return out;
  });
  ASSERT_TRUE(report.ok) << report.output;
  // One hello means the default route was not tried again after its TLS failure. The second race
  // went through the proxy, and the service saw a single request with the whole body.
  EXPECT_EQ(report.output, "200 hellos=1 proxied=yes raced=2 requests=1 body=posted");
}

// A bypass route reaches the same peer as the default route but on its own
// device: the device is part of the route's name.
TEST(RacedPath, RouteEndNamesTheBoundDevice) {
  auto report = mavu_testing::netns::run(public_link(), [] {
    uint16_t port;
    // Nothing accepts on this listener. The kernel completes the handshakes into the backlog,
    // which is enough for the sockets to have a peer.
    int listener = listen_on(kPublic, &port);
    std::string got;
    for (const char* dev : {"", "eth0"}) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // The length 4 covers "eth0" without its terminating zero. The empty name skips the call and
      // leaves the first socket unbound.
      if (dev[0] != '\0') ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev, 4);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      inet_pton(AF_INET, kPublic, &a.sin_addr);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      got += http::route_end(fd) + ";";
      ::close(fd);
    }
    ::close(listener);
    std::string end = std::string(kPublic) + ":" + std::to_string(port);
    return got == end + ";" + end + " dev eth0;" ? std::string("ok") : got;
  });
  ASSERT_TRUE(report.ok) << report.output;
  EXPECT_EQ(report.output, "ok");
}
