// Binding transactions from a real node's socket to the fake STUN server on
// loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_testing/fake_stun.hpp"

namespace {

using namespace std::chrono_literals;
namespace rt = mavu_rt;
using mavu_net::SocketAddr;
using mavu_net::node::Node;
using mavu_testing::FakeStunServer;
using mavu_testing::StunBehaviour;
using mavu_testing::UdpEndpoint;
using namespace mavu_net::turn;

TEST(TransactSchedule, WaitsDoubleUpToTheCap) {
  std::vector<std::chrono::milliseconds> want = {200ms, 400ms, 800ms, 1600ms, 1600ms, 1600ms};
  // Default timings: 200 ms doubles to 1600 ms, then stays there, six waits for six sends.
  auto w = transact_waits({});
  EXPECT_EQ(w, want);
  // Sends at 0, 0.2, 0.6, 1.4, 3.0 and 4.6 s; given up at 6.2 s.
  std::chrono::milliseconds at{0};
  std::vector<std::chrono::milliseconds> sends;
  for (auto d : w) {
    sends.push_back(at);
    // The last wait follows the last send, so the sum ends at the moment of giving up: 4600 + 1600
    // = 6200 ms.
    at += d;
  }
  EXPECT_EQ(sends, (std::vector<std::chrono::milliseconds>{0ms, 200ms, 600ms, 1400ms, 3000ms, 4600ms}));
  EXPECT_EQ(at, 6200ms);
}

// Pairs a real node with three fake servers, each scripted on its own through set_behaviour. Tests
// start a coroutine and block on it through run(), or through error_of() when the failure text is
// what matters.
class Binding : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "stun-test"}};
  std::shared_ptr<Node> node;
  FakeStunServer server{3};

  void SetUp() override {
    // The lambda needs a name: a coroutine reads its captures from the lambda object, which must
    // therefore live until block_on returns.
    auto make = [this]() -> rt::awaitable<void> {
      node = Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0,
                          std::nullopt, mavu_base::Env::table({}));
      co_return;
    };
    runtime.block_on(make());
  }
  void TearDown() override {
    // Shutdown is awaited while the runtime still exists, and only then is the reference dropped.
    runtime.block_on(node->shutdown());
    node.reset();
  }
  template <class T>
  T run(rt::awaitable<T> a) {
    // A coroutine that hangs ends in TimedOut after 30 s instead of blocking the test run.
    return runtime.block_on(rt::timeout(30s, std::move(a)));
  }
  std::string text(size_t i) { return server.endpoint(i).to_string(); }
  SocketAddr own() { return SocketAddr::v4({127, 0, 0, 1}, node->port()); }
  // Turns a mavu_base::Error into its text. Success gives "no error", which shows up readably in a
  // failed comparison.
  std::string error_of(rt::awaitable<SocketAddr> a) {
    try {
      run(std::move(a));
    } catch (const mavu_base::Error& e) {
      return e.to_string();
    }
    return "no error";
  }
};

TEST_F(Binding, MappedAddressOfTheNodeSocket) {
  EXPECT_EQ(run(stun_binding(node, text(0))), own());
  // The URL form is accepted too, and its transport parameter does not keep the node from asking
  // over its UDP socket.
  EXPECT_EQ(run(stun_binding(node, "stun:" + text(1) + "?transport=tcp")), own());
  auto seen = server.seen_on(0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].from, (UdpEndpoint{"127.0.0.1", node->port()}));
  // 20 bytes is a bare STUN header: type 2, length 2, cookie 4, transaction id 12. The request
  // carries no attributes.
  EXPECT_EQ(seen[0].bytes.size(), 20u);
}

TEST_F(Binding, MappedAddressOnlyIsReturnedAsItStands) {
  StunBehaviour b;
  b.attrs = StunBehaviour::Attrs::MappedOnly;
  // stun_binding must keep the ::ffff: form, whereas reflexive() turns such an address into plain
  // IPv4.
  b.mapped = UdpEndpoint{"::ffff:203.0.113.7", 40000};
  server.set_behaviour(0, b);
  EXPECT_EQ(run(stun_binding(node, text(0))), SocketAddr::parse("[::ffff:203.0.113.7]:40000"));
}

