/*
 * Checks how the agent state keeps track of who is connected: session rows, extra connections,
 * tracked peers, resume entries and the holds left behind when an owner ends a device's access.
 * Each test builds a fresh state with make(), fills it through the same calls a connection would
 * use, then reads it back through status(), the event stream or the end signals. Rows carry a
 * textual peer id while tracking, resuming and holding work on a 32-byte key, and track_peer is
 * what ties the two together. Time moves only when a test advances the manual clock.
 */
#include "fixture.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/all.hpp"

namespace state_test {
namespace {

using mavu_proto::SessionKind;
using mavu_proto::ipc::SessionInfo;
const Key32 A = key(0xA1), B = key(0xB2), C = key(0x03);

SessionInfo row(std::string peer_id, std::string via = "approval", std::uint64_t since = 1) {
  SessionInfo r;
  r.peer_id = std::move(peer_id);
  // Reads r.peer_id because the parameter of that name was already moved from.
  r.peer_name = "name of " + r.peer_id;
  r.via = std::move(via);
  r.what = "control";
  r.since_unix = since;
  return r;
}

TEST_F(StateFixture, SessionRowsAndIds) {
  auto st = make();
  auto rx = st->events.subscribe();
  // add_session writes the new id back into its argument, so the rows have to be named variables
  // that can be read afterwards.
  auto r1 = row("111"), r2 = row("222");
  auto e1 = st->add_session(r1);
  auto e2 = st->add_session(r2);
  EXPECT_EQ(r1.id, 1u);
  EXPECT_EQ(r2.id, 2u);
  // Tracked peers draw from the same counter as rows: after rows 1 and 2, the peer gets 3.
  EXPECT_EQ(st->track_peer("111", A, false), 3u);
  EXPECT_EQ(st->status().session->id, 1u);
  st->remove_session(1);
  // The single session field follows the first row still listed: row 1, then row 2 once 1 is gone,
  // then nothing.
  EXPECT_EQ(st->status().session->id, 2u);
  st->remove_session(77);  // unknown: still broadcast
  st->remove_session(2);
  EXPECT_FALSE(st->status().session);
  // Two adds plus three removals, the unknown id 77 included, make five events; track_peer sends
  // none.
  EXPECT_EQ(drain(rx).size(), 5u);
  EXPECT_EQ(st->stale_pictures("111"), std::vector<std::uint64_t>{});
}

TEST_F(StateFixture, RemoteActiveIgnoresPortForwards) {
  auto st = make();
  EXPECT_FALSE(st->remote_active());
  // These two rows differ only in their start time, 5 and 6, so a removal has to tell them apart
  // by it.
  st->add_extra(SessionKind::Ports, row("1", "approval", 5));
  st->add_extra(SessionKind::Ports, row("1", "approval", 6));
  EXPECT_FALSE(st->remote_active());
  st->add_extra(SessionKind::Files, row("2"));
  EXPECT_TRUE(st->remote_active());
  st->remove_extra(SessionKind::Files, row("2"));
  EXPECT_FALSE(st->remote_active());
  st->remove_extra(SessionKind::Ports, row("nobody"));  // nothing removed: the count stays
  EXPECT_EQ(st->port_extras.load(), 2u);
  // Takes out just the row that started at 5, so the count goes from 2 to 1 rather than to 0.
  st->remove_extra(SessionKind::Ports, row("1", "approval", 5));
  EXPECT_EQ(st->port_extras.load(), 1u);
  auto r = row("3");
  st->add_session(r);
  EXPECT_TRUE(st->remote_active());
}

TEST_F(StateFixture, ConnectedPeersSortedAndUnique) {
  auto st = make();
  st->track_peer("b", B, false);
  st->track_peer("a", A, false);
  st->track_peer("b", B, false);
  // C is never tracked, so its running resume entry alone must make it count as connected.
  st->issue_resume(C, false);
  const Key32 dead = st->issue_resume(key(0x7F), false);
  st->end_resume(dead);
  // An ended entry lasts 150 s, so at 151 s the one for 0x7F is over. C's entry was not ended and
  // has no such limit yet.
  clock->advance(151s);
  // Ordered by key bytes (0x03, 0xA1, 0xB2), not by arrival, and B appears once although it was
  // tracked twice.
  EXPECT_EQ(st->connected_peers(), (std::vector<Key32>{C, A, B}));
}

TEST_F(StateFixture, EndByOwnerVariants) {
  // One row per kind of trace a device can leave. A tracked session and a resume entry of the same
  // key count once, and a hold follows only if one of them came through the account.
  struct Case {
    const char* name;
    bool tracked;         // a tracked host session
    bool tracked_account;
    bool entry;           // a live resume entry
    bool entry_account;
    std::uint32_t count;
    bool hold;
  };
  const Case cases[] = {
      {"no trace", false, false, false, false, 0, false},
      {"only a resume entry", false, false, true, false, 1, false},
      {"only an account resume entry", false, false, true, true, 1, true},
      {"password session", true, false, true, false, 1, false},
      {"account session", true, true, false, false, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = make();
    std::vector<Key32> over;
    st->connlog_over = [&](const Key32& k) { over.push_back(k); };
    std::shared_ptr<mavu_host::session::EndSignal> end;
    if (c.tracked) {
      auto r = row("123 456 789");
      end = st->add_session(r);
      // The id matches the row's peer_id; this link lets end_by_owner go from key A to the row's
      // end signal.
      st->track_peer("123 456 789", A, c.tracked_account);
    }
    if (c.entry) st->issue_resume(A, c.entry_account);
    // An account entry too, so it would be caught if ending went by account instead of by key; the
    // checks below expect it to be the one entry left.
    st->issue_resume(B, true);  // someone else
    EXPECT_EQ(st->end_by_owner(A, std::string("Anna")), c.count);
    EXPECT_EQ(st->held(A).has_value(), c.hold);
    if (c.hold) {
      EXPECT_EQ(st->held(A)->reason, "Anna");
    }
    if (c.count == 0) {
      EXPECT_TRUE(over.empty());
    } else {
      // Reported once per key, even in the password case, where A has both a tracked session and a
      // resume entry.
      EXPECT_EQ(over, std::vector<Key32>{A});
    }
    for (const auto& e : st->resume_entries()) EXPECT_EQ(e.peer, B);
    EXPECT_EQ(st->resume_entries().size(), 1u);
    if (end) {
      EXPECT_TRUE(end->ended());
      EXPECT_EQ(end->reason(), mavu_proto::text::Text("host-ended-by-device", {{"device", "Anna"}}));
    }
  }
}

TEST_F(StateFixture, HoldSecondsFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::seconds hold;
  };
  // Accepted are digits with at most one leading plus. Anything else, such as a unit suffix, a
  // minus sign or 2^64, which no longer fits 64 bits, falls back to 3600 s. Zero is a valid value
  // and not a fallback.
  const Case cases[] = {
      {std::nullopt, 3600s}, {"+60", 60s}, {"60", 60s}, {"60s", 3600s}, {"", 3600s}, {"+", 3600s},
      {"-5", 3600s}, {"++5", 3600s}, {"18446744073709551616", 3600s}, {"\xff", 3600s}, {"0", 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    env_vars.clear();
    if (c.value) env_vars["MAVU_HOLD_SECS"] = *c.value;
    auto st = make();
    st->track_peer("1", A, true);
    ASSERT_EQ(st->end_by_owner(A, std::nullopt), 1u);
    if (c.hold == 0s) {
      EXPECT_FALSE(st->held(A)) << "a 0 s hold is already over";
      continue;
    }
    // Pins the exact end: with 60 s the hold is there at 59 s and gone at 60 s.
    clock->advance(c.hold - 1s);
    EXPECT_TRUE(st->held(A));
    clock->advance(1s);
    EXPECT_FALSE(st->held(A));
  }
  // Beyond the clock's range: capped, and it lasts.
  env_vars["MAVU_HOLD_SECS"] = "18446744073709551615";
  auto st = make();
  st->track_peer("1", A, true);
  st->end_by_owner(A, std::nullopt);
  // 2^64 - 1 still parses, but adding that many seconds to the clock would overflow and could put
  // the end in the past. After a hundred years the capped hold must still stand, and only
  // release_held lifts it.
  clock->advance(std::chrono::hours(24 * 365 * 100));
  EXPECT_TRUE(st->held(A));
  st->release_held(A);
  EXPECT_FALSE(st->held(A));
}

TEST_F(StateFixture, SecondEndReplacesTheHold) {
  auto st = make();
  st->track_peer("1", A, true);
  st->end_by_owner(A, std::string("first"));
  clock->advance(100s);
  st->end_by_owner(A, std::nullopt);
  const auto holds = st->holds_list();
  // One hold per key: the second call drops the reason "first" and counts its 3600 s from the new
  // time, not from 100 s earlier.
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_FALSE(holds[0].reason);
  EXPECT_EQ(holds[0].until, clock->now() + 3600s);
}

TEST_F(StateFixture, NamesAreKeptWhole) {
  auto st = make();
  const std::string blanks = "   ";
  const std::string long_name(80, 'n');
  // A blank name and one of 80 characters must reach both the end text and the hold untrimmed and
  // uncut.
  for (const auto& name : {blanks, long_name}) {
    auto r = row("9");
    auto end = st->add_session(r);
    st->track_peer("9", A, true);
    st->end_by_owner(A, name);
    EXPECT_EQ(end->reason(), mavu_proto::text::Text("host-ended-by-device", {{"device", name}}));
    EXPECT_EQ(st->held(A)->reason, name);
    // The state is shared by both rounds, so the row and the tracked peers are cleared before peer
    // "9" is used again.
    st->remove_session(r.id);
    for (const auto& p : st->peers_list()) st->untrack_peer(p.id);
  }
}

TEST_F(StateFixture, DisconnectPeerEndsEachKeyOnce) {
  auto st = make();
  std::vector<Key32> over;
  st->connlog_over = [&](const Key32& k) { over.push_back(k); };
  st->track_peer("5", A, false);
  st->track_peer("5", A, false);
  st->track_peer("5", B, false);
  st->track_peer("6", C, false);
  st->disconnect_peer("5");
  // A is tracked twice under peer "5" but reported once; C belongs to peer "6" and is left alone.
  EXPECT_EQ(over, (std::vector<Key32>{A, B}));
}

TEST_F(StateFixture, PeerNameLooksAtRows) {
  auto st = make();
  st->track_peer("42", A, false);
  EXPECT_FALSE(st->peer_name(A)) << "no listed row";
  EXPECT_FALSE(st->peer_name(B)) << "not tracked";
  // The name is found in two steps, from the key to the tracked peer id and from there to a row
  // with that id. An extra row serves as well as a host session.
  st->add_extra(SessionKind::Files, row("42"));
  EXPECT_EQ(st->peer_name(A), "name of 42");
}

TEST_F(StateFixture, AccountRevoked) {
  mavu_base::log::Capture logs("info");
  {
    // An extra connection admitted through the account: everyone is disconnected.
    auto st = make();
    st->issue_resume(A, true);
    st->issue_resume(B, false);
    st->add_extra(SessionKind::Files, row("1", "account"));
    auto r = row("2", "account");
    auto end = st->add_session(r);
    // Taken before the call, since a firing shows only as a change of this number.
    const auto seen = st->disconnect.epoch();
    st->account_revoked();
    EXPECT_NE(st->disconnect.epoch(), seen);
    EXPECT_FALSE(end->ended()) << "not ended one by one";
    // Resume entries made through the account go as well, so A cannot come back with its token;
    // B's entry was not one and stays.
    ASSERT_EQ(st->resume_entries().size(), 1u);
    EXPECT_EQ(st->resume_entries()[0].peer, B);
  }
  {
    // With no extra connection, only the row admitted via "account" is ended, through its own
    // signal and without a reason, and the shared disconnect signal stays quiet.
    auto st = make();
    auto ra = row("1", "account"), rb = row("2", "approval");
    auto ea = st->add_session(ra);
    auto eb = st->add_session(rb);
    const auto seen = st->disconnect.epoch();
    st->account_revoked();
    EXPECT_EQ(st->disconnect.epoch(), seen);
    EXPECT_TRUE(ea->ended());
    EXPECT_FALSE(ea->reason());
    EXPECT_FALSE(eb->ended());
  }
  std::vector<std::string> messages;
  for (const auto& r : logs.records()) messages.push_back(r.message);
  // One message per block above, in order: plural when everyone is disconnected, singular when one
  // session is ended.
  EXPECT_EQ(messages, (std::vector<std::string>{"same-account control withdrawn: ending the account sessions",
                                                "same-account control withdrawn: ending the account session"}));
}

TEST_F(StateFixture, RefreshAccountStatus) {
  auto st = make();
  {
    std::lock_guard lk(st->config_mu);
    st->config.account = mavu_account::Binding{"u", "bob@example.org"};
  }
  // The status is a separate copy, so a change made directly in the config shows only after this
  // call. Control was left unset and counts as on because a binding exists.
  st->refresh_account_status();
  EXPECT_EQ(st->status().account, "b***@example.org");
  EXPECT_TRUE(st->status().account_control);
  {
    std::lock_guard lk(st->config_mu);
    st->config.account.reset();
    st->config.account_control = true;
  }
  st->refresh_account_status();
  EXPECT_FALSE(st->status().account);
  // Control is on in the config, yet it is reported as off because there is no binding left for it
  // to apply to.
  EXPECT_FALSE(st->status().account_control);
}

TEST_F(StateFixture, ViewAndUsbChangesReachTheRow) {
  auto st = make();
  auto r1 = row("1"), r2 = row("2");
  st->add_session(r1);
  st->add_session(r2);
  // Subscribed after the two adds, so the count at the end covers just the two changes.
  auto rx = st->events.subscribe();
  st->view_changed(r1.id, true);
  st->usb_changed(r2.id, {"1-2"});
  const auto s = st->status();
  EXPECT_TRUE(s.sessions[0].view_only);
  // The first row is shown twice in the status, in the list and as the single session, and both
  // copies must change.
  EXPECT_TRUE(s.session->view_only);
  EXPECT_EQ(s.sessions[1].usb, std::vector<std::string>{"1-2"});
  EXPECT_EQ(drain(rx).size(), 2u);
}

}  // namespace
}  // namespace state_test
