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
#include "mavu_rt/runtime.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/node.hpp"
#include "mavu_proto/device_id.hpp"

namespace mavu_agent {
namespace {

using namespace std::chrono_literals;
namespace lan = mavu_net::lan;
using mavu_proto::CandidateKind;

// Tests the responder's decisions without a socket: it gets no node, and the tests call decide()
// and answered() themselves. State, pending requests and responder share one manual clock, so
// advancing it moves all three together.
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
    // The tag is computed from the host's key and the nonce, so the nonce must be complete before
    // this line. A test that changes the nonce later needs a new tag.
    q.w = {lan_tag(id->public_key(), q.n)};
    q.c = controller.public_key();
    q.d = 777;
    q.m = mavu_proto::AuthMode::Account;
    // One private LAN address and one public address; only the first is expected to reach the
    // pending request.
    q.cands = {{mavu_proto::SocketAddr::v4({192, 168, 5, 5}, 4000), CandidateKind::Host},
               {mavu_proto::SocketAddr::v4({198, 51, 100, 5}, 4000), CandidateKind::ServerReflexive}};
    return q;
  }
  static bool answered(const lan::Decision& d) { return std::holds_alternative<lan::Answer>(d); }
  static bool resent(const lan::Decision& d) { return std::holds_alternative<lan::Resend>(d); }
  // Another sender on the LAN per `i`.
  static mavu_net::SocketAddr sender(int i) {
    return mavu_net::SocketAddr::v4({10, 1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}, 5000);
  }
  // decide() and, when it answered, answered() as serve_on calls them.
  lan::Decision ask(const lan::Query& q, const mavu_net::SocketAddr& at) {
    auto d = r->decide(q, at);
    // The cached datagram is the first two bytes of the nonce, which lets a test tell whose answer
    // a later resend carries. Without this call decide() has no datagram to resend.
    if (answered(d)) r->answered(q, lan::Bytes{q.n[0], q.n[1]});
    return d;
  }
  const mavu_net::SocketAddr from = mavu_net::SocketAddr::v4({192, 168, 5, 5}, 5000);
};

