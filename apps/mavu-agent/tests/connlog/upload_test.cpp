/*
 * Runs the upload of connection records against a fake account service, first one flush at a time
 * and then as the endless loop. A flush reports new or finished records as events, lists the open
 * ones, and applies the answer: acknowledged records that have ended are dropped, and refs the
 * service wants ended lead to denied keys and changed passwords. The runtime shares the fixture's
 * manual clock, so waits and back-off happen when a test advances it. The account environment and
 * globals belong to the whole process, so the fixture sets them before it makes the state and
 * resets them afterwards.
 */
#include <gtest/gtest.h>

#include "mavu_account/client.hpp"
#include "mavu_agent/connlog.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_account.hpp"
#include "state/fixture.hpp"

namespace {
using namespace state_test;
namespace cl = mavu_agent::connlog;
namespace rt = mavu_rt;
using mavu_testing::FakeAccountService;
using mavu_testing::eventually;
using mavu_proto::SessionKind;

struct UploadTest : StateFixture {
  mavu_testing::TestCa ca;
  FakeAccountService svc{ca, "testproj"};
  // Passing the manual clock makes the loop's deadlines follow clock->advance instead of real
  // time. The runtime still has threads of its own, so tests must wait for its work to be done.
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};
  std::filesystem::path file = dir / "connections.json";
  std::shared_ptr<cl::Log> log = std::make_shared<cl::Log>(file, clock);
  std::shared_ptr<st::AgentState> st;

  UploadTest() {
    env_vars["MAVU_AGENT_DATA"] = dir.path().string();
    mavu_net::http::trust_test_roots(ca.cert_pem());
    mavu_account::testing::set_account_env(
        mavu_base::Env::table({{"MAVU_ACCOUNT_URL", svc.base()}, {"MAVU_ACCOUNT_ID", "testproj"}}));
    mavu_account::testing::reset_account_globals();
    Config c;
    c.account = mavu_account::Binding{"01234567-89ab-cdef-0123-456789abcdef", "o@example.com"};
    st = make(c);
    // The ID is kept in its displayed form with spaces; the upload sends it as the number
    // 111222333.
    st->update([](mavu_proto::ipc::StatusInfo& s) { s.device_id = "111 222 333"; });
    svc.set("/functions/v1/device-event", FakeAccountService::json(200, R"({"bound":true})"));
  }
  ~UploadTest() override {
    mavu_account::testing::set_account_env(std::nullopt);
    mavu_account::testing::reset_account_globals();
  }
  cl::Details details(std::uint8_t who = 9, std::string method = "temporary password") {
    cl::Details d;
    d.addr = *mavu_net::SocketAddr::parse("203.0.113.77:5000");
    d.method = std::move(method);
    d.name = "Laptop";
    d.key = key(who);
    d.device_id = 5;
    return d;
  }
  // Runs one report to its end on the calling thread's time, so its effects on the log and the
  // state can be checked straight after.
  cl::FlushOutcome flush() { return runtime.block_on(cl::flush(st, log)); }
  // The parsed reports received so far.
  std::vector<mavu_account::Json> reports() {
    std::vector<mavu_account::Json> out;
    for (auto& c : svc.calls_to("/functions/v1/device-event")) {
      EXPECT_TRUE(c.signature_ok);
      // The report travels as a string inside the body, and the signed hash covers exactly those
      // bytes. Hashing a parsed and rewritten copy could give another value, so the text is hashed
      // before it is parsed.
      EXPECT_EQ(*c.text_hash, mavu_crypto::sha256(mavu_crypto::as_bytes(c.body["report"].get<std::string>())));
      out.push_back(mavu_account::Json::parse(c.body["report"].get<std::string>()));
    }
    return out;
  }
  std::size_t recs() {
    std::lock_guard lk(log->mu);
    return log->saved.recs.size();
  }
};

