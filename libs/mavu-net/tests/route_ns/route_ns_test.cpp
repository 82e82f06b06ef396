// Routes past a hanging tunnel, in network namespaces of our own.
//
// The client namespace's default route is a tun device that nothing reads,
// so whatever takes it hangs; its veth link keeps a second default route at
// a higher metric. The "net" namespace behind the veth holds, on
// documentation addresses, four resolvers (203.0.113.53 to .56), a server
// that greets (203.0.113.80:80), a blackholed address (203.0.113.81) and
// CONNECT proxies on its veth address (198.51.100.1: 3128 tunnels to the
// server, 3129 refuses, 3130 sends an endless header).
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>

#include <net/if.h>

#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_net/route.hpp"
#include "mavu_testing/connect_proxy.hpp"
#include "mavu_testing/fake_dns.hpp"
#include "mavu_testing/netns.hpp"

namespace mavu_net::route {
namespace {

using namespace std::chrono_literals;
namespace netns = mavu_testing::netns;
using mavu_testing::DnsBehaviour;

bool can_run() { return ::access("/dev/net/tun", F_OK) == 0 && netns::have_ip(); }

const std::map<std::string, std::vector<std::string>> names = {
    {"svc.example", {"203.0.113.80", "2001:db8::80"}},
    {"hang.example", {"203.0.113.81"}},
};

void serve_net(const std::function<void()>& ready) {
  netns::ip({"addr", "add", "198.51.100.1/24", "dev", "veth7b"});
  netns::ip({"link", "set", "veth7b", "up"});
  for (const char* a : {"203.0.113.53", "203.0.113.54", "203.0.113.55", "203.0.113.56", "203.0.113.80"})
    netns::ip({"addr", "add", std::string(a) + "/32", "dev", "lo"});
  // Forwarding on, so the blackhole drops silently instead of answering
  // "host unreachable": a connect there hangs.
  netns::sysctl("net/ipv4/ip_forward", "1");
  netns::ip({"route", "add", "blackhole", "203.0.113.81/32"});
  std::vector<std::unique_ptr<mavu_testing::FakeDns>> dns;
  for (int i = 0; i < 4; ++i)
    dns.push_back(std::make_unique<mavu_testing::FakeDns>(mavu_testing::FakeDnsOptions{
        "203.0.113." + std::to_string(53 + i), 53, DnsBehaviour::answer, names, ""}));
  mavu_testing::GreetingServer server("203.0.113.80", 80, "hello\n");
  mavu_testing::ConnectProxy tunnel({"198.51.100.1", 3128, mavu_testing::ProxyBehaviour::tunnel, "203.0.113.80:80"});
  mavu_testing::ConnectProxy refuse({"198.51.100.1", 3129, mavu_testing::ProxyBehaviour::refuse, ""});
  mavu_testing::ConnectProxy endless({"198.51.100.1", 3130, mavu_testing::ProxyBehaviour::endless_header, ""});
  ready();
  for (;;) ::pause();
}

// Inside the client namespace: the links, the peer and the routes.
struct Topology {
  int tun = -1;
  std::unique_ptr<netns::Peer> net;
  uint32_t veth = 0;

  Topology() {
    tun = netns::add_tun("tun7");
    netns::ip({"addr", "add", "192.0.2.1/24", "dev", "tun7"});
    netns::ip({"link", "set", "tun7", "up"});
    netns::ip({"link", "add", "veth7a", "type", "veth", "peer", "name", "veth7b"});
    netns::ip({"addr", "add", "198.51.100.2/24", "dev", "veth7a"});
    netns::ip({"link", "set", "veth7a", "up"});
    net = std::make_unique<netns::Peer>(std::vector<std::string>{"veth7b"}, serve_net);
    netns::ip({"route", "add", "default", "dev", "tun7", "metric", "10"});
    netns::ip({"route", "add", "default", "via", "198.51.100.1", "dev", "veth7a", "metric", "500"});
    veth = ::if_nametoindex("veth7a");
  }
  ~Topology() {
    net.reset();
    ::close(tun);
  }

