// Binding transactions from a real node's socket to the fake STUN server on
// loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "mavu_base/rt/runtime.hpp"
#include "mavu_base/rt/time.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_testing/fake_stun.hpp"

namespace {

using namespace std::chrono_literals;
namespace rt = mavu_base::rt;
using mavu_net::SocketAddr;
using mavu_net::node::Node;
using mavu_testing::FakeStunServer;
using mavu_testing::StunBehaviour;
using mavu_testing::UdpEndpoint;
using namespace mavu_net::turn;

TEST(TransactSchedule, WaitsDoubleUpToTheCap) {
  std::vector<std::chrono::milliseconds> want = {200ms, 400ms, 800ms, 1600ms, 1600ms, 1600ms};
  auto w = transact_waits({});
  EXPECT_EQ(w, want);
  // Sends at 0, 0.2, 0.6, 1.4, 3.0 and 4.6 s; given up at 6.2 s.
  std::chrono::milliseconds at{0};
  std::vector<std::chrono::milliseconds> sends;
  for (auto d : w) {
    sends.push_back(at);
    at += d;
  }
  EXPECT_EQ(sends, (std::vector<std::chrono::milliseconds>{0ms, 200ms, 600ms, 1400ms, 3000ms, 4600ms}));
  EXPECT_EQ(at, 6200ms);
}

class Binding : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "stun-test"}};
  std::shared_ptr<Node> node;
  FakeStunServer server{3};

  void SetUp() override {
    auto make = [this]() -> rt::awaitable<void> {
      node = Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0,
                          std::nullopt, mavu_base::Env::table({}));
      co_return;
    };
    runtime.block_on(make());
  }
  void TearDown() override {
    runtime.block_on(node->shutdown());
    node.reset();
  }
  template <class T>
  T run(rt::awaitable<T> a) {
    return runtime.block_on(rt::timeout(30s, std::move(a)));
  }
  std::string text(size_t i) { return server.endpoint(i).to_string(); }
  SocketAddr own() { return SocketAddr::v4({127, 0, 0, 1}, node->port()); }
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
  EXPECT_EQ(run(stun_binding(node, "stun:" + text(1) + "?transport=tcp")), own());
  auto seen = server.seen_on(0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].from, (UdpEndpoint{"127.0.0.1", node->port()}));
  EXPECT_EQ(seen[0].bytes.size(), 20u);
}

TEST_F(Binding, MappedAddressOnlyIsReturnedAsItStands) {
  StunBehaviour b;
  b.attrs = StunBehaviour::Attrs::MappedOnly;
  b.mapped = UdpEndpoint{"::ffff:203.0.113.7", 40000};
  server.set_behaviour(0, b);
  EXPECT_EQ(run(stun_binding(node, text(0))), SocketAddr::parse("[::ffff:203.0.113.7]:40000"));
}

TEST_F(Binding, ErrorResponsesFailThatServer) {
  StunBehaviour with;
  with.cls = StunBehaviour::Class::Error;
  server.set_behaviour(0, with);
  StunBehaviour without = with;
  without.attrs = StunBehaviour::Attrs::None;
  server.set_behaviour(1, without);
  EXPECT_NE(error_of(stun_binding(node, text(0))).find("STUN error response from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(error_of(stun_binding(node, text(1))).find("STUN error response"), std::string::npos);
  StunBehaviour none;
  none.attrs = StunBehaviour::Attrs::None;
  server.set_behaviour(2, none);
  EXPECT_EQ(error_of(stun_binding(node, text(2))), "STUN response without address");
}

TEST_F(Binding, BadServerTextAndResolve) {
  EXPECT_EQ(error_of(stun_binding(node, "stun:h.example:12a")), "bad STUN server stun:h.example:12a");
  EXPECT_EQ(run(resolve("localhost", 3478)), SocketAddr::v4({127, 0, 0, 1}, 3478));
  EXPECT_EQ(run(resolve("::1", 5)), SocketAddr::parse("[::1]:5"));
  auto e = error_of(resolve("no-such-host.invalid", 1));
  EXPECT_EQ(e.rfind("resolve no-such-host.invalid: ", 0), 0u) << e;
}

TEST_F(Binding, IgnoresOtherSourcesAndTransactions) {
  StunBehaviour other_tid;
  other_tid.other_transaction = true;
  server.set_behaviour(0, other_tid);
  StunBehaviour other_port;
  other_port.reply_from = 2;
  server.set_behaviour(1, other_port);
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
  EXPECT_GT(server.answers_sent(), 0u);
}

TEST_F(Binding, DroppedRequestsAreSentAgain) {
  StunBehaviour b;
  b.drop_first = 2;
  server.set_behaviour(0, b);
  EXPECT_EQ(run(stun_binding(node, text(0))), own());
  EXPECT_GE(server.seen_on(0).size(), 3u);
}

}  // namespace
