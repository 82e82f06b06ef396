// Sign-in against the fake signalling server, plain and TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <variant>

#include "mavu_base/log_setup.hpp"
#include "mavu_testing/connect_proxy.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/test_ca.hpp"
#include "support.hpp"

namespace {

using namespace signal_test;
using mavu_testing::FakeSignal;
using mavu_testing::FakeSignalOptions;
using mavu_testing::SignalAnswer;
using mavu_testing::SignalHang;
using mavu_testing::SignalScript;

// The last connection that carried a hello. On a loaded machine the connect
// phase starts its next planned attempt beside a slow first one and keeps
// whichever finishes its handshake first, so the one that signed in is not
// always the first the server accepted.
std::optional<size_t> hello_index(const FakeSignal& server) {
  // Overwritten at each match, so the highest index wins. It stays empty when no connection has
  // sent a Hello.
  std::optional<size_t> found;
  for (size_t i = 0; i < server.connections(); ++i)
    for (const auto& m : server.connection(i).messages)
      if (m && std::holds_alternative<mavu_proto::client_msg::Hello>(*m)) found = i;
  return found;
}

// Sign-ins meant to succeed wait for the welcome as long as a loaded machine
// may need (a proxied sign-in under TSan took over 2 s); the failure cases
// keep the short wait their texts name.
SignalTimings roomy_timings() {
  // Raises just the wait for the welcome; the other limits stay as in short_timings.
  SignalTimings t = short_timings();
  t.replacement_wait = std::chrono::seconds(20);
  return t;
}

// Runs on the real clock. start() passes on the fixture's `settings` as they are at that moment,
// so a test changes them before it calls start().
struct SignInTest : ::testing::Test {
  Rt rt;
  mavu_crypto::Identity id = mavu_crypto::Identity::generate();
  SignalSettings settings = loopback_settings();

  // 77 is the hedge number, which the server later finds in the Hello.
  std::future<SignedIn> start(const std::string& url, SignalTimings t = roomy_timings()) {
    return rt.start(sign_in(url, id, hello(), t, 77, std::nullopt, settings));
  }
  // Returns the error text of a sign-in that has to fail. The script is pushed before the start,
  // so the new connection meets it. The short timings keep the wait for a missing welcome at 2 s.
  std::string fails(FakeSignal& server, SignalScript script, SignalTimings t = short_timings()) {
    server.push_script(std::move(script));
    auto f = start(server.url(), t);
    return error_of(f);
  }
};

TEST_F(SignInTest, WelcomeAndTheHello) {
  FakeSignal server;
  mavu_base::log::Capture capture("info");
  // A path with a query, to see below that both reach the server unchanged.
  auto f = start(server.url("127.0.0.1", "/v1/signal?k=ab"));
  SignedIn s = f.get();
  EXPECT_EQ(s.device_id, 42u);
  EXPECT_EQ(s.observed_ip, "127.0.0.1");
  EXPECT_EQ(s.stun, std::vector<std::string>{"stun:127.0.0.1:3478"});
  EXPECT_TRUE(s.trickle);
  EXPECT_FALSE(s.hedge);
  EXPECT_TRUE(s.presence);
  // The result says how the server was reached; the proxy test at the end gets "proxy" in the same
  // place.
  EXPECT_EQ(s.path, (SignalPath{"system", false}));
  EXPECT_EQ(s.way.route, "default route");
  EXPECT_EQ(s.way.ip_debug(), "Some(127.0.0.1)");

  const auto signed_in = hello_index(server);
  ASSERT_TRUE(signed_in);
  auto conn = server.connection(*signed_in);
  EXPECT_TRUE(conn.hello_verified);
  EXPECT_EQ(conn.target, "/v1/signal?k=ab");
  std::set<std::string> names;
  for (auto& [k, v] : conn.headers) {
    // Header names do not depend on case, so they are lowered before they are compared. The lambda
    // takes an unsigned char because tolower is undefined for negative values.
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    names.insert(lower);
    // The port belongs to the Host value here, as it is not the default port of the scheme.
    if (lower == "host") {
      EXPECT_EQ(v, "127.0.0.1:" + std::to_string(server.port()));
    }
    if (lower == "sec-websocket-version") {
      EXPECT_EQ(v, "13");
    }
  }
  // The whole set is compared, so an extra header fails the test just as a missing one does.
  EXPECT_EQ(names, (std::set<std::string>{"host", "upgrade", "connection", "sec-websocket-key",
                                          "sec-websocket-version"}));
  auto msgs = server.messages(*signed_in);
  ASSERT_FALSE(msgs.empty());
  // The Hello has to be the very first message; get_if gives null if something else came before
  // it.
  auto* h = std::get_if<mavu_proto::client_msg::Hello>(&msgs[0]);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->version, 2u);
  EXPECT_EQ(h->name, "test mac");
  EXPECT_EQ(h->pubkey, id.public_key());
  EXPECT_EQ(h->hedge, std::optional<uint64_t>(77));
  EXPECT_EQ(h->app_version, std::optional<std::string>("1.0.3"));

