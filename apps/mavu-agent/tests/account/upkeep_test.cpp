/*
 * Runs the account upkeep against a fake account service: checking the binding once and in a loop,
 * signing in, unbinding, switching control and answering login requests. The fixture points the
 * account client at that service and the config at a temporary directory. Results then show in
 * three places: the live status, the config read back from disk, and the calls the service
 * recorded. The runtime's timers follow a clock the tests advance by hand, while the short sleeps
 * are real time in which its threads catch up.
 */
#include <gtest/gtest.h>

#include "mavu_account/client.hpp"
#include "mavu_agent/account.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_account.hpp"
#include "state/fixture.hpp"

namespace {
using namespace state_test;
namespace acct = mavu_agent::account;
namespace rt = mavu_rt;
using mavu_testing::eventually;
using mavu_testing::FakeAccountService;

const std::string kUser = "01234567-89ab-cdef-0123-456789abcdef";

struct UpkeepTest : StateFixture {
  // Declared before the service, which is built from it.
  mavu_testing::TestCa ca;
  FakeAccountService svc{ca, "testproj"};
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};
  std::shared_ptr<st::AgentState> st;

  UpkeepTest() {
    // bind saves and saved loads through this same table, so both meet in the temporary directory.
    env_vars["MAVU_AGENT_DATA"] = dir.path().string();
    // Without the test CA among the trusted roots, the client would refuse the fake service's
    // certificate.
    mavu_net::http::trust_test_roots(ca.cert_pem());
    mavu_account::testing::set_account_env(
        mavu_base::Env::table({{"MAVU_ACCOUNT_URL", svc.base()}, {"MAVU_ACCOUNT_ID", "testproj"}}));
    mavu_account::testing::reset_account_globals();
    // The confirmation is global, so one left by an earlier test would show up here.
    acct::testing::reset_account_confirmed();
    st = make();
    // Signing in needs a device id; without one it ends in agent-not-online-yet.
    st->update([](mavu_proto::ipc::StatusInfo& s) { s.device_id = "111 222 333"; });
  }
  ~UpkeepTest() override {
    mavu_account::testing::set_account_env(std::nullopt);
    mavu_account::testing::reset_account_globals();
  }
  // Writes the binding straight into the config and saves it, without asking the service or
  // publishing a status. The lock covers the save too, so the file holds one consistent config.
  void bind(std::optional<bool> control = std::nullopt) {
    std::lock_guard lk(st->config_mu);
    st->config.account = mavu_account::Binding{kUser, "owner@example.com"};
    st->config.account_control = control;
    st->config.save(mavu_base::Env::table(env_vars));
  }
  // Reads from disk, so a change made only in memory doesn't pass for a saved one.
  Config saved() { return Config::load(mavu_base::Env::table(env_vars)); }
  template <class T>
  T run(rt::awaitable<T> a) {
    return runtime.block_on(std::move(a));
  }
  // Gives the message key when the error has one, else its plain text. Exceptions of other types
  // pass through and fail the test.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const mavu_proto::text::TextError& e) {
      return e.text().key.empty() ? e.text().plain_string() : e.text().key;
    }
    return "no error";
  }
  std::size_t status_calls() { return svc.calls_to("/functions/v1/device-status").size(); }
};

