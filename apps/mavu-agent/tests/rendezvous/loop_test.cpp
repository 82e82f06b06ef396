// The rendezvous loop against the fake signalling and STUN servers on
// loopback, with recording punch hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "mavu_agent/rendezvous.hpp"
#include "mavu_agent/update.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/node.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/device_id.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace mavu_agent {
namespace {

using namespace std::chrono_literals;
using mavu_proto::Candidate;
using mavu_proto::CandidateKind;
namespace sm = mavu_proto::server_msg;
namespace cm = mavu_proto::client_msg;

// Polls through eventually() because the loop runs on other threads and talks over real sockets.
// The 10 s default is a ceiling for slow machines, not a delay that a passing test sits out.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return mavu_testing::eventually(done, limit);
}

// What the hooks saw, shared between the runtime's threads and the test thread. `mu` guards the
// two vectors and the counters are atomic. `hold` has no lock, so a test must set it before
// start().
struct Recorded {
  std::mutex mu;
  std::vector<std::pair<mavu_proto::PeerInfo, bool>> answers;  // peer, warm
  std::vector<std::pair<mavu_proto::PeerInfo, std::chrono::milliseconds>> traversals;
  std::atomic<int> verify{0}, updates{0}, nudges{0}, mirrors{0}, dropped{0};
  // When set, host_answer waits until it is notified.
  std::shared_ptr<rt::Notify> hold;
};

// The punch that the host_answer hook hands to the loop. It does no networking and counts what is
// done to it, and its destructor shows when the loop lets go of a request.
class RecordingPunch final : public SignalledPunch {
 public:
  // Shared ownership keeps the record alive for a punch that is destroyed late, since the
  // destructor still writes to it.
  explicit RecordingPunch(std::shared_ptr<Recorded> r) : r_(std::move(r)) {}
  ~RecordingPunch() override { ++r_->dropped; }
  void connected() override {}
  void mirror(const std::shared_ptr<mavu_net::node::Node>&, const mavu_proto::PeerInfo&,
              const Candidate&) override {
    ++r_->mirrors;
  }

 private:
  std::shared_ptr<Recorded> r_;
};

// A peer that differs between calls by its session alone, so the session is what tells requests
// apart. It brings exactly two candidates, and the Trickle test counts on that number.
mavu_proto::PeerInfo controller(uint64_t session) {
  mavu_proto::PeerInfo p;
  p.session = session;
  p.device_id = 123456789;
  p.pubkey.fill(9);
  p.name = "ctl";
  p.candidates = {{mavu_proto::SocketAddr::v4({192, 168, 1, 20}, 40000), CandidateKind::Host},
                  {mavu_proto::SocketAddr::v4({198, 51, 100, 20}, 40000), CandidateKind::ServerReflexive}};
  return p;
}