TEST_F(Binding, ErrorResponsesFailThatServer) {
  StunBehaviour with;
  with.cls = StunBehaviour::Class::Error;
  server.set_behaviour(0, with);
  // Copied from the first, so this one is an error response as well and differs only in its
  // attributes.
  StunBehaviour without = with;
  without.attrs = StunBehaviour::Attrs::None;
  server.set_behaviour(1, without);
  EXPECT_NE(error_of(stun_binding(node, text(0))).find("STUN error response from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(error_of(stun_binding(node, text(1))).find("STUN error response"), std::string::npos);
  // A success response without an address is a failure of its own, with its own message.
  StunBehaviour none;
  none.attrs = StunBehaviour::Attrs::None;
  server.set_behaviour(2, none);
  EXPECT_EQ(error_of(stun_binding(node, text(2))), "STUN response without address");
}

TEST_F(Binding, BadServerTextAndResolve) {
  EXPECT_EQ(error_of(stun_binding(node, "stun:h.example:12a")), "bad STUN server stun:h.example:12a");
  // IPv4 is expected even where the system also lists ::1 for localhost.
  EXPECT_EQ(run(resolve("localhost", 3478)), SocketAddr::v4({127, 0, 0, 1}, 3478));
  EXPECT_EQ(run(resolve("::1", 5)), SocketAddr::parse("[::1]:5"));
  auto e = error_of(resolve("no-such-host.invalid", 1));
  // Only the prefix is compared, since the rest is the system's own wording.
  EXPECT_EQ(e.rfind("resolve no-such-host.invalid: ", 0), 0u) << e;
}

TEST_F(Binding, IgnoresOtherSourcesAndTransactions) {
  StunBehaviour other_tid;
  // Server 0 answers from the right port with a wrong transaction id; server 1 answers from server
  // 2's port. Neither may complete the transaction.
  other_tid.other_transaction = true;
  server.set_behaviour(0, other_tid);
  StunBehaviour other_port;
  other_port.reply_from = 2;
  server.set_behaviour(1, other_port);
  // Waits of 20 ms and then five of 40 ms, so each server is given up after about 220 ms instead
  // of 6.2 s.
  TransactTimings quick{20ms, 40ms, 6};
  for (size_t i : {0u, 1u}) {
    auto to = SocketAddr::v4({127, 0, 0, 1}, server.port(i));
    auto req = mavu_net::stun::Message::make(mavu_net::stun::kBinding, mavu_net::stun::kRequest);
    std::string err = "no error";
    try {
      run(transact(node, to, req, quick));
    } catch (const mavu_base::Error& e) {
      err = e.to_string();
    }
    EXPECT_EQ(err, to.to_string() + ": no STUN response") << i;
    // Every request it sent was the same one; never more than six.
    auto seen = server.seen_on(i);
    EXPECT_LE(seen.size(), 6u);
    for (const auto& s : seen) EXPECT_EQ(s.transaction_id, req.transaction_id);
  }
  // Shows that answers really went out and were ignored, not that the servers kept quiet.
  EXPECT_GT(server.answers_sent(), 0u);
}

TEST_F(Binding, DroppedRequestsAreSentAgain) {
  StunBehaviour b;
  // With the default schedule the third send, at 0.6 s, is the first one answered. Dropped
  // requests are still recorded, hence at least three seen.
  b.drop_first = 2;
  server.set_behaviour(0, b);
  EXPECT_EQ(run(stun_binding(node, text(0))), own());
  EXPECT_GE(server.seen_on(0).size(), 3u);
}

TEST_F(Binding, ReflexiveTakesTheFirstAnswer) {
  StunBehaviour silent;
  silent.silent = true;
  server.set_behaviour(0, silent);
  StunBehaviour err;
  err.cls = StunBehaviour::Class::Error;
  server.set_behaviour(1, err);
  StunBehaviour mapped;
  mapped.mapped = UdpEndpoint{"::ffff:203.0.113.9", 4000};
  server.set_behaviour(2, mapped);
  auto start = std::chrono::steady_clock::now();
  // One silent server, one unparsable entry and one error response: only the last entry can supply
  // an address, and the others must not end the search.
  auto got = run(reflexive(node, {text(0), "stun:h.example:12a", text(1), text(2)}));
  EXPECT_EQ(got, SocketAddr::v4({203, 0, 113, 9}, 4000));  // canonical
  // A full binding against the silent server would take 6.2 s, so finishing under 4 s proves the
  // servers are asked side by side.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // the silent one was not waited for
  EXPECT_EQ(run(reflexive(node, {})), std::nullopt);
  EXPECT_EQ(run(reflexive(node, {text(0)}, 300ms)), std::nullopt);
}

TEST_F(Binding, FreshSocketAcceptsAnySource) {
  StunBehaviour other_port;
  // The answer comes from server 1's port. A transaction on the node's socket would ignore it, but
  // a fresh socket takes it.
  other_port.reply_from = 1;
  server.set_behaviour(0, other_port);
  auto got = run(fresh_reflexive(node, {"stun:bad:x", text(0)}, 3000ms));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->is_v4());
  EXPECT_EQ(got->ip4(), (std::array<uint8_t, 4>{127, 0, 0, 1}));
  // A port other than the node's shows that a separate socket was used.
  EXPECT_NE(got->port(), node->port());
  StunBehaviour silent;
  silent.silent = true;
  server.set_behaviour_all(silent);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(fresh_reflexive(node, {text(0), text(1)}, 600ms)), std::nullopt);
  // 50 ms of slack below the 600 ms limit.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 550ms);
  // Without servers it waits out the limit and finds nothing.
  EXPECT_EQ(run(fresh_reflexive(node, {}, 100ms)), std::nullopt);
  // An error response carrying an address is not an answer.
  StunBehaviour error;
  error.cls = StunBehaviour::Class::Error;
  error.attrs = StunBehaviour::Attrs::Both;
  server.set_behaviour_all(error);
  EXPECT_EQ(run(fresh_reflexive(node, {text(0)}, 400ms)), std::nullopt);
  // Server 0 still sends errors, so its reply must not stop the wait for server 1.
  server.set_behaviour(1, StunBehaviour{});
  EXPECT_TRUE(run(fresh_reflexive(node, {text(0), text(1)}, 3000ms)));
}

