// URL split, nonce hex, duration texts, the refusal and its update rule.
#include <gtest/gtest.h>

#include "mavu_core/text.hpp"
#include "mavu_net/signal.hpp"

namespace {

using namespace mavu_net::signal;
using namespace std::chrono_literals;

// Gives the text of the mavu_base::Error that f throws, or "no error" when it returns normally. An
// exception of another type isn't caught here and fails the test through gtest.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const mavu_base::Error& e) {
    return e.to_string();
  }
  return "no error";
}

TEST(HostPort, Table) {
  struct Case {
    std::string url, host;
    uint16_t port;
  } ok[] = {
      {"ws://[2001:db8::1]:8080/v1/signal", "2001:db8::1", 8080},
      {"wss://host/v1/signal?k=ab", "host", 443},
      {"ws://host", "host", 80},
      {"ws://host:+81", "host", 81},
      {"wss://[::1]/x", "::1", 443},
      {"ws://host:8080?x=1", "host", 8080},
  };
  for (const auto& c : ok) {
    auto [h, p] = host_port(c.url);
    EXPECT_EQ(h, c.host) << c.url;
    EXPECT_EQ(p, c.port) << c.url;
  }
  // Errors are compared word for word, so a change of wording fails here. A colon with nothing
  // after it is an error and doesn't fall back to 80; 99999 is refused because a uint16_t ends at
  // 65535.
  struct Bad {
    std::string url, error;
  } bad[] = {
      {"http://host/v1/signal", "not a WebSocket URL: http://host/v1/signal"},
      {"ws://[::1/x", "bad address in ws://[::1/x"},
      {"ws://host:99999", "number too large to fit in target type"},
      {"ws://host:", "cannot parse integer from empty string"},
      {"ws://host:8x", "invalid digit found in string"},
  };
  for (const auto& b : bad) EXPECT_EQ(failure([&] { host_port(b.url); }), b.error) << b.url;
}

TEST(Nonce, Hex) {
  EXPECT_TRUE(decode_hex("").empty());
  EXPECT_EQ(decode_hex("00aBfF"), (std::vector<uint8_t>{0x00, 0xab, 0xff}));
  // An odd digit count and a non-hex digit must both throw; the wording is left open, unlike in
  // the URL table.
  EXPECT_NE(failure([] { decode_hex("abc"); }), "no error");
  EXPECT_NE(failure([] { decode_hex("zz"); }), "no error");
}

// debug_duration moves to the unit that leaves a whole part, so 1200ms becomes 1.2s while 250ms
// stays in milliseconds. seconds_text keeps to seconds, which turns 50ms into 0.05s.
TEST(Durations, DebugAndSecondsForms) {
  EXPECT_EQ(debug_duration(10s), "10s");
  EXPECT_EQ(debug_duration(1200ms), "1.2s");
  EXPECT_EQ(debug_duration(250ms), "250ms");
  EXPECT_EQ(debug_duration(1500us), "1.5ms");
  EXPECT_EQ(debug_duration(7ns), "7ns");
  EXPECT_EQ(seconds_text(45s), "45s");
  EXPECT_EQ(seconds_text(50ms), "0.05s");
}

// The code picks the text key. An unknown code and a missing one share the general key, the one
// case here where the message is passed on as an argument.
TEST(Refused, WithUpdateTable) {
  struct Case {
    std::optional<std::string> code;
    std::string key;
    bool has_message_arg;
  } cases[] = {
      {"key_mismatch", "signal-identity-refused", false},  {"bad_signature", "signal-identity-refused", false},
      {"update_required", "signal-update-required", false}, {"version_mismatch", "signal-version-mismatch", false},
      {"other", "signal-refused", true},                    {std::nullopt, "signal-refused", true},
  };
  for (const auto& c : cases) {
    auto r = Refused::with_update(c.code, "go away", "1.2.0", std::nullopt);
    EXPECT_EQ(r.text.key, c.key);
    EXPECT_EQ(r.text.args.size(), c.has_message_arg ? 1u : 0u);
    if (c.has_message_arg) {
      EXPECT_EQ(r.text.args[0].first, "message");
      EXPECT_EQ(*r.text.args[0].second.as_str(), "go away");
    }
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.min_version, std::optional<std::string>("1.2.0"));
  }
  const std::string long_url = "https://" + std::string(293, 'a');  // 301 bytes
  struct Url {
    std::string url;
    bool kept;
  } urls[] = {{"https://", true},
              {"https://example.test/u", true},
              {"http://example.test/u", false},
              {long_url, false},
              {long_url.substr(0, 300), true},
              {"https://a b", false},
              {"https://a\u00a0b", false},
              {"https://a\u2028b", false}};
  for (const auto& u : urls)
    EXPECT_EQ(Refused::with_update("x", "m", std::nullopt, u.url).update_url.has_value(), u.kept) << u.url;
}

TEST(Refused, AsErrorValue) {
  auto r = Refused::with_update("update_required", "old", std::nullopt, "https://u");
  mavu_base::Error e = r.error();
  // This adds a plain text layer above the refusal, which update_required_in has to look through.
  e.context("connect ws://x");
  const Refused* found = Refused::update_required_in(e);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->message, "old");
  // The translatable text is the cause, so error_text finds it.
  EXPECT_EQ(mavu_proto::text::text_of(e.chain().back())->key, "signal-update-required");
  auto folded = mavu_core::text::error_text(e);
  EXPECT_NE(folded.key, "");
  EXPECT_EQ(r.debug(),
            "Refused { code: Some(\"update_required\"), message: \"old\", min_version: None, update_url: "
            "Some(\"https://u\"), text: Text { key: \"signal-update-required\", args: [] } }");

  // The first refusal decides, deeper ones are not looked at.
  mavu_base::Error outer = Refused::with_update("key_mismatch", "no", std::nullopt, std::nullopt).error();
  EXPECT_EQ(Refused::update_required_in(outer), nullptr);
  mavu_base::Error chained = Refused::with_update("update_required", "x", std::nullopt, std::nullopt).error();
  // Context goes on the outside, so the search meets key_mismatch first and stops before the
  // update_required below it.
  chained.context(std::make_shared<const Refused>(Refused::with_update("key_mismatch", "no", {}, {})));
  EXPECT_EQ(Refused::update_required_in(chained), nullptr);
  EXPECT_EQ(Refused::update_required_in(mavu_base::Error("plain")), nullptr);
}

// The version is spelled out, so raising it means changing this line too.
TEST(AppVersion, DefaultsToThisVersion) { EXPECT_EQ(app_version(), "1.0.3"); }

}  // namespace
