// The accept path while peers try to keep controllers out or to pin the
// agent's memory: unauthenticated connections that hold frames or nothing,
// peers that answer every Retry and never finish, Initials spoofed with a
// controller's own address, and one controller key with too many
// connections. In each, a real controller authenticates with the password.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "mavu_agent/accept.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/session.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/quic_flood.hpp"
#include "mavu_testing/quic_initial.hpp"
#include "mavu_testing/test_controller.hpp"
#include "fake_host.hpp"

namespace mavu_agent {
namespace {

namespace rt = mavu_rt;
namespace framing = mavu_net::framing;
namespace flood = mavu_testing::quic_flood;
using mavu_proto::AuthMode;
using mavu_proto::SessionKind;
using mavu_testing::TestController;
using namespace std::chrono_literals;

// A frame's length prefix, then `sent` bytes of its body.
std::vector<uint8_t> announce(uint32_t length, size_t sent) {
  std::vector<uint8_t> b{uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  b.resize(4 + sent, 0x5A);
  return b;
}

class AcceptUnderAttack : public ::testing::Test {
 protected:
  mavu_base::log::Capture logs{"info"};  // shown when a test fails
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 4, .max_blocking_threads = 6, .name = "admission-test"}};
  std::shared_ptr<const mavu_crypto::Identity> host_id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<mavu_net::node::Node> node;
  std::shared_ptr<accept_test::FakeHost> host = std::make_shared<accept_test::FakeHost>();
  PendingMap pending = std::make_shared<PendingRequests>();
  std::shared_ptr<AcceptContext> cx;
  std::optional<rt::JoinHandle<void>> serving;
  uint64_t next_session = 5000;

  template <class T>
  T run(awaitable<T> a, std::chrono::seconds limit = 60s) {
    return runtime.block_on(rt::timeout(limit, std::move(a)));
  }

  void SetUp() override {
    auto make = [this]() -> awaitable<void> {
      std::vector<mavu_crypto::Bytes> alpn;
      for (auto& p : mavu_proto::protocol_ids()) alpn.emplace_back(p.begin(), p.end());
      node = mavu_net::node::Node::create(host_id, 0, alpn, mavu_base::Env::table({}));
      co_return;
    };
    runtime.block_on(make());
    host->sec.temp_password = "tmp-pass";
    cx = std::make_shared<AcceptContext>();
    cx->node = node;
    cx->host = host;
    cx->pending = pending;
    cx->gate = std::make_shared<mavu_core::auth::DerivationGate>(2);
    cx->slots = std::make_shared<ControllerSlots>();
    // As in the agent, an admitted connection is served until the controller
    // closes it: the host does not cut it while the verdict is still on its
    // way to a controller slowed by the attack.
    cx->hooks.hand_over = [](Admitted& adm) -> awaitable<void> {
      auto closed = adm.conn.closed();
      co_await std::move(closed);
    };
    serving = runtime.spawn(serve(cx));
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& l : logs.lines()) std::cerr << l << "\n";
    run(node->shutdown());
    run(serving->join());
  }
  mavu_net::SocketAddr addr() const { return mavu_net::SocketAddr::v4({127, 0, 0, 1}, node->port()); }
  std::shared_ptr<mavu_net::quic::Endpoint> endpoint() const { return node->endpoint(); }