// One agent loop against one fake signalling server and one fake STUN server. Members are
// destroyed in reverse order, so the node, the state and the loop's handle go before the runtime
// they ran on, and `env` can use `dir` because `dir` is declared first.
class LoopTest : public ::testing::Test {
 protected:
  mavu_base::log::Capture logs{"info"};
  mavu_testing::TempDir dir;
  mavu_base::Env env = mavu_base::Env::table({{"MAVU_AGENT_DATA", dir.path().string()}});
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 3, .max_blocking_threads = 6, .name = "rdv-test"}};
  mavu_testing::FakeStunServer stun{1};
  mavu_testing::FakeSignal server;
  std::shared_ptr<const mavu_crypto::Identity> id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<state::AgentState> st;
  std::shared_ptr<mavu_net::node::Node> node;
  PendingMap pending = std::make_shared<PendingRequests>();
  std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
  RendezvousOptions o;
  std::optional<rt::JoinHandle<void>> loop;

  // The default welcome, naming the fake STUN server so that gathering stays on loopback. Tests
  // that need a refusal or a hedge start from this and change single fields.
  mavu_testing::SignalScript script() {
    mavu_testing::SignalScript s;
    s.welcome.stun = {"127.0.0.1:" + std::to_string(stun.port())};
    return s;
  }

  // Prepares everything but does not start the loop, which leaves each test free to change `o`,
  // the server's script or `rec->hold` before it calls start().
  void SetUp() override {
    config::Config cfg;
    cfg.server = server.url();
    // The settings exist twice, in this file and in the AgentState made below. Several tests
    // change just one of the two to see where the loop picks the change up.
    cfg.save(env);
    state::Options so;
    so.env = env;
    st = std::make_shared<state::AgentState>(cfg, id, so);
    server.set_default(script());
    // The coroutine reaches `this` through the lambda object, so the lambda needs a name and must
    // outlive the run. A temporary would be gone while the coroutine still used it; block_on
    // returns before `make` leaves scope.
    auto make = [this]() -> rt::awaitable<void> {
      std::vector<mavu_crypto::Bytes> alpn;
      for (auto& p : mavu_proto::protocol_ids()) alpn.emplace_back(p.begin(), p.end());
      node = mavu_net::node::Node::create(id, 0, alpn, mavu_base::Env::table({}));
      co_return;
    };
    runtime.block_on(make());

    auto settings = std::make_shared<mavu_net::signal::SignalSettings>();
    // An empty table and a fixed NoTunnel answer keep the proxy variables and tunnels of the
    // machine running the tests out of the route choice. The TURN settings below get the same
    // treatment.
    settings->route.env = mavu_base::Env::table({});
    settings->route.tunnel = [] { return mavu_net::route::TunnelState(mavu_net::route::NoTunnel{}); };
    o.signal = settings;
    o.env = env;
    auto turn = std::make_shared<mavu_net::turn::TurnSettings>();
    // The built-in list also points at the fake server, so this second source of STUN addresses
    // stays on loopback too.
    turn->builtin_servers = {"127.0.0.1:" + std::to_string(stun.port())};
    turn->route.env = mavu_base::Env::table({});
    turn->route.tunnel = [] { return mavu_net::route::TunnelState(mavu_net::route::NoTunnel{}); };
    turn->per_server = 1s;
    o.turn = turn;
    o.keepalive = false;
    // Short limits keep a failing step from stretching the test. The test of the killed link
    // raises replacement_wait again, because there the wait itself matters.
    o.gather_limit = 3s;
    o.probe_limit = 300ms;
    o.timings.replacement_wait = 2s;
    o.timings.send_limit = 2s;
    // The hooks capture this copy by value instead of `this`, so they share ownership of the
    // record and do not reach into the fixture.
    auto r = rec;
    o.verify_binding = [r](std::shared_ptr<state::AgentState>) -> rt::awaitable<void> {
      ++r->verify;
      co_return;
    };
    o.update_task = [r](std::shared_ptr<state::AgentState>, bool) -> rt::awaitable<void> {
      ++r->updates;
      co_return;
    };
    o.nudge = [r] { ++r->nudges; };
    // Records the request first and waits on `hold` afterwards. A test can therefore see the entry
    // in `answers` and know that the loop is still inside this call.
    o.punch.host_answer = [r](std::shared_ptr<mavu_net::node::Node>, mavu_proto::PeerInfo peer, bool warm,
                              std::optional<bool>, std::vector<std::string>,
                              Candidates offer) -> rt::awaitable<AnswerPunch> {
      {
        // The lock ends with this block, before the co_await. A suspended coroutine may resume on
        // another thread, where a std::mutex must not be unlocked, and the test thread needs `mu`
        // while the hook is held.
        std::lock_guard lk(r->mu);
        r->answers.emplace_back(peer, warm);
      }
      if (auto hold = r->hold) co_await hold->notified();
      // The offer goes back unchanged, which is why a test can compare the size of the answer's
      // candidate list with the list sent earlier in UpdateCandidates.
      co_return AnswerPunch{std::move(offer), std::make_unique<RecordingPunch>(r)};
    };
    // Records the peer and the time limit and returns an empty guard, so no traversal runs and the
    // test sees just what the loop asked for.
    o.punch.start_traversal = [r](std::shared_ptr<mavu_net::node::Node>, mavu_proto::PeerInfo peer, uint32_t,
                                  std::chrono::milliseconds limit) {
      std::lock_guard lk(r->mu);
      r->traversals.emplace_back(std::move(peer), limit);
      return rt::TaskGuard{};
    };
    // Replaces the `o.env` set above with a table that also has MAVU_RESCUE at "0". The warm
    // request test puts back a table without that entry.
    o.env = mavu_base::Env::table({{"MAVU_AGENT_DATA", dir.path().string()}, {"MAVU_RESCUE", "0"}});
  }

  void TearDown() override {
    // The loop is stopped before the node it uses is shut down. `loop` is empty if a test never
    // got as far as start().
    if (loop) loop->abort();
    if (HasFailure())
      for (auto& l : logs.lines()) std::cerr << l << "\n";
    auto closing = [this]() -> rt::awaitable<void> { co_await node->shutdown(); };
    runtime.block_on(closing());
  }

  // Tests that change `o` do so before this call, because the options are handed to the loop here.
  void start() { loop = runtime.spawn(rendezvous_loop(st, node, pending, o)); }

  template <class T>
  std::vector<T> sent(size_t conn) {
    // Picks the messages of type T out of what connection `conn` received, in order of arrival. An
    // index into the result counts messages of that type, so sent<cm::Answer>(0)[1] is the second
    // Answer whatever else came between.
    std::vector<T> out;
    for (auto& m : server.messages(conn))
      if (auto* x = std::get_if<T>(&m)) out.push_back(*x);
    return out;
  }
  // Matches a part of a formatted line, so it also finds messages that carry fields.
  // LoopClockTest's count() compares the whole message instead.
  bool logged(std::string_view text) {
    for (auto& l : logs.lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(LoopTest, SignsInGoesOnlineAndSendsItsCandidates) {
  start();
  ASSERT_TRUE(server.wait_signed_in(1));
  const auto c = server.connection(0);
  EXPECT_TRUE(c.hello_verified);
  EXPECT_NE(c.target.find("k=" + state::hex32(id->public_key())), std::string::npos) << c.target;
  ASSERT_TRUE(wait_for([&] { return !sent<cm::UpdateCandidates>(0).empty(); }));
  const auto up = sent<cm::UpdateCandidates>(0).front();
  // A reflexive candidate can be there only if a STUN exchange gave an answer, so this shows that
  // the server's address was used and not just stored.
  bool reflexive = false;
  for (auto& k : up.candidates) reflexive |= k.kind == CandidateKind::ServerReflexive;
  EXPECT_TRUE(reflexive);
  const auto s = st->status();
  EXPECT_TRUE(s.online);
  EXPECT_EQ(s.device_id, mavu_proto::format_device_id(42));
  EXPECT_EQ(s.server, server.url());
  EXPECT_FALSE(s.offline_why);
  EXPECT_TRUE(wait_for([&] { return rec->verify.load() == 1; }));
  // The STUN list from the welcome must also reach host_net(), which is read here without going
  // through the state.
  EXPECT_EQ(host_net().stun, script().welcome.stun);
}

TEST_F(LoopTest, AnswersARequestAndRepeatsTheSavedAnswer) {
  start();
  ASSERT_TRUE(server.wait_signed_in(1));
  ASSERT_TRUE(wait_for([&] { return !sent<cm::UpdateCandidates>(0).empty(); }));
  const auto offered = sent<cm::UpdateCandidates>(0).front().candidates;
  server.send(0, sm::Incoming{mavu_proto::AuthMode::Account, controller(77), false});
  ASSERT_TRUE(wait_for([&] { return sent<cm::Answer>(0).size() == 1; }));
  const auto a = sent<cm::Answer>(0).front();
  EXPECT_EQ(a.session, 77u);
  EXPECT_TRUE(a.accept);
  EXPECT_EQ(a.candidates.size(), offered.size());
  EXPECT_TRUE(a.net.has_value());
  EXPECT_EQ(pending->size(), 1u);
  pending->with([](PendingRequests::Map& m) {
    EXPECT_EQ(m.at(77).mode, mavu_proto::AuthMode::Account);
    EXPECT_TRUE(m.at(77).answer.has_value());
  });

  // The same session again. The loop must send the stored answer, equal in all fields, without
  // calling host_answer a second time, so `answers` stays at one entry.
  server.send(0, sm::Incoming{mavu_proto::AuthMode::Account, controller(77), false});
  ASSERT_TRUE(wait_for([&] { return sent<cm::Answer>(0).size() == 2; }));
  EXPECT_EQ(sent<cm::Answer>(0)[1], a);
  {
    std::lock_guard lk(rec->mu);
    EXPECT_EQ(rec->answers.size(), 1u);  // one punching
  }
  EXPECT_TRUE(logged("request repeated by the server: answering again"));
  // The first punch must still be held: a repeat that replaced the pending entry would destroy it
  // and raise this count.
  EXPECT_EQ(rec->dropped.load(), 0);
}

TEST_F(LoopTest, TrickleMirrorsAndPunchesAtMostFourRelayedTwice) {
  start();
  ASSERT_TRUE(server.wait_signed_in(1));
  server.send(0, sm::Incoming{mavu_proto::AuthMode::Account, controller(5), false});
  ASSERT_TRUE(wait_for([&] { return sent<cm::Answer>(0).size() == 1; }));
  // Builds `n` relayed candidates with consecutive last octets. The calls below use 1 to 6, 20, 30
  // and 40, so no address repeats and a lower total cannot come from duplicates.
  auto relayed = [](uint8_t first, int n) {
    std::vector<Candidate> out;
    for (int i = 0; i < n; ++i)
      out.push_back({mavu_proto::SocketAddr::v4({203, 0, 113, static_cast<uint8_t>(first + i)}, 3478),
                     CandidateKind::Relayed});
    return out;
  };
  auto t1 = relayed(1, 6);
  t1.push_back({mavu_proto::SocketAddr::v4({198, 51, 100, 20}, 40010), CandidateKind::ServerReflexive});
  server.send(0, sm::Trickle{5, t1});
  server.send(0, sm::Trickle{5, relayed(20, 1)});
  server.send(0, sm::Trickle{5, relayed(30, 1)});
  server.send(0, sm::Trickle{999, relayed(40, 1)});  // unknown session: ignored
  ASSERT_TRUE(wait_for([&] {
    size_t n = 0;
    pending->with([&](PendingRequests::Map& m) { n = m.at(5).peer.candidates.size(); });
    // Two candidates come from controller(5), four of the six relayed ones from the first Trickle
    // and one from each of the next two, 8 in all. The reflexive one is not in this sum; it shows
    // up as the single mirror call below.
    return n == 2 + 4 + 1 + 1;
  }));
  std::lock_guard lk(rec->mu);
  ASSERT_EQ(rec->traversals.size(), 2u);  // the third Trickle records but does not punch
  EXPECT_EQ(rec->traversals[0].first.candidates.size(), 4u);
  EXPECT_EQ(rec->traversals[0].second, 20s);
  EXPECT_EQ(rec->mirrors.load(), 1);
}

TEST_F(LoopTest, NudgeAndChangedRequests) {
  start();
  ASSERT_TRUE(server.wait_signed_in(1));
  ASSERT_TRUE(wait_for([&] { return rec->verify.load() == 1; }));
  server.send(0, sm::Nudge{55});
  server.send(0, sm::Changed{"requests", std::nullopt});
  server.send(0, sm::Changed{"other", std::nullopt});
  server.send(0, sm::Changed{"requests", std::nullopt});
  // Signing in verifies once and each "requests" change adds one, so 1 + 2 = 3. The "other" change
  // must add nothing.
  ASSERT_TRUE(wait_for([&] { return rec->verify.load() == 3 && rec->nudges.load() == 1; }));
  // A call that should not happen cannot be waited for, so this leaves time for a fourth one to
  // show up before the count is checked again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rec->verify.load(), 3);
}

TEST_F(LoopTest, VersionRefusalStartsOneUpdateTask) {
  auto s = script();
  s.answer = mavu_testing::SignalAnswer::error;
  s.error = sm::Error{"too old", std::string("update_required"), std::string("2.0.0"),
                      std::string("https://example.invalid/update")};
  server.set_default(s);
  start();
  // The refusal's code, not its text, must lead to the reason "update". The status is polled
  // because it changes on the loop's threads.
  ASSERT_TRUE(wait_for([&] { return st->status().offline_why == std::optional<std::string>("update"); }));
  EXPECT_FALSE(st->status().online);
  EXPECT_TRUE(st->status().last_error.has_value());
  EXPECT_TRUE(wait_for([&] { return rec->updates.load() == 1; }));
  EXPECT_TRUE(logged("the signalling server no longer accepts this version: update required"));
  EXPECT_TRUE(wait_for([&] { return logged("rendezvous: next try"); }));
}

TEST_F(LoopTest, HostingSwitchedOffWhileBusyIsNotLost) {
  // Set before start(), since the hook reads it without a lock.
  rec->hold = std::make_shared<rt::Notify>();
  start();
  ASSERT_TRUE(server.wait_signed_in(1));
  server.send(0, sm::Incoming{mavu_proto::AuthMode::Account, controller(8), false});
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lk(rec->mu);
    return rec->answers.size() == 1;
  }));
  // The loop is inside the answer: switch hosting off now.
  {
    std::lock_guard lk(st->config_mu);
    st->config.hosting = false;
  }
  // Fired while host_answer is still held, so the loop is not waiting for this signal at that
  // moment. Releasing the hook first would let the loop get back to its wait and the test would no
  // longer cover the busy case.
  st->hosting_changed.fire();
  rec->hold->notify_one();
  ASSERT_TRUE(wait_for([&] { return logged("hosting turned off, going offline"); }));
  EXPECT_TRUE(wait_for([&] { return !st->status().online && pending->size() == 0; }));
}

