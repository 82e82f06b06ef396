// Spare endpoints opened for unanswered requests, on a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "mavu_testing/eventually.hpp"
#include "mavu_agent/rendezvous.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_net/node.hpp"
#include "mavu_proto/auth.hpp"

namespace mavu_agent {
namespace {

using namespace std::chrono_literals;

// Returns false when the limit runs out instead of failing the test, so callers wrap it in
// ASSERT_TRUE.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return mavu_testing::eventually(done, limit);
}

class RescueTest : public ::testing::Test {
 protected:
  mavu_base::log::Capture logs{"info"};
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 3, .name = "rescue-test", .clock = clock}};
  std::shared_ptr<const mavu_crypto::Identity> id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<state::AgentState> st;
  std::shared_ptr<mavu_net::node::Node> node;
  PendingMap pending = std::make_shared<PendingRequests>(clock);
  RendezvousOptions o;
  std::atomic<int> served{0};
  std::mutex mu;
  // Filled by the punch hook from runtime threads, so it is read and written under `mu`.
  std::vector<std::pair<uint16_t, std::chrono::milliseconds>> punched;  // spare port, limit

  // Puts recorders in place of the two hooks in `o`: serving only counts in `served`, and punching
  // only notes the spare's port and the limit. A test can then tell from the counts how far each
  // rescue got.
  void SetUp() override {
    state::Options so;
    so.clock = clock;
    so.env = mavu_base::Env::table({});
    st = std::make_shared<state::AgentState>(config::Config{}, id, so);
    auto make = [this]() -> rt::awaitable<void> {
      node = mavu_net::node::Node::create(id, 0, std::nullopt, mavu_base::Env::table({}));
      co_return;
    };
    runtime.block_on(make());
    o.clock = clock;
    o.env = mavu_base::Env::table({});
    o.serve = [this](std::shared_ptr<mavu_net::node::Node>, std::shared_ptr<state::AgentState>,
                     PendingMap) -> rt::awaitable<void> {
      ++served;
      co_return;
    };
    o.punch.start_traversal = [this](std::shared_ptr<mavu_net::node::Node> spare, mavu_proto::PeerInfo, uint32_t,
                                     std::chrono::milliseconds limit) {
      std::lock_guard lk(mu);
      punched.emplace_back(spare->port(), limit);
      return rt::TaskGuard{};
    };
  }
  // `SPARES` outlives a single test, so spares left in it would count towards the next test's
  // limit. The list is swapped out under the lock and the nodes are shut down afterwards, so the
  // mutex is not held across a co_await. A slot may have no node, hence the null check.
  void TearDown() override {
    std::vector<Spare> left;
    {
      std::lock_guard lk(SPARES.mu);
      left.swap(SPARES.list);
    }
    auto closing = [&]() -> rt::awaitable<void> {
      for (auto& s : left)
        if (s.node) co_await s.node->shutdown();
      co_await node->shutdown();
    };
    runtime.block_on(closing());
    if (HasFailure())
      for (auto& l : logs.lines()) std::cerr << l << "\n";
  }
  // Inserts a request with one host candidate. `connected` is set through the map afterwards,
  // because the entry has to exist for `m.at(session)` not to throw.
  void add(uint64_t session, bool connected) {
    mavu_proto::PeerInfo p;
    p.session = session;
    p.candidates = {{mavu_proto::SocketAddr::v4({192, 0, 2, 1}, 4000), mavu_proto::CandidateKind::Host}};
    Pending e(p, mavu_proto::AuthMode::Account);
    pending->insert(std::move(e));
    if (connected) pending->with([&](PendingRequests::Map& m) { m.at(session).connected = true; });
  }
  size_t count_logged(std::string_view text) {
    size_t n = 0;
    for (auto& l : logs.lines()) n += l.find(text) != std::string::npos;
    return n;
  }
};