  // A controller on 127.0.0.1 with a request of its own: whether the
  // password let it in.
  static awaitable<bool> password_in(mavu_net::SocketAddr host, PendingMap pending, uint64_t session,
                                     mavu_testing::ControllerOptions opts) {
    opts.limit = 20s;
    auto connecting = TestController::connect(host, opts);
    auto ctl = co_await std::move(connecting);
    pending->insert(Pending(ctl->peer_info(session), AuthMode::Password));
    co_await ctl->open_control();
    co_await ctl->hello(session, AuthMode::Password, SessionKind::Control);
    mavu_testing::PasswordPlan plan;
    plan.guesses = {"tmp-pass"};
    auto end = co_await ctl->password(plan);
    if (!end.accepted()) {
      // Why, for the failure's message.
      const auto why = ctl->connection().close_reason();
      ctl->close();
      throw mavu_base::Error(std::string("not let in: ") + (end.ended ? "ended before a verdict" : "refused") +
                             (end.reason ? ", " + end.reason->key : std::string()) +
                             (why ? ", connection " + why->to_string() : std::string()));
    }
    ctl->close();
    co_return true;
  }
  bool controller_gets_in(mavu_testing::ControllerOptions opts = {}) {
    try {
      return run(password_in(addr(), pending, next_session++, std::move(opts)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the controller failed: " << e.what();
      return false;
    }
  }
};

// Unauthenticated connections from several addresses that hold a frame's
// start, the most a frame may be before the verdict, or only a length; the
// frame budget holds only what the connection bounds let in, no source more
// than its share, and a controller gets in. All of it goes back when they go.
TEST_F(AcceptUnderAttack, ConnectionsHoldingFramesBeforeTheVerdict) {
  struct Case {
    const char* name;
    size_t sources, per_source;
    std::vector<uint8_t> first;
    bool closed_at_once;  // the frame is refused as soon as its length is read
  };
  const std::vector<Case> cases = {
      {"4 MiB announced, 2 MiB sent", 1, 4, announce(framing::kMaxFrame, 2 << 20), true},
      {"the largest frame before the verdict, all but its last byte", 4, 16,
       announce(framing::kMaxPreAuthFrame, framing::kMaxPreAuthFrame - 1), false},
      {"a length only, from more connections than the bound", 20, 16, announce(framing::kMaxPreAuthFrame, 0), false},
  };
  const mavu_net::quic::HandshakeLimits lim;
  uint8_t block = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = endpoint()->handshake_counters();
    auto holders = std::make_shared<flood::Holders>(addr());
    auto open_all = [](std::shared_ptr<flood::Holders> h, uint8_t block, Case c) -> awaitable<size_t> {
      size_t n = 0;
      for (size_t s = 0; s < c.sources; ++s) n += co_await h->open(flood::source(block, s), c.per_source, c.first);
      co_return n;
    };
    EXPECT_EQ(run(open_all(holders, block++, c)), c.sources * c.per_source);
    const size_t total = c.sources * c.per_source;
    const size_t kept = std::min({total, lim.max_unverified, c.sources * lim.max_unverified_per_source});
    if (c.closed_at_once) {
      EXPECT_TRUE(mavu_testing::eventually([&] { return holders->closed() == total; }));
    } else {
      // Every connection that the bounds keep holds its read's first chunk.
      EXPECT_TRUE(mavu_testing::eventually([&] {
        return endpoint()->handshake_counters().evicted_unverified - before.evicted_unverified == total - kept &&
               framing::unauthenticated().charged() == kept * framing::kFirstChunk;
      })) << framing::unauthenticated().charged() << " charged";
      EXPECT_LE(endpoint()->handshake_counters().unverified, lim.max_unverified);
      EXPECT_TRUE(mavu_testing::eventually([&] { return holders->closed() == total - kept; }));
    }
    // A connection that made room gives its chunk back as it closes, just
    // after the newcomer's read may have begun.
    EXPECT_LE(framing::unauthenticated().peak(),
              (lim.max_unverified + lim.max_unverified_per_source) * framing::kFirstChunk)
        << "never more than the bound on connections lets in";
    EXPECT_TRUE(controller_gets_in());
    run(holders->shutdown());
    EXPECT_TRUE(mavu_testing::eventually([] { return framing::unauthenticated().charged() == 0; }));
    EXPECT_TRUE(mavu_testing::eventually([&] { return endpoint()->handshake_counters().unverified == 0; }));
  }
  EXPECT_TRUE(mavu_testing::eventually([] { return framing::unauthenticated().shares() == 0; }))
      << "each source's share goes with its last connection";
}

// 128 addresses fill the half-open slots with Initials that answer every
// Retry and never finish, and keep it up while controllers come one after
// another from a fresh address: each gets in.
TEST_F(AcceptUnderAttack, PeersAnsweringRetriesHoldTheHalfOpenSlots) {
  const mavu_net::quic::HandshakeLimits lim;
  flood::RetryAnswerers peers(addr(), flood::sources(30, 128));
  std::atomic<bool> stop{false};
  // Past the slots at once, then 400 a second for as long as the test runs.
  for (size_t i = 0; i < lim.max_half_open + 200; ++i) peers.send_initial();
  ASSERT_TRUE(mavu_testing::eventually([&] {
    peers.answer_retries(10ms);
    return endpoint()->handshake_counters().half_open == lim.max_half_open;
  }));
  std::thread more([&] { peers.run(100000, 400, &stop); });
  int in = 0;
  for (int i = 0; i < 10; ++i) in += controller_gets_in();
  stop = true;
  more.join();
  EXPECT_EQ(in, 10);
  auto n = endpoint()->handshake_counters();
  EXPECT_GT(n.evicted_half_open, 200u);
  EXPECT_LE(n.half_open, lim.max_half_open);
  EXPECT_GE(n.validated, lim.max_half_open + 10);
}

// Initials spoofed with the controller's own address (its port or any other
// of that address) hold that source's unvalidated slots and keep coming: the
// controller is sent a Retry, comes back validated and authenticates.
TEST_F(AcceptUnderAttack, InitialsSpoofedWithTheControllersAddress) {
  auto ctl_node = run([]() -> awaitable<std::shared_ptr<mavu_net::node::Node>> {
    auto id = std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
    co_return mavu_net::node::Node::create(id, 0, std::nullopt, mavu_base::Env::table({}));
  }());
  const uint16_t own = ctl_node->port();
  std::atomic<bool> spoofing{true};
  std::atomic<size_t> spoofed{0};
  std::thread spoofer([&] {
    for (uint32_t i = 0; spoofing; ++i) {
      const uint16_t port = i % 2 ? own : static_cast<uint16_t>(1024 + i % 30000);
      auto initial = mavu_testing::quic_initial::make_client_initial().packet;
      runtime.block_on(endpoint()->receive(std::move(initial), mavu_net::SocketAddr::v4({127, 0, 0, 1}, port)));
      ++spoofed;
    }
  });
  const mavu_net::quic::HandshakeLimits lim;
  ASSERT_TRUE(mavu_testing::eventually([&] { return spoofed > 3 * lim.max_per_source; }));
  mavu_testing::ControllerOptions opts;
  opts.node = ctl_node;
  opts.identity_secret = std::array<uint8_t, 32>{};
  std::copy(ctl_node->identity()->secret().data(), ctl_node->identity()->secret().data() + 32,
            opts.identity_secret->begin());
  int in = 0;
  for (int i = 0; i < 3; ++i) in += controller_gets_in(opts);
  spoofing = false;
  spoofer.join();
  EXPECT_EQ(in, 3);
  auto n = endpoint()->handshake_counters();
  EXPECT_GE(n.validated, 1u) << "the first one at least came while the share was full";
  EXPECT_LE(n.half_open, lim.max_per_source) << "the spoofed Initials held their share only";
  run(ctl_node->shutdown());
}

// One controller key may hold 16 connections at once; the next one is
// refused after its verdict with a text it can show, and once one of the
// others has gone, another gets in again.
TEST_F(AcceptUnderAttack, ConnectionsOfOneControllerAreCapped) {
  const auto id = mavu_crypto::Identity::generate();
  mavu_testing::ControllerOptions opts;
  opts.identity_secret = std::array<uint8_t, 32>{};
  std::copy(id.secret().data(), id.secret().data() + 32, opts.identity_secret->begin());
  opts.limit = 20s;
  struct Seen {
    std::unique_ptr<TestController> ctl;
    bool accepted = false;
    std::optional<mavu_proto::Decoded<mavu_proto::SessionMsg>> after;
  };
  auto attempt = [](mavu_net::SocketAddr host, PendingMap pending, uint64_t session,
                    mavu_testing::ControllerOptions opts, bool read_after) -> awaitable<Seen> {
    Seen s;
    auto connecting = TestController::connect(host, opts);
    s.ctl = co_await std::move(connecting);
    pending->insert(Pending(s.ctl->peer_info(session), AuthMode::Approval));
    co_await s.ctl->open_control();
    co_await s.ctl->hello(session, AuthMode::Approval, SessionKind::Files);
    auto end = co_await s.ctl->approval(session);
    s.accepted = end.accepted();
    if (read_after) {
      auto frame = co_await s.ctl->recv_frame();
      if (frame) s.after = mavu_proto::decode_tail<mavu_proto::SessionMsg>(*frame);
    }
    co_return s;
  };
  std::vector<Seen> held;
  for (size_t i = 0; i < ControllerSlots::kPerController; ++i) {
    held.push_back(run(attempt(addr(), pending, 100 + i, opts, false)));
    ASSERT_TRUE(held.back().accepted);
  }
  EXPECT_TRUE(mavu_testing::eventually([&] { return cx->slots->held(id.public_key()) == ControllerSlots::kPerController; }));
  auto over = run(attempt(addr(), pending, 200, opts, true));
  EXPECT_TRUE(over.accepted) << "the cap comes after the verdict";
  ASSERT_TRUE(over.after);
  auto* close = std::get_if<mavu_proto::session::Close>(&over.after->msg);
  ASSERT_NE(close, nullptr);
  auto text = over.after->tail.get<mavu_proto::text::Text>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->key, "connect-rate-limited");
  EXPECT_TRUE(mavu_testing::eventually([&] {
    for (auto& l : logs.lines())
      if (l.find("too many connections of this controller (16 open)") != std::string::npos) return true;
    return false;
  }));
  // Another key is not affected.
  EXPECT_TRUE(controller_gets_in());
  // One goes: there is room again.
  held.front().ctl->close();
  EXPECT_TRUE(mavu_testing::eventually([&] { return cx->slots->held(id.public_key()) == ControllerSlots::kPerController - 1; }));
  auto again = run(attempt(addr(), pending, 201, opts, false));
  EXPECT_TRUE(again.accepted);
  EXPECT_TRUE(mavu_testing::eventually([&] { return cx->slots->held(id.public_key()) == ControllerSlots::kPerController; }));
  for (auto& h : held) h.ctl->close();
  again.ctl->close();
  EXPECT_TRUE(mavu_testing::eventually([&] { return cx->slots->held(id.public_key()) == 0; }));
}

}  // namespace
}  // namespace mavu_agent