// Each case spoils one thing in a query that would otherwise be answered, so the refusal can only
// come from that change.
TEST_F(LanFixture, RefusedQueries) {
  struct Case {
    const char* name;
    std::function<void(lan::Query&)> change;
  };
  const Case cases[] = {
      {"nine tags with ours among them",
       [](lan::Query& q) {
         // Our own tag is kept and put last after eight blank ones. The query still names this
         // host and is refused for having nine tags.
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
  // Seven blank tags in front make eight with ours in the last place, so the whole list has to be
  // searched and the limit itself is allowed.
  q.w.insert(q.w.begin(), 7, lan::Tag{});
  EXPECT_TRUE(answered(r->decide(q, from)));
}

TEST_F(LanFixture, SettingsAndStatusThatTurnQueriesAway) {
  // Each from its own sender, so no refusal here is a spent share.
  {
    // The block ends the lock before decide() is called, so this thread never asks for a decision
    // while holding the config mutex.
    std::lock_guard lk(st->config_mu);
    st->config.hosting = false;
  }
  EXPECT_FALSE(answered(r->decide(query(), sender(1))));
  {
    std::lock_guard lk(st->config_mu);
    // Hosting goes back to unset, which the answered query at the end of the test shows to be no
    // obstacle. The missing account is thus the only cause of the next refusal.
    st->config.hosting.reset();
    st->config.account.reset();
  }
  EXPECT_FALSE(answered(r->decide(query(), sender(2))));
  {
    std::lock_guard lk(st->config_mu);
    st->config.account = mavu_account::Binding{"u1", "a@example.invalid"};
  }
  st->update([](state::StatusInfo& s) { s.device_id.reset(); });
  EXPECT_FALSE(answered(r->decide(query(), sender(3))));
  // An id that is present but does not parse as a device number turns queries away just like a
  // missing one.
  st->update([](state::StatusInfo& s) { s.device_id = "not a number"; });
  EXPECT_FALSE(answered(r->decide(query(), sender(4))));
  st->update([](state::StatusInfo& s) { s.device_id = mavu_proto::format_device_id(42); });
  // This flag belongs to the whole process and not to the fixture. It must be cleared again below,
  // or later tests in the same program would be refused too.
  update::RESTARTING.store(true);
  EXPECT_FALSE(answered(r->decide(query(), sender(5))));
  update::RESTARTING.store(false);
  EXPECT_EQ(pending->size(), 0u);

  // With every setting put back, the same kind of query is answered, which shows that the refusals
  // above came from the settings.
  auto q = query();
  auto d = r->decide(q, from);
  ASSERT_TRUE(answered(d));
  const auto& a = std::get<lan::Answer>(d);
  EXPECT_EQ(a.device_id, 42u);
  EXPECT_EQ(a.platform, mavu_proto::Platform::MacOs);
  // Integers below 2^53 fit a double exactly, so the session number survives a reader that keeps
  // its numbers as doubles.
  EXPECT_LT(a.session, uint64_t(1) << 53);
  // The map is only reached through with(). A failed ASSERT in here leaves the lambda and not the
  // test, and at() throws if the session was never stored.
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
  // Hands over the datagram that was sent, so that the repeats below get exactly these bytes back.
  r->answered(q, datagram);
  for (int i = 0; i < 2; ++i) {
    auto d = r->decide(q, from);
    ASSERT_TRUE(std::holds_alternative<lan::Resend>(d));
    EXPECT_EQ(std::get<lan::Resend>(d).datagram, datagram);
  }
  EXPECT_EQ(pending->size(), 1u);
  EXPECT_EQ(r->window_count(), 1u);  // repeats do not count
  // The window is shared by all senders (each sender's own share is smaller).
  for (int i = 2; i <= 30; ++i) EXPECT_TRUE(answered(r->decide(query(), sender(i)))) << i;
  // The first query and those numbered 2 to 30 make thirty counted answers. Each came from its own
  // sender, so this refusal is due to the shared window and not to one sender's share.
  EXPECT_FALSE(answered(r->decide(query(), sender(31))));  // the 31st
  clock->advance(60s);
  EXPECT_FALSE(answered(r->decide(query(), sender(32))));  // 60 s exactly is still the window
  clock->advance(1s);
  EXPECT_TRUE(answered(r->decide(query(), from)));  // a new window
  // The count starts over with the query just answered; the two refused ones before it left
  // nothing behind.
  EXPECT_EQ(r->window_count(), 1u);
}

TEST_F(LanFixture, AFloodingSenderGetsItsShareOnlyUntilTheWindowEnds) {
  const auto flooder = sender(66);
  // Every query here has a new nonce, so none is a repeat: the first kLanPerSource are answered
  // and the rest of the forty are refused.
  for (uint32_t i = 1; i <= 40; ++i)
    EXPECT_EQ(answered(r->decide(query(), flooder)), i <= kLanPerSource) << i;
  EXPECT_EQ(pending->size(), kLanPerSource);
  EXPECT_EQ(r->window_count(), kLanPerSource);  // the refused ones spent nobody's window
  // The others are still answered, up to their own share each.
  for (uint32_t i = 1; i <= kLanPerSource; ++i) EXPECT_TRUE(answered(r->decide(query(), from))) << i;
  EXPECT_FALSE(answered(r->decide(query(), from)));
  EXPECT_TRUE(answered(r->decide(query(), sender(67))));
  // The port is the sender's to change; the share goes by address.
  EXPECT_FALSE(answered(r->decide(query(), mavu_net::SocketAddr::v4({10, 1, 0, 66}, 6000))));
  // The IPv4-mapped IPv6 form of the address falls under the same share, so a sender gains nothing
  // by arriving through a dual-stack socket.
  EXPECT_FALSE(answered(r->decide(query(), mavu_net::to_mapped(flooder))));
  clock->advance(60s);
  EXPECT_FALSE(answered(r->decide(query(), flooder)));
  clock->advance(1s);
  EXPECT_TRUE(answered(r->decide(query(), flooder)));  // a new window, a new share
}

TEST_F(LanFixture, ForgedAddressesKeepTheSenderTableBounded) {
  // A thousand different addresses ask once each. The sender table stops growing at kLanSources,
  // and the requests stop at the shared limit for a window.
  for (int i = 0; i < 1000; ++i) r->decide(query(), sender(i));
  EXPECT_EQ(r->sources_tracked(), kLanSources);
  EXPECT_EQ(pending->size(), kLanPerWindow);
  // One second past the window, because 60 seconds exactly still belongs to it.
  clock->advance(61s);
  EXPECT_TRUE(answered(r->decide(query(), from)));
  EXPECT_EQ(r->sources_tracked(), 1u);  // a new window forgets them
}

// Works on LanShares alone, with no window or responder around it. Two senders are known before
// the flood of new addresses: one keeps asking and must be remembered, the other stays silent and
// may be dropped.
TEST(LanShares, ASpentShareOutlivesForgedAddressesWhileItsSenderKeepsAsking) {
  LanShares shares;
  const LanSource spent = lan_source(mavu_net::SocketAddr::v4({192, 168, 1, 2}, 1));
  const LanSource quiet = lan_source(mavu_net::SocketAddr::v4({192, 168, 1, 3}, 1));
  // Uses up one of this sender's admissions, which the end of the test relies on to tell a kept
  // entry from a new one.
  ASSERT_TRUE(shares.admit(quiet));
  for (uint32_t i = 0; i < kLanPerSource; ++i) ASSERT_TRUE(shares.admit(spent));
  for (int i = 0; i < 1000; ++i) {
    LanSource forged{};
    // The number goes into the last two bytes of the address, so i = 300 gives 1 and 44, and all
    // thousand sources differ.
    forged[14] = static_cast<uint8_t>(i >> 8);
    forged[15] = static_cast<uint8_t>(i);
    EXPECT_TRUE(shares.admit(forged)) << i;
    // The spent sender asks again at i = 0, 32, 64 and so on. Being refused still keeps its entry
    // alive; if the entry were pushed out, admit() would start a new share and return true.
    if (i % 32 == 0) {
      EXPECT_FALSE(shares.admit(spent)) << i;
    }
    ASSERT_LE(shares.size(), kLanSources);
  }
  // The quiet one was forgotten: its share starts over, which is all an
  // eviction can give a sender.
  for (uint32_t i = 0; i < kLanPerSource; ++i) EXPECT_TRUE(shares.admit(quiet)) << i;
  // A whole share was admitted just before this. Had the earlier admission been remembered, the
  // last one of that loop would already have failed.
  EXPECT_FALSE(shares.admit(quiet));
}

TEST_F(LanFixture, CachedAnswersBelongToTheirAsker) {
  const auto mine = query();
  ASSERT_TRUE(answered(ask(mine, from)));
  // Another sender answers many queries, window after window.
  const auto other = sender(7);
  std::vector<lan::Query> theirs;
  // Four windows are needed because one window admits only kLanPerSource queries from a sender.
  // The clock moves 4 * 61 = 244 seconds in all, so the cached answers must outlast the rate
  // window.
  for (int w = 0; w < 4; ++w) {
    for (uint32_t i = 0; i < kLanPerSource; ++i) {
      theirs.push_back(query());
      ASSERT_TRUE(answered(ask(theirs.back(), other)));
    }
    clock->advance(61s);
  }
  // Its own oldest went, not mine.
  auto d = r->decide(mine, mavu_net::SocketAddr::v4({192, 168, 5, 5}, 5001));  // another port, same sender
  ASSERT_TRUE(resent(d));
  EXPECT_EQ(std::get<lan::Resend>(d).datagram, (lan::Bytes{mine.n[0], mine.n[1]}));
  // Only the newest kLanRecentPerSource answers are resent: with 12 answers and 4 kept, those
  // would be i = 8 to 11. The loop calls decide() without answered(), so asking does not change
  // what is cached.
  for (size_t i = 0; i < theirs.size(); ++i)
    EXPECT_EQ(resent(r->decide(theirs[i], other)), i + kLanRecentPerSource >= theirs.size()) << i;
  // My nonce from elsewhere: no reply reflected there, and no new request.
  const size_t requests = pending->size();
  EXPECT_TRUE(std::holds_alternative<lan::Decline>(r->decide(mine, other)));
  EXPECT_TRUE(std::holds_alternative<lan::Decline>(r->decide(mine, sender(8))));
  EXPECT_EQ(pending->size(), requests);
}

TEST_F(LanFixture, OnlySixteenRecentAnswersAreKept) {
  std::vector<lan::Query> qs;
  for (int i = 0; i < 17; ++i) {
    qs.push_back(query());
    // Each query has its own sender, so the limit per sender plays no part and only the total of
    // sixteen does. The seventeenth answer pushes out the first.
    ASSERT_TRUE(answered(r->decide(qs.back(), sender(i))));
    r->answered(qs.back(), lan::Bytes{static_cast<uint8_t>(i)});
  }
  // No answered() follows, so this new answer is not cached and does not push out qs[1], which is
  // checked last.
  EXPECT_TRUE(answered(r->decide(qs[0], sender(0))));  // forgotten: answered anew
  EXPECT_TRUE(resent(r->decide(qs[16], sender(16))));
  EXPECT_TRUE(resent(r->decide(qs[1], sender(1))));
}

// ------------------------------------------------------------- the socket

uint16_t free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  // The port stays zero, which has the kernel choose a free one at bind(); getsockname() then
  // reads it back in network byte order.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The responder on a real UDP port of loopback, for an account-bound host
// that is online as 000 000 042.
class LanResponderOnUdp : public ::testing::Test {
 protected:
  // Declared before the runtime and so destroyed after it, which keeps the capture in place while
  // the runtime's threads may still log.
  mavu_base::log::Capture logs{"info"};
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .name = "lan-test"}};
  std::shared_ptr<const mavu_crypto::Identity> id =
      std::make_shared<const mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<state::AgentState> st;
  PendingMap pending = std::make_shared<PendingRequests>();
  std::shared_ptr<mavu_net::node::Node> node;
  LanOptions lo;
  std::optional<rt::JoinHandle<void>> task;

  void SetUp() override {
    config::Config cfg;
    cfg.account = mavu_account::Binding{"u1", "a@example.invalid"};
    state::Options so;
    so.env = mavu_base::Env::table({});
    st = std::make_shared<state::AgentState>(cfg, id, so);
    st->update([](state::StatusInfo& s) { s.device_id = mavu_proto::format_device_id(42); });
    // The node is created inside a coroutine, so that create() runs on the runtime and not on the
    // test's thread.
    auto make = [&]() -> rt::awaitable<void> {
      node = mavu_net::node::Node::create(id, 0, std::nullopt, mavu_base::Env::table({}));
      co_return;
    };
    runtime.block_on(make());
    lo.port = free_udp_port();
    // An empty table stands in for the process environment, so a MAVU_LAN set in the tester's
    // shell has no effect here.
    lo.env = mavu_base::Env::table({});
    task = runtime.spawn(lan_requests(node, st, pending, lo));
  }
  void TearDown() override {
    // The responder is told to stop before the node it was given is shut down.
    task->abort();
    auto closing = [&]() -> rt::awaitable<void> { co_await node->shutdown(); };
    runtime.block_on(closing());
  }
};

TEST_F(LanResponderOnUdp, AnswersOverUdpWithASignedReply) {

  auto ctl = mavu_crypto::Identity::generate();
  lan::Query q;
  // The nonce is fixed and the query is encoded once, so every datagram sent below is a repeat of
  // the same question.
  q.n.fill(3);
  q.w = {lan_tag(id->public_key(), q.n)};
  q.c = ctl.public_key();
  q.d = 9;
  q.m = mavu_proto::AuthMode::Account;
  const auto bytes = lan::encode(q);
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Each recv() gives up after 200 ms, so the 200 tries below end after about 40 seconds even if
  // no reply comes.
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
  // The replies must match byte for byte: a repeat gets the stored datagram, not a newly made one.
  EXPECT_EQ(replies[0], replies[1]);
  EXPECT_EQ(replies[1], replies[2]);
  auto reply = lan::parse_reply(replies[0]);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->d, 42u);
  EXPECT_EQ(reply->n, q.n);
  // The signed bytes are built from the query and the reply together, so a signature for another
  // query would not verify here.
  const auto signed_bytes = lan::transcript(q, *reply);
  EXPECT_TRUE(mavu_crypto::verify_signature(id->public_key(), signed_bytes, reply->sig));
  EXPECT_EQ(pending->size(), 1u);  // three replies, one request
}

