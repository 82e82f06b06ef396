/*
 * Tests the account client from its pure rules up to real requests: how address and id follow from
 * the environment, how statuses and transport failures map to error kinds, how send moves from ANY
 * to V4, and how call behaves over TLS against a fake service. The address preference and the
 * account environment belong to the whole process, so SendTest and CallTest set them before each
 * test and put them back afterwards. The other tests pass their input in directly and need no such
 * care.
 */
#include "mavu_account/client.hpp"

#include <gtest/gtest.h>

#include "mavu_base/env.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_testing/fake_account.hpp"

namespace {
using mavu_account::agent_for;
using mavu_account::Error;
using mavu_base::Env;
using mavu_net::http::HttpError;
using mavu_net::http::Response;
using K = Error::Kind;

TEST(AccountUrl, EnvironmentRules) {
  const std::string dflt(mavu_account::kDefaultAccountUrl);
  struct Case {
    std::map<std::string, std::string> env;
    std::string url, id;
  } cases[] = {
      {{}, dflt, "qvtrlmkzpdaswnhxgbey"},
      {{{"MAVU_ACCOUNT_URL", "https://acct.example.org///"}}, "https://acct.example.org", "acct.example.org"},
      {{{"MAVU_ACCOUNT_URL", "http://acct.example.org"}}, dflt, "qvtrlmkzpdaswnhxgbey"},
      {{{"MAVU_ACCOUNT_URL", "HTTPS://acct.example.org"}}, dflt, "qvtrlmkzpdaswnhxgbey"},
      {{{"MAVU_ACCOUNT_URL", "https://proj7.mavu-cloud.net:8443/x"}}, "https://proj7.mavu-cloud.net:8443/x", "proj7"},
      {{{"MAVU_ACCOUNT_URL", "https://h.example:99"}}, "https://h.example:99", "h.example"},
      {{{"MAVU_ACCOUNT_URL", "https://https://p.mavu-cloud.net"}}, "https://https://p.mavu-cloud.net", "p"},
      {{{"MAVU_ACCOUNT_URL", "https://x.example"}, {"MAVU_ACCOUNT_ID", "given"}}, "https://x.example", "given"},
      {{{"MAVU_ACCOUNT_URL", "https://x.example"}, {"MAVU_ACCOUNT_ID", ""}}, "https://x.example", "x.example"},
      {{{"MAVU_ACCOUNT_URL", "https://\xff.example"}}, dflt, "qvtrlmkzpdaswnhxgbey"},
      {{{"MAVU_ACCOUNT_URL", "https://.mavu-cloud.net"}}, "https://.mavu-cloud.net", ""},
  };
  for (const auto& c : cases) {
    Env env = Env::table(c.env);
    const std::string url = mavu_account::account_url_from(env);
    EXPECT_EQ(url, c.url);
    // The id is derived from the address already settled above, so a refused override also leads
    // to the default id.
    EXPECT_EQ(mavu_account::account_id_from(env, url), c.id) << url;
  }
}

TEST(AccountUrl, ClientKeyHasItsForm) {
  const auto key = mavu_account::kClientKey;
  ASSERT_EQ(key.size(), 46u);
  // The first 15 characters are left unchecked and the other 31 must be letters, digits, dash or
  // underscore. The cast matters because isalnum is undefined for negative char values.
  for (char c : key.substr(15)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
}

mavu_proto::text::Text detail_text(std::string d) {
  return mavu_proto::text::Text("account-service-error").with("detail", std::move(d));
}

// Status 429 wins over any body. Otherwise error_code is used, or error when error_code is not a
// string, and codes are matched with their case. A 401 or 403 without a code means an expired
// session, but an unknown code is shown as text. The detail joins status, code and message with
// single spaces and trims the ends: with no code and a message starting with two spaces, 1 + 1 + 2
// gives the four spaces after 400.
TEST(AuthError, Table) {
  using mavu_account::Json;
  struct Case {
    uint16_t status;
    const char* body;
    K kind;
    std::optional<mavu_proto::text::Text> text;
  } cases[] = {
      {429, R"({"error_code":"weak_password","msg":"m"})", K::RateLimited, std::nullopt},
      {429, "null", K::RateLimited, std::nullopt},
      {500, "null", K::Text, detail_text("500")},
      {401, "null", K::SessionExpired, std::nullopt},
      {403, R"([1,2])", K::SessionExpired, std::nullopt},
      {401, R"({"error_code":"bad_jwt"})", K::SessionExpired, std::nullopt},
      {401, R"({"error_code":"mystery"})", K::Text, detail_text("401 mystery")},
      {400, R"({"error":"invalid_credentials"})", K::InvalidCredentials, std::nullopt},
      {400, R"({"error_code":7,"error":"email_not_confirmed"})", K::EmailNotConfirmed, std::nullopt},
      {422, R"({"error_code":"email_exists"})", K::UserExists, std::nullopt},
      {422, R"({"error_code":"user_already_exists"})", K::UserExists, std::nullopt},
      {400, R"({"error_code":"otp_expired"})", K::BadCode, std::nullopt},
      {400, R"({"error_code":"rate"})", K::RateLimited, std::nullopt},
      {400, R"({"error_code":"refresh_token_already_used"})", K::SessionExpired, std::nullopt},
      {400, R"({"error_code":"clock"})", K::Clock, std::nullopt},
      {400, R"({"error_code":"Clock"})", K::Text, detail_text("400 Clock")},
      {400, R"({"message":"  bad thing  "})", K::Text, detail_text("400    bad thing")},
      {502, R"({"error_description":"gateway"})", K::Text, detail_text("502  gateway")},
  };
  for (const auto& c : cases) {
    Error e = mavu_account::auth_error(c.status, Json::parse(c.body));
    EXPECT_EQ(e.kind(), c.kind) << c.status << " " << c.body;
    // Only rows that name a text compare it; for the rest the kind is enough.
    if (c.text) {
      EXPECT_EQ(e.text(), *c.text) << c.body;
    }
  }
}

// Unlike the other known codes in the table, this one passes the service's message on, as the
// detail of its own text.
TEST(AuthError, WeakPasswordKeepsTheMessage) {
  Error e = mavu_account::auth_error(422, mavu_account::Json::parse(R"({"error_code":"weak_password","msg":"too short"})"));
  EXPECT_EQ(e.kind(), K::WeakPassword);
  EXPECT_EQ(e.text(), mavu_proto::text::Text("account-weak-password").with("detail", "too short"));
}

// The kind alone does not decide. Io splits into Connect, Io and Tls by its message, and TimedOut
// splits into a connect timeout and a timeout of the whole operation.
TEST(Fallback, ClassifiesCurlFailures) {
  using F = mavu_account::Failure;
  using HK = HttpError::Kind;
  struct Case {
    HK kind;
    const char* msg;
    F failure;
  } cases[] = {
      {HK::Io, "Failed to connect to 127.0.0.1 port 1: Connection refused", F::Connect},
      {HK::Io, "Recv failure: Connection reset by peer", F::Io},
      {HK::TimedOut, "Connection timed out after 4001 milliseconds", F::ConnectTimeout},
      {HK::TimedOut, "Operation timed out after 15000 milliseconds with 0 bytes received", F::Timeout},
      {HK::Io, "SSL certificate problem: unable to get local issuer certificate", F::Tls},
      {HK::HostNotFound, "Could not resolve host: nowhere.invalid", F::HostNotFound},
      {HK::BadRequest, "URL using bad/illegal format", F::Protocol},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mavu_account::classify(HttpError(c.kind, c.msg)), c.failure) << c.msg;
  }
  // Only these three lead send to try the other address family; the four below are final at the
  // first attempt.
  EXPECT_TRUE(mavu_account::retries_other_family(F::Connect));
  EXPECT_TRUE(mavu_account::retries_other_family(F::ConnectTimeout));
  EXPECT_TRUE(mavu_account::retries_other_family(F::Io));
  EXPECT_FALSE(mavu_account::retries_other_family(F::Tls));
  EXPECT_FALSE(mavu_account::retries_other_family(F::HostNotFound));
  EXPECT_FALSE(mavu_account::retries_other_family(F::Timeout));
  EXPECT_FALSE(mavu_account::retries_other_family(F::Protocol));
}

// The preference outlives a call to send, so it is cleared on both sides of each test. The list of
// attempts starts empty because GoogleTest builds a new fixture object per test.
class SendTest : public ::testing::Test {
 protected:
  void SetUp() override { mavu_account::PREFER_V4 = false; }
  void TearDown() override { mavu_account::PREFER_V4 = false; }
  std::vector<agent_for> tried;
};

TEST_F(SendTest, FailingOnAnyOnlyFlipsThePreference) {
  auto attempt = [&](agent_for a) {
    tried.push_back(a);
    if (a == agent_for::ANY) throw HttpError(HttpError::Kind::Io, "Failed to connect to x port 443: Network unreachable");
    Response r;
    r.status = 200;
    return r;
  };
  EXPECT_EQ(mavu_account::send(attempt).status, 200);
  // The Io error on ANY is classed as a connect failure, so V4 follows within the same call, and
  // its success sets the preference.
  EXPECT_EQ(tried, (std::vector{agent_for::ANY, agent_for::V4}));
  EXPECT_TRUE(mavu_account::PREFER_V4.load());
  // Cleared so that the next check sees the second call alone, which now starts at V4 and never
  // reaches ANY.
  tried.clear();
  EXPECT_EQ(mavu_account::send(attempt).status, 200);
  EXPECT_EQ(tried, (std::vector{agent_for::V4}));
  EXPECT_TRUE(mavu_account::PREFER_V4.load());
}

TEST_F(SendTest, TlsAndUnknownHostAreNotRetried) {
  for (auto [kind, msg] : {std::pair{HttpError::Kind::Io, "SSL certificate problem: self-signed certificate"},
                           std::pair{HttpError::Kind::HostNotFound, "Could not resolve host: x"},
                           std::pair{HttpError::Kind::TimedOut, "Operation timed out after 15000 milliseconds"}}) {
    // All three cases share one fixture object, so the attempts of the case before must go.
    tried.clear();
    // The init captures copy kind and msg because C++17 lambdas cannot capture structured bindings
    // by name.
    auto attempt = [&, kind = kind, msg = msg](agent_for a) -> Response {
      tried.push_back(a);
      throw HttpError(kind, msg);
    };
    EXPECT_THROW(mavu_account::send(attempt), HttpError);
    EXPECT_EQ(tried.size(), 1u) << msg;
    EXPECT_FALSE(mavu_account::PREFER_V4.load());
  }
}

TEST_F(SendTest, SecondFailureIsReturnedAndKeepsThePreference) {
  auto attempt = [&](agent_for a) -> Response {
    tried.push_back(a);
    // The two messages differ to show which failure reaches the caller. The first one permits a
    // retry; the second is the one thrown.
    throw HttpError(HttpError::Kind::Io, a == agent_for::ANY ? "Failed to connect" : "SSL connect error");
  };
  try {
    mavu_account::send(attempt);
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(std::string(e.what()), "SSL connect error");
  }
  EXPECT_EQ(tried.size(), 2u);
  // The preference moves only when the second attempt succeeds; if both fail, the next call starts
  // with ANY again.
  EXPECT_FALSE(mavu_account::PREFER_V4.load());
}

// call() over the real agents against the fake service.
class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mavu_net::http::trust_test_roots(ca.cert_pem());
    // The added slashes exercise the trimming in a real address. The reset comes after the new
    // environment, so that values computed once are worked out from it and not kept from an
    // earlier test.
    mavu_account::testing::set_account_env(Env::table({{"MAVU_ACCOUNT_URL", svc.base() + "//"}}));
    mavu_account::testing::reset_account_globals();
  }
  void TearDown() override {
    mavu_account::testing::set_account_env(std::nullopt);
    mavu_account::testing::reset_account_globals();
  }
  // Declared before the service, which is built from it; members are constructed in this order and
  // destroyed in reverse.
  mavu_testing::TestCa ca;
  mavu_testing::FakeAccountService svc{ca, "127.0.0.1"};
};

