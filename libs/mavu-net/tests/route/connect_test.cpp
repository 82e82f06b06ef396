// The connectors against a CONNECT proxy and a server on loopback, and the
// direct DNS resolution against scripted resolvers in a namespace of its own.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <set>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_net/route.hpp"
#include "mavu_testing/connect_proxy.hpp"
#include "mavu_testing/fake_dns.hpp"
#include "mavu_testing/netns.hpp"

namespace mavu_net::route {
namespace {

using namespace std::chrono_literals;
using mavu_testing::ConnectProxy;
using mavu_testing::ConnectProxyOptions;
using mavu_testing::DnsBehaviour;
using mavu_testing::FakeDns;
using mavu_testing::GreetingServer;
using mavu_testing::ProxyBehaviour;

// Settings with an empty environment and a tunnel probe that reports no tunnel, so a proxy
// variable or VPN on the test machine cannot change the routes under test.
RouteSettings plain() {
  RouteSettings s;
  s.env = mavu_base::Env::table({});
  s.tunnel = [] { return TunnelState(NoTunnel{}); };
  return s;
}

// Collects bytes until read_some returns 0, which means the peer has closed. It blocks until then,
// so it suits servers that greet and hang up.
std::string read_all(Socket& s) {
  std::string out;
  char buf[256];
  for (size_t n; (n = s.read_some(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

// Turns the outcome of f into one string, "kind: text", so a test can compare the error kind and
// message together. An exception that is not an IoError passes through and fails the test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
    return "no error";
  } catch (const IoError& e) {
    // Indexed by the numeric value of IoKind, so the order here has to follow the order of the
    // enum. A new kind needs an entry at its own position.
    const char* kinds[] = {"other", "timed out", "not found", "invalid input", "connection refused", "unexpected end"};
    return std::string(kinds[static_cast<int>(e.kind())]) + ": " + e.to_string();
  }
}

TEST(ConnectAddr, ThroughProxies) {
  GreetingServer server("127.0.0.1", 0, "hello\n");
  std::string upstream = "127.0.0.1:" + std::to_string(server.port());
  ConnectProxy ok({"127.0.0.1", 0, ProxyBehaviour::tunnel, upstream});
  ConnectProxy refuse({"127.0.0.1", 0, ProxyBehaviour::refuse, upstream});
  ConnectProxy endless({"127.0.0.1", 0, ProxyBehaviour::endless_header, upstream});
  auto s = plain();
  // A function rather than a value: the 5 seconds start afresh at each use, and a slow earlier
  // step does not eat into a later one.
  auto deadline = [&] { return s.clock->now() + 5s; };
  // A proxied connection needs the proxy twice: via selects the CONNECT exchange, while at gives
  // the address the socket really connects to.
  auto via = [](const ConnectProxy& p) { return Via(Via::Proxy{"127.0.0.1", p.port()}); };
  auto at = [](const ConnectProxy& p) { return SocketAddr::v4({127, 0, 0, 1}, p.port()); };

  // The name svc.example travels inside the CONNECT text. The socket goes to the proxy, which
  // tunnels to its upstream, the greeting server, so its "hello" proves the whole path.
  auto stream = connect_addr_blocking("svc.example", 443, at(ok), via(ok), deadline(), s);
  EXPECT_EQ(read_all(stream), "hello\n");
  ASSERT_EQ(ok.requests().size(), 1u);
  EXPECT_EQ(ok.requests()[0], "CONNECT svc.example:443 HTTP/1.1\r\nHost: svc.example:443\r\n\r\n");
  // The stream has no time limits left.
  timeval tv{};
  socklen_t len = sizeof tv;
  // Zero in SO_RCVTIMEO means that reads wait without limit. A timeout left over from the
  // handshake would later break an idle but healthy stream.
  ASSERT_EQ(::getsockopt(stream.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec + tv.tv_usec, 0);

  // The proxy's status line is quoted in the error, without the rest of its header.
  EXPECT_EQ(failure([&] { connect_addr_blocking("svc.example", 443, at(refuse), via(refuse), deadline(), s); }),
            "connection refused: proxy said: HTTP/1.1 407 Proxy Authentication Required");
  EXPECT_EQ(failure([&] { connect_addr_blocking("svc.example", 443, at(endless), via(endless), deadline(), s); }),
            "unexpected end: proxy closed");
  // The deadline is the present moment, so no time is left even though this proxy would answer.
  EXPECT_EQ(failure([&] { connect_addr_blocking("h", 1, at(ok), via(ok), s.clock->now(), s); }), "timed out: timeout");
  // Direct to the server, and to a port where nothing listens.
  auto direct = connect_addr_blocking("127.0.0.1", server.port(), SocketAddr::v4({127, 0, 0, 1}, server.port()),
                                      Via::Default{}, deadline(), s);
  EXPECT_EQ(read_all(direct), "hello\n");
  auto err = failure([&] {
    connect_addr_blocking("127.0.0.1", 1, SocketAddr::v4({127, 0, 0, 1}, 1), Via::Default{}, deadline(), s);
  });
  // rfind with start position 0 is a prefix test. What follows the prefix is the system's own
  // wording, which is left open here.
  EXPECT_EQ(err.rfind("connection refused: ", 0), 0u) << err;
}

TEST(ConnectAny, LocalDestinationOnTheDefaultRoute) {
  GreetingServer server("127.0.0.1", 0, "hi");
  auto s = plain();
  mavu_base::log::Capture capture("debug");
  // The finishing step gets the connected stream, and its return value becomes the result of the
  // whole connect. Here it reads the greeting to its end.
  auto finish = std::make_shared<const std::function<std::string(TcpStream, Deadline)>>(
      [](TcpStream t, Deadline) { return read_all(t); });
  auto [got, via] = connect_any_blocking<std::string>("127.0.0.1", server.port(), false, 3s, finish, s);
  EXPECT_EQ(got, "hi");
  EXPECT_TRUE(via.is_default());
  // One route only: no "connected in" line.
  for (auto& r : capture.records()) EXPECT_EQ(r.message.find("connected in"), std::string::npos);
  capture.clear();

  // Nothing listens: the last failure is returned once every attempt reported.
  const std::string refused = "127.0.0.1:1 (default route): " + std::string(std::strerror(ECONNREFUSED));
  // With true as the third argument the IPv6 attempt is left out, so just one failure is possible
  // and the text can be compared exactly. With false, further down, both families are tried.
  auto err = failure([&] { connect_any_blocking<std::string>("127.0.0.1", 1, true, 3s, finish, s); });
  EXPECT_EQ(err, "connection refused: " + refused);
  // Both families: each failure is logged at debug level, and one of them is returned.
  capture.clear();
  err = failure([&] { connect_any_blocking<std::string>("127.0.0.1", 1, false, 3s, finish, s); });
  // The two attempts run side by side and either may fail last, so both texts are accepted.
  EXPECT_TRUE(err == "connection refused: " + refused || err == "not found: 127.0.0.1: no IPv6 address (default route)")
      << err;
  // A set, because the order in which the two failures are logged is not fixed.
  std::set<std::string> logged;
  for (auto& r : capture.records())
    if (r.level == mavu_base::log::Level::debug) logged.insert(r.message);
  EXPECT_EQ(logged, (std::set<std::string>{refused, "127.0.0.1: no IPv6 address (default route)"}));
  // A failing finishing step keeps its text behind the address and route.
  auto bad = std::make_shared<const std::function<std::string(TcpStream, Deadline)>>(
      [](TcpStream, Deadline) -> std::string { throw IoError(IoKind::invalid_input, "bad certificate"); });
  // The connection itself succeeds here and the error comes from the finishing step. Its kind,
  // invalid_input, must survive while the address and route are put in front of its text.
  err = failure([&] { connect_any_blocking<std::string>("127.0.0.1", server.port(), true, 3s, bad, s); });
  EXPECT_EQ(err, "invalid input: 127.0.0.1:" + std::to_string(server.port()) + " (default route): bad certificate");
}

TEST(ConnectTcp, ProxyAndDefaultRoute) {
  GreetingServer server("127.0.0.1", 0, "hello\n");
  ConnectProxy ok({"127.0.0.1", 0, ProxyBehaviour::tunnel, "127.0.0.1:" + std::to_string(server.port())});
  ConnectProxy refuse({"127.0.0.1", 0, ProxyBehaviour::refuse, ""});
  mavu_rt::Runtime runtime(mavu_rt::RuntimeOptions{2});
  namespace asio = boost::asio;
  auto s = plain();
  // Takes the socket by value, so the coroutine frame owns it for as long as the reading lasts.
  auto read = [](asio::ip::tcp::socket sock) -> mavu_rt::awaitable<std::string> {
    std::string out;
    boost::system::error_code ec;
    char buf[64];
    for (;;) {
      // redirect_error puts the end of the stream into ec instead of throwing, which makes a
      // normal close the way out of the loop.
      size_t n = co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      out.append(buf, n);
    }
    co_return out;
  };
  // Runs connect and read as one coroutine and blocks until it is done. An exception thrown inside
  // comes out of block_on, which is what lets failure() catch it around run().
  auto run = [&](Via via, uint16_t port) -> std::string {
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named variable that outlives the run. The same holds for the other coroutine lambdas in
    // these tests.
    auto job = [&]() -> mavu_rt::awaitable<std::string> {
      // Awaitables named first: g++ 12 may destroy temporaries of a co_await expression twice.
      auto connecting = connect_tcp("svc.example", port, via, false, s);
      auto sock = co_await std::move(connecting);
      auto reading = read(std::move(sock));
      co_return co_await std::move(reading);
    };
    return runtime.block_on(job());
  };
  EXPECT_EQ(run(Via::Proxy{"127.0.0.1", ok.port()}, 443), "hello\n");
  EXPECT_EQ(ok.requests().back(), "CONNECT svc.example:443 HTTP/1.1\r\nHost: svc.example:443\r\n\r\n");
  // The refusing proxy's address appears twice: first as the address that was connected to, then
  // as part of the route's name.
  EXPECT_EQ(failure([&] { run(Via::Proxy{"127.0.0.1", refuse.port()}, 443); }),
            "connection refused: 127.0.0.1:" + std::to_string(refuse.port()) +
                " (HTTP proxy 127.0.0.1:" + std::to_string(refuse.port()) +
                "): proxy said: HTTP/1.1 407 Proxy Authentication Required");
  auto direct = [&]() -> mavu_rt::awaitable<std::string> {
    // Brackets around a host are accepted even when it is an IPv4 literal.
    auto connecting = connect_tcp("[127.0.0.1]", server.port(), Via::Default{}, false, s);
    auto sock = co_await std::move(connecting);
    auto reading = read(std::move(sock));
    co_return co_await std::move(reading);
  };
  EXPECT_EQ(runtime.block_on(direct()), "hello\n");
  auto v6 = [&]() -> mavu_rt::awaitable<void> {
    // In connect_tcp the flag true asks for IPv6, unlike in connect_any_blocking, where true
    // leaves IPv6 out. An IPv4 literal has no such address, so this fails as "not found" without
    // needing the server.
    auto connecting = connect_tcp("127.0.0.1", server.port(), Via::Default{}, true, s);
    co_await std::move(connecting);
  };
  EXPECT_EQ(failure([&] { runtime.block_on(v6()); }), "not found: 127.0.0.1: no IPv6 address (default route)");
}

// An address whose packets vanish in a tun device runs out of its own limit.
TEST(ConnectTcp, AddressRunsOutOfTime) {
  namespace netns = mavu_testing::netns;
  if (::access("/dev/net/tun", F_OK) != 0 || !netns::have_ip()) GTEST_SKIP() << "needs /dev/net/tun and ip";
  auto r = netns::run({}, [] {
    // Nobody reads from this descriptor, so connection requests routed into tun7 get neither an
    // answer nor a refusal. It stays open until the attempt is over and is closed afterwards.
    int tun = netns::add_tun("tun7");
    netns::ip({"addr", "add", "192.0.2.1/24", "dev", "tun7"});
    netns::ip({"link", "set", "tun7", "up"});
    netns::ip({"route", "add", "default", "dev", "tun7"});
    mavu_rt::Runtime runtime(mavu_rt::RuntimeOptions{2});
    auto s = plain();
    // Short enough to end the attempt long before the 20 seconds granted to the whole namespace
    // run.
    s.timings.per_address = 200ms;
    auto hung = [&]() -> mavu_rt::awaitable<void> {
      auto connecting = connect_tcp("203.0.113.81", 80, Via::Default{}, false, s);
      co_await std::move(connecting);
    };
    auto out = failure([&] { runtime.block_on(hung()); });
    ::close(tun);
    return out;
  }, std::chrono::seconds(20));
  ASSERT_TRUE(r.ok) << r.output;
  // The limit for a single address is reported like any other failure, with address and route in
  // front.
  EXPECT_EQ(r.output, "timed out: 203.0.113.81:80 (default route): timeout");
}

// --- Direct DNS against scripted resolvers on this namespace's loopback ---

const std::map<std::string, std::vector<std::string>> names = {
    {"svc.example", {"203.0.113.80", "203.0.113.81", "2001:db8::80"}}};

// Starts four scripted resolvers, asks them for host and returns the outcome as text: the
// addresses in brackets, or the error message. The behaviours list needs at least four entries,
// one for each resolver in order. If queries is given, it receives the number of queries that
// reached the four servers together.
std::string resolve_with(std::vector<DnsBehaviour> behaviours, std::string host, bool ipv6,
                         std::chrono::milliseconds wait, size_t* queries = nullptr) {
  RouteSettings s = plain();
  s.timings.dns_wait = wait;
  std::vector<std::unique_ptr<FakeDns>> servers;
  for (size_t i = 0; i < 4; ++i) {
    std::string ip = "127.0.0." + std::to_string(53 + i);
    s.resolvers[i] = *SocketAddr::parse(ip + ":53");
    servers.push_back(std::make_unique<FakeDns>(
        mavu_testing::FakeDnsOptions{ip, 53, behaviours[i], names, "127.0.0.99"}));
  }
  std::string out;
  try {
    // The port is printed as 0, because resolving yields bare addresses and the caller adds the
    // port later.
    for (auto& a : resolve_direct_blocking(host, 1, ipv6, s)) out += (out.empty() ? "" : " ") + a.to_string();
    out = "[" + out + "]";
  } catch (const IoError& e) {
    out = e.to_string();
  }
  // Counted after the lookup and outside the try block, so a lookup that failed is counted as
  // well.
  if (queries) {
    *queries = 0;
    for (auto& d : servers) *queries += d->queries();
  }
  return out;
}

TEST(ResolveDirect, ScriptedResolvers) {
  if (::access("/dev/net/tun", F_OK) != 0) GTEST_SKIP() << "needs network namespaces";
  auto r = mavu_testing::netns::run({}, [] {
    using B = DnsBehaviour;
    std::string out;
    size_t q = 0;
    // The first usable answer wins, in answer order; the names are not case folded on the wire.
    out += resolve_with({B::silent, B::cname_only, B::answer, B::answer}, "SVC.example.", false, 20s) + "\n";
    // The brackets are removed before the query, and the IPv6 flag leaves just the one IPv6
    // address of svc.example.
    out += resolve_with({B::answer, B::answer, B::answer, B::answer}, "[svc.example]", true, 20s) + "\n";
    // Four empty answers: an empty list at once (well before the 20 s wait).
    out += resolve_with({B::cname_only, B::fake_only, B::fake_only, B::cname_only}, "svc.example", false, 20s) + "\n";
    out += resolve_with({B::cname_only, B::fake_only, B::fake_only, B::cname_only}, "svc.example", true, 20s) + "\n";
    // Every answer that must be ignored, then the time runs out.
    out += resolve_with({B::wrong_id, B::no_response_bit, B::name_error, B::cut_short}, "svc.example", false, 400ms) +
           "\n";
    // The wait is cut to 400 ms in these runs because they have to sit through all of it.
    out += resolve_with({B::foreign_source, B::silent, B::silent, B::silent}, "svc.example", false, 400ms) + "\n";
    // Literals and bad names send nothing.
    out += resolve_with({B::answer, B::answer, B::answer, B::answer}, "[2001:db8::7]", true, 20s, &q) + " " +
           std::to_string(q) + "\n";
    // An IPv4 literal asked for as IPv6 gives an empty list rather than an error, and no query is
    // sent.
    out += resolve_with({B::answer, B::answer, B::answer, B::answer}, "203.0.113.7", true, 20s, &q) + " " +
           std::to_string(q) + "\n";
    // The empty label between the dots is rejected while the query is built, before anything
    // reaches a resolver.
    out += resolve_with({B::answer, B::answer, B::answer, B::answer}, "a..b", false, 20s, &q) + " " +
           std::to_string(q) + "\n";
    // The blocking-pool form.
    mavu_rt::Runtime runtime(mavu_rt::RuntimeOptions{1});
    RouteSettings s = plain();
    FakeDns d({"127.0.0.53", 53, B::answer, names, ""});
    // The four slots must all be filled. Pointing them at the same server makes the result
    // independent of which reply arrives first.
    s.resolvers = {*SocketAddr::parse("127.0.0.53:53"), *SocketAddr::parse("127.0.0.53:53"),
                   *SocketAddr::parse("127.0.0.53:53"), *SocketAddr::parse("127.0.0.53:53")};
    // Both IPv4 addresses come back, so the line starts with the count 2.
    auto got = runtime.block_on(resolve_direct("svc.example", 1, s));
    out += std::to_string(got.size()) + " " + got.at(0).to_string() + "\n";
    // A direct route's lookup pairs the addresses with the port.
    auto addrs = lookup_blocking("svc.example", 443, false, Via::Direct{"lo", 1}, s);
    // Here the port is 443 and not 0, unlike in the plain resolver results above.
    out += addrs.at(0).to_string() + " " + addrs.at(1).to_string();
    return out;
  });
  // On failure the output is printed, since it is what the namespace run leaves behind to explain
  // itself.
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output,
            "[203.0.113.80:0 203.0.113.81:0]\n"
            "[[2001:db8::80]:0]\n"
            "[]\n"
            "[]\n"
            "no DNS answer\n"
            "no DNS answer\n"
            "[[2001:db8::7]:0] 0\n"
            "[] 0\n"
            "bad host name 0\n"
            "2 203.0.113.80:0\n"
            "203.0.113.80:443 203.0.113.81:443");
}

}  // namespace
}  // namespace mavu_net::route