TEST_F(UploadTest, NewThenOpenOnlyThenFinished) {
  auto r = cl::start(log, *st, details());
  const std::string ref = r->ref();
  EXPECT_FALSE(flush().error);
  cl::end(*log, ref, true);  // resumable: still open for the service
  EXPECT_FALSE(flush().error);
  // 126 s is past the 125 s resume window, so the record is now finished: the third report carries
  // its end, and the acknowledgement lets the log drop it.
  clock->advance(126s);
  EXPECT_FALSE(flush().error);
  EXPECT_EQ(recs(), 0u);
  auto rep = reports();
  ASSERT_EQ(rep.size(), 3u);
  EXPECT_EQ(rep[0]["events"].size(), 1u);
  EXPECT_TRUE(rep[0]["events"][0]["ended_at"].is_null());
  EXPECT_EQ(rep[0]["open"], mavu_account::Json::array({ref}));
  // The start was acknowledged by the first report, and a resumable end is not reported yet, so
  // there is no event; the open list alone tells the service that the connection still stands.
  EXPECT_TRUE(rep[1]["events"].empty());
  EXPECT_EQ(rep[1]["open"], mavu_account::Json::array({ref}));
  EXPECT_FALSE(rep[2]["events"][0]["ended_at"].is_null());
  EXPECT_TRUE(rep[2]["open"].empty());
  auto body = svc.calls_to("/functions/v1/device-event").at(0).body;
  EXPECT_EQ(body["device_id"], 111222333u);
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  // The comparison is exact, so a field added to or missing from the request body fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "pubkey", "report", "sig", "ts"}));
}

TEST_F(UploadTest, NoDeviceIdAndNotBound) {
  auto r = cl::start(log, *st, details());
  st->update([](mavu_proto::ipc::StatusInfo& s) { s.device_id.reset(); });
  // Without a device ID the flush reports an error and keeps the record for later, as the next
  // flush still finds it.
  EXPECT_EQ(flush().error, "no device ID yet");
  st->update([](mavu_proto::ipc::StatusInfo& s) { s.device_id = "1"; });
  // Here "bound" is a string instead of the boolean true, and that counts as not bound. The flush
  // itself succeeds, but the log is emptied in memory and in the file.
  svc.push("/functions/v1/device-event", FakeAccountService::json(200, R"({"bound":"yes"})"));
  auto out = flush();
  EXPECT_FALSE(out.error);
  EXPECT_TRUE(out.alive);
  EXPECT_EQ(recs(), 0u);
  EXPECT_NE(std::string::npos, [&] {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str().find("\"recs\":[]");
  }());
}

TEST_F(UploadTest, OwnerEndNamedTwiceActsOnce) {
  {
    // Settings are changed under config_mu and saved, because the test later loads them from disk
    // to see that the password has gone there too.
    std::lock_guard lk(st->config_mu);
    st->config.set_fixed_password("secret-pass");
    st->config.save(mavu_base::Env::table(env_vars));
  }
  // The status has its own flag for the fixed password, separate from the settings, so the test
  // sets both.
  st->update([](mavu_proto::ipc::StatusInfo& s) { s.has_fixed_password = true; });
  auto a = cl::start(log, *st, details(9, "permanent password"));
  auto b = cl::start(log, *st, details(7, "temporary password"));
  const auto temp_before = st->secrets().temp_password;
  // The list holds one ref twice, a number, the second record's ref and a ref nobody has. The
  // number and the unknown ref must be skipped without losing the valid entries around them.
  svc.push("/functions/v1/device-event",
           FakeAccountService::json(200, R"({"bound":true,"end":[")" + a->ref() + R"(",5,")" + a->ref() + R"(",")" +
                                             b->ref() + R"(","unknown"]})"));
  EXPECT_FALSE(flush().error);
  EXPECT_TRUE(cl::denied(*log, key(9)));
  EXPECT_TRUE(cl::denied(*log, key(7)));
  EXPECT_FALSE(st->status().has_fixed_password);
  EXPECT_FALSE(mavu_agent::config::Config::load(mavu_base::Env::table(env_vars)).fixed_secret());
  // The reaction depends on how each controller got in: record a used the fixed password, which is
  // removed, and record b the temporary one, which is replaced.
  EXPECT_NE(st->secrets().temp_password, temp_before);
  {
    std::lock_guard lk(log->mu);
    ASSERT_EQ(log->saved.deny.size(), 2u);
    // A controller is denied for 7200 s, two hours from now. The repeated ref added no third
    // entry.
    EXPECT_EQ(log->saved.deny[0].second, 1'700'000'000u + 7200);
  }
  // The owner-ended record gets no resume window.
  cl::end(*log, a->ref(), true);
  {
    std::lock_guard lk(log->mu);
    EXPECT_FALSE(log->saved.recs.at(0).resume_until);
  }
}