TEST_F(UpkeepTest, VerifyConfirmsAndPublishesRequests) {
  bind();
  svc.set("/functions/v1/device-status",
          FakeAccountService::json(200, R"({"bound":true,"user_id":")" + kUser +
                                            R"(","requests":[{"id":"r1","name":"Phone","created_at":"t"},)"
                                            R"({"id":"r2","name":"Tab","created_at":"t"}]})"));
  run(acct::verify_binding(st));
  EXPECT_TRUE(acct::account_confirmed());
  // Only id and name reach the status; created_at is not carried over.
  EXPECT_EQ(st->status().login_requests, (std::vector<mavu_proto::ipc::LoginRequest>{{"r1", "Phone"}, {"r2", "Tab"}}));
  // The details go once per run.
  ASSERT_TRUE(eventually([&] { return svc.calls_to("/functions/v1/device-info").size() == 1; }));
  EXPECT_TRUE(svc.calls_to("/functions/v1/device-info")[0].signature_ok);
  run(acct::verify_binding(st));
  // Real time for an unwanted second upload to arrive before the calls are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(svc.calls_to("/functions/v1/device-info").size(), 1u);
  // An emptied list is published too.
  svc.set("/functions/v1/device-status", FakeAccountService::json(200, R"({"bound":true,"user_id":")" + kUser + "\"}"));
  run(acct::verify_binding(st));
  EXPECT_TRUE(st->status().login_requests.empty());
}

TEST_F(UpkeepTest, VerifyUnbindsWhenTheServiceForgot) {
  bind(false);
  svc.set("/functions/v1/device-status", FakeAccountService::json(200, R"({"bound":false,"user_id":")" + kUser + "\"}"));
  run(acct::verify_binding(st));
  EXPECT_FALSE(saved().account);
  // Asks whether the optional is empty, not whether it holds false: bind(false) stored a value,
  // and unbinding must remove it.
  EXPECT_FALSE(saved().account_control);
  EXPECT_FALSE(acct::account_confirmed());
  // An unreachable service changes nothing.
  bind();
  svc.set("/functions/v1/device-status", FakeAccountService::json(503, ""));
  run(acct::verify_binding(st));
  EXPECT_TRUE(saved().account);
}

TEST_F(UpkeepTest, VerifyLoopTimings) {
  bind();
  svc.set("/functions/v1/device-status", FakeAccountService::json(200, R"({"bound":true,"user_id":")" + kUser + "\"}"));
  auto loop = runtime.spawn(acct::verify_loop(st));
  // No subscriber: nothing for 3 h.
  for (int i = 0; i < 20; ++i) {
    // Twenty steps make 300 s, far below 3 h, but enough for twenty rounds of 15 s if the missing
    // subscriber were ignored. The real 5 ms let the loop arm its next timer before the clock
    // moves again.
    clock->advance(15s);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status_calls(), 0u);
  // A subscriber: every 15 s.
  auto sub = st->events.subscribe();
  clock->advance(15s);
  ASSERT_TRUE(eventually([&] { return status_calls() == 1; }));
  // Ends the first loop so that it can't add calls to the counts below.
  loop.abort();
  // Without a subscriber, after more than 3 h.
  auto quiet = std::make_shared<st::AgentState>(Config{}, identity, options());
  {
    // A second state with its own event channel, which nobody subscribes to. Its binding is set in
    // memory only, as this part never reads the file.
    std::lock_guard lk(quiet->config_mu);
    quiet->config.account = mavu_account::Binding{kUser, "o@x"};
  }
  quiet->update([](mavu_proto::ipc::StatusInfo& s) { s.device_id = "1"; });
  auto loop2 = runtime.spawn(acct::verify_loop(quiet));
  // The loop must have started and be waiting before the clock jumps, or its 3 h would be counted
  // from a later moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  clock->advance(10'800s);  // exactly 3 h: not yet
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The one call is the first loop's; the quiet one has made none at exactly 10,800 s.
  const auto at_3h = status_calls();
  EXPECT_EQ(at_3h, 1u);
  // The next round after that checks; the loop may need one more step to re-arm.
  int steps = 0;
  while (status_calls() == at_3h && steps < 4) {
    clock->advance(15s);
    ++steps;
    // The result is ignored on purpose: this only gives the step up to 200 ms to cause a call
    // before the clock moves on. Two steps must be enough, and the bound of four keeps a failing
    // run from looping forever.
    eventually([&] { return status_calls() > at_3h; }, std::chrono::milliseconds(200));
  }
  EXPECT_EQ(status_calls(), at_3h + 1);
  EXPECT_LE(steps, 2);
  loop2.abort();
}

