/*
 * Checks the bytes of the signed wallpaper message, then drives the upload loop against a fake
 * account service. The loop runs on a runtime that shares the fixture's hand-moved clock, so its
 * long waits pass at once. The test changes the config, wakes the loop or advances the clock,
 * waits for the round counter, and then counts the PUT calls received. Waiting for the round first
 * matters, because the loop works on other threads.
 */
#include <gtest/gtest.h>

#include "mavu_account/client.hpp"
#include "mavu_account/device.hpp"
#include "mavu_account/walls.hpp"
#include "mavu_agent/walls.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_account.hpp"
#include "state/fixture.hpp"

namespace {
using namespace state_test;
namespace rt = mavu_rt;
using mavu_testing::eventually;
using mavu_testing::FakeAccountService;

TEST(WallMessage, Vector) {
  // Computed apart from this code: ts 5, empty body.
  EXPECT_EQ(mavu_crypto::to_hex(mavu_account::walls::message(5, {})),
            "6d6176752d77616c6c2d7075742d76310500000000000000e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b"
            "7852b855");
}

struct WallsTest : StateFixture {
  mavu_testing::TestCa ca;
  FakeAccountService svc{ca, "testproj"};
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};
  std::shared_ptr<st::AgentState> st;
  std::shared_ptr<std::atomic<std::uint64_t>> rounds = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex pic_mu;
  std::optional<std::vector<std::uint8_t>> picture = std::vector<std::uint8_t>{0xff, 0xd8, 1, 2, 3};

  WallsTest() {
    mavu_net::http::trust_test_roots(ca.cert_pem());
    // Reset here and again in the destructor, so account globals neither come in from another test
    // nor leak into the next.
    mavu_account::testing::reset_account_globals();
    Config c;
    c.account = mavu_account::Binding{"01234567-89ab-cdef-0123-456789abcdef", "o@x"};
    c.share_wallpaper = false;
    st = make(c);
  }
  ~WallsTest() override { mavu_account::testing::reset_account_globals(); }
  mavu_agent::walls::Sources sources() {
    mavu_agent::walls::Sources s;
    s.picture = [this] {
      std::lock_guard lk(pic_mu);
      return picture;
    };
    // Extra trailing slashes on purpose: the request target must still come out with a single one.
    s.base_url = [this](const Config&) { return std::optional<std::string>(svc.base() + "///"); };
    s.rounds = rounds;
    return s;
  }
  // Tests for equality, so a surplus round fails as surely as a missing one.
  bool at(std::uint64_t k) { return eventually([&] { return rounds->load() == k; }); }
  // The loop waits on the clock again before the test moves it.
  bool parked() { return eventually([&] { return clock->watchers() > 0; }); }
  std::vector<FakeAccountService::Call> puts() { return svc.calls_to("/v1/wallpaper"); }
  // Changes the config under its lock but does not wake the loop; callers follow up with
  // notify_one().
  void set(std::function<void(Config&)> f) {
    std::lock_guard lk(st->config_mu);
    f(st->config);
  }
};

TEST_F(WallsTest, EmptyOnceThenPictureOnWakeRetriesAndRebinding) {
  auto task = runtime.spawn(mavu_agent::walls::upload_loop(st, sources()));
  ASSERT_TRUE(parked());
  // 19 s plus 1 s reaches the first round at 20 s, and the check between them shows it does not
  // come early.
  clock->advance(19s);
  EXPECT_FALSE(eventually([&] { return rounds->load() > 0; }, std::chrono::milliseconds(100)));
  clock->advance(1s);
  ASSERT_TRUE(at(1));
  auto p = puts();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].request.target, "/v1/wallpaper");  // one slash before the path
  EXPECT_EQ(p[0].request.method, "PUT");
  EXPECT_TRUE(p[0].request.body.empty());
  EXPECT_TRUE(p[0].signature_ok);
  EXPECT_EQ(p[0].request.header("Content-Type"), "image/jpeg");
  // Still off: nothing more.
  st->wallpaper_wake.notify_one();
  ASSERT_TRUE(at(2));
  EXPECT_EQ(puts().size(), 1u);
  // Sharing on and a wake-up: the picture at once; a 204 is a failure retried after 120 s.
  set([](Config& c) { c.share_wallpaper = true; });
  svc.push("/v1/wallpaper", mavu_testing::ScriptedResponse{204, "No Content", {}, ""});
  st->wallpaper_wake.notify_one();
  ASSERT_TRUE(at(3));
  ASSERT_EQ(puts().size(), 2u);
  // The five bytes of `picture`, where the first upload had an empty body.
  EXPECT_EQ(puts()[1].request.body.size(), 5u);
  ASSERT_TRUE(parked());
  clock->advance(119s);
  EXPECT_FALSE(eventually([&] { return rounds->load() > 3; }, std::chrono::milliseconds(100)));
  clock->advance(1s);
  ASSERT_TRUE(at(4));
  ASSERT_EQ(puts().size(), 3u);
  EXPECT_TRUE(puts()[2].signature_ok);
  // Unchanged: nothing; unbinding and binding again: once more.
  st->wallpaper_wake.notify_one();
  // Round 5 runs but the count stays at 3, as the retry in round 4 succeeded.
  ASSERT_TRUE(at(5));
  EXPECT_EQ(puts().size(), 3u);
  std::optional<mavu_account::Binding> binding;
  set([&](Config& c) {
    binding = c.account;
    c.account.reset();
  });
  st->wallpaper_wake.notify_one();
  // Wait for the unbound round before restoring the binding, or the loop could miss the change and
  // see the same account throughout.
  ASSERT_TRUE(at(6));
  set([&](Config& c) { c.account = binding; });
  st->wallpaper_wake.notify_one();
  ASSERT_TRUE(at(7));
  EXPECT_EQ(puts().size(), 4u);
  task.abort();
}

}  // namespace