TEST_F(LoopTest, NewServerInTheSettingsFileEndsTheCycle) {
  mavu_testing::FakeSignal other;
  other.set_default(script());
  start();
  ASSERT_TRUE(server.wait_signed_in(1));
  config::Config cfg = config::Config::load(env);
  cfg.server = other.url("127.0.0.1", "/v2/signal");
  // Changes the file alone and fires no signal, so the loop has to notice by reading the settings
  // again. The 15 s limit below leaves room for that.
  cfg.save(env);
  ASSERT_TRUE(other.wait_signed_in(1, 15s));
  EXPECT_TRUE(logged("server setting changed, reconnecting"));
  EXPECT_TRUE(wait_for([&] { return st->status().server == other.url("127.0.0.1", "/v2/signal"); }));
}

TEST_F(LoopTest, EmptyServerSettingShowsNoServer) {
  config::Config cfg = config::Config::load(env);
  // The setting is not empty but has a scheme that signalling cannot use. It goes into both the
  // file and the state, so the loop finds no usable address in either from its first pass.
  cfg.server = "ftp://nowhere";
  cfg.save(env);
  {
    std::lock_guard lk(st->config_mu);
    st->config.server = "ftp://nowhere";
  }
  start();
  ASSERT_TRUE(wait_for([&] { return st->status().offline_why == std::optional<std::string>("server"); }));
  EXPECT_FALSE(st->status().online);
  cfg.server = server.url();
  // Again the file alone: the loop must recover from a bad setting by itself, without a restart or
  // a signal.
  cfg.save(env);
  EXPECT_TRUE(server.wait_signed_in(1, 15s));
}


