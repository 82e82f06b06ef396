/*
 * Checks device ids as text, the byte layout of the hello transcript and the building of the
 * signal server's URL from a setting. Formatting and parsing are tested apart, since parsing
 * accepts looser spacing than formatting writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavu_proto/device_id.hpp"

using namespace mavu_proto;

TEST(DeviceId, Formats) {
  // Ids are padded to nine digits with zeros, so a leading zero belongs to the text.
  EXPECT_EQ(format_device_id(12345678), "012 345 678");
  EXPECT_EQ(format_device_id(0), "000 000 000");
  EXPECT_EQ(format_device_id(7), "000 000 007");
  EXPECT_EQ(format_device_id(999999999), "999 999 999");
  EXPECT_EQ(format_device_id(1234567890), "123 456 789");  // only the first nine digits
}

TEST(DeviceId, Parses) {
  struct Case {
    std::string text;
    std::optional<uint64_t> id;
  };
  // White space may stand anywhere, but exactly nine ASCII digits must remain. Some literals are
  // split after a hex escape because the escape would otherwise swallow the digits that follow it.
  const std::vector<Case> cases = {
      {"012 345 678", 12345678},
      {"012345678", 12345678},
      {"\t012 345\xC2\xA0" "678", 12345678},              // tab, no-break space
      {" 0 1 2\n345\xE3\x80\x80" "678\xE2\x80\xA9 ", 12345678},  // ideographic space, paragraph separator
      {"\xE2\x80\x8A" "999999999\xC2\x85", 999999999},   // hair space, next line
      {"000 000 000", 0},
      {"01234567", std::nullopt},
      {"0123456789", std::nullopt},
      {"012-345-678", std::nullopt},
      {"+12345678", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"012 345 67\xEF\xBC\x98", std::nullopt},  // full-width digit
      {"012\xE2\x80\x8B" "345678", std::nullopt},  // zero-width space is not white space
      {"012 345 67\xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_device_id(c.text), c.id) << c.text;
}

TEST(DeviceId, HelloTranscript) {
  std::array<uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
  std::vector<uint8_t> nonce(16, 0x11);
  // The layout is a 20-byte label, the nonce and the key: 20 + 16 + 32 = 68.
  Bytes t = hello_transcript(nonce, key);
  ASSERT_EQ(t.size(), 68u);
  EXPECT_EQ(std::string(t.begin(), t.begin() + 20), "mavu-signal-hello-v2");
  EXPECT_EQ(Bytes(t.begin() + 20, t.begin() + 36), Bytes(nonce.begin(), nonce.end()));
  EXPECT_EQ(Bytes(t.begin() + 36, t.end()), Bytes(key.begin(), key.end()));
  // The nonce has no length field, so an empty one simply moves the key up to offset 20, for 52
  // bytes in all.
  Bytes empty = hello_transcript({}, key);
  ASSERT_EQ(empty.size(), 52u);
  EXPECT_EQ(Bytes(empty.begin() + 20, empty.end()), Bytes(key.begin(), key.end()));
}

TEST(DeviceId, SignalUrl) {
  struct Case {
    std::string setting;
    std::optional<std::string> url;
  };
  // A bare host loses its trailing slashes and gains the scheme and path. A ws or wss URL is kept
  // as written, closing slash included. Inner white space, another scheme or an upper-case one
  // gives nullopt.
  const std::vector<Case> cases = {
      {"signal.example.net", "wss://signal.example.net/v1/signal"},
      {"  signal.example.net/ ", "wss://signal.example.net/v1/signal"},
      {"192.0.2.1:8443", "wss://192.0.2.1:8443/v1/signal"},
      {"192.0.2.1:8443///", "wss://192.0.2.1:8443/v1/signal"},
      {"host/base", "wss://host/base/v1/signal"},
      {"wss://h:1/own/path/", "wss://h:1/own/path/"},
      {"\xE3\x80\x80ws://127.0.0.1:9/x\n", "ws://127.0.0.1:9/x"},
      {"", std::nullopt},
      {"   \t", std::nullopt},
      {"sig nal.example.net", std::nullopt},
      {"signal\xC2\xA0" "example.net", std::nullopt},
      {"https://signal.example.net", std::nullopt},
      {"WSS://signal.example.net", std::nullopt},
      {"Ws://signal.example.net", std::nullopt},
      {"host/x://y", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signal_url(c.setting), c.url) << c.setting;
}
