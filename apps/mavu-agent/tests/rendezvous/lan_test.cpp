// The LAN discovery responder: which queries it answers, and its socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "mavu_agent/lan_responder.hpp"
#include "mavu_agent/rendezvous.hpp"
#include "mavu_agent/update.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_base/rt/runtime.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/node.hpp"
#include "mavu_proto/device_id.hpp"

namespace mavu_agent {
namespace {

using namespace std::chrono_literals;
namespace lan = mavu_net::lan;
using mavu_proto::CandidateKind;

struct LanFixture : ::testing::Test {
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::shared_ptr<const mavu_crypto::Identity> id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<state::AgentState> st;
  PendingMap pending = std::make_shared<PendingRequests>(clock);
  std::unique_ptr<LanResponder> r;
  mavu_crypto::Identity controller = mavu_crypto::Identity::generate();
  uint8_t next_nonce = 1;

  void SetUp() override {
    config::Config cfg;
    cfg.account = mavu_account::Binding{"u1", "a@example.invalid"};
    state::Options so;
    so.clock = clock;
    so.env = mavu_base::Env::table({});
    st = std::make_shared<state::AgentState>(cfg, id, so);
    st->update([](state::StatusInfo& s) { s.device_id = mavu_proto::format_device_id(42); });
    r = std::make_unique<LanResponder>(nullptr, st, pending, clock);
  }

