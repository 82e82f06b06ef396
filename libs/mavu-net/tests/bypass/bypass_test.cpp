// The shared socket's interface bypass (route probe and binding through the
// socket's seams, the failure record on a manual clock) and the rules of the
// alias table and the injection queue.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "mavu_base/log_setup.hpp"
#include "mavu_net/mux.hpp"

namespace mavu_net::mux {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Stands in for the system behind the socket's two seams: tests set the route it reports and the
// result of a bind, then read back which indexes were asked for.
struct FakeRoute {
  std::mutex mu;
  route::TunnelState state = route::NoTunnel{};
  // Indexes in call order, failed attempts included; 0 is the request to unbind.
  std::vector<uint32_t> binds;
  int fail = 0;  // errno the next binds return

  route::TunnelState get() {
    std::lock_guard lk(mu);
    return state;
  }
  void set(route::TunnelState s) {
    std::lock_guard lk(mu);
    state = std::move(s);
  }
};

// The fixture binds a MuxSocket whose route probe, interface binding and clock are all replaced,
// so a test moves the bypass by setting the route and calling update_bypass itself.
class Bypass : public ::testing::Test {
 protected:
  // Declared first so that it is destroyed last, after the socket and receiver made on its
  // executor.
  asio::io_context io;
  std::shared_ptr<FakeRoute> route = std::make_shared<FakeRoute>();
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::shared_ptr<MuxSocket> sock;
  std::optional<RawReceiver> raw;

  void SetUp() override {
    SocketOptions o;
    // An empty table keeps variables set on the test machine out of the socket's options.
    o.env = mavu_base::Env::table({});
    // Both callbacks hold the shared_ptr by value, so the fake lives as long as the socket can
    // still call it.
    o.tunnel_state = [r = route] { return r->get(); };
    o.bind_interface = [r = route](int, bool, uint32_t index) {
      std::lock_guard lk(r->mu);
      r->binds.push_back(index);
      return r->fail;
    };
    o.clock = clock;
    auto [s, rx] = MuxSocket::bind(io.get_executor(), 0, o);
    sock = s;
    raw.emplace(std::move(rx));
  }
  // The name follows from the index: phys(9) is "eth9" with index 9.
  static route::Bypass phys(uint32_t index) { return route::Bypass{{"eth" + std::to_string(index), index}}; }
};

TEST_F(Bypass, UpdateBindsToThePhysicalInterfaceAndBack) {
  mavu_base::log::Capture cap("info");
  route->set(phys(9));
  sock->update_bypass();
  EXPECT_EQ(sock->bound_if(), 9u);
  sock->update_bypass();  // unchanged: no second bind
  route->set(route::NoTunnel{});
  sock->update_bypass();
  EXPECT_EQ(sock->bound_if(), 0u);
  EXPECT_EQ(route->binds, (std::vector<uint32_t>{9, 0}));
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].message, "peer socket interface binding changed");
  // The quotes belong to the recorded value of a text field; the index below is recorded bare.
  EXPECT_EQ(recs[0].field("interface"), "\"eth9\"");
  EXPECT_EQ(recs[0].field("index"), "9");
  EXPECT_FALSE(recs[1].field("interface"));
}

// giving up unbinds and records the index that was bound; later updates compare the route's index
// with that record, so 7 is refused and 9 accepted.
TEST_F(Bypass, AFailedInterfaceStaysUnboundUntilTheRouteChanges) {
  route->set(phys(7));
  sock->update_bypass();
  ASSERT_EQ(sock->bound_if(), 7u);
  sock->give_up_bypass();
  EXPECT_EQ(sock->bound_if(), 0u);
  EXPECT_TRUE(sock->bypass_given_up());
  // Still through 7: the socket stays on the tunnel, the record stays.
  sock->update_bypass();
  EXPECT_EQ(sock->bound_if(), 0u);
  EXPECT_TRUE(sock->bypass_given_up());
  // Another physical interface clears the record and binds.
  route->set(phys(9));
  sock->update_bypass();
  EXPECT_EQ(sock->bound_if(), 9u);
  EXPECT_FALSE(sock->bypass_given_up());
}

