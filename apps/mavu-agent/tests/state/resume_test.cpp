/*
 * Checks the resume tokens and files tickets that let a controller back in, each bound to the key
 * it was issued for. A token's 150 s start when its session ends, a ticket's 600 s when its last
 * user releases it. The manual clock makes both limits exact to the second. The last test and the
 * one on unknown tokens look at the store file instead.
 */
#include "fixture.hpp"

namespace state_test {
namespace {

const Key32 A = key(0xA1), B = key(0xB2);

// take_resume returns an optional flag: empty means refused, while false means admitted with the
// flag the token was issued with. So EXPECT_EQ with false checks an entry and EXPECT_FALSE a
// refusal.
TEST_F(StateFixture, ResumeTokenBoundaries) {
  auto st = make();
  const Key32 t = st->issue_resume(A, false);
  EXPECT_FALSE(st->take_resume(t, B)) << "another key";
  EXPECT_EQ(st->resume_entries().size(), 1u) << "a refused token stays";
  // The session still runs: the same key gets in at once.
  EXPECT_EQ(st->take_resume(t, A), false);
  EXPECT_FALSE(st->take_resume(t, A)) << "a token is good for one entry";

  const Key32 t2 = st->issue_resume(A, false);
  st->end_resume(t2);
  clock->advance(149s);
  EXPECT_EQ(st->take_resume(t2, A), false);

  const Key32 t3 = st->issue_resume(A, false);
  st->end_resume(t3);
  clock->advance(150s);
  EXPECT_FALSE(st->take_resume(t3, A)) << "expired at 150 s";
}

// A key has one resume entry: issuing again for A drops its old token and leaves B's alone.
TEST_F(StateFixture, IssueReplacesTheKeysEntry) {
  auto st = make();
  const Key32 old = st->issue_resume(A, false);
  const Key32 other = st->issue_resume(B, false);
  const Key32 fresh = st->issue_resume(A, false);
  EXPECT_FALSE(st->take_resume(old, A));
  EXPECT_TRUE(st->take_resume(other, B).has_value());
  EXPECT_EQ(st->take_resume(fresh, A), false);
}

// The account settings count when the token is taken, not when it is issued, so each case changes
// them in between. Unlike a wrong key, a refusal here also uses up the entry.
TEST_F(StateFixture, AccountEntries) {
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    std::optional<bool> expect;
  };
  const Case cases[] = {
      {"bound, control unset", [](Config&) {}, true},
      {"bound, control on", [](Config& c) { c.account_control = true; }, true},
      {"control off", [](Config& c) { c.account_control = false; }, std::nullopt},
      {"binding removed", [](Config& c) { c.account.reset(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    cfg.account = mavu_account::Binding{"u", "e@x"};
    auto st = make(cfg);
    const Key32 t = st->issue_resume(A, true);
    {
      // The lock ends with this block, before take_resume reads the config itself.
      std::lock_guard lk(st->config_mu);
      c.change(st->config);
    }
    EXPECT_EQ(st->take_resume(t, A), c.expect);
    EXPECT_TRUE(st->resume_entries().empty()) << "the entry is gone in every case";
  }
}

// The dead token runs out at 150 s and the extension comes at 200 s. Had it been revived until 800
// s, it would still get in at 799 s.
TEST_F(StateFixture, ExtendDoesNotReviveExpired) {
  auto st = make();
  const Key32 dead = st->issue_resume(A, false);
  st->end_resume(dead);
  clock->advance(200s);
  const Key32 running = st->issue_resume(B, false);
  st->extend_resume(600s);
  clock->advance(599s);
  EXPECT_FALSE(st->take_resume(dead, A));
  EXPECT_EQ(st->take_resume(running, B), false);
}

TEST_F(StateFixture, TicketsCountUsers) {
  auto st = make();
  const Key32 t = st->issue_ticket(A, "approval");
  // A second issue for the same key returns the same ticket with one more user, and keeps the
  // first reason.
  EXPECT_EQ(st->issue_ticket(A, "other"), t);
  ASSERT_EQ(st->files_tickets().size(), 1u);
  EXPECT_EQ(st->files_tickets()[0].uses, 2u);
  EXPECT_EQ(st->files_tickets()[0].via, "approval");

  st->release_ticket(t);
  clock->advance(1000s);
  // A successful use counts as a user too, taking the count from 1 to 2, which is why two releases
  // follow.
  EXPECT_EQ(st->use_ticket(t, A), "approval") << "one user left: no expiry";
  st->release_ticket(t);
  st->release_ticket(t);  // back to 0 users, the 600 s start
  clock->advance(599s);
  EXPECT_EQ(st->use_ticket(t, A), "approval");
  EXPECT_EQ(st->files_tickets()[0].uses, 1u);
  st->release_ticket(t);
  EXPECT_FALSE(st->use_ticket(t, B)) << "another key";
  clock->advance(600s);
  EXPECT_FALSE(st->use_ticket(t, A)) << "expired";
}

TEST_F(StateFixture, ReleaseAtZeroRestartsTheWait) {
  auto st = make();
  const Key32 t = st->issue_ticket(A, "resume");
  st->release_ticket(t);
  clock->advance(500s);
  st->release_ticket(t);  // stays at 0, deadline moves to now + 600
  EXPECT_EQ(st->files_tickets()[0].uses, 0u);
  clock->advance(500s);
  // At 1000 s the first deadline of 600 s has passed, but the release at 500 s moved it to 1100 s.
  EXPECT_EQ(st->use_ticket(t, A), "resume");
}

TEST_F(StateFixture, UnknownTokensStillWriteTheStore) {
  auto st = make();
  st->use_store(dir / "sessions.bin");
  // Removed so that the file's return proves a write by the next call, although the key was never
  // issued.
  std::filesystem::remove(dir / "sessions.bin");
  st->release_ticket(key(9));
  EXPECT_TRUE(std::filesystem::exists(dir / "sessions.bin"));
  std::filesystem::remove(dir / "sessions.bin");
  st->end_resume(key(9));
  EXPECT_TRUE(std::filesystem::exists(dir / "sessions.bin"));
}

TEST_F(StateFixture, ViewOnlyRefusesTickets) {
  auto st = make();
  const Key32 t = st->issue_ticket(A, "approval");
  // The local user's switch for "every session" to view-only.
  st->view_switch.send_replace({0, true});
  EXPECT_FALSE(st->use_ticket(t, A));
  // A switch for 5 instead of 0 does not touch this ticket.
  st->view_switch.send_replace({5, true});
  EXPECT_TRUE(st->use_ticket(t, A));

  // The presenting controller holds a view-only session.
  st->track_peer("111 222 333", A, false);
  mavu_proto::ipc::SessionInfo row;
  row.peer_id = "111 222 333";
  row.view_only = true;
  st->add_session(row);
  EXPECT_FALSE(st->use_ticket(t, A));
  const Key32 tb = st->issue_ticket(B, "approval");
  EXPECT_TRUE(st->use_ticket(tb, B)) << "other controllers are not affected";
}

TEST_F(StateFixture, RevokeByKeyAndAll) {
  auto st = make();
  const Key32 ra = st->issue_resume(A, false), rb = st->issue_resume(B, false);
  const Key32 ta = st->issue_ticket(A, "approval"), tb = st->issue_ticket(B, "approval");
  // Revoking a key takes its resume token and its ticket together; nullopt does so for every key.
  st->revoke_resume(A);
  EXPECT_FALSE(st->take_resume(ra, A));
  EXPECT_FALSE(st->use_ticket(ta, A));
  EXPECT_TRUE(st->use_ticket(tb, B));
  st->revoke_resume(std::nullopt);
  EXPECT_TRUE(st->resume_entries().empty());
  EXPECT_TRUE(st->files_tickets().empty());
  EXPECT_FALSE(st->take_resume(rb, B));
}

TEST_F(StateFixture, StoreLiveAndSecrets) {
  Config cfg;
  cfg.fixed_salt = std::string(32, '0');
  cfg.fixed_hash = std::string(64, 'f');
  auto st = make(cfg);
  EXPECT_FALSE(st->store_live());
  const Key32 t = st->issue_ticket(A, "approval");
  EXPECT_TRUE(st->store_live());
  st->release_ticket(t);
  // A ticket without users no longer counts as live, even though its 600 s have only begun.
  EXPECT_FALSE(st->store_live());
  st->issue_resume(A, false);
  EXPECT_TRUE(st->store_live());
  auto s = st->secrets();
  EXPECT_EQ(s.temp_password, st->status().temp_password);
  ASSERT_TRUE(s.fixed);
  // The hash is hex text, so its first two characters "ff" become the byte 0xFF.
  EXPECT_EQ(s.fixed->second[0], 0xFF);
}

TEST_F(StateFixture, RotateWithoutSubscriberStillWritesTheStore) {
  auto st = make();
  st->use_store(dir / "sessions.bin");
  const auto before = st->status().temp_password;
  st->rotate_temp_password();
  const auto after = st->status().temp_password;
  EXPECT_NE(before, after);
  // Read without waiting: the new password must be in the file by the time rotate_temp_password
  // returns.
  std::ifstream in(dir / "sessions.bin");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"temp_password\":\"" + after + "\""), std::string::npos) << text;
}

}  // namespace
}  // namespace state_test