TEST(CheckFreshIp, ComparesAddressesNotPorts) {
  mavu_base::log::Capture cap("error");
  auto fresh = *SocketAddr::parse("[::ffff:203.0.113.7]:5000");
  EXPECT_FALSE(check_fresh_ip(fresh, std::nullopt));
  EXPECT_FALSE(check_fresh_ip(fresh, SocketAddr::v4({203, 0, 113, 7}, 0)));
  EXPECT_FALSE(check_fresh_ip(fresh, SocketAddr::v4({203, 0, 113, 7}, 9)));
  EXPECT_TRUE(check_fresh_ip(fresh, SocketAddr::v4({203, 0, 113, 8}, 5000)));
  EXPECT_TRUE(check_fresh_ip(fresh, SocketAddr::parse("[2001:db8::1]:5000")));
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 2u);  // once per mismatching call
  EXPECT_EQ(recs[0].message, "a punching socket leaves another way than the peer socket (proxy/VPN?)");
  EXPECT_EQ(recs[0].target, "mavu_net::turn");
  EXPECT_EQ(recs[0].field("known"), "\"203.0.113.8\"");
}

TEST_F(Binding, KeepaliveSendsIndicationsToTwoIpv4Servers) {
  KeepaliveTimings quick{100ms, 600'000ms, 1000ms};
  // The unparsable entry, the IPv6 literal and the repeated server 0 use up no place, which leaves
  // servers 0 and 1. Server 2 must hear nothing.
  std::vector<std::string> list = {"stun:bad:x", "[::1]:" + std::to_string(server.port(0)), text(0), text(0),
                                   text(1), text(2)};
  // The keep-alive does not end by itself here, so the timeout is its expected end.
  EXPECT_THROW(run(rt::timeout(450ms, nat_keepalive(list, node, quick))), rt::TimedOut);
  // Only the first two distinct IPv4 addresses; one fixed indication throughout.
  EXPECT_TRUE(server.seen_on(2).empty());
  auto a = server.seen_on(0), b = server.seen_on(1);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_LE(a.size(), 5u);  // ticks at 0, 0.1, .. 0.4 s
  for (const auto& s : a) {
    EXPECT_TRUE(s.indication());
    EXPECT_EQ(s.bytes, a[0].bytes);
    EXPECT_EQ(s.from, (UdpEndpoint{"127.0.0.1", node->port()}));
  }
  EXPECT_EQ(server.answers_sent(), 0u);

  // Names of IPv6 addresses only: nothing is sent.
  FakeStunServer v6(1, "127.0.0.1");
  EXPECT_THROW(run(rt::timeout(250ms, nat_keepalive({"[::1]:" + std::to_string(v6.port())}, node, quick))),
               rt::TimedOut);
  EXPECT_TRUE(v6.seen().empty());
}

// Three servers on consecutive ports p, p + 1, p + 2; the probe asks p and
// p + 2, so that the mapping test's "next port" server is p + 1.
class Probe : public Binding {
 protected:
  // The last argument asks for the consecutive ports. The inherited servers remain for tests that
  // do not need them.
  FakeStunServer run3{3, "127.0.0.1", true};
  std::vector<std::string> servers() { return {run3.endpoint(0).to_string(), run3.endpoint(2).to_string()}; }
};

TEST_F(Probe, SameAnswersAreCone) {
  mavu_base::log::Capture cap("mavu_net::turn=info");
  DetailsRecord record;
  std::vector<std::string> three = {text(0), text(1), text(2)};
  // The result has three states: false for equal answers, true for differing ones, nullopt when
  // too few answers came to compare.
  EXPECT_EQ(run(probe_mapping(node, three, 2000ms, record)), false);
  EXPECT_EQ(record.stored(), (NatDetails{std::nullopt, std::nullopt, mavu_proto::NatMapping::Cone}));
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].message, "NAT mapping probe");
  EXPECT_EQ(recs[0].field("symmetric"), "false");
  // Two equal answers and one failure give the same.
  StunBehaviour silent;
  silent.silent = true;
  server.set_behaviour(2, silent);
  DetailsRecord second;
  EXPECT_EQ(run(probe_mapping(node, three, 500ms, second)), false);
  EXPECT_EQ(second.get().mapping, mavu_proto::NatMapping::Cone);
}