  bool logged = false;
  for (auto& r : capture.records()) {
    // Other info lines may be captured too, so they are passed over, and `logged` makes sure that
    // the wanted one was there.
    if (r.message.rfind("signalling connected in ", 0) != 0) continue;
    logged = true;
    EXPECT_NE(r.message.find("(try 1)"), std::string::npos) << r.message;
    // The field holds the quoted form of the string, so the quotes are part of the expected text.
    EXPECT_EQ(r.field("via"), std::optional<std::string>("\"default route\""));
    EXPECT_EQ(r.field("edge"), std::optional<std::string>("\"Some(127.0.0.1)\""));
  }
  EXPECT_TRUE(logged);
}

TEST_F(SignInTest, TolerableExtrasBeforeTheChallenge) {
  FakeSignal server;
  SignalScript ping;
  // A WebSocket ping is a control frame: it must be passed over and not taken for the challenge.
  ping.ws_ping_before_challenge = true;
  server.push_script(ping);
  auto a = start(server.url());
  EXPECT_EQ(a.get().device_id, 42u);

  // An empty nonce: the transcript is the tag and the key.
  SignalScript empty;
  empty.nonce = "";
  server.push_script(empty);
  auto b = start(server.url());
  EXPECT_EQ(b.get().device_id, 42u);
  const auto second = hello_index(server);
  ASSERT_TRUE(second);
  // The server is the same as for the first sign-in, so an index of 0 would mean that the second
  // Hello was not found.
  EXPECT_GE(*second, 1u);
  EXPECT_TRUE(server.connection(*second).hello_verified);
}

TEST_F(SignInTest, FailureTable) {
  FakeSignal server;
  std::string pong_error;
  // Takes the expected text from the parser itself, so the table below does not depend on how the
  // parser words its errors.
  try {
    mavu_proto::read_server_msg("pong");
  } catch (const mavu_base::Error& e) {
    pong_error = e.to_string();
  }
  // Still empty if the parser accepted the text, and then the case built on it would compare
  // against nothing.
  ASSERT_FALSE(pong_error.empty());

  struct Case {
    std::string name;
    SignalScript script;
    std::string error;  // exact, or a prefix when it ends with '*'
  };
  std::vector<Case> cases;
  {
    SignalScript s;
    // Readable but of the wrong kind. Before the challenge even an error with a code of its own is
    // reported just as a missing challenge.
    s.before_challenge = {mavu_proto::write_server_msg(mavu_proto::server_msg::Error{"no", "update_required", {}, {}})};
    cases.push_back({"error first", s, "expected challenge"});
  }
  {
    SignalScript s;
    s.before_challenge = {"pong"};
    cases.push_back({"pong first", s, pong_error});
  }
  // Three malformed nonces: an odd number of digits, no valid digit at all, and one bad digit
  // after a good one. The empty nonce of the test above is accepted.
  for (std::string nonce : {"abc", "zz", "0g"}) {
    SignalScript s;
    s.nonce = nonce;
    cases.push_back({"nonce " + nonce, s, "bad nonce: *"});
  }
  {
    SignalScript s;
    s.answer = SignalAnswer::custom;
    // Well formed, but not a welcome. The error names the kind of message that came instead.
    s.custom = mavu_proto::write_server_msg(mavu_proto::server_msg::Pong{5});
    cases.push_back({"pong answer", s, "unexpected server message: Pong(*"});
  }
  {
    SignalScript s;
    s.answer = SignalAnswer::none;
    // The number in the text is the welcome limit of short_timings.
    cases.push_back({"no welcome", s, "server sent no welcome in 2s"});
  }
  {
    SignalScript s;
    s.answer = SignalAnswer::error;
    s.error = {"go away", std::nullopt, std::nullopt, std::nullopt};
    cases.push_back({"refused", s, "signal-refused*"});
  }
  for (auto& c : cases) {
    const std::string got = fails(server, c.script);
    // A trailing '*' is cut off and the rest compared as a prefix: "signal-refused*" checks the
    // first 14 characters. Without it the whole text must match.
    if (!c.error.empty() && c.error.back() == '*')
      EXPECT_EQ(got.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.error) << c.name;
  }
}

