// Unauthenticated Initials: hellos the library cannot take, and the bounds
// on half-open connections (Retry above a threshold, drops beyond the caps).
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "harness.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/quic_flood.hpp"
#include "mavu_testing/quic_initial.hpp"

namespace mavu_net::test {
namespace {

namespace qi = mavu_testing::quic_initial;

// A plain UDP socket on loopback, for datagrams no QUIC stack would send.
struct RawUdp {
  int fd = -1;
  RawUdp() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto a = loopback(0);
    ::bind(fd, a.sa(), a.len());
  }
  ~RawUdp() { ::close(fd); }
  void send(const std::vector<uint8_t>& b, const SocketAddr& to) {
    ASSERT_EQ(::sendto(fd, b.data(), b.size(), 0, to.sa(), to.len()), static_cast<ssize_t>(b.size()));
  }
  // The next datagram, or nothing within `wait`.
  std::optional<std::vector<uint8_t>> recv(std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    std::vector<uint8_t> b(65536);
    auto n = ::recv(fd, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<size_t>(n));
    return b;
  }
};

using BadHello = QuicPair;

// ngtcp2 0.12.1 asserts when a ClientHello lacks usable transport
// parameters; the endpoint must refuse such hellos and go on serving.
TEST_F(BadHello, HellosWithoutUsableTransportParametersAreRefused) {
  struct Case {
    const char* name;
    qi::Options opt;
  };
  std::vector<Case> cases;
  cases.push_back({"missing", {.params = qi::Params::Missing}});
  cases.push_back({"other type", {.params = qi::Params::OtherType}});
  cases.push_back({"undecodable", {.params = qi::Params::Garbage}});
  cases.push_back({"missing, empty scid", {.params = qi::Params::Missing, .empty_scid = true}});
  RawUdp raw;
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto init = qi::make_client_initial(k.opt);
    raw.send(init.packet, host_addr());
    // The refusal is a stateless Initial (long header) carrying the alert.
    auto answer = raw.recv(std::chrono::seconds(10));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)[0] & 0xf0, 0xc0);
  }
  // A well-formed hello still gets a handshake going, and a real one completes.
  raw.send(qi::make_client_initial().packet, host_addr());
  EXPECT_TRUE(raw.recv(std::chrono::seconds(10)).has_value());
  auto [c, h] = connect();
  EXPECT_EQ(h.alpn(), "mavu-p2p/15");
}

class Admission : public QuicPair {
 protected:
  quic::HandshakeLimits limits() override {
    quic::HandshakeLimits l;
    l.retry_above = 8;
    l.max_half_open = 24;
    l.max_per_source = 4;
    return l;
  }
  // Initials from many made-up loopback sources, straight into the endpoint.
  void flood(size_t n, bool one_source = false) {
    for (size_t i = 0; i < n; ++i) {
      auto src = one_source ? SocketAddr::v4({127, 3, 0, 1}, 40000)
                            : SocketAddr::v4({127, 2, static_cast<uint8_t>(i / 250),
                                              static_cast<uint8_t>(1 + i % 250)},
                                             static_cast<uint16_t>(1024 + i));
      run(host->receive(qi::make_client_initial().packet, src));
    }
  }
};

TEST_F(Admission, FloodGetsRetriesWhileARealControllerConnects) {
  flood(300);
  auto n = host->handshake_counters();
  EXPECT_EQ(n.half_open, 8u);
  EXPECT_EQ(n.retries_sent, 292u);
  EXPECT_EQ(n.evicted_half_open, 0u);
  // The controller is answered with a Retry too; it comes back with the
  // token and is admitted past the threshold.
  auto [c, h] = connect();
  EXPECT_EQ(h.alpn(), "mavu-p2p/15");
  n = host->handshake_counters();
  EXPECT_EQ(n.validated, 1u);
  EXPECT_EQ(n.half_open, 8u);  // the controller's slot went back when it finished
}

// Beyond its share a source's Initials get a Retry, though the endpoint as a
// whole is below the threshold: a real peer there validates and comes in.
TEST_F(Admission, OneSourceGetsItsShareThenRetries) {
  flood(10, true);
  auto n = host->handshake_counters();
  EXPECT_EQ(n.half_open, 4u);
  EXPECT_EQ(n.retries_sent, 6u);
  EXPECT_EQ(host->connection_count(), 4u);
}