TEST_F(CallTest, HeadersPathAndBodies) {
  EXPECT_EQ(mavu_account::account_url(), svc.base());
  EXPECT_EQ(mavu_account::account_id(), "127.0.0.1");
  svc.set_user("tok", "0123456789abcdef0123456789abcdef", "a@b.c");
  auto a = mavu_account::call("GET", "/auth/v1/user", std::string("tok"), std::nullopt);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["email"], "a@b.c");
  svc.set("/functions/v1/x", mavu_testing::FakeAccountService::json(500, ""));
  auto b = mavu_account::call("POST", "/functions/v1/x", std::nullopt, mavu_account::Json{{"k", 1}});
  EXPECT_EQ(b.status, 500);
  // An empty or unreadable body becomes null and does not throw, so the status still reaches the
  // caller. The next request shows the same for a 200.
  EXPECT_TRUE(b.body.is_null());
  svc.set("/functions/v1/y", mavu_testing::FakeAccountService::json(200, "not json"));
  EXPECT_TRUE(mavu_account::call("POST", "/functions/v1/y", std::nullopt, std::nullopt).body.is_null());

  auto calls = svc.calls();
  // The service keeps the requests in order, so the indexes below follow the three calls above.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].request.target, "/auth/v1/user");
  EXPECT_EQ(calls[0].request.header("apikey"), std::string(mavu_account::kClientKey));
  EXPECT_EQ(calls[0].request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(calls[0].request.body, "");
  EXPECT_EQ(calls[1].request.method, "POST");
  EXPECT_EQ(calls[1].request.body, R"({"k":1})");
  EXPECT_FALSE(calls[1].request.header("Authorization"));
  // Searched for and not compared whole, so a charset after the media type is accepted.
  EXPECT_NE(calls[1].request.header("Content-Type").value_or("").find("application/json"), std::string::npos);
}

TEST_F(CallTest, RefusedConnectionIsANetworkError) {
  // Nothing is expected to listen on port 1, so the connection is refused at once.
  mavu_account::testing::set_account_env(Env::table({{"MAVU_ACCOUNT_URL", "https://127.0.0.1:1"}}));
  mavu_account::testing::reset_account_globals();
  try {
    mavu_account::call("GET", "/auth/v1/user", std::nullopt, std::nullopt);
    FAIL();
  } catch (const Error& e) {
    // Callers of call see the module's Error with kind Network, not the HttpError that send lets
    // through.
    EXPECT_EQ(e.kind(), K::Network);
    EXPECT_EQ(e.text().key, "account-network");
  }
}

}  // namespace