// A UDP socket on 127.0.0.`host` (all of 127/8 is the loopback).
int udp_from_loopback(uint8_t host) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The host number becomes the last byte, so 2 gives 127.0.0.2. Shares go by address, so senders
  // that should count separately need different addresses and not just different ports.
  a.sin_addr.s_addr = htonl((127u << 24) | host);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    // The callers check for a negative descriptor, which ends the test before anything is sent.
    return -1;
  }
  timeval tv{0, 200'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

TEST_F(LanResponderOnUdp, AFloodFromOneAddressLeavesAnotherAnswered) {

  auto ctl = mavu_crypto::Identity::generate();
  auto query = [&](uint8_t n) {
    lan::Query q;
    // The whole nonce is filled with n, so each number makes a different query and the same number
    // makes a repeat.
    q.n.fill(n);
    q.w = {lan_tag(id->public_key(), q.n)};
    q.c = ctl.public_key();
    q.d = 9;
    q.m = mavu_proto::AuthMode::Account;
    return lan::encode(q);
  };
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(lo.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int flooder = udp_from_loopback(2);
  const int honest = udp_from_loopback(3);
  ASSERT_GE(flooder, 0);
  ASSERT_GE(honest, 0);
  // Asks until answered (UDP may lose a datagram; the responder may not be
  // bound yet the first time).
  auto ask = [&](uint8_t nonce) {
    const auto mine = query(nonce);
    std::optional<lan::Reply> reply;
    for (int i = 0; i < 200 && !reply; ++i) {
      ::sendto(honest, mine.data(), mine.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      uint8_t buf[4096];
      const ssize_t n = ::recv(honest, buf, sizeof buf, 0);
      if (n > 0) reply = lan::parse_reply(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
    }
    return reply;
  };
  // A reply proves that the socket is bound. Without it the flood could be sent before anyone
  // listens and would then test nothing.
  auto first = ask(3);  // the responder listens from here on
  ASSERT_TRUE(first);
  // More fresh queries than the whole window, all queued ahead of the honest one.
  for (int i = 0; i < 2 * static_cast<int>(kLanPerWindow); ++i) {
    // With a window of thirty, the sixty nonces run from 10 to 69 and never meet the honest
    // sender's 3 and 4.
    const auto b = query(static_cast<uint8_t>(10 + i));
    ::sendto(flooder, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  auto reply = ask(4);
  ::close(flooder);
  ::close(honest);
  ASSERT_TRUE(reply);
  // The nonce shows that this answers the second question and is not a late copy of the first
  // reply.
  EXPECT_EQ(reply->n[0], 4);
  // The flood leaves one share of requests, and the honest sender adds one for each of its two
  // questions.
  EXPECT_EQ(pending->size(), kLanPerSource + 2);
}

TEST(LanSocket, PortTakenRetriesAfterGrowingDelays) {
  mavu_base::log::Capture logs{"info"};
  auto clock = std::make_shared<mavu_base::ManualClock>();
  // The runtime uses the manual clock too, so the responder's waits end when the test advances the
  // clock and no real seconds pass.
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .name = "lan-test", .clock = clock}};
  auto id = std::make_shared<const mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  state::Options so;
  so.clock = clock;
  so.env = mavu_base::Env::table({});
  auto st = std::make_shared<state::AgentState>(config::Config{}, id, so);
  // Holds the port without SO_REUSEPORT, so the responder's bind fails.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  // Address and port stay zero: the socket takes a port of the kernel's choice on all IPv4
  // addresses and holds it until the end of the test.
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
  // Each round first waits until something watches the clock, that is, until the responder sleeps.
  // Advancing earlier could move time before the sleep begins, and the retry would then never come
  // due.
  for (int delay : {5, 10, 20, 40}) {
    while (clock->watchers() == 0) std::this_thread::sleep_for(1ms);
    const auto w = warnings();
    ASSERT_FALSE(w.empty());
    EXPECT_NE(w.back().find("again in " + std::to_string(delay) + "s"), std::string::npos) << w.back();
    // The count is taken before the clock moves, so the loop after it waits for the warning of the
    // next failed bind. The following round then reads that one, with the doubled delay.
    const size_t before = w.size();
    clock->advance(std::chrono::seconds(delay));
    while (warnings().size() == before) std::this_thread::sleep_for(1ms);
  }
  task.abort();
  ::close(fd);
}

// The test passes by coming to an end: block_on() waits for the coroutine, so a responder that
// went on listening or retrying would hang here.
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