TEST_F(Probe, OneAnswerIsUnknownAndLeavesTheRecord) {
  mavu_base::log::Capture cap("mavu_net::turn=info");
  StunBehaviour silent;
  silent.silent = true;
  server.set_behaviour(1, silent);
  server.set_behaviour(2, silent);
  DetailsRecord record;
  // A single answer has nothing to be compared with, so the probe neither stores details nor logs.
  EXPECT_EQ(run(probe_mapping(node, {text(0), text(1), text(2)}, 300ms, record)), std::nullopt);
  EXPECT_FALSE(record.stored());
  EXPECT_EQ(run(probe_mapping(node, {}, 300ms, record)), std::nullopt);
  EXPECT_FALSE(record.stored());
  EXPECT_TRUE(cap.records().empty());
}

TEST_F(Probe, SymmetricGetsDetails) {
  // p + 2 reports another port, late enough that the fresh sockets' answers
  // come from p with their real source.
  StunBehaviour other;
  // Port 1 cannot match the node's real port as p reports it, and that difference alone makes the
  // result symmetric.
  other.mapped = UdpEndpoint{"127.0.0.1", 1};
  other.delay = 600ms;
  run3.set_behaviour(2, other);
  DetailsRecord record;
  EXPECT_EQ(run(probe_mapping(node, servers(), 2000ms, record)), true);
  auto d = record.stored();
  ASSERT_TRUE(d);
  // p and p + 1 both see the node's socket as it is.
  EXPECT_EQ(d->mapping, mavu_proto::NatMapping::Address);
  ASSERT_TRUE(d->in_order);  // two fresh sockets answered
  // A port rate is given exactly when the fresh sockets' ports came in order.
  EXPECT_EQ(d->port_rate.has_value(), *d->in_order);

  // p + 1 reporting another port makes the mapping depend on the port.
  StunBehaviour next;
  next.mapped = UdpEndpoint{"127.0.0.1", 2};
  // p and p + 1 share an IP, so differing answers from them can only come from the port.
  run3.set_behaviour(1, next);
  EXPECT_EQ(run(probe_mapping(node, servers(), 2000ms, record)), true);
  EXPECT_EQ(record.get().mapping, mavu_proto::NatMapping::Port);

  // A silent p + 1 leaves the mapping absent; the port test still runs.
  StunBehaviour silent;
  silent.silent = true;
  run3.set_behaviour(1, silent);
  ProbeTimings quick;
  // Shortens the wait for the silent p + 1. Server p + 2 keeps its script from above, so the
  // result is still symmetric.
  quick.mapping_limit = 300ms;
  EXPECT_EQ(run(probe_mapping(node, servers(), 2000ms, record, quick)), true);
  EXPECT_EQ(record.get().mapping, std::nullopt);
  EXPECT_TRUE(record.get().in_order.has_value());
}

}  // namespace
