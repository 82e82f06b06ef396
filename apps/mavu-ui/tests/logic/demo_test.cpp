// The fixed and the scripted demo feeds.
#include <gtest/gtest.h>

#include <sstream>

#include "mavu_i18n/i18n.hpp"
#include "mavu_ui/demo.hpp"

namespace {

using namespace mavu_ui;
namespace ipc = mavu_proto::ipc;

struct Summary {
  int statuses = 0;
  std::vector<uint64_t> approvals;
  std::size_t logins = 0;
};

// Reduces a feed to what the table compares. std::get throws on anything but an agent event, so a
// feed with another kind fails the test. With several statuses the login count of the last one
// stands, and approvals keep their order.
Summary summarise(const std::vector<UserEv>& evs) {
  Summary s;
  for (const auto& e : evs) {
    const auto& a = std::get<UserEv::Agent>(e.v).event;
    if (auto* st = std::get_if<ipc::event::Status>(&a)) {
      ++s.statuses;
      s.logins = st->info.login_requests.size();
      EXPECT_TRUE(st->info.online);
      EXPECT_TRUE(st->info.hosting);
    }
    if (auto* r = std::get_if<ipc::event::ApprovalRequest>(&a)) s.approvals.push_back(r->request);
  }
  return s;
}

TEST(FixedFeed, Values) {
  struct Case {
    const char* value;
    std::vector<uint64_t> approvals;
    std::size_t logins;
  };
  // Approvals need "approval" at the very start, which is why "login approval" gives none while
  // "approvalx" gives one. "more" after it raises them to three, with or without a space. A login
  // request is added wherever "login" stands.
  for (const auto& c : std::vector<Case>{{"login", {}, 1},
                                         {"approval", {1}, 0},
                                         {"approvalx", {1}, 0},
                                         {"approv", {}, 0},
                                         {"approval more", {1, 2, 3}, 0},
                                         {"approvalmore", {1, 2, 3}, 0},
                                         {"approval login", {1}, 1},
                                         {"login approval", {}, 1},
                                         {"", {}, 0}}) {
    auto evs = fixed_feed(c.value);
    auto s = summarise(evs);
    EXPECT_EQ(s.statuses, 1) << c.value;
    EXPECT_EQ(s.approvals, c.approvals) << c.value;
    EXPECT_EQ(s.logins, c.logins) << c.value;
    ASSERT_FALSE(evs.empty());
    EXPECT_TRUE(std::holds_alternative<ipc::event::Status>(std::get<UserEv::Agent>(evs[0].v).event)) << "status first";
  }
  auto a = demo_approval(2);
  EXPECT_EQ(a.name, "MacBook Pro");
  EXPECT_EQ(a.device_id, "123 456 789");
  EXPECT_EQ(a.code, "482615");
  EXPECT_EQ(a.what, mavu_i18n::tr("kind-control"));
  // `auto` copies the status out, because the feed it comes from is a temporary that ends with
  // this statement.
  auto login = std::get<ipc::event::Status>(std::get<UserEv::Agent>(fixed_feed("login")[0].v).event).info;
  EXPECT_EQ(login.login_requests[0], (ipc::LoginRequest{"demo", "iPhone 15"}));
}

TEST(ParseScript, StepsNumberedByEveryPiece) {
  // Seven pieces, five steps. "no-at" is the second piece and the empty one the fifth; both are
  // dropped but still counted, so the steps are numbered 1, 3, 4, 6 and 7. Spaces around a piece
  // are removed, those inside an action stay.
  auto steps = parse_script(" lock@0 ,no-at, +A/temporary password@1.5,x@oops,,-A@2,a@b@3");
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].number, 1u);
  EXPECT_EQ(steps[0].action, "lock");
  EXPECT_EQ(steps[1].number, 3u);
  EXPECT_EQ(steps[1].action, "+A/temporary password");
  EXPECT_FLOAT_EQ(steps[1].seconds, 1.5f);
  EXPECT_EQ(steps[2].action, "x");
  EXPECT_EQ(steps[2].seconds, 0) << "an unreadable time counts as 0";
  EXPECT_EQ(steps[3].number, 6u);
  EXPECT_EQ(steps[4].action, "a@b") << "split at the last @";
  EXPECT_FLOAT_EQ(steps[4].seconds, 3);
  EXPECT_EQ(parse_script("x@-4")[0].seconds, 0) << "negative times count as 0";
}

struct Played {
  std::vector<UserEv> events;
  std::vector<std::chrono::milliseconds> slept_to;
  std::string err;
};