TEST_F(Bypass, UpdateUnbindsWhenTheFailedInterfaceIsBound) {
  sock->note_bypass_failed(7);
  // Binds the given index without asking the route, which still reports NoTunnel here.
  sock->resume_bypass(7);  // clears the record, binds
  EXPECT_EQ(sock->bound_if(), 7u);
  // Noting a failure writes only the record and leaves 7 bound; the next update has to notice the
  // clash and unbind.
  sock->note_bypass_failed(7);
  route->set(phys(7));
  sock->update_bypass();
  EXPECT_EQ(sock->bound_if(), 0u);
  EXPECT_TRUE(sock->bypass_given_up());
}

// With no interface bound there is none to blame, so no record, bind call or log line may result.
TEST_F(Bypass, GiveUpOnAnUnboundSocketDoesNothing) {
  mavu_base::log::Capture cap("info");
  sock->give_up_bypass();
  EXPECT_FALSE(sock->bypass_given_up());
  EXPECT_TRUE(route->binds.empty());
  EXPECT_TRUE(cap.records().empty());
}

// The query returns the recorded index once the record is at least the given age, limit included:
// with 300s it is empty at 299 s and gives 7 at exactly 300 s.
TEST_F(Bypass, TheFailureRecordAges) {
  EXPECT_EQ(sock->bypass_failed_before(0s), std::nullopt);
  sock->note_bypass_failed(7);
  EXPECT_EQ(sock->bypass_failed_before(300s), std::nullopt);
  EXPECT_EQ(sock->bypass_failed_before(0s), 7u);
  clock->advance(299s);
  EXPECT_EQ(sock->bypass_failed_before(300s), std::nullopt);
  clock->advance(1s);
  EXPECT_EQ(sock->bypass_failed_before(300s), 7u);
  sock->note_bypass_failed(8);  // replaces, with a new time
  EXPECT_EQ(sock->bypass_failed_before(300s), std::nullopt);
  EXPECT_EQ(sock->bypass_failed_before(0s), 8u);
}

// bound_if changes only when the bind call succeeds, so it keeps 0 after the failures for 9 and 4.
TEST_F(Bypass, ABindFailureIsLoggedAndKeepsTheBinding) {
  mavu_base::log::Capture cap("info");
  route->fail = EPERM;
  route->set(phys(9));
  sock->update_bypass();
  EXPECT_EQ(sock->bound_if(), 0u);
  sock->resume_bypass(4);
  EXPECT_EQ(sock->bound_if(), 0u);
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 2u);
  // rfind from position 0 tests for a prefix; the error text after it is left open.
  EXPECT_EQ(recs[0].message.rfind("binding the peer socket: ", 0), 0u);
  EXPECT_EQ(recs[0].field("index"), "9");
  EXPECT_EQ(recs[1].field("index"), "4");
  // Unbinding in give_up ignores the failure.
  route->fail = 0;
  sock->resume_bypass(4);
  route->fail = EPERM;
  sock->give_up_bypass();
  // The unbind failed, so 4 is still reported as bound, yet the failure record is set all the
  // same.
  EXPECT_EQ(sock->bound_if(), 4u);
  EXPECT_TRUE(sock->bypass_given_up());
}

// The first two updates see one unbroken situation and warn once; NoTunnel in between re-arms the
// warning, which makes two in all.
TEST_F(Bypass, ATunnelWithoutRouteWarnsOnceUntilTheSituationChanges) {
  mavu_base::log::Capture cap("warn");
  const std::string msg = "local proxy/VPN tunnel without a physical route past it: peer traffic follows the tunnel";
  route->set(route::NoPhysicalRoute{});
  sock->update_bypass();
  sock->update_bypass();
  route->set(route::NoTunnel{});
  sock->update_bypass();
  route->set(route::NoPhysicalRoute{});
  sock->update_bypass();
  size_t n = 0;
  // Adds 1 for each matching record, so unrelated warnings do not disturb the count.
  for (auto& r : cap.records()) n += r.message == msg;
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(sock->bound_if(), 0u);
}

