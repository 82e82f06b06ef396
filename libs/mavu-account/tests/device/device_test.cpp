/*
 * Checks the device half of the account client at two levels. The pure helpers (signed message
 * layouts, id parsing, base64, status reading) are compared with fixed values, then the calls run
 * against an in-process fake service that records each request, the bytes it was signed over and
 * whether the signature held. Both levels share one identity, one project name and a pinned
 * timestamp, so the vector checked for the bare message is also the one expected from a real
 * status call. The fixture installs process-wide test settings before each call test and removes
 * them afterwards.
 */
#include "mavu_account/device.hpp"

#include <gtest/gtest.h>

#include "mavu_base/env.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_testing/fake_account.hpp"

namespace {
using namespace mavu_account;
using mavu_testing::FakeAccountService;

std::string hex(const Bytes& b) { return mavu_crypto::to_hex(b); }
// The same seed gives the same key pair on each run, which the literal public key and signature
// below depend on; another seed invalidates kOp3 and the expected status body.
mavu_crypto::Identity fixed_identity() {
  std::array<uint8_t, 32> seed;
  seed.fill(7);
  return mavu_crypto::Identity::from_secret(seed);
}
// Messages carry the project as a 32-byte hash, so the offsets after it do not move with the
// length of the project's name.
Key32 project_of(std::string_view id) { return mavu_crypto::sha256(mavu_crypto::as_bytes(id)); }

// Computed apart from this code (seed 7 × 32, project "testproj").
constexpr char kOp3[] =
    "6d6176752d62696e642d763119ef805ee39f8d7035d5a562fccd17817752b71c9a1429c279b22998e24e97df0300000000000000000000"
    "0000000000000100000000000000ea4a6c63e29c520abef5507b132ec5f9954776aebebe7b92421eea691446d22c0200000000000000";
constexpr char kApprove[] =
    "6d6176752d617070726f76652d763119ef805ee39f8d7035d5a562fccd17817752b71c9a1429c279b22998e24e97df0123456789abcdef"
    "0123456789abcdef0100f1536500000000";

TEST(HostMessage, Op3Vector) {
  auto id = fixed_identity();
  Bytes m = host_message(Op::Status, std::nullopt, 1, id.public_key(), 2, project_of("testproj"));
  ASSERT_EQ(m.size(), 109u);
  EXPECT_EQ(hex(m), kOp3);
  // An absent user id is written as 16 zero bytes rather than left out, so the device id still
  // starts at 45 + 16 = 61.
  for (int i = 45; i <= 60; ++i) EXPECT_EQ(m[i], 0) << i;
  // Integers go least significant byte first: device id 1 puts its 1 at offset 61. Eight bytes of
  // id and the 32-byte key follow, so the timestamp's low byte is at 61 + 8 + 32 = 101, and its
  // eight bytes end the message at 109.
  EXPECT_EQ(m[61], 1);
  EXPECT_EQ(m[101], 2);
}

TEST(HostMessage, UserIdSitsAt45) {
  auto uid = user_id_bytes("00112233-4455-6677-8899-aabbccddeeff");
  Bytes m = host_message(Op::Bind, uid, 0, Key32{}, 0, Key32{});
  // The operation's byte sits just before the user id.
  EXPECT_EQ(m[44], 1);
  EXPECT_EQ(hex(Bytes(m.begin() + 45, m.begin() + 61)), "00112233445566778899aabbccddeeff");
}

TEST(ApproveMessage, Vector) {
  auto rid = user_id_bytes("0123456789ABCDEF0123456789abcdef");
  ASSERT_TRUE(rid);
  // 1700000000 is 0x6553F100, so the timestamp ends the message as 00 f1 53 65 and four zero
  // bytes.
  Bytes m = approve_message(*rid, true, 1700000000, project_of("testproj"));
  ASSERT_EQ(m.size(), 72u);
  EXPECT_EQ(hex(m), kApprove);
  // The answer is the byte before the 8-byte timestamp: 72 - 8 - 1 = 63, 1 for yes and 0 for no.
  EXPECT_EQ(approve_message(*rid, false, 0, Key32{})[63], 0);
}

TEST(UserIdBytes, Forms) {
  EXPECT_TRUE(user_id_bytes("0123456789abcdef0123456789abcdef"));
  EXPECT_TRUE(user_id_bytes("01234567-89AB-CDEF-0123-456789ABCDEF"));
  // Dashes are skipped wherever they stand; what counts is 32 hex digits, in either case.
  EXPECT_TRUE(user_id_bytes("--0123456789abcdef0123456789abcdef--"));
  EXPECT_FALSE(user_id_bytes("0123456789abcdef0123456789abcde"));    // 31
  EXPECT_FALSE(user_id_bytes("0123456789abcdef0123456789abcdef0"));  // 33
  EXPECT_FALSE(user_id_bytes("0123456789abcdef0123456789abcdeg"));
  // This text is 32 characters long, so it is the blank that gets it refused, not the count.
  EXPECT_FALSE(user_id_bytes("0123456789abcdef 123456789abcdef"));
  EXPECT_FALSE(user_id_bytes(""));
}

TEST(Base64, StandardPadded) {
  auto b = [](std::string_view s) { return base64(mavu_crypto::as_bytes(s)); };
  EXPECT_EQ(b(""), "");
  EXPECT_EQ(b("f"), "Zg==");
  EXPECT_EQ(b("fo"), "Zm8=");
  EXPECT_EQ(b("foo"), "Zm9v");
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the two where the standard
  // alphabet ('+', '/') differs from the URL-safe one.
  const uint8_t hi[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64(hi), "+/+/");
  // 32 bytes make ten full groups and one padded group: 11 × 4 = 44 characters.
  EXPECT_EQ(base64(Key32{}).size(), 44u);
}

TEST(HostStatusRead, Cases) {
  auto rd = [](const char* s) { return read_host_status(Json::parse(s)); };
  EXPECT_EQ(rd(R"({"bound":true,"user_id":"u"})").user_id, "u");
  EXPECT_FALSE(rd(R"({"bound":false,"user_id":"u"})").user_id);
  // Only a JSON true counts as bound; the string "true" leaves the user id unset, and no error is
  // thrown.
  EXPECT_FALSE(rd(R"({"bound":"true","user_id":"u"})").user_id);
  EXPECT_FALSE(rd(R"({"bound":true,"user_id":5})").user_id);
  EXPECT_FALSE(rd("[1]").user_id);
  auto ok = rd(R"({"bound":true,"user_id":"u","requests":[{"id":"a","name":"n","created_at":"c","x":1}]})");
  ASSERT_EQ(ok.requests.size(), 1u);
  EXPECT_EQ(ok.requests[0], (LoginRequest{"a", "n", "c"}));
  // One incomplete entry empties the whole list; the valid entry "a" is not kept.
  EXPECT_TRUE(rd(R"({"requests":[{"id":"a","name":"n","created_at":"c"},{"id":"b","name":"n"}]})").requests.empty());
  EXPECT_TRUE(rd(R"({"requests":{"id":"a"}})").requests.empty());
}

class DeviceCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    mavu_net::http::trust_test_roots(ca.cert_pem());
    mavu_account::testing::set_account_env(mavu_base::Env::table({{"MAVU_ACCOUNT_URL", svc.base()}, {"MAVU_ACCOUNT_ID", "testproj"}}));
    mavu_account::testing::reset_account_globals();
    // The timestamp is part of both the body and the signed bytes, so it must be pinned for either
    // to be compared exactly. It matches the 2 used for kOp3.
    mavu_account::testing::set_fixed_ts(2);
  }
  void TearDown() override {
    mavu_account::testing::set_fixed_ts(std::nullopt);
    mavu_account::testing::set_account_env(std::nullopt);
    mavu_account::testing::reset_account_globals();
  }
  // Returns the kind of the Error that f throws; other exceptions pass through to the test. When
  // nothing is thrown the failure is already recorded, and Text is returned merely because a value
  // is needed.
  static Error::Kind kind_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.kind();
    }
    ADD_FAILURE() << "no error";
    return Error::Kind::Text;
  }
  // Must be declared before svc, whose initializer uses it; members are built in declaration
  // order.
  mavu_testing::TestCa ca;
  FakeAccountService svc{ca, "testproj"};
  mavu_crypto::Identity id = fixed_identity();
  const std::string uid = "01234567-89ab-cdef-0123-456789abcdef";
};

