// The shared socket: datagram sorting, environment switches, addresses,
// aliases and injection.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "mavu_rt/task.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_base/log.hpp"

namespace mavu_net::mux {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<uint8_t>;

// A STUN header without attributes: type 0x0001 (binding request), length zero, the magic cookie
// 0x2112A442 in network order at bytes 4 to 7, and a transaction id left at zero. The classifier
// cases change one property of it at a time, and the live test sends it as a datagram that belongs
// on the raw channel.
Bytes stun_request() {
  Bytes b(20, 0);
  b[0] = 0x00;
  b[1] = 0x01;
  b[4] = 0x21;
  b[5] = 0x12;
  b[6] = 0xA4;
  b[7] = 0x42;
  return b;
}

TEST(Classify, SortsByStunCookieAndRawPrefix) {
  struct Case {
    Bytes d;
    DatagramKind want;
  };
  Bytes stun = stun_request();
  Bytes stun_answer = stun;
  stun_answer[0] = 0x01;
  stun_answer[1] = 0x01;
  // The type stays valid and one cookie byte differs, so the cookie alone decides this case.
  Bytes no_cookie = stun;
  no_cookie[4] = 0x20;
  Bytes stun_high = stun;
  stun_high[0] = 0x40;  // top bits not 00: not STUN
  // Type and cookie are intact, but 19 bytes are one short of the fixed STUN header.
  Bytes short_stun = Bytes(stun.begin(), stun.begin() + 19);
  // Quic is the fallback: whatever is neither STUN nor prefixed with "*MV" goes there, the empty
  // datagram included. The prefix is enough at exactly three bytes, while a lone '*' is not.
  std::vector<Case> cases = {
      {{}, DatagramKind::Quic},
      {stun, DatagramKind::Stun},
      {stun_answer, DatagramKind::Stun},
      {no_cookie, DatagramKind::Quic},
      {stun_high, DatagramKind::Quic},
      {short_stun, DatagramKind::Quic},
      {{'*', 'M', 'V', 1}, DatagramKind::Raw},
      {{'*', 'M', 'V'}, DatagramKind::Raw},
      {{'*', 'M', 'X', 1}, DatagramKind::Quic},  // a greased short header may start with '*'
      {{'*'}, DatagramKind::Quic},
      {{0x40, 1, 2, 3}, DatagramKind::Quic},
      {{0x7F}, DatagramKind::Quic},
      {{0xC0, 0, 0, 0, 1}, DatagramKind::Quic},
      {{0xFF}, DatagramKind::Quic},
      {{0x00, 1, 2, 3}, DatagramKind::Quic},  // fixed bit cleared by greasing
      {{0x80, 1, 2, 3}, DatagramKind::Quic},
      {{0xBF}, DatagramKind::Quic},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(classify(cases[i].d), cases[i].want) << "case " << i;
}

TEST(Addresses, CanonicalAndVirtual) {
  auto mapped = SocketAddr::parse("[::ffff:192.0.2.7]:3478").value();
  EXPECT_EQ(canonical(mapped), SocketAddr::parse("192.0.2.7:3478").value());
  // The same last 32 bits as the mapped address but without the ffff group, so it must stay IPv6.
  auto compat = SocketAddr::parse("[::192.0.2.7]:3478").value();
  EXPECT_EQ(canonical(compat), compat);
  auto v6 = SocketAddr::parse("[2001:db8::1]:5").value();
  EXPECT_EQ(canonical(v6), v6);
  // The number fills the low 32 bits: 0x01020304 becomes the groups 0102 and 0304, printed as
  // 102:304 with the leading zeros dropped.
  auto v = virtual_addr(0x01020304);
  EXPECT_EQ(v.to_string(), "[100::102:304]:1");
  EXPECT_TRUE(is_virtual(v));
  EXPECT_FALSE(is_virtual(v6));
  // IPv6 equality includes the flow label and scope id.
  EXPECT_NE(SocketAddr::v6(v6.ip6(), 5, 1), v6);
  EXPECT_NE(SocketAddr::v6(v6.ip6(), 5, 0, 2), v6);
}

TEST(Environment, BlackholeWindow) {
  struct Case {
    const char* v;
    std::optional<std::pair<double, double>> want;
  };
  // Both numbers must be there and parse; spaces around either are ignored. NaN needs its own case
  // because it compares false with everything, so a test for "less than zero" would let it
  // through.
  std::vector<Case> cases = {
      {"5, 2", std::pair{5.0, 2.0}},
      {" 0.5 ,1.25 ", std::pair{0.5, 1.25}},
      {"5", std::nullopt},
      {"x,2", std::nullopt},
      {"5,y", std::nullopt},
      {"5,", std::nullopt},
      {",2", std::nullopt},
      {"-1,2", std::nullopt},
      {"nan,2", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (auto& k : cases) {
    auto w = parse_blackhole(k.v);
    // Stops the test on a mismatch, so that a parsed window below implies an expected one and
    // k.want can be dereferenced.
    ASSERT_EQ(w.has_value(), k.want.has_value()) << (k.v ? k.v : "(unset)");
    if (w) {
      EXPECT_DOUBLE_EQ(w->start_s, k.want->first);
      EXPECT_DOUBLE_EQ(w->length_s, k.want->second);
    }
  }
}

TEST(Environment, ServiceTypeAndSegments) {
  // The names match in lower case only: "VO" and "Off" give the default 3, as does an unset or
  // empty variable. No value at all is the answer for "off".
  EXPECT_EQ(service_type_from(nullptr), 3);
  EXPECT_EQ(service_type_from("vo"), 4);
  EXPECT_EQ(service_type_from("VO"), 3);
  EXPECT_EQ(service_type_from("off"), std::nullopt);
  EXPECT_EQ(service_type_from("Off"), 3);
  EXPECT_EQ(service_type_from(""), 3);
  // Just the text "1" turns segmentation off, by giving one segment per send. Other values, "true"
  // and "0" among them, leave the limit that was passed in.
  EXPECT_EQ(segments_from(nullptr, 64), 64u);
  EXPECT_EQ(segments_from("1", 64), 1u);
  EXPECT_EQ(segments_from("true", 64), 64u);
  EXPECT_EQ(segments_from("0", 64), 64u);
}

// Runs an io_context on a thread of its own while the test body stays on the main thread. Tests
// hand coroutines over through run() and block until the result is there, so data they pass by
// reference is not touched from both sides at once.
class Live : public ::testing::Test {
 protected:
  // Must be declared before the guard and the thread: members are initialised in this order, and
  // both use it.
  asio::io_context io;
  // Keeps io.run() from returning while no operation is pending, as between two calls of run().
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread th{[this] { io.run(); }};
  // The join is required, since destroying a joinable std::thread terminates the process. The stop
  // makes run() return even if operations are still pending; dropping the guard alone would wait
  // for them.
  void TearDown() override {
    work.reset();
    io.stop();
    th.join();
  }
  // Call it from the test thread only: on the io thread it would wait for work that this same
  // thread has to do. An exception in the coroutine comes out of f.get() here.
  template <class T>
  T run(asio::awaitable<T> a) {
    auto f = asio::co_spawn(io, std::move(a), asio::use_future);
    // Aborts instead of returning, because the coroutine would still be running with references to
    // the caller's buffers and locals.
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::abort();
    return f.get();
  }
};

// Parallel lists: quic_src[i] is the source of quic[i].
struct Received {
  std::vector<Bytes> quic;
  std::vector<SocketAddr> quic_src;
};

TEST_F(Live, SortsABatchIntoQuicAndRaw) {
  auto [a, araw] = MuxSocket::bind(io.get_executor(), 0);
  auto [b, braw] = MuxSocket::bind(io.get_executor(), 0);
  ASSERT_TRUE(a->dual_stack());
  // The dual-stack socket is reached over IPv4, which is why its QUIC sources show up as
  // IPv4-mapped addresses below.
  auto dst = SocketAddr::v4({127, 0, 0, 1}, a->local_addr().port());
  Bytes q1{0x41, 1, 1}, q2{0xC3, 2, 2};
  Bytes raw{'*', 'M', 'V', 4, 9};
  // Loopback may drop any datagram: the batch goes again every 20 ms until
  // each of its datagrams has come through once; copies are fine.
  auto send_batch = [&] {
    b->send_raw(dst, q1);
    b->send_raw(dst, raw);
    b->send_raw(dst, q2);
    b->send_raw(dst, stun_request());
    b->send_raw(dst, Bytes{0x40});
  };
  const std::vector<Bytes> quic_kinds{q1, q2, Bytes{0x40}};
  // STUN counts as raw here: the raw channel gets both kinds that are not QUIC.
  const std::vector<Bytes> raw_kinds{raw, stun_request()};
  auto from = SocketAddr::v4({127, 0, 0, 1}, b->local_addr().port());
  std::set<Bytes> quic_seen, raw_seen;
  std::vector<Bytes> store(8, Bytes(2048));
  std::vector<std::span<uint8_t>> bufs(store.begin(), store.end());
  std::vector<RecvMeta> meta(8);
  // Sets make repeated copies harmless: the loop ends once 3 distinct QUIC and 2 distinct raw
  // datagrams were seen, or after 500 rounds.
  for (int round = 0; round < 500 && (quic_seen.size() < 3 || raw_seen.size() < 2); ++round) {
    send_batch();
    // Takes what arrives within 20 ms.
    auto got = run([](MuxSocket& a, std::vector<std::span<uint8_t>>& bufs,
                      std::vector<RecvMeta>& meta) -> asio::awaitable<Received> {
      using namespace asio::experimental::awaitable_operators;
      Received r;
      // Set once, outside the loop, so it limits the whole round rather than each receive.
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      for (;;) {
        // Whichever finishes first cancels the other. Index 0 carries the number of datagrams
        // received, index 1 means that time is up.
        auto n = co_await (a.recv(bufs, meta) || t.async_wait(asio::use_awaitable));
        if (n.index() == 1) break;
        for (size_t i = 0; i < std::get<0>(n); ++i) {
          // Copied out because the next receive reuses the same buffers; just the first len bytes
          // belong to this datagram.
          r.quic.emplace_back(bufs[i].begin(), bufs[i].begin() + meta[i].len);
          r.quic_src.push_back(meta[i].src);
        }
      }
      co_return r;
    }(*a, bufs, meta));
    for (size_t i = 0; i < got.quic.size(); ++i) {
      // Only QUIC reaches QUIC, with the mapped source.
      EXPECT_NE(std::find(quic_kinds.begin(), quic_kinds.end(), got.quic[i]), quic_kinds.end());
      EXPECT_TRUE(got.quic_src[i].is_v4_mapped());
      EXPECT_EQ(canonical(got.quic_src[i]), from);
      quic_seen.insert(got.quic[i]);
    }
    // Raw subscribers see plain IPv4 and only the rest.
    while (auto r = araw.try_recv()) {
      EXPECT_NE(std::find(raw_kinds.begin(), raw_kinds.end(), r->bytes), raw_kinds.end());
      EXPECT_EQ(r->from, from);
      raw_seen.insert(r->bytes);
    }
  }
  EXPECT_EQ(quic_seen.size(), 3u);
  EXPECT_EQ(raw_seen.size(), 2u);
}

TEST_F(Live, AliasesRedirectAndInjectionFeedsQuic) {
  auto [a, araw] = MuxSocket::bind(io.get_executor(), 0);
  auto [b, braw] = MuxSocket::bind(io.get_executor(), 0);
  auto peer = a->next_virtual();
  EXPECT_EQ(peer, virtual_addr(1));
  EXPECT_EQ(a->next_virtual(), virtual_addr(2));
  auto b_addr = SocketAddr::v4({127, 0, 0, 1}, b->local_addr().port());
  EXPECT_FALSE(a->has_aliases());
  // The null socket stands for a's own socket; an alias may name an AuxSocket instead, as further
  // down. This target is given in mapped form and the next line gives it in plain form, yet both
  // count as one address.
  a->set_alias(peer, nullptr, to_mapped(b_addr));
  a->set_alias(peer, nullptr, b_addr);  // replaces
  EXPECT_TRUE(a->has_aliases());
  EXPECT_EQ(a->alias_from(nullptr, b_addr), peer);
  // The question is asked on behalf of a peer: the address held by that same peer is no conflict,
  // but for virtual address 9 it is taken. The mapped form finds the entry too.
  EXPECT_FALSE(a->alias_taken(b_addr, peer));
  EXPECT_TRUE(a->alias_taken(to_mapped(b_addr), virtual_addr(9)));
  // A send to the virtual peer goes to the alias target.
  Bytes q{0x45, 7};
  Transmit t;
  t.dst = peer;
  t.bytes = q;
  // Loopback may drop it: sent again every 20 ms until one copy arrives.
  auto got = run([&]() -> asio::awaitable<std::optional<Bytes>> {
    using namespace asio::experimental::awaitable_operators;
    // The coroutine reaches its captures through the lambda object, a temporary that lives until
    // the whole statement ends. That is after run() has returned, so they stay valid throughout.
    Bytes buf(2048);
    std::span<uint8_t> bufs[1] = {buf};
    RecvMeta meta[1];
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 500; ++i) {
      // A false result means the datagram was accepted for sending, not that it arrived.
      EXPECT_FALSE(a->try_send(t));
      timer.expires_after(std::chrono::milliseconds(20));
      auto r = co_await (b->recv(bufs, meta) || timer.async_wait(asio::use_awaitable));
      if (r.index() == 0) co_return Bytes(buf.begin(), buf.begin() + meta[0].len);
    }
    co_return std::nullopt;
  }());
  EXPECT_EQ(got, q);
  // Injection: only from an aliased source, delivered as the peer.
  auto side = AuxSocket::open(io.get_executor(), 1000);
  auto side_src = SocketAddr::v4({127, 0, 0, 1}, 40000);
  // Refused while no alias exists for this pair of socket and source; the same call succeeds after
  // set_alias below.
  EXPECT_FALSE(a->inject_from(side.get(), side_src, q));
  a->set_alias(virtual_addr(7), side, side_src);
  EXPECT_EQ(a->alias_from(side.get(), side_src), virtual_addr(7));
  // Aliases are looked up by socket and source together, so the same source address on the main
  // socket finds nothing.
  EXPECT_EQ(a->alias_from(nullptr, side_src), std::nullopt);
  EXPECT_TRUE(a->inject_from(side.get(), side_src, q));
  // The datagram was injected before this receive starts, so the socket has to keep it until
  // someone asks. It comes out with the virtual address as its source, not side_src.
  auto inj = run([&]() -> asio::awaitable<std::pair<Bytes, SocketAddr>> {
    Bytes buf(2048);
    std::span<uint8_t> bufs[1] = {buf};
    RecvMeta meta[1];
    co_await a->recv(bufs, meta);
    co_return std::pair{Bytes(buf.begin(), buf.begin() + meta[0].len), meta[0].src};
  }());
  EXPECT_EQ(inj.first, q);
  EXPECT_EQ(inj.second, virtual_addr(7));
  // One clear is enough for this peer although its alias was set twice, because the second call
  // replaced the first.
  a->clear_alias(peer);
  a->clear_alias(virtual_addr(7));
  EXPECT_FALSE(a->has_aliases());
}

TEST_F(Live, RawSendToAFullBufferSucceeds) {
  auto [a, araw] = MuxSocket::bind(io.get_executor(), 0);
  int small = 1;
  ::setsockopt(a->native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  auto dst = SocketAddr::v4({127, 0, 0, 1}, 9);  // discard port: nobody listens
  // Large, but below the 65507 bytes that UDP over IPv4 can carry, so the size alone is no ground
  // for refusing it.
  Bytes big(60000, 0x2A);
  for (int i = 0; i < 200; ++i) EXPECT_NO_THROW(a->send_raw(dst, big));
  EXPECT_NE(a->debug().find("MuxSocket { local: [::]:"), std::string::npos);
}

}  // namespace
}  // namespace mavu_net::mux

namespace mavu_net::mux {
namespace {
TEST_F(Live, ReceiveWaitsForData) {
  auto [a, araw] = MuxSocket::bind(io.get_executor(), 0);
  auto [b, braw] = MuxSocket::bind(io.get_executor(), 0);
  auto dst = SocketAddr::v4({127, 0, 0, 1}, a->local_addr().port());
  // A plain copy, since capturing a structured binding is not accepted by every compiler. It also
  // shares ownership, so the coroutine keeps the socket alive. The lambda is passed to co_spawn
  // uncalled, which keeps it and its capture for as long as the coroutine runs.
  auto sock = a;
  auto f = asio::co_spawn(io, [sock]() -> asio::awaitable<size_t> {
    Bytes buf(2048);
    std::span<uint8_t> bufs[1] = {buf};
    RecvMeta meta[1];
    co_await sock->recv(bufs, meta);
    co_return meta[0].len;
  }, asio::use_future);
  // Gives the coroutine time to park in recv; if the datagram came first, the test would not
  // exercise the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  b->send_raw(dst, Bytes{0x41, 2, 3});
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), 3u);
}

// The switches come from the Env given at bind, never from the process.
TEST(SocketSwitches, ReadFromTheGivenEnvAtBind) {
  // Never run in this test: binding and reading socket options need no event loop.
  asio::io_context io;
  auto tos_of = [](const MuxSocket& m) {
    // Stays -1 if getsockopt fails, which none of the expected values equals.
    int tos = -1;
    socklen_t len = sizeof tos;
    ::getsockopt(m.native_handle(), IPPROTO_IPV6, IPV6_TCLASS, &tos, &len);
    return tos;
  };
  auto counter = std::make_shared<SendBlockedCounter>();
  SocketOptions plain;
  plain.env = mavu_base::Env::table({});
  plain.send_blocked = counter;
  auto [a, araw] = MuxSocket::bind(io.get_executor(), 0, plain);
  // Compares addresses: the socket must count into the very object it was given. Without one it
  // uses the process-wide counter, as checked for b below.
  EXPECT_EQ(&a->send_blocked(), counter.get());
  EXPECT_EQ(tos_of(*a), 0x88);
  SocketOptions set;
  set.env = mavu_base::Env::table({{"MAVU_NO_GSO", "1"}, {"MAVU_NET_SVC", "vo"}});
  auto [b, braw] = MuxSocket::bind(io.get_executor(), 0, set);
  EXPECT_EQ(b->max_transmit_segments(), 1u);
  EXPECT_EQ(tos_of(*b), 0xB8);
  EXPECT_EQ(&b->send_blocked(), SendBlockedCounter::process().get());
  SocketOptions off;
  off.env = mavu_base::Env::table({{"MAVU_NET_SVC", "off"}});
  auto [c, craw] = MuxSocket::bind(io.get_executor(), 0, off);
  EXPECT_EQ(tos_of(*c), 0);
}

// Waits parked on the socket (the QUIC receive and the raw channel) when its
// io_context goes are released with it (LeakSanitizer checks).
TEST(SocketLifetime, ParkedReceivesAreReleasedWithTheIoContext) {
  // Each coroutine takes a copy as a parameter, so the use count tells how many coroutine frames
  // are still alive.
  auto token = std::make_shared<int>(0);
  {
    asio::io_context io;
    auto [a, araw] = MuxSocket::bind(io.get_executor(), 0);
    // Captures nothing and takes its arguments by value: parameters are stored in the coroutine
    // frame, while captures would stay in the lambda object.
    auto quic_wait = [](std::shared_ptr<int>, std::shared_ptr<MuxSocket> a) -> asio::awaitable<void> {
      Bytes buf(2048);
      std::span<uint8_t> bufs[1] = {buf};
      RecvMeta meta[1];
      co_await a->recv(bufs, meta);
    };
    auto raw_wait = [](std::shared_ptr<int>, RawReceiver& r) -> asio::awaitable<void> { co_await r.recv(); };
    mavu_rt::spawn_on(asio::make_strand(io), quic_wait(token, a));
    mavu_rt::spawn_on(asio::make_strand(io), raw_wait(token, araw));
    // Lets both coroutines start and reach their waits.
    for (int i = 0; i < 20; ++i) io.run_for(std::chrono::milliseconds(2));
    // One reference here and one in each of the two frames: both are parked, neither has finished.
    EXPECT_EQ(token.use_count(), 3);
  }
  // Locals go in reverse order, so io is destroyed last and takes the parked frames with it. A
  // count above 1 would mean that a frame outlived its context.
  EXPECT_EQ(token.use_count(), 1);
}
}  // namespace
}  // namespace mavu_net::mux