// Six rescues run at once: sessions 1 to 5 are unanswered and 6 is already connected. Four of the
// five get a spare, the fifth only logs that the sockets are all in use, and the sixth does
// neither: 4 served, 1 refusal line, 4 opening lines.
TEST_F(RescueTest, FiveUnansweredRequestsOpenAtMostFourSpares) {
  for (uint64_t s = 1; s <= 5; ++s) add(s, false);
  add(6, true);  // its connection came within the wait
  std::vector<rt::JoinHandle<void>> tasks;
  for (uint64_t s = 1; s <= 6; ++s) tasks.push_back(runtime.spawn(rescue(node, st, pending, s, o)));
  // All six must be waiting on the clock before it moves; one that started later would count its
  // wait from the advanced time and never finish.
  ASSERT_TRUE(wait_for([&] { return clock->watchers() >= 6; }));
  // 2499 ms and then 1 ms pin the wait to exactly 2500 ms. The real 20 ms sleep between them gives
  // a rescue that woke too early the time to show up in `served`.
  clock->advance(2499ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(served.load(), 0);
  clock->advance(1ms);
  for (auto& t : tasks) runtime.block_on(t.join());
  EXPECT_EQ(served.load(), 4);
  EXPECT_EQ(count_logged("no connection yet; spare sockets all in use"), 1u);
  EXPECT_EQ(count_logged("no connection yet: answering from a fresh socket too"), 4u);
  {
    std::lock_guard lk(SPARES.mu);
    EXPECT_EQ(SPARES.list.size(), 4u);
    for (auto& s : SPARES.list) ASSERT_TRUE(s.node);
  }
  std::lock_guard lk(mu);
  ASSERT_EQ(punched.size(), 4u);
  for (auto& [port, limit] : punched) {
    EXPECT_NE(port, node->port());
    EXPECT_EQ(limit, 10s);
  }
  // The guard returned by each punch ends up in its request's `guards`, so the sum over all six
  // entries equals the number of spares.
  size_t guarded = 0;
  pending->with([&](PendingRequests::Map& m) {
    for (auto& [id, e] : m) guarded += e.guards.size();
  });
  EXPECT_EQ(guarded, 4u);
}

TEST_F(RescueTest, ReaperClosesOldIdleSpares) {
  add(1, false);
  auto t = runtime.spawn(rescue(node, st, pending, 1, o));
  ASSERT_TRUE(wait_for([&] { return clock->watchers() >= 1; }));
  clock->advance(2500ms);
  runtime.block_on(t.join());
  std::shared_ptr<mavu_net::node::Node> spare;
  {
    std::lock_guard lk(SPARES.mu);
    ASSERT_EQ(SPARES.list.size(), 1u);
    // This second reference keeps the node alive once the reaper has taken it off the list.
    // TearDown will not find it there any more, so the test shuts it down itself at the end.
    spare = SPARES.list[0].node;
  }
  // The clock has not moved since the rescue's wait ended, so this is also the moment the spare
  // was opened.
  const auto opened = clock->now();
  auto reaper = runtime.spawn(reap_spares(clock));
  // Step the clock until the spare goes; it must not go before it is 90 s old.
  auto empty = [&] {
    std::lock_guard lk(SPARES.mu);
    return SPARES.list.empty();
  };
  for (int i = 0; i < 400 && !empty(); ++i) {
    // The reaper has to be waiting on the clock again before each step, or several steps could
    // pass in one of its rounds. At 5 s a step, 90 s takes 18 steps; 400 is only a bound.
    ASSERT_TRUE(wait_for([&] { return clock->watchers() >= 1; }));
    clock->advance(5s);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(wait_for(empty));
  EXPECT_GE(clock->now() - opened, 90s);
  reaper.abort();
  auto closing = [&]() -> rt::awaitable<void> { co_await spare->shutdown(); };
  runtime.block_on(closing());
}

}  // namespace
}  // namespace mavu_agent