TEST_F(UploadTest, DenyEntryKeepsItsTimeOnlyWhileInForce) {
  auto a = cl::start(log, *st, details(9));
  // Both records carry the same key, so each can trigger the deny rule for that key once.
  auto b = cl::start(log, *st, details(9));
  {
    std::lock_guard lk(log->mu);
    log->saved.deny = {{mavu_crypto::to_hex(key(9)), 1'700'000'100}};
  }
  svc.push("/functions/v1/device-event", FakeAccountService::json(200, R"({"bound":true,"end":[")" + a->ref() + "\"]}"));
  EXPECT_FALSE(flush().error);
  {
    std::lock_guard lk(log->mu);
    EXPECT_EQ(log->saved.deny.at(0).second, 1'700'000'100u);  // in force: kept
  }
  clock->set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'500)));
  svc.push("/functions/v1/device-event", FakeAccountService::json(200, R"({"bound":true,"end":[")" + b->ref() + "\"]}"));
  EXPECT_FALSE(flush().error);
  std::lock_guard lk(log->mu);
  // The expired entry is replaced, not joined by a second one. Its new time is 1'700'000'500 +
  // 7200 = 1'700'007'700.
  ASSERT_EQ(log->saved.deny.size(), 1u);
  EXPECT_EQ(log->saved.deny[0].second, 1'700'000'500u + 7200);  // expired: renewed
}

TEST_F(UploadTest, LoopSendsBatchesBacksOffAndKeepsAlive) {
  std::vector<cl::Record> handles;
  // Each i gives another key, so the 150 records stay distinct. The handles must be kept, since a
  // dropped handle ends its record and the open list would shrink.
  for (int i = 0; i < 150; ++i) handles.push_back(*cl::start(log, *st, details(static_cast<std::uint8_t>(i))));
  auto task = runtime.spawn(cl::run(st, log));
  auto n = [&] { return svc.calls_to("/functions/v1/device-event").size(); };
  // Waits until the loop has finished `k` reports, so its next deadline is set.
  auto rounds = [&](std::uint64_t k) { return eventually([&] { return log->rounds.load() == k; }); };
  ASSERT_TRUE(rounds(2));
  auto rep = reports();
  ASSERT_EQ(rep.size(), 2u);
  // A report takes at most 100 events, so 150 new records need two: 100, then 50. The loop sends
  // the second without any move of the clock.
  EXPECT_EQ(rep[0]["events"].size(), 100u);
  EXPECT_EQ(rep[1]["events"].size(), 50u);
  EXPECT_EQ(rep[1]["open"].size(), 100u);  // the open list has its own cap

  // Everything acknowledged and open: the next report after 30 s.
  svc.set("/functions/v1/device-event", FakeAccountService::json(500, ""));
  clock->advance(29s);
  // The clock is manual but the loop runs on other threads, so "nothing was sent" can only be
  // checked by giving it 100 ms of real time.
  EXPECT_FALSE(eventually([&] { return n() > 2; }, std::chrono::milliseconds(100)));
  clock->advance(1s);
  ASSERT_TRUE(rounds(3));
  // Failures back off 5, 10, 20 s.
  std::uint64_t k = 3;
  for (int wait : {5, 10, 20}) {
    // Stops one second short of the deadline and then steps onto it, which pins each wait exactly.
    // Waiting for the round to finish first matters: an advance made before the loop has set its
    // next deadline would not count towards it.
    clock->advance(std::chrono::seconds(wait - 1));
    EXPECT_FALSE(eventually([&] { return n() > k; }, std::chrono::milliseconds(100))) << wait;
    clock->advance(1s);
    ASSERT_TRUE(rounds(++k)) << wait;
  }
  // A success resets; a Nudge brings the next one 2 s after the last alive report.
  svc.set("/functions/v1/device-event", FakeAccountService::json(200, R"({"bound":true})"));
  // 40 s is enough to reach the attempt that follows the 20 s wait.
  clock->advance(40s);
  ASSERT_TRUE(rounds(++k));
  // The flag is set before the notification, so the woken loop finds it. The loop clears it again,
  // as checked below.
  log->nudged = true;
  log->wake.notify_one();
  // Even when nudged, the loop keeps 2 s between reports: nothing after 1 s, the report after 2 s.
  clock->advance(1s);
  EXPECT_FALSE(eventually([&] { return n() > k; }, std::chrono::milliseconds(100)));
  clock->advance(1s);
  ASSERT_TRUE(rounds(++k));
  EXPECT_FALSE(log->nudged.load());
  EXPECT_EQ(n(), k);
  task.abort();
  handles.clear();
}

}  // namespace