// Spoofed Initials with the controller's own address hold its source's
// share of unvalidated slots, and go on while it connects: the controller
// is sent a Retry, answers it, and is admitted as validated.
TEST_F(Admission, SpoofedInitialsFromAControllersAddressOnlyMakeItValidate) {
  std::atomic<bool> spoofing{true};
  std::atomic<size_t> spoofed{0};
  std::thread spoofer([&] {
    for (uint16_t port = 1024; spoofing && port < 60000; ++port) {
      auto f = asio::co_spawn(io, host->receive(qi::make_client_initial().packet, loopback(port)), asio::use_future);
      f.get();
      ++spoofed;
    }
  });
  // The share is full and spoofed Initials beyond it were answered with Retries.
  while (spoofed < 3 * limits().max_per_source) std::this_thread::yield();
  EXPECT_EQ(host->handshake_counters().half_open, limits().max_per_source);
  auto [c, h] = connect();
  spoofing = false;
  spoofer.join();
  EXPECT_EQ(h.alpn(), "mavu-p2p/15");
  auto n = host->handshake_counters();
  EXPECT_EQ(n.validated, 1u);
  EXPECT_GE(n.retries_sent, 2 * limits().max_per_source + 1);
  EXPECT_LE(n.half_open, limits().max_per_source) << "the spoofed ones kept their share only";
}

TEST_F(Admission, ForgedOrForeignTokensAreDropped) {
  // A token that reads as ours but was never issued: no state, no answer.
  auto o = qi::Options{};
  o.token.assign(80, 0xb6);
  run(host->receive(qi::make_client_initial(o).packet, SocketAddr::v4({127, 4, 0, 1}, 5000)));
  auto n = host->handshake_counters();
  EXPECT_EQ(n.bad_tokens, 1u);
  EXPECT_EQ(n.half_open, 0u);
  EXPECT_EQ(host->connection_count(), 0u);
}

using Unauthenticated = QuicPair;

// Before the application has authenticated the peer, unread stream data is
// bounded per connection, whatever window the handshake granted.
TEST_F(Unauthenticated, UnreadDataBeyondItsShareClosesThePeer) {
  auto accepted = asio::co_spawn(io, host->accept(), asio::use_future);
  auto c = run(ctrl->connect(host_addr(), client_tls));
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto h = *accepted.get();
  auto sent = run([](Connection c) -> asio::awaitable<quic::CloseReason> {
    auto [tx, rx] = co_await c.open_bi();
    quic::Bytes chunk(64 << 10, 7);
    try {
      for (int i = 0; i < 64; ++i) co_await tx.write_all(chunk);  // 4 MiB, nobody reads
    } catch (const std::exception&) {
    }
    co_return co_await c.closed();
  }(c));
  EXPECT_NE(sent.kind, quic::CloseReason::Kind::LocallyClosed);
  auto n = host->handshake_counters();
  EXPECT_EQ(n.preauth_overruns, 1u);
  EXPECT_TRUE(run(h.closed()).kind != quic::CloseReason::Kind::LocallyClosed);
  // Its bytes were given back when it went.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host->handshake_counters().preauth_bytes != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(host->handshake_counters().preauth_bytes, 0u);
}

TEST_F(Unauthenticated, AnAuthenticatedPeerKeepsItsWindows) {
  auto [c, h] = connect();  // marked authenticated
  run([](Connection c, Connection h) -> asio::awaitable<void> {
    auto [tx, rx] = co_await c.open_bi();
    quic::Bytes chunk(64 << 10, 7);
    for (int i = 0; i < 64; ++i) co_await tx.write_all(chunk);
    tx.finish();
    auto [htx, hrx] = co_await h.accept_bi();
    auto all = co_await hrx.read_to_end(8 << 20);
    EXPECT_EQ(all.size(), 4u << 20);
  }(c, h));
  EXPECT_EQ(host->handshake_counters().preauth_overruns, 0u);
}

using Flood = QuicPair;

