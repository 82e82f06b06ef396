// Port forwarding over real QUIC on loopback to TCP servers on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <random>
#include <thread>

#include "../quic/loopback.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_host/ports.hpp"
#include "mavu_testing/netns.hpp"
#include "mavu_testing/netns_nat.hpp"
#include "mavu_testing/port_client.hpp"

namespace {

namespace ports = mavu_host::ports;
namespace quic = mavu_net::quic;
namespace rt = mavu_rt;
using mavu_net::SocketAddr;
using mavu_testing::PortClient;
using namespace std::chrono_literals;

// A TCP listener on 127.0.0.1 served by one thread per connection.
class TcpServer {
 public:
  using Serve = std::function<void(int fd)>;
  // Port 0 in the zeroed address lets the system choose a free port, which `getsockname` reads
  // back, so servers running side by side don't collide. A failed bind or listen aborts, since
  // nothing in the test could work without the server.
  explicit TcpServer(Serve serve, const char* ip = "127.0.0.1") : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The accept thread is the one that fills `workers_`; it returns when `accept` fails, which
    // the destructor brings about.
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        workers_.emplace_back([this, c] {
          serve_(c);
          ::close(c);
        });
      }
    });
  }
  ~TcpServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The accept thread is joined first, because until then it may still add to `workers_`.
    // Joining a worker waits for its `serve_` to return, so a handler has to end by itself once
    // the client is gone.
    thread_.join();
    for (auto& w : workers_) w.join();
  }
  uint16_t port() const { return port_; }

 private:
  Serve serve_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// Echoes until the client half-closes, then closes.
void echo(int fd) {
  std::vector<char> buf(65536);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) return;
    // `write` may take fewer bytes than offered, so the rest is offered again until the buffer is
    // out.
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(fd, buf.data() + off, static_cast<size_t>(n - off));
      if (w <= 0) return;
      off += w;
    }
  }
}

// A port where nothing listens (bound, then closed).
uint16_t closed_port() {
  TcpServer s([](int) {});
  return s.port();
}