namespace mavu_net::mux {
namespace {

// The expected count is the payload limit divided by the segment size, rounded down, then capped
// by the segment limit and raised to at least 1. The payload limit is 65535 less the 8-byte UDP
// header, which gives 65527 for IPv6; IPv4 also loses its 20-byte header, which gives 65507. So
// 1260-byte segments fit 51 times in IPv4 and 52 times in IPv6.
TEST(Segments, OneSendStaysWithinOneUdpDatagram) {
  struct Case {
    size_t seg;
    bool v6;
    size_t limit;
    size_t want;
  };
  const Case cases[] = {
      {1240, false, 64, 52},  // 64512 bytes; 55 x 1240 = 68200 would fail
      {1452, false, 64, 45},  // 65340
      {1200, false, 64, 54},  // 64800
      {1200, true, 64, 54},   // 65527 / 1200 = 54.6
      {1260, false, 64, 51},  // 64260
      {1260, true, 64, 52},   // 65520: fits IPv6 only
      {100, false, 64, 64},   // the segment limit is smaller
      {1200, false, 1, 1},    // no offload
      {65507, false, 64, 1},
      {70000, false, 64, 1},  // never 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seg << (c.v6 ? " v6" : " v4"));
    size_t n = max_gso_segments(c.seg, c.v6, c.limit);
    EXPECT_EQ(n, c.want);
    // A single segment is exempt, as the 70000-byte case exceeds the limit even alone.
    if (n > 1) {
      EXPECT_LE(n * c.seg, c.v6 ? 65527u : 65507u);
    }
  }
}

// A segmented transmit larger than one UDP datagram used to fail whole with
// EMSGSIZE while reported as sent; the socket now splits it.
TEST_F(Live, ASegmentedTransmitPastTheUdpLimitArrivesWhole) {
  auto [a, araw] = MuxSocket::bind(io.get_executor(), 0);
  if (a->max_transmit_segments() <= 1) GTEST_SKIP() << "no segmentation offload";
  // A plain kernel socket without receive offload, so that each recv returns exactly one datagram.
  int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(rx, 0);
  int big = 4 << 20;
  ::setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  auto any = SocketAddr::v4({127, 0, 0, 1}, 0);
  ASSERT_EQ(::bind(rx, any.sa(), any.len()), 0);
  // The bind asked for port 0, so the port that the kernel chose has to be read back.
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&ss), &sl);
  auto dst = *SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), sl);
  // A lost segment then makes recv return -1 after two seconds and fails the size check, instead
  // of blocking for good.
  timeval tv{2, 0};
  ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  constexpr size_t kSeg = 1240, kCount = 55;  // 68200 bytes
  Bytes batch(kSeg * kCount);
  // Every segment is filled with its own index, so its first and last byte show both its place and
  // that it is whole. 55 values fit a byte without wrapping.
  for (size_t i = 0; i < kCount; ++i) std::fill_n(batch.begin() + i * kSeg, kSeg, static_cast<uint8_t>(i));
  Transmit t;
  t.dst = dst;
  t.bytes = batch;
  t.segment_size = kSeg;
  // Makes sure the batch really needs splitting: at most 52 segments of 1240 bytes fit one IPv4
  // datagram, so 55 take at least two sends.
  EXPECT_LT(a->max_transmit_segments(kSeg, dst), kCount);
  ASSERT_FALSE(a->try_send(t));
  // Nothing else sends to this socket and its buffer holds far more than
  // the batch: every segment is there, in order and whole.
  Bytes buf(65536);
  for (size_t i = 0; i < kCount; ++i) {
    ssize_t n = ::recv(rx, buf.data(), buf.size(), 0);
    ASSERT_EQ(n, static_cast<ssize_t>(kSeg)) << "segment " << i;
    EXPECT_EQ(buf[0], static_cast<uint8_t>(i));
    EXPECT_EQ(buf[kSeg - 1], static_cast<uint8_t>(i));
  }
  ::close(rx);
}

}  // namespace
}  // namespace mavu_net::mux

