// The notice gate and the herald: which sessions start the main app.
#include <gtest/gtest.h>

#include "mavu_proto/notice.hpp"
#include "mavu_ui/herald.hpp"

namespace {

using mavu_proto::ipc::NoticeGate;
using mavu_proto::ipc::SessionInfo;
using mavu_proto::ipc::StatusInfo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// `id` tells one instance from the next, while peer and `what` together form the kind that the
// quiet time applies to. An empty `what` stands for a main session in these tests.
SessionInfo sess(std::string peer, uint64_t id, std::string via = "account", std::string what = "") {
  SessionInfo s;
  s.peer_id = s.peer_name = std::move(peer);
  s.id = s.since_unix = id;
  s.via = std::move(via);
  s.what = std::move(what);
  return s;
}

StatusInfo with(std::vector<SessionInfo> main, std::vector<SessionInfo> extra = {}) {
  StatusInfo st;
  st.sessions = std::move(main);
  st.extra = std::move(extra);
  return st;
}

std::vector<std::string> peers(const std::vector<SessionInfo>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.peer_id + "/" + std::to_string(s.id));
  return out;
}

// A fixed point well past the clock's epoch; the tests pass times by hand and never sleep.
const Clock::time_point t0 = Clock::time_point() + 1000h;

// A null status does not prime the gate, so the first real status still counts as the one that was
// there before the panel.
TEST(NoticeGate, FirstStatusOnlyPrimesThenNewSessionsAreNews) {
  NoticeGate g;
  EXPECT_TRUE(g.news(nullptr, t0).empty());
  EXPECT_FALSE(g.primed);  // no status: nothing changes
  auto running = with({sess("A", 1)});
  EXPECT_TRUE(g.news(&running, t0).empty()) << "running before the panel";
  EXPECT_TRUE(g.primed);
  auto st = with({sess("A", 1), sess("B", 2)});
  EXPECT_EQ(peers(g.news(&st, t0 + 1s)), std::vector<std::string>{"B/2"});
  EXPECT_TRUE(g.news(&st, t0 + 2s).empty()) << "an instance is announced once";
}

TEST(NoticeGate, SingleSessionCountsWhenTheListIsEmpty) {
  NoticeGate g;
  StatusInfo empty;
  g.news(&empty, t0);
  StatusInfo st;
  st.session = sess("A", 1);
  EXPECT_EQ(peers(g.news(&st, t0 + 1s)), std::vector<std::string>{"A/1"});
  // With a list the single session is not read.
  NoticeGate h;
  h.news(&empty, t0);
  // st still carries A as its single session, so B/2 alone in the result shows that A was ignored.
  st.sessions = {sess("B", 2)};
  EXPECT_EQ(peers(h.news(&st, t0 + 1s)), std::vector<std::string>{"B/2"});
}

// The gate is primed first, so it is the "resume" origin, not the first status, that keeps A
// quiet.
TEST(NoticeGate, ResumedSessionsAreNeverNews) {
  NoticeGate g;
  StatusInfo empty;
  g.news(&empty, t0);
  auto st = with({sess("A", 1, "resume")});
  EXPECT_TRUE(g.news(&st, t0 + 1s).empty());
}

// The quiet time runs from the last status that listed the kind, here +1s, not from the one that
// showed it gone at +2s. A gap of 299s is held back and exactly 300s is news. The second session
// has a new id, so it is not held back as an instance already announced.
TEST(NoticeGate, SameKindComesBackWithinQuietTime) {
  struct Case {
    std::chrono::seconds gap;
    bool announced;
  };
  for (auto c : {Case{200s, false}, Case{299s, false}, Case{300s, true}, Case{400s, true}}) {
    NoticeGate g;
    StatusInfo empty;
    g.news(&empty, t0);
    auto first = with({sess("P", 1)});
    g.news(&first, t0 + 1s);  // announced
    g.news(&empty, t0 + 2s);  // ended; last listed at +1s
    auto again = with({sess("P", 2)});
    EXPECT_EQ(!g.news(&again, t0 + 1s + c.gap).empty(), c.announced) << c.gap.count();
  }
}

TEST(NoticeGate, RecentEntryFromTheFutureHoldsBack) {
  NoticeGate g;
  StatusInfo empty;
  g.news(&empty, t0);
  // The key is peer and `what`. An entry ahead of now has a negative age, which counts as within
  // the quiet time.
  g.recent[{"P", ""}] = t0 + 1000s;  // a clock that went back
  auto st = with({sess("P", 1)});
  EXPECT_TRUE(g.news(&st, t0 + 1s).empty());
  EXPECT_TRUE(g.recent.contains({"P", ""})) << "entries after now are not pruned";
}

// P/2 is held back because the same status lists a main session of P; Q has only an extra, so Q/3
// is announced. P's Files kind is still recorded although it was not announced.
TEST(NoticeGate, ExtraBehindAMainSessionOfTheSamePeerIsNotNews) {
  NoticeGate g;
  StatusInfo empty;
  g.news(&empty, t0);
  auto st = with({sess("P", 1)}, {sess("P", 2, "account", "Files"), sess("Q", 3, "account", "Files")});
  EXPECT_EQ(peers(g.news(&st, t0 + 1s)), (std::vector<std::string>{"P/1", "Q/3"}));
  // Kind keys: an extra of another kind for P is its own kind.
  EXPECT_TRUE(g.recent.contains({"P", ""}));
  EXPECT_TRUE(g.recent.contains({"P", "Files"}));
}

// At exactly 300s an unlisted entry is dropped, the same bound at which its kind may be news
// again.
TEST(NoticeGate, OldEntriesArePruned) {
  NoticeGate g;
  StatusInfo empty;
  g.news(&empty, t0);
  auto st = with({sess("P", 1)});
  g.news(&st, t0);
  g.news(&empty, t0 + 300s);
  EXPECT_FALSE(g.recent.contains({"P", ""}));
}

// status() takes the new status and then the previous one. The first call, with two empty ones,
// primes the gate; without it A would pass for a session already running and never become pending.
TEST(Herald, PendingFillsOnlyForPeersNewToTheStatusAndLeavesWithThem) {
  mavu_ui::Herald h;
  StatusInfo empty;
  h.status(empty, empty, t0);
  auto a = with({sess("A", 1)});
  h.status(a, empty, t0 + 1s);
  EXPECT_EQ(peers(h.pending), std::vector<std::string>{"A/1"});
  // A second session of a peer that already had one does not start the app again.
  auto a2 = with({sess("A", 1)}, {sess("A", 2, "account", "Terminal")});
  h.status(a2, a, t0 + 2s);
  EXPECT_EQ(peers(h.pending), std::vector<std::string>{"A/1"});
  auto b = with({sess("B", 3)});
  // One call does both: A goes because the new status no longer lists it, and B comes in.
  h.status(b, a2, t0 + 3s);
  EXPECT_EQ(peers(h.pending), std::vector<std::string>{"B/3"}) << "A left the status";
}

}  // namespace
