/*
 * Pins the wire form of SessionMsg, a tagged union: fixed byte vectors, a round trip of each
 * alternative, refusals by error kind, and the text tails that the frame helpers append.
 * encode_value gives the body alone, encode puts a four-byte length in front, and decode_tail
 * returns the message together with the bytes left after it. A body begins with the index of its
 * alternative, so the order of alternatives is part of the format and moving one breaks these
 * vectors. The table checks come from msgtest.
 */
#include <limits>

#include "mavu_proto/session.hpp"
#include "support.hpp"

using namespace mavu_proto;
using namespace msgtest;
using K = DecodeErrorKind;

namespace {
// Events travel as alternative 5 of SessionMsg, so their vectors start with 0x05, followed by the
// event's own index.
SessionMsg input_msg(InputEvent e) { return SessionMsg{session::Input{std::move(e)}}; }
}  // namespace

TEST(SessionMsg, Vectors) {
  // KeyframeRequest is alternative 6 and has no fields, so its body is a single byte. The frame on
  // the next line adds the length 1 as four little-endian bytes.
  EXPECT_EQ(encode_value(SessionMsg{session::KeyframeRequest{}}), hex({0x06}));
  EXPECT_EQ(encode(SessionMsg{session::KeyframeRequest{}}), hex({0x01, 0x00, 0x00, 0x00, 0x06}));
  // Integers go out as varints, seven bits at a time, low group first: 300 is 2 * 128 + 44, giving
  // 0xAC (44 plus the continuation bit) and 0x02. The frame length counts the index byte too,
  // hence 3.
  EXPECT_EQ(encode_value(SessionMsg{session::TimeProbe{300}}), hex({0x07, 0xAC, 0x02}));
  EXPECT_EQ(encode(SessionMsg{session::TimeProbe{300}}), hex({0x03, 0x00, 0x00, 0x00, 0x07, 0xAC, 0x02}));

  // Signed scroll steps are zigzag coded, so -1 becomes 1 and 4 becomes 8. Unsigned fields stay
  // plain varints: 1080 is 8 * 128 + 56, which gives B8 08.
  struct Case {
    SessionMsg msg;
    Bytes bytes;
  } cases[] = {
      {input_msg(input::Key{29, false, false}), hex({0x05, 0x00, 0x1D, 0x00, 0x00})},
      {input_msg(input::MoveAbsolute{65535, 65535}), hex({0x05, 0x01, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0x03})},
      {input_msg(input::Scroll{-1, 4}), hex({0x05, 0x03, 0x01, 0x08})},
      {input_msg(input::Button{PointerButton::Fifth, true}), hex({0x05, 0x02, 0x04, 0x01})},
      {SessionMsg{session::Unnamed22{1, 2, 3}}, hex({0x16, 0x01, 0x02, 0x03})},
      {SessionMsg{session::Restarting{360}}, hex({0x1F, 0xE8, 0x02})},
      {SessionMsg{session::Enhancements{enhancement_state::Helper{HelperState::Missing}}}, hex({0x23, 0x00, 0x03})},
      {SessionMsg{session::Boost{Enhancement::BoostOff}}, hex({0x24, 0x03})},
      {SessionMsg{session::HostPlatform{{}, Platform::MacOs}}, hex({0x15, 0x00, 0x01})},
      {SessionMsg{session::Quality{{1080, 60, 8000}}}, hex({0x0D, 0xB8, 0x08, 0x3C, 0xC0, 0x3E})},
  };
  for (const auto& c : cases) {
    // Both directions are held against the fixed bytes, because an encoder and a decoder that
    // share a mistake would still agree with each other.
    EXPECT_EQ(encode_value(c.msg), c.bytes) << "variant " << c.msg.index();
    EXPECT_TRUE(decode<SessionMsg>(c.bytes) == c.msg) << "variant " << c.msg.index();
  }
}