// Runs a script to its end without real waiting. It records the posted events, the error text and
// each moment slept to, as an offset from the start.
Played play(std::string_view script) {
  mavu_base::ManualClock clock;
  const auto t0 = clock.now();
  Played p;
  std::ostringstream err;
  demo_script([&](UserEv e) { p.events.push_back(std::move(e)); }, script, clock,
              [&](mavu_base::Clock::Instant t) {
                p.slept_to.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - t0));
                // Sleeping moves the manual clock exactly to the requested moment, so the script
                // finds the time it waited for.
                clock.advance(t - clock.now());
              },
              err);
  p.err = err.str();
  return p;
}

// Both std::get calls and at() throw on a mismatch, so a wrong index or kind of event fails the
// test and does not read something else.
const ipc::StatusInfo& status_at(const Played& p, std::size_t i) {
  return std::get<ipc::event::Status>(std::get<UserEv::Agent>(p.events.at(i).v).event).info;
}

TEST(DemoScript, TheExample) {
  mavu_i18n::set_locale("en");
  auto p = play("lock@0, +A/temporary password@1, +B/account/view@3, unlock@6, -A@9");
  EXPECT_EQ(p.err, "demo: lock\ndemo: +A/temporary password\ndemo: +B/account/view\ndemo: unlock\ndemo: -A\n");
  // Five steps post six events, because a status without sessions comes before the first step. The
  // event of step n is therefore at index n.
  ASSERT_EQ(p.events.size(), 6u);
  EXPECT_TRUE(status_at(p, 0).sessions.empty());
  EXPECT_TRUE(std::get<UserEv::Locked>(p.events[1].v).locked);
  const auto& a = status_at(p, 2).sessions.at(0);
  EXPECT_EQ(a.peer_id, "A");
  EXPECT_EQ(a.peer_name, "A");
  EXPECT_EQ(a.via, "temporary password");
  // "+A" is the second piece of the script, and its number serves as both the id and the start
  // time.
  EXPECT_EQ(a.id, 2u);
  EXPECT_EQ(a.since_unix, 2u);
  // The third field, "view", puts B in `extra` and not in `sessions`; the kind's text is looked up
  // from it.
  const auto& b = status_at(p, 3).extra.at(0);
  EXPECT_EQ(b.what, mavu_i18n::tr("kind-view"));
  EXPECT_EQ(b.via, "account");
  EXPECT_FALSE(std::get<UserEv::Locked>(p.events[4].v).locked);
  EXPECT_TRUE(status_at(p, 5).sessions.empty());
  // "-A" removes A alone and leaves B in place.
  EXPECT_EQ(status_at(p, 5).extra.size(), 1u);
  // Times from the start; lock@0 needs no sleep.
  EXPECT_EQ(p.slept_to, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000),
                                                                std::chrono::milliseconds(3000),
                                                                std::chrono::milliseconds(6000),
                                                                std::chrono::milliseconds(9000)}));
}

TEST(DemoScript, Actions) {
  // Nine pieces, posted at indexes 1 to 9 behind the opening status. The clock sleeps to 1 s and 2
  // s; the step at 0.5 s comes after one at 1 s and runs at once, without reordering.
  auto p = play("+X@1,+X/@1,+X//view@1,+X/a/b/c@0.5,-X@2,-Y@2,x@2,lock@2,@2");
  EXPECT_EQ(p.slept_to.size(), 2u) << "equal or earlier times do not sleep";
  // A missing second field means "account", whereas an empty one after a slash stays empty, as the
  // next two checks show.
  EXPECT_EQ(status_at(p, 1).sessions.at(0).via, "account");
  EXPECT_EQ(status_at(p, 2).sessions.at(1).via, "");
  EXPECT_EQ(status_at(p, 3).extra.at(0).via, "");
  EXPECT_EQ(status_at(p, 4).extra.at(1).via, "a");
  EXPECT_EQ(status_at(p, 4).extra.at(1).what, mavu_i18n::tr("kind-b"));
  EXPECT_NE(status_at(p, 2).sessions.at(0).id, status_at(p, 2).sessions.at(1).id) << "the step number is the id";
  // One "-X" removes all four entries of that name, from both lists.
  EXPECT_TRUE(status_at(p, 5).sessions.empty());
  EXPECT_TRUE(status_at(p, 5).extra.empty());
  EXPECT_EQ(status_at(p, 6), status_at(p, 5)) << "-Y still posts the status";
  // An action that is not recognised, here "x", posts an unlock.
  EXPECT_FALSE(std::get<UserEv::Locked>(p.events.at(7).v).locked);
  EXPECT_TRUE(std::get<UserEv::Locked>(p.events.at(8).v).locked);
  EXPECT_FALSE(std::get<UserEv::Locked>(p.events.at(9).v).locked) << "an empty action clears the lock";
}

}  // namespace