  lan::Query query() {
    lan::Query q;
    q.n.fill(0);
    q.n[0] = next_nonce++;
    q.n[1] = static_cast<uint8_t>(next_nonce >> 8);
    q.w = {lan_tag(id->public_key(), q.n)};
    q.c = controller.public_key();
    q.d = 777;
    q.m = mavu_proto::AuthMode::Account;
    q.cands = {{mavu_proto::SocketAddr::v4({192, 168, 5, 5}, 4000), CandidateKind::Host},
               {mavu_proto::SocketAddr::v4({198, 51, 100, 5}, 4000), CandidateKind::ServerReflexive}};
    return q;
  }
  static bool answered(const lan::Decision& d) { return std::holds_alternative<lan::Answer>(d); }
  const mavu_net::SocketAddr from = mavu_net::SocketAddr::v4({192, 168, 5, 5}, 5000);
};

TEST_F(LanFixture, RefusedQueries) {
  struct Case {
    const char* name;
    std::function<void(lan::Query&)> change;
  };
  const Case cases[] = {
      {"nine tags with ours among them",
       [](lan::Query& q) {
         auto own = q.w[0];
         q.w.assign(8, lan::Tag{});
         q.w.push_back(own);
       }},
      {"no tag", [](lan::Query& q) { q.w.clear(); }},
      {"another host's tag", [](lan::Query& q) { q.w = {lan::Tag{1, 2, 3}}; }},
      {"password mode", [](lan::Query& q) { q.m = mavu_proto::AuthMode::Password; }},
      {"approval mode", [](lan::Query& q) { q.m = mavu_proto::AuthMode::Approval; }},
      {"resume mode", [](lan::Query& q) { q.m = mavu_proto::AuthMode::Resume; }},
      {"our own key", [this](lan::Query& q) { q.c = id->public_key(); }},
  };
  for (const auto& c : cases) {
    auto q = query();
    c.change(q);
    EXPECT_TRUE(std::holds_alternative<lan::Decline>(r->decide(q, from))) << c.name;
  }
  EXPECT_EQ(pending->size(), 0u);
  // Eight tags with ours is fine.
  auto q = query();
  q.w.insert(q.w.begin(), 7, lan::Tag{});
  EXPECT_TRUE(answered(r->decide(q, from)));
}

TEST_F(LanFixture, SettingsAndStatusThatTurnQueriesAway) {
  {
    std::lock_guard lk(st->config_mu);
    st->config.hosting = false;
  }
  EXPECT_FALSE(answered(r->decide(query(), from)));
  {
    std::lock_guard lk(st->config_mu);
    st->config.hosting.reset();
    st->config.account.reset();
  }
  EXPECT_FALSE(answered(r->decide(query(), from)));
  {
    std::lock_guard lk(st->config_mu);
    st->config.account = mavu_account::Binding{"u1", "a@example.invalid"};
  }
  st->update([](state::StatusInfo& s) { s.device_id.reset(); });
  EXPECT_FALSE(answered(r->decide(query(), from)));
  st->update([](state::StatusInfo& s) { s.device_id = "not a number"; });
  EXPECT_FALSE(answered(r->decide(query(), from)));
  st->update([](state::StatusInfo& s) { s.device_id = mavu_proto::format_device_id(42); });
  update::RESTARTING.store(true);
  EXPECT_FALSE(answered(r->decide(query(), from)));
  update::RESTARTING.store(false);
  EXPECT_EQ(pending->size(), 0u);

  auto q = query();
  auto d = r->decide(q, from);
  ASSERT_TRUE(answered(d));
  const auto& a = std::get<lan::Answer>(d);
  EXPECT_EQ(a.device_id, 42u);
  EXPECT_EQ(a.platform, mavu_proto::Platform::MacOs);
  EXPECT_LT(a.session, uint64_t(1) << 53);
  pending->with([&](PendingRequests::Map& m) {
    const auto& e = m.at(a.session);
    EXPECT_EQ(e.peer.device_id, 777u);
    EXPECT_EQ(e.peer.pubkey, controller.public_key());
    EXPECT_EQ(e.mode, mavu_proto::AuthMode::Account);
    ASSERT_EQ(e.peer.candidates.size(), 1u);  // its LAN candidates only
    EXPECT_FALSE(e.answer);
  });
}

TEST_F(LanFixture, RepeatsAreResentAndTheRateWindowHoldsThirty) {
  auto q = query();
  ASSERT_TRUE(answered(r->decide(q, from)));
  const lan::Bytes datagram{1, 2, 3};
  r->answered(q, datagram);
  for (int i = 0; i < 2; ++i) {
    auto d = r->decide(q, from);
    ASSERT_TRUE(std::holds_alternative<lan::Resend>(d));
    EXPECT_EQ(std::get<lan::Resend>(d).datagram, datagram);
  }
  EXPECT_EQ(pending->size(), 1u);
  EXPECT_EQ(r->window_count(), 1u);  // repeats do not count
  for (int i = 2; i <= 30; ++i) EXPECT_TRUE(answered(r->decide(query(), from))) << i;
  EXPECT_FALSE(answered(r->decide(query(), from)));  // the 31st
  clock->advance(60s);
  EXPECT_FALSE(answered(r->decide(query(), from)));  // 60 s exactly is still the window
  clock->advance(1s);
  EXPECT_TRUE(answered(r->decide(query(), from)));  // a new window
  EXPECT_EQ(r->window_count(), 1u);
}

TEST_F(LanFixture, OnlySixteenRecentAnswersAreKept) {
  std::vector<lan::Query> qs;
  for (int i = 0; i < 17; ++i) {
    qs.push_back(query());
    ASSERT_TRUE(answered(r->decide(qs.back(), from)));
    r->answered(qs.back(), lan::Bytes{static_cast<uint8_t>(i)});
  }
  EXPECT_TRUE(answered(r->decide(qs[0], from)));  // forgotten: answered anew
  EXPECT_TRUE(std::holds_alternative<lan::Resend>(r->decide(qs[16], from)));
}

// ------------------------------------------------------------- the socket

uint16_t free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(LanSocket, AnswersOverUdpWithASignedReply) {
  mavu_base::log::Capture logs{"info"};
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .name = "lan-test"}};
  auto id = std::make_shared<const mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  config::Config cfg;
  cfg.account = mavu_account::Binding{"u1", "a@example.invalid"};
  state::Options so;
  so.env = mavu_base::Env::table({});
  auto st = std::make_shared<state::AgentState>(cfg, id, so);
  st->update([](state::StatusInfo& s) { s.device_id = mavu_proto::format_device_id(42); });
  auto pending = std::make_shared<PendingRequests>();
  std::shared_ptr<mavu_net::node::Node> node;
  auto make = [&]() -> rt::awaitable<void> {
    node = mavu_net::node::Node::create(id, 0, std::nullopt, mavu_base::Env::table({}));
    co_return;
  };
  runtime.block_on(make());
  LanOptions lo;
  lo.port = free_udp_port();
  lo.env = mavu_base::Env::table({});
  auto task = runtime.spawn(lan_requests(node, st, pending, lo));