TEST_F(LoopTest, WarmRequestHasNoRescueAndRestartingTurnsRequestsAway) {
  o.env = mavu_base::Env::table({{"MAVU_AGENT_DATA", dir.path().string()}});  // rescue on
  start();
  ASSERT_TRUE(server.wait_signed_in(1));
  server.send(0, sm::Incoming{mavu_proto::AuthMode::Account, controller(40), true});
  ASSERT_TRUE(wait_for([&] { return sent<cm::Answer>(0).size() == 1; }));
  {
    std::lock_guard lk(rec->mu);
    ASSERT_EQ(rec->answers.size(), 1u);
    EXPECT_TRUE(rec->answers[0].second);
  }
  // A flag for the whole process, not for this fixture, so it is cleared again below once both
  // answers are in.
  update::RESTARTING.store(true);
  server.send(0, sm::Incoming{mavu_proto::AuthMode::Account, controller(41), false});
  server.send(0, sm::Incoming{mavu_proto::AuthMode::Account, controller(40), true});  // answered before: saved answer
  ASSERT_TRUE(wait_for([&] { return sent<cm::Answer>(0).size() == 3; }));
  update::RESTARTING.store(false);
  const auto answers = sent<cm::Answer>(0);
  // Answers arrive in the order of the requests: 40, 41, then 40 again. The new session 41 is
  // turned away with no candidates and no net, while 40 still gets its saved answer because it was
  // accepted before the flag was set.
  EXPECT_EQ(answers[1], (cm::Answer{41, false, {}, std::nullopt}));
  EXPECT_EQ(answers[2], answers[0]);
  std::this_thread::sleep_for(3s);  // past the rescue's wait: a warm request has none
  EXPECT_FALSE(logged("answering from a fresh socket too"));
  EXPECT_FALSE(logged("spare sockets all in use"));
}