namespace mavu_net::mux {
namespace {

// The parameter is allow_gro: the same test runs with receive offload allowed and with it forced
// off.
struct Gro : Live, ::testing::WithParamInterface<bool> {};

// A segmented batch with a raw datagram in the middle: with receive offload
// the batch may come as one record, yet every datagram keeps its boundary,
// QUIC sees only QUIC, and the raw one reaches the channel. Loopback may
// drop: the batch goes again until each datagram has come through once.
TEST_P(Gro, EverySegmentIsOneDatagramToTheClassifier) {
  SocketOptions o;
  o.allow_gro = GetParam();
  auto [a, araw] = MuxSocket::bind(io.get_executor(), 0, o);
  auto [b, braw] = MuxSocket::bind(io.get_executor(), 0);
  // A system without the offload skips the first variant only; the forced-off one still has to
  // pass.
  if (GetParam() && !a->receive_offload()) GTEST_SKIP() << "no receive offload";
  EXPECT_EQ(a->receive_offload(), GetParam());
  EXPECT_EQ(a->max_receive_segments() > 1, GetParam());
  constexpr size_t kSeg = 1000, kCount = 20, kRawAt = 7;
  // 19700 bytes: 19 segments of 1000 and a last one of 700.
  Bytes batch(kSeg * kCount - 300);  // the last segment is shorter
  for (size_t i = 0; i < kCount; ++i) {
    size_t off = i * kSeg, n = std::min(kSeg, batch.size() - off);
    // The fill byte encodes the index, 0x40 to 0x53. These values are neither STUN nor '*', so
    // such segments classify as QUIC.
    std::fill_n(batch.begin() + off, n, static_cast<uint8_t>(0x40 + i));
  }
  // Overwrites the start of segment 7, at byte 7000; the rest of it keeps its fill.
  std::memcpy(batch.data() + kRawAt * kSeg, "*MV", 3);
  Transmit t;
  t.dst = SocketAddr::v4({127, 0, 0, 1}, a->local_addr().port());
  t.bytes = batch;
  t.segment_size = kSeg;
  std::set<size_t> seen;
  bool raw_seen = false, coalesced = false;
  std::vector<Bytes> store(8, Bytes(65536));
  std::vector<std::span<uint8_t>> bufs(store.begin(), store.end());
  std::vector<RecvMeta> meta(8);
  // One fewer than kCount, because segment 7 must arrive on the raw channel instead.
  for (int round = 0; round < 200 && (seen.size() < kCount - 1 || !raw_seen); ++round) {
    ASSERT_FALSE(b->try_send(t));
    auto got = run([](MuxSocket& a, std::vector<std::span<uint8_t>>& bufs,
                      std::vector<RecvMeta>& meta) -> asio::awaitable<std::vector<std::pair<Bytes, size_t>>> {
      using namespace asio::experimental::awaitable_operators;
      std::vector<std::pair<Bytes, size_t>> r;
      asio::steady_timer tm(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      for (;;) {
        auto n = co_await (a.recv(bufs, meta) || tm.async_wait(asio::use_awaitable));
        if (n.index() == 1) break;
        for (size_t i = 0; i < std::get<0>(n); ++i)
          r.emplace_back(Bytes(bufs[i].begin(), bufs[i].begin() + meta[i].len), meta[i].stride);
      }
      co_return r;
    }(*a, bufs, meta));
    for (auto& [rec, stride] : got) {
      // A zero stride would keep the loop below from advancing.
      ASSERT_GT(stride, 0u);
      if (rec.size() > stride) coalesced = true;
      // Cuts a record back into datagrams: each starts at a multiple of the stride, and the last
      // may be shorter.
      for (size_t off = 0; off < rec.size(); off += stride) {
        size_t n = std::min(stride, rec.size() - off);
        // A first byte below 0x40, '*' included, wraps to a huge index and is caught by the next
        // check.
        const size_t i = rec[off] - 0x40;
        ASSERT_LT(i, kCount);
        ASSERT_NE(i, kRawAt) << "a raw datagram reached QUIC";
        EXPECT_EQ(n, std::min(kSeg, batch.size() - i * kSeg)) << "segment " << i;
        EXPECT_TRUE(std::all_of(rec.begin() + off, rec.begin() + off + n,
                                [&](uint8_t v) { return v == rec[off]; }));
        seen.insert(i);
      }
    }
    while (auto r = araw.try_recv()) {
      EXPECT_EQ(r->bytes.size(), kSeg);
      EXPECT_EQ(r->bytes[0], '*');
      raw_seen = true;
    }
  }
  EXPECT_EQ(seen.size(), kCount - 1);
  EXPECT_TRUE(raw_seen);
  // With the offload on, merging is up to the kernel, so it is only reported and not required.
  if (!GetParam()) {
    EXPECT_FALSE(coalesced);
  }
  std::printf("coalesced receive seen: %s\n", coalesced ? "yes" : "no");
}

INSTANTIATE_TEST_SUITE_P(ReceiveOffload, Gro, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "ForcedOff"; });

}  // namespace
}  // namespace mavu_net::mux