  RouteSettings settings(std::map<std::string, std::string> env = {}) const {
    RouteSettings s;
    s.probe = {*SocketAddr::parse("203.0.113.53:53"), *SocketAddr::parse("[2001:db8::53]:53")};
    for (int i = 0; i < 4; ++i) s.resolvers[i] = *SocketAddr::parse("203.0.113." + std::to_string(53 + i) + ":53");
    s.env = mavu_base::Env::table(std::move(env));
    s.timings.dns_wait = 1000ms;
    s.timings.offsets = {200ms, 400ms};
    return s;
  }
};

std::string describe(const TunnelState& s) {
  if (std::holds_alternative<NoTunnel>(s)) return "no tunnel";
  if (auto* b = std::get_if<Bypass>(&s)) return "bypass " + b->interface.name;
  return "no physical route";
}

std::string list(const std::vector<SocketAddr>& v) {
  std::string out;
  for (auto& a : v) out += (out.empty() ? "" : " ") + a.to_string();
  return "[" + out + "]";
}

std::string list(const std::vector<Via>& v) {
  std::string out;
  for (auto& a : v) out += (out.empty() ? "" : ", ") + a.to_string();
  return out;
}

std::string failure(const std::function<void()>& f) {
  try {
    f();
    return "no error";
  } catch (const IoError& e) {
    const char* kinds[] = {"other", "timed out", "not found", "invalid input", "connection refused", "unexpected end"};
    return std::string(kinds[static_cast<int>(e.kind())]) + ": " + e.to_string();
  }
}

std::string read_all(Socket& s) {
  std::string out;
  char buf[256];
  for (size_t n; (n = s.read_some(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

using Greeting = std::string;
Finish<Greeting> read_greeting() {
  return std::make_shared<const std::function<Greeting(TcpStream, Deadline)>>(
      [](TcpStream t, Deadline) { return read_all(t); });
}

// Runs `f` in a forked child as an ordinary user; its text comes back.
std::string as_nobody(const std::function<std::string()>& f) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    try {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) throw std::runtime_error("setuid");
      out = f();
    } catch (const std::exception& e) {
      out = std::string("failed: ") + e.what();
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

TEST(RouteNs, TunnelStateAndDirectResolution) {
  if (!can_run()) GTEST_SKIP() << "needs /dev/net/tun and ip";
  auto r = netns::run({}, [] {
    Topology t;
    auto s = t.settings();
    std::string out = describe(s.tunnel_state()) + "\n";
    out += list(vias_for("svc.example", s)) + "\n";
    out += list(vias_for("svc.example", t.settings({{"MAVU_HTTP_PROXY", "198.51.100.1:3128"}}))) + "\n";
    out += list(vias_for("svc.example", t.settings({{"MAVU_NO_BYPASS", "1"}}))) + "\n";
    // Through the veth while the system's path (the tunnel) hangs.
    out += list(resolve_direct_blocking("svc.example.", t.veth, false, s)) + "\n";
    out += list(resolve_direct_blocking("svc.example", t.veth, true, s)) + "\n";
    out += failure([&] { resolve_direct_blocking("svc.example", ::if_nametoindex("tun7"), false, s); }) + "\n";
    mavu_rt::Runtime runtime(mavu_rt::RuntimeOptions{1});
    out += list(runtime.block_on(resolve_direct("svc.example", t.veth, s))) + "\n";
    // An ordinary user binds the direct sockets as well.
    out += as_nobody([&] {
      auto addrs = resolve_direct_blocking("svc.example", t.veth, false, s);
      auto st = connect_addr_blocking("svc.example", 80, SocketAddr::v4({203, 0, 113, 80}, 80),
                                      Via::Direct{"veth7a", t.veth}, s.clock->now() + 3s, s);
      return list(addrs) + " " + read_all(st);
    });
    // Without a default route on the veth, nothing reaches the internet past the tunnel.
    netns::ip({"route", "del", "default", "via", "198.51.100.1", "dev", "veth7a"});
    out += describe(s.tunnel_state()) + "\n";
    out += list(vias(s));
    return out;
  });
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output,
            "bypass veth7a\n"
            "direct via veth7a, default route\n"
            "direct via veth7a, HTTP proxy 198.51.100.1:3128, default route\n"
            "default route\n"
            "[203.0.113.80:0]\n"
            "[[2001:db8::80]:0]\n"
            "timed out: no DNS answer\n"
            "[203.0.113.80:0]\n"
            "[203.0.113.80:0] hello\n"
            "no physical route\n"
            "default route");
}

TEST(RouteNs, RacedConnects) {
  if (!can_run()) GTEST_SKIP() << "needs /dev/net/tun and ip";
  auto r = netns::run({}, [] {
    Topology t;
    std::string out;
    {
      // The direct route wins; the IPv6 attempt finds no address.
      mavu_base::log::Capture capture("debug");
      auto [got, via] = connect_any_blocking<Greeting>("svc.example", 80, false, 5s, read_greeting(), t.settings());
      out += via.to_string() + " " + got;
      for (auto& rec : capture.records())
        if (rec.message.rfind("connected in ", 0) == 0)
          out += rec.message.substr(rec.message.size() - 3) + " " + rec.field("host").value_or("-") + " " +
                 rec.field("via").value_or("-") + "\n";
    }
    {
      // The direct route hangs; the proxy, started after its offset, wins.
      auto s = t.settings({{"MAVU_HTTP_PROXY", "198.51.100.1:3128"}});
      auto [got, via] = connect_any_blocking<Greeting>("hang.example", 80, false, 5s, read_greeting(), s);
      out += via.to_string() + " " + got;
    }
    // A refusing proxy and an endless header, through the same connector.
    auto s = t.settings();
    out += failure([&] {
      connect_addr_blocking("svc.example", 80, SocketAddr::v4({198, 51, 100, 1}, 3129), Via::Proxy{"198.51.100.1", 3129},
                            s.clock->now() + 3s, s);
    }) + "\n";
    out += failure([&] {
      connect_addr_blocking("svc.example", 80, SocketAddr::v4({198, 51, 100, 1}, 3130), Via::Proxy{"198.51.100.1", 3130},
                            s.clock->now() + 3s, s);
    }) + "\n";
    // Everything hangs: direct (blackholed), proxy and default (the tunnel).
    auto hang = t.settings({{"MAVU_HTTP_PROXY", "203.0.113.81:3128"}});
    out += failure([&] { connect_any_blocking<Greeting>("203.0.113.81", 80, true, 800ms, read_greeting(), hang); }) +
           "\n";
    {
      // IPv4 only towards an IPv6-only destination: no IPv6 attempt at all.
      mavu_base::log::Capture capture("debug");
      out += failure([&] {
        // Late offsets: the default route starts only once the direct one has failed.
        auto late = t.settings();
        late.timings.offsets = {30s, 30s};
        connect_any_blocking<Greeting>("2001:db8::80", 80, true, 5s, read_greeting(), late);
      }) + "\n";
      for (auto& rec : capture.records())
        if (rec.message.find("[2001:db8::80]") != std::string::npos || rec.message.find("IPv6") != std::string::npos)
          out += "IPv6 attempt: " + rec.message + "\n";
    }
    // The asynchronous connector over the direct route and over the proxy.
    mavu_rt::Runtime runtime(mavu_rt::RuntimeOptions{2});
    auto once = [&](Via via) -> mavu_rt::awaitable<std::string> {
      // Awaitables named first: g++ 12 may destroy temporaries of a co_await expression twice.
      auto connecting = connect_tcp("svc.example", 80, via, false, s);
      auto sock = co_await std::move(connecting);
      char buf[16];
      size_t n = co_await sock.async_read_some(boost::asio::buffer(buf), boost::asio::use_awaitable);
      co_return std::string(buf, n);
    };
    out += runtime.block_on(once(Via::Direct{"veth7a", t.veth}));
    out += runtime.block_on(once(Via::Proxy{"198.51.100.1", 3128}));
    // An address that hangs runs out of its own time limit.
    auto short_limit = t.settings();
    short_limit.timings.per_address = 300ms;
    auto hung = [&]() -> mavu_rt::awaitable<void> {
      auto connecting = connect_tcp("hang.example", 80, Via::Direct{"veth7a", t.veth}, false, short_limit);
      co_await std::move(connecting);
    };
    out += failure([&] { runtime.block_on(hung()); }) + "\n";
    return out;
  });
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output,
            "direct via veth7a hello\n"
            " ms \"svc.example\" \"direct via veth7a\"\n"
            "HTTP proxy 198.51.100.1:3128 hello\n"
            "connection refused: proxy said: HTTP/1.1 407 Proxy Authentication Required\n"
            "unexpected end: proxy closed\n"
            "timed out: 203.0.113.81: connect timeout\n"
            "not found: 2001:db8::80: no IPv4 address (default route)\n"
            "hello\nhello\n"
            "timed out: 203.0.113.81:80 (direct via veth7a): timeout\n");
}

}  // namespace
}  // namespace mavu_net::route