// inject_from returns true when an alias matches, even if the full queue then drops the datagram,
// so the loop expects true for the 4097th as well.
TEST_F(Bypass, TheInjectionQueueHolds4096) {
  auto side = AuxSocket::open(io.get_executor(), 1000);
  auto src = SocketAddr::v4({127, 0, 0, 1}, 40000);
  auto peer = sock->next_virtual();
  sock->set_alias(peer, side, to_mapped(src));  // stored canonical
  for (uint32_t i = 0; i < 4097; ++i) {
    // The counter in two bytes, low first, makes each datagram distinct: 258 becomes 0x41, 0x02,
    // 0x01. Loss or reordering would show at the exact index.
    Bytes b{0x41, uint8_t(i), uint8_t(i >> 8)};
    ASSERT_TRUE(sock->inject_from(side.get(), src, b)) << i;
  }
  // Receives one datagram by running the io_context for up to 2 s; nullopt means nothing arrived
  // in that time.
  auto take = [&](size_t bufsize) -> std::optional<std::pair<Bytes, SocketAddr>> {
    auto body = [this](size_t size) -> asio::awaitable<std::pair<Bytes, SocketAddr>> {
      Bytes buf(size);
      std::span<uint8_t> bufs[1] = {buf};
      RecvMeta meta[1];
      co_await sock->recv(bufs, meta);
      co_return std::pair{Bytes(buf.begin(), buf.begin() + meta[0].len), meta[0].src};
    };
    auto f = asio::co_spawn(io, body(bufsize), asio::use_future);
    // An io_context that ran out of work stays stopped, and run_for would return at once without
    // this.
    io.restart();
    io.run_for(2s);
    if (f.wait_for(0s) != std::future_status::ready) return std::nullopt;
    return f.get();
  };
  for (uint32_t i = 0; i < 4096; ++i) {
    auto got = take(64);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->first, (Bytes{0x41, uint8_t(i), uint8_t(i >> 8)}));
    ASSERT_EQ(got->second, peer);
  }
  // The 4097th was dropped: the next one delivered is a new one. One that
  // does not fit the buffer is dropped and the next tried.
  ASSERT_TRUE(sock->inject_from(side.get(), src, Bytes(100, 0x41)));
  ASSERT_TRUE(sock->inject_from(side.get(), src, Bytes{0x42}));
  // The 100-byte datagram exceeds the 64-byte buffer, so this single receive skips it and returns
  // the one behind it.
  auto next = take(64);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->first, Bytes{0x42});
  // No alias for that source: dropped, false.
  EXPECT_FALSE(sock->inject_from(nullptr, src, Bytes{1}));
  // The side socket matches but the port differs; an alias needs both.
  EXPECT_FALSE(sock->inject_from(side.get(), SocketAddr::v4({127, 0, 0, 1}, 40001), Bytes{1}));
}

// One remote address can stand behind several aliases, told apart by the socket it is reached
// through; nullptr means the shared socket.
TEST_F(Bypass, AliasesMatchBySideSocketIdentity) {
  auto s1 = AuxSocket::open(io.get_executor(), 1);
  auto s2 = AuxSocket::open(io.get_executor(), 2);
  auto t = SocketAddr::v4({192, 0, 2, 1}, 5000);
  sock->set_alias(virtual_addr(1), s1, t);
  sock->set_alias(virtual_addr(2), nullptr, t);
  EXPECT_EQ(sock->alias_from(s1.get(), t), virtual_addr(1));
  EXPECT_EQ(sock->alias_from(s2.get(), t), std::nullopt);
  EXPECT_EQ(sock->alias_from(nullptr, t), virtual_addr(2));
  // Only aliases on the shared socket take an address.
  EXPECT_FALSE(sock->alias_taken(t, virtual_addr(2)));
  // The second argument is the alias left out of the search: virtual 2 holds the address itself
  // and is not in its own way, but it blocks virtual 1. The mapped form counts as the same
  // address.
  EXPECT_TRUE(sock->alias_taken(to_mapped(t), virtual_addr(1)));
  sock->clear_alias(virtual_addr(2));
  EXPECT_FALSE(sock->alias_taken(t, virtual_addr(1)));
  // The alias through s1 remains and still counts here, though it does not take the address on the
  // shared socket.
  EXPECT_TRUE(sock->has_aliases());
  sock->clear_alias(virtual_addr(1));
  EXPECT_FALSE(sock->has_aliases());
}

}  // namespace
}  // namespace mavu_net::mux