TEST_F(SignInTest, RefusalCarriesTheServersFields) {
  FakeSignal server;
  SignalScript s;
  s.answer = SignalAnswer::error;
  s.error = {"too old", "update_required", "1.1.0", "https://example.test/get"};
  server.push_script(s);
  auto f = start(server.url());
  try {
    f.get();
    // Reached just when the sign-in succeeds; get() throws otherwise.
    FAIL() << "signed in";
  } catch (const mavu_base::Error& e) {
    // Finds the refusal within the error, and gives null when its code is not update_required, as
    // the second half of this test shows.
    const Refused* r = Refused::update_required_in(e);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->message, "too old");
    EXPECT_EQ(r->min_version, std::optional<std::string>("1.1.0"));
    EXPECT_EQ(r->update_url, std::optional<std::string>("https://example.test/get"));
    EXPECT_EQ(r->text.key, "signal-update-required");
  }
  // The server's bad_signature refusal reads as an identity refusal.
  SignalScript bad;
  bad.answer = SignalAnswer::error;
  bad.error = {"bad signature", "bad_signature", std::nullopt, std::nullopt};
  server.push_script(bad);
  auto g = start(server.url());
  try {
    g.get();
    FAIL() << "signed in";
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(Refused::update_required_in(e), nullptr);
    // The last entry of the chain is the one that carries the translatable text, so its key is
    // what tells an identity refusal from others.
    EXPECT_EQ(mavu_proto::text::text_of(e.chain().back())->key, "signal-identity-refused");
  }
}

TEST_F(SignInTest, ServerEndsTheConnection) {
  FakeSignal server;
  // The host waits for the challenge (nothing of its own in flight).
  SignalScript quiet;
  quiet.challenge = false;
  // A close frame with a payload, then a close without, then a dropped socket.
  struct Case {
    // Each action names its connection by a fixed number, so the cases must run in this order and
    // each may open just one connection.
    std::function<void()> act;
    std::string error;
  } cases[] = {
      {[&] { server.close(0, 1000, "bye"); }, "server closed: Some(CloseFrame { code: 1000, reason: \"bye\" })"},
      {[&] { server.close_without_payload(1); }, "server closed: None"},
      {[&] { server.drop(2); }, "server closed"},
  };
  size_t i = 0;
  for (auto& c : cases) {
    server.push_script(quiet);
    auto f = start(server.url(), SignalTimings{});
    // The server may act only after the upgrade; an end before that would be reported as a failure
    // of the connect phase. `i` is captured by value, so the predicate keeps this turn's number.
    ASSERT_TRUE(server.wait([i](const auto& r) { return r.size() > i && r[i].upgraded; }));
    c.act();
    EXPECT_EQ(error_of(f), c.error);
    ++i;
  }
}

TEST_F(SignInTest, ConnectPhaseFailures) {
  // Nothing listens.
  uint16_t port = 0;
  {
    // The inner scope destroys the server, which leaves a port number with no listener.
    FakeSignal gone;
    port = gone.port();
  }
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/v1/signal";
  auto f = start(url);
  const std::string err = error_of(f);
  EXPECT_EQ(err.rfind("connect " + url + ": 127.0.0.1:" + std::to_string(port) + " (default route): ", 0), 0u)
      << err;

  // A server that never answers the upgrade: the fixed bound, and the
  // connection is closed when the sign-in gives up.
  FakeSignal server;
  SignalScript hang;
  hang.hang = SignalHang::websocket;
  server.push_script(hang);
  // Takes effect for the second sign-in just because start() reads the settings anew at each call.
  settings.connect_limit = 300ms;
  auto g = start(server.url());
  EXPECT_EQ(error_of(g), "signalling connect timeout");
  EXPECT_TRUE(server.wait([](const auto& r) { return !r.empty() && r[0].closed; }));
}

TEST(SignInClock, NoChallengeWithTheAgentsTimings) {
  Rt rt(true);
  FakeSignal server;
  SignalScript silent;
  silent.challenge = false;
  server.push_script(silent);
  auto settings = loopback_settings();
  settings.connect_limit = std::chrono::hours(10);  // out of the way of the clock steps
  auto id = mavu_crypto::Identity::generate();
  auto f = rt.start(sign_in(server.url(), id, hello(), SignalTimings::agent(), 1, std::nullopt, settings));
  // The clock may move only after the upgrade, so that the steps count against the wait for the
  // challenge.
  ASSERT_TRUE(server.wait([](const auto& r) { return !r.empty() && r[0].upgraded; }));
  while (f.wait_for(2ms) != std::future_status::ready) rt.manual->advance(1s);
  // The text gives the limit itself, not the time that passed, so the size of the clock steps does
  // not show in it.
  EXPECT_EQ(error_of(f), "server sent no challenge in 10s");
}

