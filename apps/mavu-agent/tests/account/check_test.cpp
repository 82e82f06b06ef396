/*
 * Checks how the agent judges a controller's account certificate. Certificates are assembled and
 * signed here, then judged against states that differ in their binding and control switch. A
 * result of 255 admits; the lower ones tell apart a broken certificate or wrong key (0), a time
 * outside its range (1), another user (2), control switched off (3) and no usable binding (4).
 * Issuers and account settings are set through global hooks, so the fixture puts them in place
 * before each test and takes them back afterwards.
 */
#include <gtest/gtest.h>

#include "mavu_account/client.hpp"
#include "mavu_account/device.hpp"
#include "mavu_agent/account.hpp"
#include "state/fixture.hpp"

namespace {
using namespace state_test;
namespace cert = mavu_account::cert;
using mavu_crypto::Bytes;

// The same byte gives the same identity each time: 1 is the issuer, 2 the controller and 3 a
// stranger.
mavu_crypto::Identity identity_of(std::uint8_t b) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(b);
  return mavu_crypto::Identity::from_secret(seed);
}

const std::string kUserText = "01234567-89ab-cdef-0123-456789abcdef";

struct CheckTest : StateFixture {
  mavu_crypto::Identity issuer = identity_of(1);
  mavu_crypto::Identity controller = identity_of(2);
  CheckTest() {
    mavu_account::testing::set_account_env(mavu_base::Env::table({{"MAVU_ACCOUNT_ID", "testproj"}}));
    mavu_account::testing::reset_account_globals();
    // The number 5 must equal the issuer byte that issue writes, or the signature would have no
    // key to be checked with.
    cert::testing::set_issuers(std::vector<cert::Issuer>{{5, issuer.public_key()}});
  }
  ~CheckTest() override {
    cert::testing::set_issuers(std::nullopt);
    mavu_account::testing::set_account_env(std::nullopt);
    mavu_account::testing::reset_account_globals();
  }
  // Lays out label, SHA-256 of the project id, user id, controller key, start and end time, and
  // issuer number, then appends the signature over all of that. The order and widths are part of
  // what is signed. The user text must parse as an id, since the result is dereferenced unchecked.
  Bytes issue(const std::string& user, std::uint64_t nb, std::uint64_t na) {
    const std::string_view label = "mavu-ctl-cert-v1";
    Bytes b(label.begin(), label.end());
    auto ph = mavu_crypto::sha256(mavu_crypto::as_bytes(std::string_view("testproj")));
    b.insert(b.end(), ph.begin(), ph.end());
    auto uid = *mavu_account::user_id_bytes(user);
    b.insert(b.end(), uid.begin(), uid.end());
    b.insert(b.end(), controller.public_key().begin(), controller.public_key().end());
    // Both times are written as eight bytes, lowest first: 258 becomes 2, 1 and six zeros.
    for (auto v : {nb, na})
      for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    b.push_back(5);
    auto sig = issuer.sign(b);
    b.insert(b.end(), sig.begin(), sig.end());
    return b;
  }
  // An empty control leaves the switch unset, which counts as allowed.
  std::shared_ptr<st::AgentState> bound(std::optional<bool> control, std::string user = kUserText) {
    Config c;
    c.account = mavu_account::Binding{std::move(user), "o@example.com"};
    c.account_control = control;
    return make(c);
  }
};

TEST_F(CheckTest, AnswersFromSettingsAndClock) {
  // Has to agree with the fixture's clock, as the limits below are exact to the second.
  const std::uint64_t now = 1'700'000'000;
  const Bytes good = issue(kUserText, now - 10, now + 3600);
  auto on = bound(std::nullopt);
  EXPECT_EQ(mavu_agent::account::check(*on, good, controller.public_key()), 255);
  EXPECT_EQ(mavu_agent::account::check(*on, good, identity_of(3).public_key()), 0);
  // One byte less cuts into the signature.
  EXPECT_EQ(mavu_agent::account::check(*on, Bytes(good.begin(), good.end() - 1), controller.public_key()), 0);
  // The clocks may differ by 120 s: a start 121 s ahead is refused and 120 s passes. An end 121 s
  // ago is refused too.
  EXPECT_EQ(mavu_agent::account::check(*on, issue(kUserText, now + 121, now + 3600), controller.public_key()), 1);
  EXPECT_EQ(mavu_agent::account::check(*on, issue(kUserText, now + 120, now + 3600), controller.public_key()), 255);
  EXPECT_EQ(mavu_agent::account::check(*on, issue(kUserText, 0, now - 121), controller.public_key()), 1);
  // Properly signed for another account, so the answer is 2 and not 0. The id without dashes
  // parses as well.
  EXPECT_EQ(mavu_agent::account::check(*on, issue("ffffffffffffffffffffffffffffffff", 0, now + 9), controller.public_key()),
            2);

  auto off = bound(false);
  EXPECT_EQ(mavu_agent::account::check(*off, good, controller.public_key()), 3);
  // Membership alone doesn't depend on the control switch.
  EXPECT_EQ(mavu_agent::account::check_member(*off, good, controller.public_key()), 255);

  auto unbound = make();
  EXPECT_EQ(mavu_agent::account::check(*unbound, good, controller.public_key()), 4);
  // A stored user id that can't be parsed counts as no binding, even with the switch on.
  auto junk_user = bound(true, "not-a-uuid");
  EXPECT_EQ(mavu_agent::account::check_member(*junk_user, good, controller.public_key()), 4);

  // A switch change takes effect on the next attempt.
  {
    std::lock_guard lk(on->config_mu);
    on->config.account_control = false;
  }
  EXPECT_EQ(mavu_agent::account::check(*on, good, controller.public_key()), 3);
}

TEST_F(CheckTest, DeviceIdFromTheStatus) {
  auto s = make();
  EXPECT_FALSE(mavu_agent::account::device_id(*s));
  s->update([](mavu_proto::ipc::StatusInfo& i) { i.device_id = "123 456 789"; });
  EXPECT_EQ(mavu_agent::account::device_id(*s), 123456789u);
  // Spaces between digits are dropped, but a number too large to hold yields no id, not a wrapped
  // one.
  s->update([](mavu_proto::ipc::StatusInfo& i) { i.device_id = "99999999999999999999999"; });
  EXPECT_FALSE(mavu_agent::account::device_id(*s));
  s->update([](mavu_proto::ipc::StatusInfo& i) { i.device_id = "--"; });
  EXPECT_FALSE(mavu_agent::account::device_id(*s));
}

}  // namespace