TEST_F(LoopTest, HostingOffNeverSignsInAndEmptiesThePendingMap) {
  {
    std::lock_guard lk(st->config_mu);
    st->config.hosting = false;
  }
  mavu_proto::PeerInfo p;
  p.session = 3;
  // The old entry and the old error give the test something to wait for. Once both are gone the
  // loop has run its hosting-off step, and the pause below then checks that no connection follows.
  pending->insert(Pending(p, mavu_proto::AuthMode::Account));
  st->update([](state::StatusInfo& s) { s.last_error = "old"; });
  start();
  ASSERT_TRUE(wait_for([&] { return pending->size() == 0 && !st->status().last_error; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_FALSE(st->status().online);
  EXPECT_FALSE(st->status().offline_why);
  {
    std::lock_guard lk(st->config_mu);
    st->config.hosting = true;
  }
  st->hosting_changed.fire();
  EXPECT_TRUE(server.wait_signed_in(1, 3s));  // at once, not after the 5 s re-check
}

TEST_F(LoopTest, ReconnectDuringTheBackOffTriesAtOnce) {
  auto s = script();
  s.answer = mavu_testing::SignalAnswer::error;
  s.error = sm::Error{"too old", std::string("version_mismatch"), std::string("2.0.0"), std::nullopt};
  server.set_default(s);
  start();
  ASSERT_TRUE(wait_for([&] { return logged("rendezvous: next try"); }));
  // The loop must be waiting on `reconnect` before it is woken, so that the wake-up falls inside
  // the back-off and not ahead of it.
  ASSERT_TRUE(wait_for([&] { return st->reconnect.waiting() > 0; }));
  EXPECT_EQ(server.connections(), 1u);  // an hour's wait lies ahead
  st->reconnect.notify_waiters();
  EXPECT_TRUE(server.wait_connections(2, 5s));
  EXPECT_EQ(rec->updates.load(), 1);  // one update task for the whole refusal streak
  // Waiting on `reconnect` again means that the second refusal has been dealt with, so an extra
  // update task would have been started by now.
  ASSERT_TRUE(wait_for([&] { return st->reconnect.waiting() > 0; }));
  EXPECT_EQ(rec->updates.load(), 1);
}

TEST_F(LoopTest, APortMappingChangeRegathersAtOnce) {
  auto changed = std::make_shared<rt::Notify>();
  auto mapped = std::make_shared<std::atomic<bool>>(false);
  o.portmap.changed = changed;
  o.portmap.public_addr = [mapped]() -> std::optional<mavu_net::SocketAddr> {
    if (!mapped->load()) return std::nullopt;
    return mavu_net::SocketAddr::v4({198, 51, 100, 77}, 5000);
  };
  start();
  ASSERT_TRUE(server.wait_signed_in(1));
  ASSERT_TRUE(wait_for([&] { return sent<cm::UpdateCandidates>(0).size() == 1; }));
  // The address is stored before the notification, otherwise the gathering it starts could still
  // read no mapping and send the old list.
  mapped->store(true);
  changed->notify_one();
  ASSERT_TRUE(wait_for([&] { return sent<cm::UpdateCandidates>(0).size() == 2; }));
  const auto second = sent<cm::UpdateCandidates>(0)[1].candidates;
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back().addr, mavu_proto::SocketAddr::v4({198, 51, 100, 77}, 5000));
  EXPECT_EQ(second.back().kind, CandidateKind::ServerReflexive);
  EXPECT_TRUE(logged("router port mapping changed"));
  // The same list from the next re-gather changes nothing.
  changed->notify_one();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(sent<cm::UpdateCandidates>(0).size(), 2u);
}

TEST_F(LoopTest, ALinkKilledMidCycleSendsTheUnconfirmedAnswerFirstOnItsReplacement) {
  // A server that allows a second sign-in beside a stalling link.
  auto s = script();
  // The welcome's hedge flag is what permits the second sign-in while the first link is still
  // open.
  s.welcome.hedge = true;
  server.set_default(s);
  o.timings.replacement_wait = 10s;  // the agent's: the replacement gets 5 s after the loss
  start();
  ASSERT_TRUE(server.wait_signed_in(1));
  ASSERT_TRUE(wait_for([&] { return !sent<cm::UpdateCandidates>(0).empty(); }));
  auto next = s;
  next.answer = mavu_testing::SignalAnswer::held;
  // Queued after the first sign-in, so it applies to the second connection. `held` keeps back that
  // connection's welcome until release_welcome(1).
  server.push_script(next);
  // The server no longer confirms anything: the answer stays unconfirmed and
  // its probe's silence brings the second sign-in.
  server.set_answers(0, true, false);
  server.send(0, sm::Incoming{mavu_proto::AuthMode::Account, controller(61), false});
  ASSERT_TRUE(wait_for([&] { return sent<cm::Answer>(0).size() == 1; }));
  const auto answer = sent<cm::Answer>(0).front();
  // A text on the second connection shows that its Hello is out while the welcome is still held.
  // Dropping the first link now hits the gap in which no link is signed in.
  ASSERT_TRUE(server.wait([](const auto& r) { return r.size() >= 2 && !r[1].texts.empty(); }));
  // The first link dies while its replacement is still signing in.
  server.drop(0);
  ASSERT_TRUE(wait_for([&] { return logged("its replacement is on the way"); }));
  server.release_welcome(1);
  ASSERT_TRUE(wait_for([&] { return sent<cm::Answer>(1).size() == 1; }));
  EXPECT_EQ(sent<cm::Answer>(1).front(), answer);
  std::vector<std::string> kinds;
  for (auto& m : server.messages(1))
    if (!std::holds_alternative<cm::Ping>(m)) kinds.emplace_back(mavu_proto::variant_name(m));
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], "Hello");
  EXPECT_EQ(kinds[1], "Answer");
  // The same cycle goes on over the new link.
  EXPECT_TRUE(logged("signalling moved to a new connection"));
  EXPECT_FALSE(logged("rendezvous connection lost"));
  EXPECT_TRUE(st->status().online);
  server.send(1, sm::Incoming{mavu_proto::AuthMode::Account, controller(62), false});
  ASSERT_TRUE(wait_for([&] { return sent<cm::Answer>(1).size() == 2; }));
  EXPECT_EQ(sent<cm::Answer>(1)[1].session, 62u);
  // Two connections in total: the replacement carried on and no third sign-in was made after the
  // loss.
  EXPECT_EQ(server.connections(), 2u);
}