// Thousands of Initials and stray datagrams from many loopback sources over
// real sockets, with the default limits, while a real controller connects.
TEST_F(Flood, ThousandsOfInitialsAndGarbageLeaveRoomForARealHandshake) {
  constexpr size_t kSources = 64, kInitials = 3000;
  std::vector<int> fds;
  for (size_t i = 0; i < kSources; ++i) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto a = SocketAddr::v4({127, 5, 0, static_cast<uint8_t>(1 + i)}, 0);
    ASSERT_EQ(::bind(fd, a.sa(), a.len()), 0);
    fds.push_back(fd);
  }
  // Made before the flood starts, so the flood is as fast as the sockets.
  std::vector<std::vector<uint8_t>> datagrams;
  for (size_t i = 0; i < kInitials; ++i) {
    qi::Options o;
    if (i % 7 == 3) o.params = qi::Params::Missing;
    datagrams.push_back(qi::make_client_initial(o).packet);
    if (i % 3 == 0) {
      std::vector<uint8_t> junk(200 + i % 900, static_cast<uint8_t>(i));
      junk[0] = static_cast<uint8_t>(i % 2 ? 0x41 : 0xc3);  // short header, or a long one of no version
      datagrams.push_back(junk);
    }
  }
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    const auto to = host_addr();
    // Until the controller is through (bounded, should it never be), at
    // twice the rate that kept controllers out before the bounds: faster
    // than that a loopback sender fills the socket's receive queue, which no
    // admission rule can help.
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::seconds(30);
    size_t sent = 0;
    while (flooding && std::chrono::steady_clock::now() < end)
      for (size_t i = 0; i < datagrams.size() && flooding; ++i) {
        ::sendto(fds[i % kSources], datagrams[i].data(), datagrams[i].size(), 0, to.sa(), to.len());
        if (++sent % 20 == 0) std::this_thread::sleep_until(t0 + sent * std::chrono::microseconds(500));
      }
    flooding = false;
  });
  // The controller comes once the flood holds every unvalidated slot.
  const auto full = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (host->handshake_counters().retries_sent == 0 && std::chrono::steady_clock::now() < full)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto [c, h] = connect();
  const bool during = flooding;
  flooding = false;
  flood.join();
  for (int fd : fds) ::close(fd);
  EXPECT_EQ(h.alpn(), "mavu-p2p/15");
  auto n = host->handshake_counters();
  const quic::HandshakeLimits lim;
  EXPECT_LE(n.half_open, lim.retry_above);
  EXPECT_GT(n.retries_sent, 0u) << "the flood never passed the Retry threshold";
  EXPECT_LE(host->connection_count(), lim.retry_above + 1);
  EXPECT_TRUE(during) << "the flood ended before the controller had connected";
}

class HardCap : public Admission {
 protected:
  quic::HandshakeLimits limits() override {
    quic::HandshakeLimits l;
    l.retry_above = 16;
    l.max_half_open = 16;
    return l;
  }
};

// Beyond the cap Initials without a token get a Retry and no state; a peer
// that answers it takes the slot of the oldest of the source that holds the
// most (here each flood source holds one).
TEST_F(HardCap, BeyondTheCapAValidatedPeerTakesTheOldestSlot) {
  flood(40);
  auto n = host->handshake_counters();
  EXPECT_EQ(n.half_open, 16u);
  EXPECT_EQ(n.retries_sent, 24u);
  EXPECT_EQ(host->connection_count(), 16u);
  auto [c, h] = connect();
  EXPECT_EQ(h.alpn(), "mavu-p2p/15");
  n = host->handshake_counters();
  EXPECT_EQ(n.validated, 1u);
  EXPECT_EQ(n.evicted_half_open, 1u);
  EXPECT_EQ(n.half_open, 15u) << "the controller's slot went back when it finished";
}

// Peers from several addresses answer every Retry and never finish: the
// slots fill, each source's share shrinks under the pressure, the slots go
// round among the sources, and a controller from a fresh address gets in.
class ValidatedFlood : public Admission {
 protected:
  quic::HandshakeLimits limits() override {
    quic::HandshakeLimits l;
    l.retry_above = 0;
    l.max_half_open = 24;
    l.max_per_source = 16;
    l.max_per_source_pressed = 4;
    return l;
  }
};

