// Routes for a destination, their schedule, the CONNECT exchange and the
// race's timing, with the tunnel probe and the clock replaced.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "mavu_base/panic.hpp"
#include "mavu_net/route.hpp"

namespace mavu_net::route {
namespace {

using namespace std::chrono_literals;
using mavu_base::Env;

// Builds settings from a fixed environment and a fixed probe result. The state is copied into the
// lambda, so it can be returned on later calls after this function's argument is gone.
RouteSettings settings(std::map<std::string, std::string> env, TunnelState state) {
  RouteSettings s;
  s.env = Env::table(std::move(env));
  s.tunnel = [state] { return state; };
  return s;
}

std::string describe(const std::vector<Via>& v) {
  std::string out;
  for (auto& x : v) out += (out.empty() ? "" : ", ") + x.to_string();
  return out;
}

// A tunnel with a physical interface behind it. The name and index are made up and are not looked
// up on the host, since the tests using them only compare routes and times.
const TunnelState wifi = Bypass{PhysicalInterface{"en0", 4}};

TEST(Via, TextForms) {
  EXPECT_EQ(Via(Via::Default{}).to_string(), "default route");
  // The text form shows an IPv6 proxy host without brackets, so it is meant for people and cannot
  // be split at the first colon.
  EXPECT_EQ(Via(Via::Proxy{"::1", 8080}).to_string(), "HTTP proxy ::1:8080");
  EXPECT_EQ(Via(Via::Proxy{"proxy.example", 3128}).to_string(), "HTTP proxy proxy.example:3128");
  EXPECT_EQ(Via(Via::Direct{"en0", 4}).to_string(), "direct via en0");
  EXPECT_EQ(Via(), Via(Via::Default{}));
}

TEST(Vias, EnvironmentAndTunnelState) {
  struct Case {
    std::map<std::string, std::string> env;
    TunnelState state;
    std::string want;
  };
  // A bypass puts the direct route first and the default route last, with the proxy between them;
  // otherwise the default route leads and the proxy follows. NoPhysicalRoute behaves like
  // NoTunnel. A proxy value that cannot be used is dropped silently: no port, a port over 65535, a
  // sign without digits, trailing characters or bytes that are not UTF-8. A leading plus and an
  // empty host are accepted.
  const Case cases[] = {
      {{}, NoTunnel{}, "default route"},
      {{}, NoPhysicalRoute{}, "default route"},
      {{}, wifi, "direct via en0, default route"},
      {{{"MAVU_HTTP_PROXY", "[::1]:3128"}}, NoTunnel{}, "default route, HTTP proxy ::1:3128"},
      {{{"MAVU_HTTP_PROXY", "[::1]:3128"}}, wifi, "direct via en0, HTTP proxy ::1:3128, default route"},
      {{{"MAVU_HTTP_PROXY", "proxy:+8080"}}, NoTunnel{}, "default route, HTTP proxy proxy:8080"},
      {{{"MAVU_HTTP_PROXY", ":8080"}}, NoTunnel{}, "default route, HTTP proxy :8080"},
      {{{"MAVU_HTTP_PROXY", "proxy"}}, NoTunnel{}, "default route"},
      {{{"MAVU_HTTP_PROXY", "proxy:99999"}}, NoTunnel{}, "default route"},
      {{{"MAVU_HTTP_PROXY", "proxy:-1"}}, NoTunnel{}, "default route"},
      {{{"MAVU_HTTP_PROXY", "proxy:+"}}, NoTunnel{}, "default route"},
      {{{"MAVU_HTTP_PROXY", "proxy:"}}, NoTunnel{}, "default route"},
      {{{"MAVU_HTTP_PROXY", "proxy:80x"}}, NoTunnel{}, "default route"},
      {{{"MAVU_HTTP_PROXY", "pr\xffoxy:80"}}, NoTunnel{}, "default route"},
      {{{"MAVU_NO_BYPASS", "1"}, {"MAVU_HTTP_PROXY", "proxy:80"}}, wifi, "default route"},
      {{{"MAVU_NO_BYPASS", "true"}}, wifi, "direct via en0, default route"},
      {{{"MAVU_NO_BYPASS", "yes"}}, wifi, "direct via en0, default route"},
      {{{"MAVU_NO_BYPASS", "0"}}, wifi, "direct via en0, default route"},
      {{{"MAVU_NO_BYPASS", "1 "}}, wifi, "direct via en0, default route"},
  };
  for (const auto& c : cases) {
    auto s = settings(c.env, c.state);
    // The actual text is printed as well, since many cases share the same expected value.
    EXPECT_EQ(describe(vias(s)), c.want) << describe(vias(s));
  }
  // The proxy's host is kept without brackets and the port exactly.
  auto v = vias(settings({{"MAVU_HTTP_PROXY", "[::1]:3128"}}, NoTunnel{}));
  ASSERT_EQ(v.size(), 2u);
  ASSERT_TRUE(v[1].proxy());
  EXPECT_EQ(*v[1].proxy(), (Via::Proxy{"::1", 3128}));
  // A bypass carries the interface's index.
  auto d = vias(settings({}, wifi));
  ASSERT_TRUE(d[0].direct());
  // The index matters beyond the name: tcp_socket takes a Direct route with both, so it must come
  // through unchanged.
  EXPECT_EQ(d[0].direct()->index, 4u);
  // MAVU_NO_BYPASS also switches the probe off.
  EXPECT_TRUE(std::holds_alternative<NoTunnel>(settings({{"MAVU_NO_BYPASS", "1"}}, wifi).tunnel_state()));
}

TEST(Vias, EnvironmentIsReadAtEveryCall) {
  std::string proxy = "a:1";
  RouteSettings s;
  // The lambda refers to the local variable proxy, so assigning to it acts like a changed
  // environment. A cached value inside vias would show up as "a:1" in the second check.
  s.env = Env([&](const std::string& name) -> std::optional<std::string> {
    if (name == "MAVU_HTTP_PROXY") return proxy;
    return std::nullopt;
  });
  s.tunnel = [] { return TunnelState(NoTunnel{}); };
  EXPECT_EQ(describe(vias(s)), "default route, HTTP proxy a:1");
  proxy = "b:2";
  EXPECT_EQ(describe(vias(s)), "default route, HTTP proxy b:2");
}

TEST(Vias, LocalDestinationsUseTheDefaultRoute) {
  auto s = settings({{"MAVU_HTTP_PROXY", "proxy:80"}}, wifi);
  for (const char* host : {"192.168.1.10", "[fe80::1]", "localhost", "10.0.0.1", "127.0.0.1", "169.254.3.3",
                           "172.16.0.1", "172.31.255.255", "::1", "[::1]", "fc00::1", "fdab::1", "febf::1"})
    EXPECT_EQ(describe(vias_for(host, s)), "default route") << host;
  for (const char* host : {"LOCALHOST", "100.64.0.1", "172.32.0.1", "172.15.0.1", "fec0::1", "2001:db8::1",
                           "example.com", "[localhost]"})
    EXPECT_EQ(describe(vias_for(host, s)), "direct via en0, HTTP proxy proxy:80, default route") << host;
}

// Prints each attempt as its offset in milliseconds and its route. The address family is left out
// for proxies, which get one attempt per round instead of one per family.
std::string describe(const std::vector<Attempt>& plan) {
  std::string out;
  for (auto& a : plan) {
    if (!out.empty()) out += ", ";
    out += std::to_string(a.offset.count()) + " " + a.via.to_string();
    if (!a.via.proxy()) out += a.ipv6 ? " v6" : " v4";
  }
  return out;
}

TEST(Plan, OffsetsByPositionFamiliesAndRounds) {
  std::vector<Via> three = {Via::Direct{"en0", 4}, Via::Proxy{"p", 8}, Via::Default{}};
  // The start depends on the position: 0, 1500 and 2500 ms. The second round adds the gap of 1200,
  // so the proxy comes back at 1500 + 1200 = 2700. The list is ordered by time, which puts the
  // second direct round ahead of the first proxy attempt.
  EXPECT_EQ(describe(plan(three, 2, 1200ms)),
            "0 direct via en0 v6, 0 direct via en0 v4, 1200 direct via en0 v6, 1200 direct via en0 v4, "
            "1500 HTTP proxy p:8, 2500 default route v6, 2500 default route v4, 2700 HTTP proxy p:8, "
            "3700 default route v6, 3700 default route v4");
  EXPECT_EQ(describe(plan({Via::Default{}}, 1, 0ms)), "0 default route v6, 0 default route v4");
  // Every position past the second starts at the third offset.
  std::vector<Via> four = {Via::Default{}, Via::Proxy{"a", 1}, Via::Proxy{"b", 2}, Via::Proxy{"c", 3}};
  EXPECT_EQ(describe(plan(four, 1, 0ms)),
            "0 default route v6, 0 default route v4, 1500 HTTP proxy a:1, 2500 HTTP proxy b:2, 2500 HTTP proxy c:3");
  // Without rounds or without routes the plan is empty rather than an error.
  EXPECT_TRUE(plan(three, 0, 1s).empty());
  EXPECT_TRUE(plan({}, 3, 1s).empty());
}

TEST(Plan, OverflowIsAProgrammingError) {
  std::string seen;
  // The hook records the panic message, because EXPECT_THROW checks just the type and both
  // overflows throw the same one.
  mavu_base::set_hook([&](const mavu_base::PanicInfo& info) { seen = info.message; });
  // Twice this gap still fits into 64 bits, but the fourth round needs three times the gap, and
  // that multiplication overflows.
  const auto huge = std::chrono::milliseconds(std::numeric_limits<int64_t>::max() / 2);
  EXPECT_THROW(plan({Via::Default{}}, 4, huge), mavu_base::Panic);
  EXPECT_EQ(seen, "overflow when multiplying duration by scalar");
  // One gap leaves room for 100 ms more. The second route of the second round adds its 1500 ms
  // start and goes over the top, this time in the addition.
  const auto top = std::chrono::milliseconds(std::numeric_limits<int64_t>::max() - 100);
  EXPECT_THROW(plan({Via::Default{}, Via::Default{}}, 2, top), mavu_base::Panic);
  EXPECT_EQ(seen, "overflow when adding durations");
  // The hook refers to the local variable seen, so it has to be removed before the test returns.
  mavu_base::set_hook({});
}

TEST(Bare, RemovesEveryBracketAtTheEnds) {
  EXPECT_EQ(bare("[::1]"), "::1");
  // Repeated brackets go too, and the two ends are handled separately: a lone opening or closing
  // bracket is removed without a partner.
  EXPECT_EQ(bare("[[::1]]"), "::1");
  EXPECT_EQ(bare("[::1"), "::1");
  EXPECT_EQ(bare("host]"), "host");
  EXPECT_EQ(bare("a[b]c"), "a[b]c");
  EXPECT_EQ(bare("[]"), "");
  EXPECT_EQ(bare("example.com"), "example.com");
}

TEST(FakeAddresses, MappedFormsToo) {
  EXPECT_TRUE(is_fake_ip(SocketAddr::v4({198, 19, 255, 255}, 0)));
  // An IPv4-mapped address is judged by the IPv4 address inside it, so a fake answer is recognised
  // on an IPv6 socket as well.
  EXPECT_TRUE(is_fake_ip(*SocketAddr::parse("[::ffff:198.18.0.1]:0")));
  EXPECT_FALSE(is_fake_ip(SocketAddr::v4({198, 20, 0, 1}, 0)));
  EXPECT_FALSE(is_fake_ip(SocketAddr::v4({198, 17, 255, 255}, 0)));
  // Ends in the bytes of 198.18.0.1 without being IPv4-mapped.
  EXPECT_FALSE(is_fake_ip(*SocketAddr::parse("[2001:db8::c612:1]:0")));
  // The old IPv4-compatible form lacks the ffff marker and does not count as mapped.
  EXPECT_FALSE(is_fake_ip(*SocketAddr::parse("[::198.18.0.1]:0")));
}

TEST(ConnectRequest, AuthorityForms) {
  // An IPv6 host gets its brackets here, and one that already has them, as in the next check, does
  // not get a second pair. Without them the port could not be told from the address.
  EXPECT_EQ(connect_request("::1", 443), "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n");
  EXPECT_EQ(connect_request("[::1]", 443), "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n");
  EXPECT_EQ(connect_request("example.com", 80), "CONNECT example.com:80 HTTP/1.1\r\nHost: example.com:80\r\n\r\n");
  EXPECT_EQ(connect_request("203.0.113.5", 65535),
            "CONNECT 203.0.113.5:65535 HTTP/1.1\r\nHost: 203.0.113.5:65535\r\n\r\n");
}

TEST(ConnectReply, StatusLine) {
  // The first line is split at white space: the first word must be an HTTP/1 version and the
  // second exactly 200. Leading blanks, a tab, a missing reason text and bare line feeds are
  // tolerated.
  for (const char* ok : {"HTTP/1.0 200 Connection established\r\n\r\n", "HTTP/1.1 200\r\n\r\n",
                         "HTTP/1.1 200 OK\r\nVia: x\r\n\r\n", "  HTTP/1.1\t200  \r\n\r\n", "HTTP/1.9 200\n\n"})
    EXPECT_NO_THROW(connect_reply(ok)) << ok;
  struct Bad {
    const char* header;
    const char* text;
  };
  // Comparing whole words is what rejects 2000, and the version is case sensitive. The error
  // quotes the first line alone, so later header lines do not leak into it, and a byte that is not
  // valid UTF-8 is shown as the replacement character EF BF BD.
  const Bad bad[] = {
      {"HTTP/2 200\r\n\r\n", "proxy said: HTTP/2 200"},
      {"HTTP/1.1 2000\r\n\r\n", "proxy said: HTTP/1.1 2000"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       "proxy said: HTTP/1.1 407 Proxy Authentication Required"},
      {"http/1.1 200\r\n\r\n", "proxy said: http/1.1 200"},
      {"HTTP/1.1\r\n\r\n", "proxy said: HTTP/1.1"},
      {"\r\n\r\n", "proxy said: "},
      {"HTTP/1.1 20\xff\r\n\r\n", "proxy said: HTTP/1.1 20\xEF\xBF\xBD"},
  };
  for (const auto& b : bad) {
    try {
      connect_reply(b.header);
      ADD_FAILURE() << b.header;
    } catch (const IoError& e) {
      EXPECT_EQ(e.kind(), IoKind::connection_refused);
      EXPECT_EQ(e.to_string(), b.text);
    }
  }
}

TEST(ProxyHeader, EndsAtTheBlankLineOrPastTheLimit) {
  ProxyHeader h;
  std::string reply = "HTTP/1.1 200 OK\r\n\r\n";
  // Feeds all but the last byte. The line end after the status line must not be taken for the end
  // of the header.
  for (size_t i = 0; i + 1 < reply.size(); ++i) EXPECT_EQ(h.push(reply[i]), ProxyHeader::Status::more);
  EXPECT_EQ(h.push(reply.back()), ProxyHeader::Status::done);
  // 8192 bytes are still read; the 8193rd without the blank line ends it.
  ProxyHeader endless;
  for (size_t i = 0; i < 8192; ++i) ASSERT_EQ(endless.push('a'), ProxyHeader::Status::more) << i;
  EXPECT_EQ(endless.push('a'), ProxyHeader::Status::too_long);
  // A blank line that arrives as the 8193rd byte still ends the header.
  ProxyHeader late;
  // 8189 bytes and the three that follow make 8192, still "more". The final line feed is byte
  // 8193, so the check for the blank line has to come before the check for the limit.
  for (size_t i = 0; i < 8189; ++i) late.push('a');
  for (char c : std::string("\r\n\r")) EXPECT_EQ(late.push(c), ProxyHeader::Status::more);
  EXPECT_EQ(late.push('\n'), ProxyHeader::Status::done);
}

// The exchange over a socket pair: nothing past the header is consumed.
TEST(ProxyHandshake, ReadsOnlyTheHeader) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The two Socket objects take over the descriptors and close them, so sv is not closed by hand.
  Socket client(sv[0]), proxy(sv[1]);
  std::string reply = "HTTP/1.1 200 OK\r\n\r\nHELLO";
  // The reply is written before the handshake starts. It fits into the socket buffer, so one
  // thread can play both sides without blocking.
  proxy.write_all(reply.data(), reply.size());
  proxy_handshake(client, "example.com", 443);
  char buf[64];
  size_t n = proxy.read_some(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
  // HELLO already belongs to the tunnelled stream. If the handshake read ahead past the blank
  // line, these bytes would be lost to whoever uses the socket next.
  n = client.read_some(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "HELLO");

  // An early close and an endless header are both "proxy closed".
  for (size_t len : {size_t(10), size_t(9000)}) {
    // The 10 bytes end with the stream closing, while the 9000 bytes exceed the 8192 a header may
    // have. The caller cannot tell the two apart.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Socket c(sv[0]), p(sv[1]);
    // Writing happens on a second thread so that the handshake can read while the data is still
    // being sent.
    std::thread writer([&] {
      std::string junk(len, 'x');
      try {
        // The client may give up before all bytes are written, and the write can then fail. The
        // error is caught here because an exception leaving a thread function would end the whole
        // program.
        p.write_all(junk.data(), junk.size());
      } catch (const IoError&) {
      }
      ::shutdown(p.fd(), SHUT_WR);
    });
    try {
      proxy_handshake(c, "h", 1);
      ADD_FAILURE();
    } catch (const IoError& e) {
      EXPECT_EQ(e.kind(), IoKind::unexpected_eof);
      EXPECT_EQ(e.to_string(), "proxy closed");
    }
    // Drops the client's end before waiting for the thread. A writer still blocked on a full
    // buffer then gets an error instead of holding up the join for good.
    c = Socket();
    writer.join();
  }
}

TEST(TcpSocket, FamilyAndBinding) {
  // The flag selects the family: false gives IPv4, true gives IPv6.
  auto s4 = tcp_socket(false, Via::Default{});
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ASSERT_EQ(::getsockname(s4.fd(), reinterpret_cast<sockaddr*>(&ss), &len), 0);
  EXPECT_EQ(ss.ss_family, AF_INET);
  auto s6 = tcp_socket(true, Via::Proxy{"p", 1});
  // getsockname writes the real length into len, so it is set back to the full size before the
  // next call.
  len = sizeof ss;
  ASSERT_EQ(::getsockname(s6.fd(), reinterpret_cast<sockaddr*>(&ss), &len), 0);
  EXPECT_EQ(ss.ss_family, AF_INET6);
  // Loopback's index is 1 in every namespace.
  auto lo = tcp_socket(false, Via::Direct{"lo", 1});
  // Zero-filled and longer than an interface name can be, so the name read back is always
  // terminated.
  char name[32] = {};
  len = sizeof name;
  ASSERT_EQ(::getsockopt(lo.fd(), SOL_SOCKET, SO_BINDTODEVICE, name, &len), 0);
  EXPECT_STREQ(name, "lo");
  try {
    // No interface has this index, so binding must fail. Falling back to an unbound socket would
    // quietly send the traffic through the tunnel, hence an error carrying the system's error
    // number.
    tcp_socket(false, Via::Direct{"gone", 999999});
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_NE(e.os_error(), 0);
  }
}

// --- The race's timing ---

std::vector<Attempt> race_plan(std::vector<Via> routes) { return plan(routes, 1, 0ms); }

// Translates the indexes returned by start_due into text through the schedule's own attempt list.
// An empty string means that nothing was due.
std::string started(const RaceSchedule& r, const std::vector<size_t>& idx) {
  std::string out;
  for (size_t i : idx) {
    auto& a = r.attempts()[i];
    if (!out.empty()) out += ", ";
    out += a.via.to_string() + (a.via.proxy() ? "" : a.ipv6 ? " v6" : " v4");
  }
  return out;
}

// Runs a schedule on a clock that moves only when told to, so the timing tests need no sleeping.
// The clock has to stay the first member: t0 and race are initialised from it, and members are
// initialised in the order they are declared.
struct RaceFixture {
  mavu_base::ManualClock clock;
  Deadline t0 = clock.now();
  RaceSchedule race;
  explicit RaceFixture(std::vector<Via> routes, std::chrono::milliseconds limit = 10s)
      : race(race_plan(std::move(routes)), clock.now(), clock.now() + limit) {}
  // Asking for the due attempts also marks them as started, so a second call at the same time does
  // not return them again.
  std::string step() { return started(race, race.start_due(clock.now())); }
  // The next wake-up as an offset from the start, which makes it comparable with the offsets of
  // the plan.
  std::chrono::milliseconds wake() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(race.wake_at() - t0);
  }
  // Takes a point measured from the start, not a distance: to(1500ms) after to(1499ms) moves the
  // clock by 1 ms.
  void to(std::chrono::milliseconds at) { clock.advance(t0 + at - clock.now()); }
};

TEST(RaceSchedule, DirectHangs) {
  RaceFixture f({Via::Direct{"en0", 4}, Via::Default{}});
  EXPECT_EQ(f.step(), "direct via en0 v6, direct via en0 v4");
  EXPECT_EQ(f.wake(), 1500ms);
  f.to(1499ms);
  // One millisecond early nothing may start, since the direct attempts are still running.
  EXPECT_EQ(f.step(), "");
  f.to(1500ms);
  EXPECT_EQ(f.step(), "default route v6, default route v4");
  EXPECT_EQ(f.wake(), 10000ms);  // only the deadline is left
  // The four attempts have all been started but none has failed, so the race is still open.
  EXPECT_FALSE(f.race.exhausted());
  f.to(10000ms);
  EXPECT_TRUE(f.race.deadline_passed(f.clock.now()));
}

TEST(RaceSchedule, DirectFailsAtOnce) {
  RaceFixture f({Via::Direct{"en0", 4}, Via::Default{}});
  EXPECT_EQ(f.step(), "direct via en0 v6, direct via en0 v4");
  f.to(3ms);
  // failed() does not say which attempt it was; the schedule just needs to know how many are still
  // running.
  f.race.failed();
  EXPECT_EQ(f.step(), "");  // one direct attempt still runs
  f.race.failed();
  // Nothing runs: the next attempt starts at once, the one after it waits.
  EXPECT_EQ(f.step(), "default route v6");
  // The early start moved one attempt forward and left the other at its planned 1500 ms.
  EXPECT_EQ(f.wake(), 1500ms);
  f.to(1500ms);
  EXPECT_EQ(f.step(), "default route v4");

  // Or earlier, as soon as the IPv6 attempt has failed.
  RaceFixture g({Via::Direct{"en0", 4}, Via::Default{}});
  g.step();
  g.race.failed();
  g.race.failed();
  EXPECT_EQ(g.step(), "default route v6");
  g.to(700ms);
  g.race.failed();
  // At 700 ms the running count is back to zero, which again pulls the next attempt forward from
  // 1500 ms.
  EXPECT_EQ(g.step(), "default route v4");
  g.race.failed();
  // Exhausted takes both: no attempt left to start and none still running.
  EXPECT_TRUE(g.race.exhausted());
}

TEST(RaceSchedule, EverythingHangs) {
  RaceFixture f({Via::Direct{"en0", 4}, Via::Proxy{"p", 8}, Via::Default{}});
  EXPECT_EQ(f.step(), "direct via en0 v6, direct via en0 v4");
  EXPECT_EQ(f.wake(), 1500ms);
  f.to(1500ms);
  EXPECT_EQ(f.step(), "HTTP proxy p:8");
  EXPECT_EQ(f.wake(), 2500ms);
  f.to(2400ms);
  // The proxy attempt still runs, so the default route is not pulled forward and waits for its own
  // 2500 ms.
  EXPECT_EQ(f.step(), "");
  f.to(2500ms);
  EXPECT_EQ(f.step(), "default route v6, default route v4");
  // Two direct attempts, one through the proxy and two on the default route: starting a later
  // route does not stop the earlier ones.
  EXPECT_EQ(f.race.running(), 5u);
}

TEST(RaceSchedule, DeadlineBeforeTheNextStart) {
  RaceFixture f({Via::Direct{"en0", 4}, Via::Default{}}, 1000ms);
  f.step();
  // The next start would be at 1500 ms, but the limit of 1000 ms comes first, and the earlier of
  // the two is the time to wake.
  EXPECT_EQ(f.wake(), 1000ms);
}

}  // namespace
}  // namespace mavu_net::route