TEST_F(DeviceCalls, StatusBodyIsByteExact) {
  svc.set("/functions/v1/device-status",
          FakeAccountService::json(200, R"({"bound":true,"user_id":"u1","requests":[]})"));
  HostStatus st = device_status(id, 1);
  EXPECT_EQ(st.user_id, "u1");
  auto calls = svc.calls_to("/functions/v1/device-status");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.body,
            R"({"device_id":1,"pubkey":"6kpsY+KcUgq+9VB7Ey7F+ZVHdq6+vnuSQh7qaRRG0iw=","sig":"S0SQlQbGCbiBNUfKy2xU/iqvSVppXmPnowHh6deYOxO2KWnqH95KX0hBLWPUe2efnNZZQ3YXz2EEZQbJE7WWAg==","ts":2})");
  EXPECT_TRUE(calls[0].signature_ok);
  // Device 1, timestamp 2, the fixed identity and "testproj" are the inputs of kOp3, so the call
  // must sign exactly that message.
  EXPECT_EQ(hex(calls[0].signed_bytes), kOp3);
  // A status call carries no user token; the signature alone speaks for the device.
  EXPECT_FALSE(calls[0].request.header("Authorization"));
}

TEST_F(DeviceCalls, BindSignsTheUserAndReadsTheBinding) {
  svc.set_user("tok", uid, "someone@example.com");
  auto r = device_bind("tok", id, 123456789, "Desk", "macos");
  ASSERT_TRUE(std::holds_alternative<Binding>(r));
  EXPECT_EQ(std::get<Binding>(r), (Binding{uid, "someone@example.com"}));
  auto calls = svc.calls_to("/functions/v1/device-bind");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].signature_ok);
  EXPECT_EQ(calls[0].request.header("Authorization"), "Bearer tok");
  std::vector<std::string> keys;
  for (auto& [k, v] : calls[0].body.items()) keys.push_back(k);
  // The user id is signed but is not a member of the body, so the service has to take it from the
  // bearer token to check the signature.
  EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "name", "platform", "pubkey", "sig", "ts"}));
  EXPECT_EQ(calls[0].body["name"], "Desk");
  EXPECT_EQ(calls[0].body["device_id"], 123456789);
}