TEST_F(UpkeepTest, SetControl) {
  EXPECT_EQ(error_of([&] { acct::set_control(*st, false); }), "agent-not-signed-in");
  bind();
  acct::set_control(*st, false);
  // An empty optional doesn't equal false, so this also proves that the switch was stored.
  EXPECT_EQ(saved().account_control, false);
  EXPECT_EQ(st->status().account_control, false);
  acct::set_control(*st, true);
  EXPECT_EQ(saved().account_control, true);
}

TEST_F(UpkeepTest, SignInBindsAndKeepsControlForTheSameUser) {
  svc.set_user("tok", kUser, "owner@example.com");
  EXPECT_EQ(run(acct::signed_in(st, "tok")), acct::SignIn::Bound);
  EXPECT_EQ(saved().account, (mavu_account::Binding{kUser, "owner@example.com"}));
  acct::set_control(*st, false);
  // Signing in again as the same user must leave the switch at false; it is emptied only when the
  // user id changes.
  EXPECT_EQ(run(acct::signed_in(st, "tok")), acct::SignIn::Bound);
  EXPECT_EQ(saved().account_control, false);
  // Another user clears it.
  const std::string other = "ffffffff-89ab-cdef-0123-456789abcdef";
  svc.set_user("tok2", other, "else@example.com");
  EXPECT_EQ(run(acct::signed_in(st, "tok2")), acct::SignIn::Bound);
  EXPECT_FALSE(saved().account_control);
  EXPECT_EQ(saved().account->user_id, other);
  // Code needed changes nothing.
  svc.push("/functions/v1/device-bind", FakeAccountService::json(200, R"({"status":"need_otp"})"));
  EXPECT_EQ(run(acct::signed_in(st, "tok2")), acct::SignIn::CodeNeeded);
  // A service error is the display text; no device id is its own error.
  EXPECT_EQ(error_of([&] { run(acct::signed_in(st, "bad")); }).empty(), false);
  // The token is still good, so the missing device id alone causes this error.
  st->update([](mavu_proto::ipc::StatusInfo& s) { s.device_id.reset(); });
  EXPECT_EQ(error_of([&] { run(acct::signed_in(st, "tok")); }), "agent-not-online-yet");
}

TEST_F(UpkeepTest, UnbindEvenWhenTheServiceFails) {
  // With nothing bound there is no address to return.
  EXPECT_FALSE(run(acct::unbind(st)));
  bind(true);
  // The service's failure doesn't hold up the local unbinding: the binding and the switch go, and
  // the address of the removed account comes back.
  svc.set("/functions/v1/device-unbind", FakeAccountService::json(500, ""));
  EXPECT_EQ(run(acct::unbind(st)), "owner@example.com");
  EXPECT_FALSE(saved().account);
  EXPECT_FALSE(saved().account_control);
  // Asserted first, because the next line indexes into the calls.
  ASSERT_EQ(svc.calls_to("/functions/v1/device-unbind").size(), 1u);
  EXPECT_TRUE(svc.calls_to("/functions/v1/device-unbind")[0].signature_ok);
}

TEST_F(UpkeepTest, AnswerLogin) {
  const std::string rid = "0123456789abcdef0123456789abcdef";
  // Two requests, so that the test can tell removing the answered one from clearing the list.
  st->update([&](mavu_proto::ipc::StatusInfo& s) { s.login_requests = {{rid, "Phone"}, {"other", "Tab"}}; });
  EXPECT_EQ(error_of([&] { run(acct::answer_login(st, "not-a-uuid", true)); }).empty(), false);
  // An id that can't be parsed removes nothing.
  EXPECT_EQ(st->status().login_requests.size(), 2u);
  run(acct::answer_login(st, rid, true));
  EXPECT_EQ(st->status().login_requests, (std::vector<mavu_proto::ipc::LoginRequest>{{"other", "Tab"}}));
}

}  // namespace