TEST(SessionMsg, EveryVariantRoundTrips) {
  std::array<uint8_t, 32> key{};
  // The largest value is 31 * 7 = 217, so nothing wraps and all 32 bytes differ; a shifted or
  // swapped byte shows up.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7);
  // One row per alternative, in index order from 0 to 36. Edge values are mixed in, such as a full
  // 64-bit id, a negative display position, non-ASCII text and absent options.
  std::vector<SessionMsg> table{
      session::StreamFormat{VideoCodec::Hevc, 1920, 1080, 60},
      session::PointerShape{0xFFFFFFFFFFFFFFFFull, 2, 1, 1, 0, Bytes(8, 0x80)},
      session::Flag{true},
      session::TimeReply{1, 1'700'000'000'000'000ull},
      session::Stats{1.5f, -0.25f, 12345, 59.9f, 8000, 23, 255},
      session::Input{input::Gamepad{1, 65535, 2, 3, -32768, 32767, -1, 0}},
      session::KeyframeRequest{},
      session::TimeProbe{std::numeric_limits<uint64_t>::max()},
      session::ReceiveReport{1, 2, 3, 4, 5, 1ull << 40, 7},
      session::Close{"bye"},
      session::ClipboardText{"grüße 你好"},
      session::ResumeToken{key},
      session::Audio{true},
      session::Quality{{0, 30, 0}},
      session::VideoFormat{2880, 1800, 2.0f, {{1, 2, 3}, {4, 5, 6}}},
      session::ClipboardFiles{{"a.txt", "dir/b"}},
      session::CopiedFiles{{RemoteEntry{"a", "/a", false, 10, 0}, RemoteEntry{"d", "/d", true, 0, 0}}},
      session::Displays{{DisplayInfo{"display-1", -1440, 0, 1440, 900, false}, DisplayInfo{"display-2", 0, 0, 1920, 1080, true}},
                        "display-2"},
      session::ChooseDisplay{"display-1"},
      session::PrivacyScreen{true},
      session::PrivacyScreenState{false, std::string("not allowed")},
      session::HostPlatform{{{1, 2, 3, 4, 5, 6}}, Platform::Android},
      session::Unnamed22{255, 0, 7},
      session::Notice{"note"},
      session::Codecs{true},
      session::PointerInPicture{false},
      session::FullChroma{true},
      session::VirtualDisplays{2, 1920, 1080, true},
      session::VirtualDisplayState{true, 1, 2, std::nullopt},
      session::DeviceName{"Mac"},
      session::NetworkCeiling{25000},
      session::Restarting{360},
      session::ViewOnly{true},
      session::ViewOnlyState{true, std::string("by the owner")},
      session::FilesTicket{key},
      session::Enhancements{enhancement_state::Unnamed1{true}},
      session::Boost{Enhancement::Usb},
  };
  // Fails when an alternative has no row, so a type added to SessionMsg needs a row here too.
  round_trip_every_variant(table);

  // The table above has just one Input row, so the nested union gets its own. The two Scroll
  // limits become the largest zigzag values of an int32, five varint bytes each.
  std::vector<InputEvent> events{
      input::Key{0xE01D, true, true}, input::MoveAbsolute{1, 2}, input::Button{PointerButton::Middle, false},
      input::Scroll{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
      input::ReleaseAll{}, input::Unnamed5{}, input::Text{"é"}, input::Unnamed7{true, std::nullopt},
      input::MoveRelative{-5, 5}, input::Gamepad{}, input::Unnamed10{9},
  };
  round_trip_every_variant(events);
  round_trip_every_variant(std::vector<EnhancementState>{enhancement_state::Helper{HelperState::HoldActive},
                                                         enhancement_state::Unnamed1{false}});
}

TEST(SessionMsg, StrictDecoding) {
  // Each row breaks one thing and names the error kind it must give. Index 37 is one past the last
  // alternative. The huge index is a well-formed varint for 4294967295, so it fails as a value and
  // not as a varint. FF FF 04 decodes to 81919, which no u16 can hold. 0xAC promises another byte
  // that never comes, and 0xC3 needs a continuation byte that 0x28 is not.
  expect_failures<SessionMsg>({
      {"empty body", {}, K::EndOfData},
      {"index 37", hex({0x25}), K::InvalidValue},
      {"huge index", hex({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), K::InvalidValue},
      {"InputEvent 11", hex({0x05, 0x0B}), K::InvalidValue},
      {"PointerButton 5", hex({0x05, 0x02, 0x05, 0x01}), K::InvalidValue},
      {"VideoCodec 2", hex({0x00, 0x02, 0x01, 0x01, 0x01}), K::InvalidValue},
      {"Platform 5", hex({0x15, 0x00, 0x05}), K::InvalidValue},
      {"Enhancement 4", hex({0x24, 0x04}), K::InvalidValue},
      {"HelperState 4", hex({0x23, 0x00, 0x04}), K::InvalidValue},
      {"EnhancementState 2", hex({0x23, 0x02}), K::InvalidValue},
      {"bool 2", hex({0x0C, 0x02}), K::InvalidBool},
      {"unused EnhancementState bool 2", hex({0x23, 0x01, 0x02}), K::InvalidBool},
      {"Key down byte 2", hex({0x05, 0x00, 0x1D, 0x00, 0x02}), K::InvalidBool},
      {"option tag 2", hex({0x14, 0x00, 0x02}), K::InvalidOptionTag},
      {"unnamed input option tag 2", hex({0x05, 0x07, 0x02}), K::InvalidOptionTag},
      {"u16 varint too large", hex({0x05, 0x01, 0xFF, 0xFF, 0x04, 0x00}), K::InvalidVarint},
      {"truncated u64", hex({0x07, 0xAC}), K::EndOfData},
      {"truncated token", cat({hex({0x0B}), Bytes(31, 0)}), K::EndOfData},
      {"string longer than body", hex({0x0A, 0x05, 'a', 'b'}), K::EndOfData},
      {"invalid utf-8", hex({0x0A, 0x02, 0xC3, 0x28}), K::InvalidUtf8},
  });
}

TEST(SessionMsg, TextTails) {
  text::Text why("host-ended");
  Bytes f = session::close_frame(why);
  Bytes body(f.begin() + 4, f.end());
  // The close frame carries the reason twice: as the rendered string inside the message, and as
  // the encoded Text behind it. A reader that takes just the message still gets a usable reason.
  EXPECT_EQ(body, cat({hex({0x09}), str(text::render(why, text::Lang::Peer)), encode_value(why)}));
  auto d = decode_tail<SessionMsg>(body);
  EXPECT_EQ(std::get<session::Close>(d.msg).reason, "host-ended");
  EXPECT_EQ(d.tail.get<text::Text>(), why);
  // Without a reason: an empty string and no tail.
  EXPECT_EQ(session::close_frame(std::nullopt), encode(SessionMsg{session::Close{""}}));

  // A controller's Close with a tail: the message decodes, the tail is left apart.
  auto c = decode_tail<SessionMsg>(cat({hex({0x09}), str("bye"), hex({0xFF, 0x02})}));
  // The bytes FF 02 after the string are not looked at while the message is decoded, so a tail of
  // unknown content cannot spoil it.
  EXPECT_EQ(std::get<session::Close>(c.msg).reason, "bye");

  text::Text reason("host-vd-unsupported-system");
  Bytes vd = session::virtual_display_state_frame(false, 0, 2, reason);
  auto v = decode_tail<SessionMsg>(body_of(vd));
  EXPECT_EQ(std::get<session::VirtualDisplayState>(v.msg),
            (session::VirtualDisplayState{false, 0, 2, std::string("host-vd-unsupported-system")}));
  // The same reason comes back from the tail as a Text equal to the one passed in, next to the
  // plain string in the message.
  EXPECT_EQ(v.tail.get<text::Text>(), reason);
  // Without a reason the frame equals the plain encoding, with no tail bytes added.
  EXPECT_EQ(session::view_only_state_frame(false, std::nullopt), encode(SessionMsg{session::ViewOnlyState{false, std::nullopt}}));
  auto p = decode_tail<SessionMsg>(body_of(session::privacy_screen_state_frame(false, reason)));
  EXPECT_EQ(p.tail.get<text::Text>(), reason);
  auto n = decode_tail<SessionMsg>(body_of(session::notice_frame(text::Text("host-mac-no-gamepad"))));
  EXPECT_EQ(std::get<session::Notice>(n.msg).text, "host-mac-no-gamepad");
  EXPECT_EQ(n.tail.get<text::Text>(), text::Text("host-mac-no-gamepad"));
}

TEST(SessionMsg, NowUs) {
  using namespace std::chrono;
  EXPECT_EQ(unix_us(system_clock::time_point{}), 0u);
  EXPECT_EQ(unix_us(system_clock::time_point{} + milliseconds(1500)), 1'500'000u);
  // Fractions of a microsecond are cut off, not rounded: 1999 ns gives 1.
  EXPECT_EQ(unix_us(system_clock::time_point{} + nanoseconds(1999)), 1u);
  // Times before the epoch clamp to 0; a negative count would wrap to a huge unsigned value.
  EXPECT_EQ(unix_us(system_clock::time_point{} - seconds(1)), 0u);
  mavu_base::ManualClock clock;
  clock.set_wall(system_clock::time_point{} + seconds(2));
  EXPECT_EQ(now_us(clock), 2'000'000u);
  // The bound lies in September 2020, so this holds on a machine whose wall clock is set.
  EXPECT_GT(now_us(mavu_base::SystemClock()), 1'600'000'000'000'000u);
}