// The loop's own waits on a manual clock; the signalling links keep real time.
class LoopClockTest : public LoopTest {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();

  void SetUp() override {
    // The base must run first because it fills `o`; the clock is added to those options
    // afterwards.
    LoopTest::SetUp();
    o.clock = clock;
    o.pid = 7;
  }
  // Waits until the loop is parked on the clock with at least `n` timers.
  void parked(size_t n) { ASSERT_TRUE(wait_for([&] { return clock->watchers() >= n; })); }
  // Compares the bare message without its fields, so records that differ only in values such as
  // wait_ms count as the same event.
  size_t count(std::string_view message) {
    size_t k = 0;
    for (auto& r : logs.records()) k += r.message == message;
    return k;
  }
  std::optional<std::string> last_field(std::string_view message, std::string_view key) {
    std::optional<std::string> out;
    for (auto& r : logs.records())
      if (r.message == message) out = r.field(key);
    return out;
  }
  // Sets `conn` to the first connection from `from` on that signed in. On a
  // loaded machine the connect phase starts its next planned attempt beside a
  // slow first one and keeps whichever finishes its handshake first, so one
  // sign-in may take more than one of the server's connections.
  void signed_in_from(size_t from, size_t& conn) {
    ASSERT_TRUE(server.wait([&](const auto& r) {
      for (size_t i = from; i < r.size(); ++i)
        if (r[i].signed_in) {
          // The index goes out through a parameter because gtest's ASSERT macros need a function
          // returning void.
          conn = i;
          return true;
        }
      return false;
    }));
  }
  // Sets `conn` to the connection from `from` on that signed in, once the
  // loop sent its candidates there: the cycle is in its event wait (the 5 s
  // and 60 s timers).
  void online_from(size_t from, size_t& conn) {
    // An ASSERT that fails inside a helper leaves only that helper. This wrapper ends the caller
    // too, which would otherwise go on with an unset index.
    ASSERT_NO_FATAL_FAILURE(signed_in_from(from, conn));
    ASSERT_TRUE(wait_for([&] { return !sent<cm::UpdateCandidates>(conn).empty(); }));
    parked(2);
  }
  // Ends the cycle of `conn` from the server's side and waits for the back-off.
  void lose(size_t conn, size_t cycles_lost) {
    server.close(conn, 1000, "bye");
    // `cycles_lost` is the total since the test began, not the number lost by this call.
    ASSERT_TRUE(wait_for([&] { return count("rendezvous connection lost") == cycles_lost; }));
  }
};