  auto ctl = mavu_crypto::Identity::generate();
  lan::Query q;
  q.n.fill(3);
  q.w = {lan_tag(id->public_key(), q.n)};
  q.c = ctl.public_key();
  q.d = 9;
  q.m = mavu_proto::AuthMode::Account;
  const auto bytes = lan::encode(q);
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{0, 200'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(lo.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<lan::Bytes> replies;
  // UDP may lose a datagram: ask until three replies came (each one a repeat).
  for (int i = 0; i < 200 && replies.size() < 3; ++i) {
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    uint8_t buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) replies.emplace_back(buf, buf + n);
  }
  ::close(fd);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], replies[1]);
  EXPECT_EQ(replies[1], replies[2]);
  auto reply = lan::parse_reply(replies[0]);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->d, 42u);
  EXPECT_EQ(reply->n, q.n);
  const auto signed_bytes = lan::transcript(q, *reply);
  EXPECT_TRUE(mavu_crypto::verify_signature(id->public_key(), signed_bytes, reply->sig));
  EXPECT_EQ(pending->size(), 1u);  // three replies, one request
  task.abort();
  auto closing = [&]() -> rt::awaitable<void> { co_await node->shutdown(); };
  runtime.block_on(closing());
}

TEST(LanSocket, PortTakenRetriesAfterGrowingDelays) {
  mavu_base::log::Capture logs{"info"};
  auto clock = std::make_shared<mavu_base::ManualClock>();
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .name = "lan-test", .clock = clock}};
  auto id = std::make_shared<const mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  state::Options so;
  so.clock = clock;
  so.env = mavu_base::Env::table({});
  auto st = std::make_shared<state::AgentState>(config::Config{}, id, so);
  // Holds the port without SO_REUSEPORT, so the responder's bind fails.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  LanOptions lo;
  lo.port = ntohs(a.sin_port);
  lo.env = mavu_base::Env::table({});
  lo.clock = clock;
  auto task = runtime.spawn(lan_requests(nullptr, st, std::make_shared<PendingRequests>(), lo));
  auto warnings = [&] {
    std::vector<std::string> out;
    for (auto& l : logs.lines())
      if (l.find("LAN requests: ") != std::string::npos) out.push_back(l);
    return out;
  };
  for (int delay : {5, 10, 20, 40}) {
    while (clock->watchers() == 0) std::this_thread::sleep_for(1ms);
    const auto w = warnings();
    ASSERT_FALSE(w.empty());
    EXPECT_NE(w.back().find("again in " + std::to_string(delay) + "s"), std::string::npos) << w.back();
    const size_t before = w.size();
    clock->advance(std::chrono::seconds(delay));
    while (warnings().size() == before) std::this_thread::sleep_for(1ms);
  }
  task.abort();
  ::close(fd);
}

TEST(LanSocket, SwitchedOffByMavuLanZeroOnly) {
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 1, .name = "lan-test"}};
  auto id = std::make_shared<const mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  state::Options so;
  so.env = mavu_base::Env::table({});
  auto st = std::make_shared<state::AgentState>(config::Config{}, id, so);
  LanOptions lo;
  lo.env = mavu_base::Env::table({{"MAVU_LAN", "0"}});
  runtime.block_on(lan_requests(nullptr, st, std::make_shared<PendingRequests>(), lo));  // returns at once
  SUCCEED();
}

}  // namespace
}  // namespace mavu_agent