TEST_F(SignInTest, Tls) {
  mavu_testing::TestCa ca;
  const std::string roots = ca.cert_pem();
  // Trusts the test's own authority. The PEM text is captured by value, so the callback does not
  // depend on the local string.
  settings.tls = [roots] { return mavu_net::http::tls_config_with_test_roots(roots); };

  FakeSignalOptions good;
  // Issued for the name and for the IP address, so the check passes with either as the host of the
  // URL.
  good.cert = ca.issue({"localhost"}, {"127.0.0.1"});
  FakeSignal server(good);
  auto f = start(server.url());
  EXPECT_EQ(f.get().device_id, 42u);
  const auto signed_in = hello_index(server);
  ASSERT_TRUE(signed_in);
  EXPECT_TRUE(server.connection(*signed_in).hello_verified);

  // A first attempt that stalls after its handshake, as on a loaded machine:
  // the next round's attempt signs in beside it and the first is given up.
  FakeSignal slow(good);
  SignalScript stalls;
  stalls.hang = SignalHang::websocket;
  slow.push_script(stalls);
  auto s = start(slow.url());
  EXPECT_EQ(s.get().device_id, 42u);
  // The Hello went over the second connection; the stalled first one never got that far.
  EXPECT_EQ(hello_index(slow), std::optional<size_t>(1));
  EXPECT_TRUE(slow.connection(1).hello_verified);
  EXPECT_TRUE(slow.wait([](const auto& r) { return !r.empty() && r[0].closed; }));

  // A certificate for another name.
  FakeSignalOptions other;
  // Signed by the trusted authority, so the name is all that is wrong with it.
  other.cert = ca.issue({"other.test"});
  FakeSignal wrong(other);
  auto g = start(wrong.url());
  const std::string e1 = error_of(g);
  EXPECT_NE(e1.find("certificate verify failed"), std::string::npos) << e1;

  // The right name from an authority nobody trusts.
  settings.tls = [] { return mavu_net::http::tls_config(); };
  // The same server as at the start of this test, whose certificate was accepted then; just the
  // trusted roots have changed.
  auto h = start(server.url());
  const std::string e2 = error_of(h);
  EXPECT_NE(e2.find("certificate verify failed"), std::string::npos) << e2;
}

TEST_F(SignInTest, ThroughTheProxy) {
  FakeSignal server;
  mavu_testing::ConnectProxyOptions po;
  // The proxy leads each tunnel to this address, so the name in the URL does not have to exist.
  po.upstream = "127.0.0.1:" + std::to_string(server.port());
  mavu_testing::ConnectProxy proxy(po);
  // The proxy setting comes from a table, which keeps the real environment of the machine out of
  // the test.
  settings.route.env = mavu_base::Env::table({{"MAVU_HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.port())}});
  // The default route resolves nothing here (no lookups leave the machine).
  settings.resolve = [](std::string_view host, uint16_t, bool, const mavu_net::route::Via&) -> std::vector<mavu_net::SocketAddr> {
    throw mavu_base::Error(std::string(host) + ": no such host");
  };
  mavu_base::log::Capture capture("info");
  auto f = start("ws://signal.test:" + std::to_string(server.port()) + "/v1/signal");
  SignedIn s = f.get();
  EXPECT_EQ(s.path, (SignalPath{"proxy", false}));
  EXPECT_EQ(s.way.route, "HTTP proxy 127.0.0.1:" + std::to_string(proxy.port()));
  // The client dials the proxy and does not learn the server's address, so the way has a route but
  // no IP.
  EXPECT_FALSE(s.way.ip.has_value());
  ASSERT_FALSE(proxy.requests().empty());
  // The tunnel is asked for by the name from the URL, not by an address the client looked up.
  EXPECT_EQ(proxy.requests()[0].rfind("CONNECT signal.test:" + std::to_string(server.port()), 0), 0u);
  bool logged = false;
  for (auto& r : capture.records())
    if (r.message.rfind("signalling connected in ", 0) == 0) {
      logged = true;
      EXPECT_EQ(r.field("edge"), std::optional<std::string>("\"None\""));
      EXPECT_EQ(r.field("via"), std::optional<std::string>("\"" + s.way.route + "\""));
    }
  EXPECT_TRUE(logged);
}

}  // namespace