// How long the cycle stays online on the manual clock, and whether the back-off must then start
// from the bottom again.
struct SpanCase {
  std::chrono::milliseconds online;
  bool base_reset;
};
void PrintTo(const SpanCase& k, std::ostream* os) { *os << "online " << k.online.count() << " ms"; }

class OnlineSpanTest : public LoopClockTest, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(OnlineSpanTest, OnlyACycleOnlineForMoreThanAMinuteResetsTheBackOff) {
  const SpanCase k = GetParam();
  // Refused until two sign-ins were: whatever connections they opened.
  auto refused = script();
  refused.answer = mavu_testing::SignalAnswer::error;
  server.set_default(refused);
  start();
  // Two refusals raise the base to 4 s.
  ASSERT_TRUE(wait_for([&] { return count("rendezvous: next try") == 1; }));
  // Wait for the timer before moving the clock. A timer set after the step would count from the
  // new time, and since nothing else moves the clock the back-off would never end.
  parked(1);
  // The first wait is below 1 s, so this step is enough to end it whatever its random part.
  clock->advance(1s);
  ASSERT_TRUE(wait_for([&] { return count("rendezvous: next try") == 2; }));
  // A missing field turns into -1, which fails the range check below instead of throwing.
  const int first = std::stoi(last_field("rendezvous: next try", "wait_ms").value_or("-1"));
  EXPECT_GE(first, 2000);
  EXPECT_LE(first, 2500);
  // Swapped while the loop is still in its back-off. After the next clock step it connects at once
  // and could still meet the refusal.
  server.set_default(script());
  parked(1);
  // The upper end of the range just checked, so it covers whatever wait was drawn between 2000 and
  // 2500 ms.
  clock->advance(2500ms);
  size_t conn = 0;
  ASSERT_NO_FATAL_FAILURE(online_from(0, conn));
  clock->advance(k.online);
  parked(2);  // the missed 5 s ticks were taken one after another
  lose(conn, 1);
  ASSERT_TRUE(wait_for([&] { return count("rendezvous: next try") == 3; }));
  // Whole seconds, rounded down: 60001 ms is logged as 60, the same as the 60 s case. The log
  // cannot tell these two apart; the length of the next wait does.
  EXPECT_EQ(last_field("rendezvous connection lost", "after_s"),
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(k.online).count()));
  const int wait = std::stoi(last_field("rendezvous: next try", "wait_ms").value_or("-1"));
  // After a reset the wait is a first one again, below 1 s. Without it the base raised by the two
  // refusals still holds: 4000 ms plus up to a quarter, so 5000 at most.
  if (k.base_reset) {
    EXPECT_GE(wait, 0);
    EXPECT_LT(wait, 1000);
  } else {
    EXPECT_GE(wait, 4000);
    EXPECT_LE(wait, 5000);
  }
}