std::vector<uint8_t> random_bytes(size_t n) {
  std::mt19937 gen(7);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// The forwards run on by themselves and may still be unwinding when a test
// ends: as a base listed before the nodes, their gates outlive the runtime.
struct PortGates {
  mavu_net::bulk::Gates gates;
};

// Fixture that holds the host's side of port forwarding: `serve` starts an accept loop on a new
// connection, the loop starts a forward for each stream, and `ask` plays the controller for one
// target. `options` is copied when `serve` is called, so a test has to set its resolver and limits
// before that.
class Ports : public PortGates, public loop::Nodes {
 protected:
  ports::Options options;
  // The accept loops and the forwards hold connections: they end before the
  // nodes and the runtime go, so no task is unwound while the runtime is torn
  // down.
  rt::JoinSet<void> accepts;
  rt::JoinSet<void> forwards;

  void SetUp() override {
    loop::Nodes::SetUp();
    options.gates = &gates;
    options.timings.request = 2s;
    options.timings.resolve = 2s;
    options.timings.connect = 2s;
    // `OWN_PORT` is global to the process, so it is reset before and after each test; a value left
    // by one would have the next refuse loopback targets on that port.
    ports::OWN_PORT = 0;
  }
  void TearDown() override {
    ports::OWN_PORT = 0;
    // The accept loops end first: they spawn into `forwards`, and a loop still running could add a
    // forward after that set was shut down.
    run(accepts.shutdown());
    run(forwards.shutdown());
    loop::Nodes::TearDown();
  }

  // The controller side of a new connection whose streams the host forwards.
  quic::Connection serve() {
    auto [c, h] = connect();
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine keeps
    // its parameters in its frame, while captures live in the lambda object, gone when `serve`
    // returns. The set is passed as a pointer since it belongs to the fixture.
    auto accept = [](quic::Connection h, ports::Options o, rt::JoinSet<void>* forwards) -> rt::awaitable<void> {
      for (;;) {
        auto [tx, rx] = co_await h.accept_bi();
        forwards->spawn(ports::forward(h, std::move(tx), std::move(rx), "test-peer", o));
      }
    };
    accepts.spawn(accept(h, options, &forwards));
    return c;
  }

  // An empty result means the stream ended without a reply, a different outcome from a refusal,
  // which carries a text.
  std::optional<PortClient::Reply> ask(quic::Connection c, std::string target) {
    auto body = [](quic::Connection c, std::string target) -> rt::awaitable<std::optional<PortClient::Reply>> {
      auto pc = co_await PortClient::open(c, std::move(target));
      co_return co_await pc.reply();
    };
    return run(body(c, std::move(target)));
  }
};

TEST_F(Ports, BytesBothWaysWithHalfCloseFromTheController) {
  mavu_base::log::Capture logs("mavu_host::ports=info");
  TcpServer server(echo);
  auto c = serve();
  const auto data = random_bytes(3 << 20);
  auto body = [](quic::Connection c, std::string target,
                 std::vector<uint8_t> data) -> rt::awaitable<std::pair<bool, std::vector<uint8_t>>> {
    auto pc = co_await PortClient::open(c, target);
    auto reply = co_await pc.reply();
    const bool ok = reply && reply->connected();
    auto writer = [](quic::SendStream& tx, const std::vector<uint8_t>& d) -> rt::awaitable<void> {
      co_await tx.write_all(d);
      tx.finish();
    };
    // Writing runs beside reading. The server echoes as it reads, so with 3 MiB and nobody taking
    // the echo, full buffers in both directions could stop the write for good.
    auto w = rt::spawn(writer(pc.tx, data));
    auto back = co_await pc.rx.read_to_end(64 << 20);
    // Joined before the coroutine returns, since the writer holds references to `pc.tx` and `data`
    // in this frame.
    co_await w.join();
    co_return std::pair{ok, std::move(back)};
  };
  auto [ok, back] = run(body(c, "127.0.0.1:" + std::to_string(server.port()), data), 60s);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(back == data) << back.size() << " bytes back of " << data.size();
  std::optional<mavu_base::log::Record> closed_line;
  // The forward logs its closing line on its own time, perhaps after the controller has seen the
  // end, so the test polls for up to 2000 times 5 ms, about 10 s.
  for (int i = 0; i < 2000 && !closed_line; ++i) {
    for (const auto& r : logs.records())
      if (r.message == "port forward closed") closed_line = r;
    if (!closed_line) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(closed_line);
  EXPECT_EQ(closed_line->field("to_target"), std::to_string(data.size()));
  EXPECT_EQ(closed_line->field("from_target"), std::to_string(data.size()));
  EXPECT_FALSE(closed_line->field("error"));
}

// The target answers and closes its sending side; the controller reads the
// answer and the end, and keeps sending afterwards.
TEST_F(Ports, TargetHalfCloseLeavesTheOtherDirectionOpen) {
  std::atomic<size_t> received{0};
  std::promise<void> counted;
  TcpServer server([&](int fd) {
    const char hello[] = "hello";
    (void)!::write(fd, hello, 5);
    ::shutdown(fd, SHUT_WR);
    std::vector<char> buf(65536);
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      received += static_cast<size_t>(n);
    }
    counted.set_value();
  });
  auto c = serve();
  auto body = [](quic::Connection c, std::string target) -> rt::awaitable<std::vector<uint8_t>> {
    auto pc = co_await PortClient::open(c, target);
    co_await pc.reply();
    // Reading to the end first proves that the target's half-close arrived before the 100,000
    // bytes are sent, so they travel on a forward whose other direction is closed.
    auto back = co_await pc.rx.read_to_end(1 << 20);
    const std::vector<uint8_t> more(100000, 7);
    co_await pc.tx.write_all(more);
    pc.tx.finish();
    co_return back;
  };
  auto back = run(body(c, "127.0.0.1:" + std::to_string(server.port())));
  EXPECT_EQ(std::string(back.begin(), back.end()), "hello");
  // The server sets the promise after its read loop ends, so the count is final when it is
  // compared.
  counted.get_future().wait();
  EXPECT_EQ(received.load(), 100000u);
}

// A target that resets its connection ends the copy with that error: the
// controller's stream is reset and the closing log line names the error.
TEST_F(Ports, TargetResetEndsTheForwardWithItsError) {
  mavu_base::log::Capture logs("mavu_host::ports=info");
  TcpServer server([](int fd) {
    char b[1];
    (void)!::read(fd, b, 1);  // wait for the controller's first byte
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);  // close sends a reset
  });
  auto c = serve();
  auto body = [](quic::Connection c, std::string target) -> rt::awaitable<std::string> {
    auto pc = co_await PortClient::open(c, target);
    co_await pc.reply();
    const uint8_t one[] = {1};
    co_await pc.tx.write_all(one);
    // The outcome is returned as a word, so a failure shows whether the stream ended in order, was
    // reset or broke in another way.
    try {
      co_await pc.rx.read_to_end(1 << 20);
      co_return std::string("clean end");
    } catch (const quic::StreamError& e) {
      co_return std::string(e.kind() == quic::StreamError::Kind::Reset ? "reset" : e.what());
    }
  };
  EXPECT_EQ(run(body(c, "127.0.0.1:" + std::to_string(server.port()))), "reset");
  std::optional<mavu_base::log::Record> closed_line;
  for (int i = 0; i < 2000 && !closed_line; ++i) {
    for (const auto& r : logs.records())
      if (r.message == "port forward closed") closed_line = r;
    if (!closed_line) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(closed_line);
  ASSERT_TRUE(closed_line->field("error"));
  EXPECT_NE(closed_line->field("error")->find("read from the target"), std::string::npos) << *closed_line->field("error");
}

TEST_F(Ports, RefusalsAnswerWithTheirText) {
  TcpServer server(echo);
  const uint16_t open = server.port();
  const uint16_t shut = closed_port();
  const uint16_t own = 47001;
  ports::OWN_PORT = own;
  // `localhost` gives both loopback addresses, so with the own port both are filtered out, and
  // with the open port one of them reaches the server. Any other name throws, which is answered as
  // host not found.
  options.resolver = [&](const std::string& host, uint16_t port) -> std::vector<SocketAddr> {
    if (host == "localhost") return {SocketAddr::v4({127, 0, 0, 1}, port), *SocketAddr::parse("[::1]:" + std::to_string(port))};
    throw mavu_base::Error("no such name");
  };
  auto c = serve();
  struct Case {
    std::string target;
    std::string key;  // "" when it connects
  };
  const std::string own_s = std::to_string(own);
  // The order of the checks shows in the table: `nowhere.invalid:0` is refused for its port,
  // before the name is looked up. 254 letters are one more than a DNS name may have. The own port
  // is closed to loopback in each form listed: the 127 range, `::1`, the mapped IPv4 address and a
  // name that resolves there. Spaces and brackets around an IPv4 address are tolerated.
  const std::vector<Case> cases = {
      {"127.0.0.1:0", "ports-port-zero"},
      {"nowhere.invalid:0", "ports-port-zero"},
      {"   :80", "ports-bad-target"},
      {std::string(254, 'a') + ":80", "ports-bad-target"},
      // No port that can be read: refused the same, not left unanswered.
      {"127.0.0.1:65536", "ports-bad-target"},
      {"127.0.0.1:", "ports-bad-target"},
      {"127.0.0.1:http", "ports-bad-target"},
      {"127.0.0.1", "ports-bad-target"},
      {"", "ports-bad-target"},
      {"224.0.0.1:80", "ports-target-not-allowed"},
      {"255.255.255.255:80", "ports-target-not-allowed"},
      {"0.0.0.0:80", "ports-target-not-allowed"},
      {"[::]:80", "ports-target-not-allowed"},
      {"[ff02::1]:80", "ports-target-not-allowed"},
      {"127.0.0.1:" + own_s, "ports-target-not-allowed"},
      {"127.8.9.10:" + own_s, "ports-target-not-allowed"},
      {"[::1]:" + own_s, "ports-target-not-allowed"},
      {"[::ffff:127.0.0.1]:" + own_s, "ports-target-not-allowed"},
      {"localhost:" + own_s, "ports-target-not-allowed"},
      {"nowhere.invalid:80", "ports-host-not-found"},
      {"127.0.0.1:" + std::to_string(shut), "ports-nothing-listening"},
      {" [127.0.0.1] :" + std::to_string(open), ""},
      {"localhost:" + std::to_string(open), ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    auto r = ask(c, k.target);
    ASSERT_TRUE(r);
    if (k.key.empty()) {
      EXPECT_TRUE(r->connected());
    } else {
      ASSERT_FALSE(r->connected());
      ASSERT_TRUE(r->text);
      EXPECT_EQ(r->text->key, k.key);
      // `reason` is the plain text beside the structured one, and it has to be that text as
      // rendered for the peer.
      EXPECT_EQ(std::get<mavu_proto::ports::Failed>(r->msg).reason,
                mavu_proto::text::render(*r->text, mavu_proto::text::Lang::Peer));
    }
  }
}

TEST_F(Ports, ResolverOrderAndLimits) {
  TcpServer server(echo, "127.0.0.1");
  const uint16_t open = server.port();
  // Shared by value with the resolver, since the lookup for `slow.test` is still spinning after
  // its 200 ms limit has been answered. Setting the flag at the end lets that thread finish.
  auto release = std::make_shared<std::atomic<bool>>(false);
  options.timings.resolve = 200ms;
  options.resolver = [release](const std::string& host, uint16_t port) -> std::vector<SocketAddr> {
    if (host == "second.test") return {SocketAddr::v4({127, 0, 0, 2}, port), SocketAddr::v4({127, 0, 0, 1}, port)};
    if (host == "none.test") return {SocketAddr::v4({127, 0, 0, 2}, port), SocketAddr::v4({127, 0, 0, 3}, port)};
    if (host == "empty.test") return {};
    if (host == "slow.test") {
      while (!*release) std::this_thread::sleep_for(1ms);
      return {SocketAddr::v4({127, 0, 0, 1}, port)};
    }
    if (host == "multicast.test") return {SocketAddr::v4({0, 0, 0, 0}, port), SocketAddr::v4({224, 0, 0, 1}, port)};
    throw mavu_base::Error("no such name");
  };
  auto c = serve();
  const std::string p = fmt::format(":{}", open);
  struct Case {
    std::string target;
    std::string key;
  };
  const Case cases[] = {
      {"second.test" + p, ""},
      {"none.test" + p, "ports-nothing-listening"},
      {"empty.test" + p, "ports-host-not-found"},
      {"slow.test" + p, "ports-resolve-timeout"},
      {"multicast.test" + p, "ports-target-not-allowed"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    auto r = ask(c, k.target);
    ASSERT_TRUE(r);
    if (k.key.empty()) {
      EXPECT_TRUE(r->connected());
    } else {
      ASSERT_TRUE(r->text);
      EXPECT_EQ(r->text->key, k.key);
      if (k.key == "ports-nothing-listening") {
        EXPECT_NE(mavu_proto::text::render(*r->text, mavu_proto::text::Lang::Peer).find(std::to_string(open)),
                  std::string::npos);
      }
    }
  }
  *release = true;
}

TEST_F(Ports, StreamWithoutRequestIsReset) {
  options.timings.request = 100ms;
  auto c = serve();
  auto body = [](quic::Connection c) -> rt::awaitable<std::optional<PortClient::Reply>> {
    auto [tx, rx] = co_await c.open_bi();
    const uint8_t garbage[] = {1, 0, 0, 0};  // a frame header and then silence
    co_await tx.write_all(garbage);
    // `PortClient` is put together by hand from the raw streams, because `open` would send a
    // proper request.
    PortClient pc{std::move(tx), std::move(rx)};
    co_return co_await pc.reply();
  };
  EXPECT_FALSE(run(body(c)));
}

TEST(PortFilter, Rules) {
  auto v4 = [](std::array<uint8_t, 4> ip, uint16_t port) { return SocketAddr::v4(ip, port); };
  auto v6 = [](const std::string& s) { return *SocketAddr::parse(s); };
  const std::vector<SocketAddr> in = {
      v4({0, 0, 0, 0}, 80),        v4({10, 0, 0, 5}, 80),      v4({239, 1, 1, 1}, 80), v4({255, 255, 255, 255}, 80),
      v4({127, 0, 0, 1}, 21119),   v4({127, 0, 0, 1}, 22),     v6("[::1]:21119"),     v6("[::1]:22"),
      v6("[::ffff:127.0.0.1]:21119"), v6("[::ffff:10.0.0.5]:80"), v6("[::ffff:224.0.0.1]:80"), v6("[::]:80"),
      v6("[ff05::1]:80"),          v6("[fe80::1]:80"),
  };
  const std::vector<SocketAddr> want = {v4({10, 0, 0, 5}, 80), v4({127, 0, 0, 1}, 22), v6("[::1]:22"),
                                        v6("[::ffff:10.0.0.5]:80"), v6("[fe80::1]:80")};
  EXPECT_EQ(ports::filter_targets(in, 21119), want);
  // Before the own port is known, loopback passes on any port.
  EXPECT_EQ(ports::filter_targets({v4({127, 0, 0, 1}, 21119), v6("[::1]:21119")}, 0).size(), 2u);
}

// The brackets of an IPv6 address stay part of the host here. A port has to be a number that fits
// in 16 bits, so 65536 gives nothing.
TEST(PortTarget, Split) {
  EXPECT_EQ(ports::split_target("example.com:443"), (std::pair<std::string, uint16_t>{"example.com", 443}));
  EXPECT_EQ(ports::split_target("[::1]:22"), (std::pair<std::string, uint16_t>{"[::1]", 22}));
  EXPECT_FALSE(ports::split_target("example.com"));
  EXPECT_FALSE(ports::split_target("example.com:http"));
  EXPECT_FALSE(ports::split_target("example.com:65536"));
}

// A target whose SYNs vanish: each attempt ends at its own limit.
TEST(PortConnect, TimeOutWhenSynsAreDropped) {
  mavu_testing::netns::Namespace ns;
  std::string result, other;
  ns.run([&] {
    // Dropping, unlike a closed port, sends nothing back, so the connect attempt has to end by its
    // own limit.
    mavu_testing::netns::nft("table inet t {\n chain inp {\n type filter hook input priority 0;\n tcp dport 9 drop\n }\n}\n");
    // Started inside `ns.run`, since a new thread inherits the network namespace of the thread
    // that creates it.
    rt::Runtime runtime{rt::RuntimeOptions{.threads = 1, .max_blocking_threads = 1, .name = "ports-ns"}};
    ports::Options o;
    o.timings.connect = 150ms;
    auto body = [](ports::Options o) -> rt::awaitable<std::string> {
      try {
        co_await ports::connect("127.0.0.1", 9, o);
        co_return std::string("connected");
      } catch (const ports::Refused& r) {
        // Key and text go out in one string; the checks below cut the key at the first space and
        // search the text for the address.
        co_return r.text().key + " " + mavu_proto::text::render(r.text(), mavu_proto::text::Lang::Peer);
      }
    };
    result = runtime.block_on(body(o));
    // No route at all: the system's error, with the address tried.
    auto unreachable = [](ports::Options o) -> rt::awaitable<std::string> {
      try {
        co_await ports::connect("10.9.9.9", 80, o);
        co_return std::string("connected");
      } catch (const ports::Refused& r) {
        co_return r.text().key + " " + mavu_proto::text::render(r.text(), mavu_proto::text::Lang::Peer);
      }
    };
    other = runtime.block_on(unreachable(o));
  });
  EXPECT_EQ(other.substr(0, other.find(' ')), "ports-connect-failed") << other;
  EXPECT_NE(other.find("10.9.9.9:80"), std::string::npos) << other;
  EXPECT_EQ(result.substr(0, result.find(' ')), "ports-connect-timeout");
  EXPECT_NE(result.find("127.0.0.1:9"), std::string::npos) << result;
}

}  // namespace