TEST_F(ValidatedFlood, TheSlotsGoRoundAndAControllerGetsIn) {
  mavu_testing::quic_flood::RetryAnswerers flood(host_addr(), mavu_testing::quic_flood::sources(12, 8));
  for (int i = 0; i < 64; ++i) flood.send_initial();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (flood.retries_answered() < 64 && std::chrono::steady_clock::now() < end)
    flood.answer_retries(std::chrono::milliseconds(50));
  ASSERT_EQ(flood.retries_answered(), 64u);
  while (host->handshake_counters().validated < 64 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto n = host->handshake_counters();
  EXPECT_EQ(n.validated, 64u);
  EXPECT_EQ(n.half_open, 24u);
  EXPECT_EQ(n.evicted_half_open, 40u);
  auto [c, h] = connect();
  EXPECT_EQ(h.alpn(), "mavu-p2p/15");
  n = host->handshake_counters();
  EXPECT_EQ(n.evicted_half_open, 41u);
  EXPECT_EQ(n.half_open, 23u);
}

// Connections past their handshake without a verdict: a bound per source and
// one in all; a newcomer closes the oldest of the source that holds the most.
class Unverified : public QuicPair {
 protected:
  quic::HandshakeLimits limits() override {
    quic::HandshakeLimits l;
    l.max_unverified = 6;
    l.max_unverified_per_source = 3;
    return l;
  }
  std::vector<std::shared_ptr<Endpoint>> clients;
  std::vector<mux::RawReceiver> raws;
  std::shared_ptr<Endpoint> client_from(SocketAddr ip) {
    mux::SocketOptions so;
    so.local_ip = ip;
    auto [m, r] = mux::MuxSocket::bind(io.get_executor(), 0, so);
    raws.push_back(std::move(r));
    auto ep = Endpoint::create(io.get_executor(), m, quic::EndpointConfig{});
    clients.push_back(ep);
    return ep;
  }
  void TearDown() override {
    for (auto& c : clients) run(c->shutdown());
    clients.clear();
    QuicPair::TearDown();
  }
  // The reason the host closed `c` with, once it has (bounded), or none.
  std::optional<std::string> closed_why(Connection c) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!c.close_reason() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (auto r = c.close_reason()) return r->reason;
    return std::nullopt;
  }
};

TEST_F(Unverified, ANewcomerClosesTheOldestOfTheSourceThatHoldsTheMost) {
  auto a = client_from(SocketAddr::v4({127, 13, 0, 1}, 0));
  auto b = client_from(SocketAddr::v4({127, 13, 0, 2}, 0));
  auto cl = client_from(SocketAddr::v4({127, 13, 0, 3}, 0));
  std::vector<Connection> from_a, from_b;
  // The host counts a connection when the controller's last handshake
  // packet arrives, just after the client's side is done: each step waits.
  auto counted = [&](size_t unverified, size_t evicted) {
    return mavu_testing::eventually([&] {
      auto n = host->handshake_counters();
      return n.unverified == unverified && n.evicted_unverified == evicted;
    });
  };
  for (int i = 0; i < 4; ++i) from_a.push_back(run(a->connect(host_addr(), client_tls)));
  ASSERT_TRUE(counted(3, 1));
  EXPECT_EQ(closed_why(from_a[0]), "too many unauthenticated connections from its source");
  for (int i = 0; i < 3; ++i) from_b.push_back(run(b->connect(host_addr(), client_tls)));
  ASSERT_TRUE(counted(6, 1));
  // A and B hold three each: A's oldest left is older.
  auto from_c = run(cl->connect(host_addr(), client_tls));
  ASSERT_TRUE(counted(6, 2));
  EXPECT_EQ(closed_why(from_a[1]), "too many unauthenticated connections, its source holds the most");
  // Now B holds the most; the controller's own connection is never the one.
  auto accepted = asio::co_spawn(io, [](std::shared_ptr<Endpoint> host, SocketAddr from) -> asio::awaitable<Connection> {
    for (;;) {
      auto next = co_await host->accept();
      if (next && next->remote_address() == from) co_return *next;
    }
  }(host, loopback(ctrl_mux->local_addr().port())), asio::use_future);
  auto ctl = run(ctrl->connect(host_addr(), client_tls));
  ASSERT_TRUE(counted(6, 3));
  EXPECT_EQ(closed_why(from_b[0]), "too many unauthenticated connections, its source holds the most");
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto h = accepted.get();
  for (auto* c : {&from_a[2], &from_a[3], &from_b[1], &from_b[2], &from_c, &ctl}) EXPECT_FALSE(c->close_reason());
  // The verdict and a close each give a place back.
  h.mark_authenticated();
  from_c.close(0, "bye");
  EXPECT_TRUE(counted(4, 3));
}

}  // namespace
}  // namespace mavu_net::test