// The limit is strict: exactly 60 s online keeps the raised base, and one millisecond more resets
// it.
INSTANTIATE_TEST_SUITE_P(Spans, OnlineSpanTest,
                         ::testing::Values(SpanCase{59s, false}, SpanCase{60s, false}, SpanCase{60001ms, true},
                                           SpanCase{61s, true}));

struct ReuseCase {
  std::chrono::milliseconds gap;  // from the cycle's end to the next cycle's candidates
  bool reused;
};
void PrintTo(const ReuseCase& k, std::ostream* os) { *os << "gap " << k.gap.count() << " ms"; }

class ReuseWindowTest : public LoopClockTest, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(ReuseWindowTest, TheLastCyclesCandidatesServeForUpToFiftyNineWholeSeconds) {
  const ReuseCase k = GetParam();
  start();
  size_t conn = 0;
  ASSERT_NO_FATAL_FAILURE(online_from(0, conn));
  const auto first = sent<cm::UpdateCandidates>(conn).front().candidates;
  // A fresh gathering from now on finds another reflexive address.
  mavu_testing::StunBehaviour moved;
  moved.mapped = mavu_testing::UdpEndpoint{"203.0.113.9", 4000};
  // Changed after the first list was sent, so the old and the new reflexive address differ and the
  // next list shows whether it was reused or gathered again.
  stun.set_behaviour_all(moved);
  bool reflexive = false;
  for (auto& c : first) reflexive |= c.kind == CandidateKind::ServerReflexive;
  ASSERT_TRUE(reflexive);  // else the list could never be reused
  lose(conn, 1);
  ASSERT_TRUE(wait_for([&] { return count("rendezvous: next try") == 1; }));
  parked(1);
  // One step covers the back-off (below 1 s) and the gap: the clock stands
  // still from then on, so the next cycle sees exactly this age.
  clock->advance(k.gap);
  size_t next_conn = 0;
  // The search starts after the first cycle's connection, which still counts as signed in once and
  // would otherwise be found again.
  ASSERT_NO_FATAL_FAILURE(signed_in_from(conn + 1, next_conn));
  ASSERT_TRUE(wait_for([&] { return !sent<cm::UpdateCandidates>(next_conn).empty(); }));
  const auto next = sent<cm::UpdateCandidates>(next_conn).front().candidates;
  const auto moved_addr = mavu_proto::SocketAddr::v4({203, 0, 113, 9}, 4000);
  bool fresh = false;
  for (auto& c : next) fresh |= c.kind == CandidateKind::ServerReflexive && c.addr == moved_addr;
  if (k.reused) {
    // The whole list must match, order included, and so it still holds the address from before the
    // STUN change.
    EXPECT_EQ(next, first);
  } else {
    EXPECT_TRUE(fresh) << "the candidates were not gathered again";
  }
}

// The age counts in whole seconds: 59999 ms is 59 and still reused, 60 s is not.
INSTANTIATE_TEST_SUITE_P(Gaps, ReuseWindowTest,
                         ::testing::Values(ReuseCase{1s, true}, ReuseCase{59999ms, true}, ReuseCase{60s, false},
                                           ReuseCase{90s, false}));

}  // namespace
}  // namespace mavu_agent