TEST_F(DeviceCalls, BindOutcomes) {
  svc.set_user("tok", uid, "e@x");
  svc.push("/functions/v1/device-bind", FakeAccountService::json(200, R"({"status":"need_otp","user_id":")" + uid + "\"}"));
  EXPECT_TRUE(std::holds_alternative<CodeNeeded>(device_bind("tok", id, 1, "n", "macos")));
  // A success answer naming another user than the token's is an error, and its text still shows
  // the HTTP status, 200.
  svc.push("/functions/v1/device-bind", FakeAccountService::json(200, R"({"user_id":"someone-else"})"));
  try {
    device_bind("tok", id, 1, "n", "macos");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text().key, "account-service-error");
    EXPECT_TRUE(e.display().find("200") != std::string::npos) << e.display();
  }
  svc.push("/functions/v1/device-bind", FakeAccountService::json(200, R"({"user_id":")" + uid + "\"}"));
  // A missing email reads as an empty string and does not fail the bind.
  EXPECT_EQ(std::get<Binding>(device_bind("tok", id, 1, "n", "macos")).email, "");
  // A token the service does not know, and a user id that is not a UUID.
  EXPECT_EQ(kind_of([&] { device_bind("other", id, 1, "n", "macos"); }), Error::Kind::SessionExpired);
  svc.set_user("tok", "not-a-uuid", "e@x");
  EXPECT_EQ(kind_of([&] { device_bind("tok", id, 1, "n", "macos"); }), Error::Kind::SessionExpired);
  // Five binds were tried, but the unknown token and the malformed user id fail before anything is
  // sent to device-bind, leaving the three answered above.
  EXPECT_EQ(svc.calls_to("/functions/v1/device-bind").size(), 3u);
}

TEST_F(DeviceCalls, InfoHashesTheTextSent) {
  Json details{{"model", "Mac\u00e9 \"x\""}, {"cores", 8}, {"list", {1, 2}}};
  device_info(id, 42, details);
  auto calls = svc.calls_to("/functions/v1/device-info");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].signature_ok);
  // The details travel as a string holding JSON, not as a nested object, so the hash covers the
  // very characters sent and does not depend on how the receiver would write them again.
  ASSERT_TRUE(calls[0].body["info"].is_string());
  const std::string sent = calls[0].body["info"].get<std::string>();
  EXPECT_EQ(sent, mavu_base::json::write(details));
  // The usual 109 bytes plus the 32-byte hash of the text.
  EXPECT_EQ(calls[0].signed_bytes.size(), 141u);
  EXPECT_EQ(*calls[0].text_hash, mavu_crypto::sha256(mavu_crypto::as_bytes(sent)));
}

TEST_F(DeviceCalls, ApproveAnswers) {
  const std::string rid = "0123456789ABCDEF0123456789abcdef";
  approve(id, rid, true);
  auto calls = svc.calls_to("/functions/v1/device-approve");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].signature_ok);
  // The body keeps the id's mixed case as given, while the signature covers its 16 parsed bytes.
  EXPECT_EQ(calls[0].body["request_id"], rid);
  EXPECT_FALSE(calls[0].body.contains("device_id"));
  svc.push("/functions/v1/device-approve", FakeAccountService::json(404, "{}"));
  try {
    approve(id, rid, false);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text().key, "account-request-expired");
  }
  svc.push("/functions/v1/device-approve", FakeAccountService::json(429, R"({"error_code":"x"})"));
  // The 429 status decides the kind here, even though the body has an error_code of its own.
  EXPECT_EQ(kind_of([&] { approve(id, rid, false); }), Error::Kind::RateLimited);
  try {
    approve(id, "nope", true);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text().key, "account-bad-request-id");
  }
  // The malformed id "nope" is refused before sending, so four attempts leave three requests.
  EXPECT_EQ(svc.calls_to("/functions/v1/device-approve").size(), 3u);
}

TEST_F(DeviceCalls, HostCallErrorsGoThroughAuthError) {
  svc.set("/functions/v1/device-unbind", FakeAccountService::json(401, ""));
  // The empty body offers nothing to parse, so the kind comes from the 401 status.
  EXPECT_EQ(kind_of([&] { host_call("device-unbind", Op::Unbind, id, 5); }), Error::Kind::SessionExpired);
  EXPECT_TRUE(svc.calls_to("/functions/v1/device-unbind").at(0).signature_ok);
}

}  // namespace
