// Byte layouts of every variant, written out by hand. Round trips cannot see a
// swapped field or a wrong integer width (both sides change together); these
// vectors can. Values are picked so that each width shows: a u8 of 0x90 is
// one byte where a varint would take two, a u16 or u32 of 300 is AC 02 where
// a raw integer would be 2C 01, signed values are zigzagged, floats are
// little-endian IEEE.
#include "mavu_proto/messages.hpp"
#include "support.hpp"

using namespace mavu_proto;
using namespace msgtest;

namespace {

// 2^35: six varint bytes.
constexpr uint64_t kBig = 1ull << 35;
// 2^35 has 35 zero bits below its single set bit. They fill five groups of seven, each sent as 80
// with the continuation bit, and the set bit lands in the sixth byte. Cut to 32 bits the value
// would be 0, so a field that is too narrow shows up at once.
const Bytes kBigV = hex({0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
// 300 is 2 * 128 + 44. The low group 44 (2C) goes first with the continuation bit, giving AC, and
// then 02.
const Bytes k300 = hex({0xAC, 0x02});
// 200 is 128 + 72, so 48 with the continuation bit gives C8, followed by 01.
const Bytes k200 = hex({0xC8, 0x01});
// A string is its byte length followed by its bytes, with no terminator.
const Bytes kAb = hex({0x02, 'a', 'b'});

// Gives rising bytes, so a reversed or shifted array differs from the expected one, which a
// constant fill would hide. The cast wraps past FF, but no call here gets that far: 16 bytes from
// F0 end exactly at FF.
template <size_t N>
std::array<uint8_t, N> seq_array(uint8_t first) {
  std::array<uint8_t, N> a{};
  for (size_t i = 0; i < N; ++i) a[i] = static_cast<uint8_t>(first + i);
  return a;
}
// Fixed-size arrays are encoded without a length, unlike the Bytes fields, so this adds no prefix.
template <size_t N>
Bytes raw(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// Pairs a message with the exact body it must encode to, variant index included.
template <class V>
struct Layout {
  V msg;
  Bytes bytes;
};

// Checks each pair in both directions, so an encoder and a decoder that share a mistake still fail
// against the bytes. V must be a variant, because the failure text names the case by index().
template <class V>
void expect_layouts(const std::vector<Layout<V>>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(encode_value(c.msg), c.bytes) << "variant " << c.msg.index();
    // decode_tail returns leftover bytes instead of treating them as an error, so the tail has to
    // be checked separately. Without that check a decoder that stops too early could go unnoticed.
    auto d = decode_tail<V>(c.bytes);
    EXPECT_TRUE(d.msg == c.msg) << "variant " << c.msg.index();
    EXPECT_TRUE(d.tail.empty()) << "variant " << c.msg.index();
  }
}

// An input event is nested, so its body starts with 05 for the session variant, followed by the
// index of the event itself.
SessionMsg in(InputEvent e) { return SessionMsg{session::Input{std::move(e)}}; }

}  // namespace

TEST(Layout, SessionMsg) {
  auto tok = seq_array<32>(0x40);
  // Holds one entry for each index from 00 to 24 hex, in order. In StreamFormat, 1920 is 15 * 128
  // and becomes 80 0F, and 1080 is 8 * 128 + 56 and becomes B8 08. In Stats, 1.5 is 3FC00000, sent
  // lowest byte first as 00 00 C0 3F. In Displays, zigzag turns -2 into 3 and 64 into 128, hence
  // 03 and 80 01. In NetworkCeiling, 70000 is 4 * 16384 + 34 * 128 + 112, hence F0 A2 04.
  expect_layouts<SessionMsg>({
      {session::StreamFormat{VideoCodec::Hevc, 1920, 1080, 60}, hex({0x00, 0x01, 0x80, 0x0F, 0xB8, 0x08, 0x3C})},
      {session::PointerShape{300, 2, 1, 200, 1, Bytes(8, 0xEE)},
       cat({hex({0x01}), k300, hex({0x02, 0x01}), k200, hex({0x01, 0x08}), Bytes(8, 0xEE)})},
      {session::Flag{true}, hex({0x02, 0x01})},
      {session::TimeReply{5, kBig}, cat({hex({0x03, 0x05}), kBigV})},
      {session::Stats{1.5f, -0.25f, 300, 2.0f, 8000, 0x90, 1},
       cat({hex({0x04, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x80, 0xBE}), k300,
            hex({0x00, 0x00, 0x00, 0x40, 0xC0, 0x3E, 0x90, 0x01})})},
      {in(input::Key{300, true, false}), cat({hex({0x05, 0x00}), k300, hex({0x01, 0x00})})},
      {session::KeyframeRequest{}, hex({0x06})},
      {session::TimeProbe{300}, cat({hex({0x07}), k300})},
      {session::ReceiveReport{1, 2, 3, 4, 300, kBig, 7},
       cat({hex({0x08, 0x01, 0x02, 0x03, 0x04}), k300, kBigV, hex({0x07})})},
      {session::Close{"ab"}, cat({hex({0x09}), kAb})},
      {session::ClipboardText{"ab"}, cat({hex({0x0A}), kAb})},
      {session::ResumeToken{tok}, cat({hex({0x0B}), raw(tok)})},
      {session::Audio{true}, hex({0x0C, 0x01})},
      {session::Quality{{1080, 60, 8000}}, hex({0x0D, 0xB8, 0x08, 0x3C, 0xC0, 0x3E})},
      {session::VideoFormat{2880, 1800, 2.0f, {{1, 2, 300}}},
       cat({hex({0x0E, 0xC0, 0x16, 0x88, 0x0E, 0x00, 0x00, 0x00, 0x40, 0x01, 0x01, 0x02}), k300})},
      {session::ClipboardFiles{{"a", "bc"}}, hex({0x0F, 0x02, 0x01, 'a', 0x02, 'b', 'c'})},
      {session::CopiedFiles{{RemoteEntry{"a", "/a", true, 300, kBig}}},
       cat({hex({0x10, 0x01, 0x01, 'a', 0x02, '/', 'a', 0x01}), k300, kBigV})},
      {session::Displays{{DisplayInfo{"d", -2, 64, 300, 200, true}}, "d"},
       cat({hex({0x11, 0x01, 0x01, 'd', 0x03, 0x80, 0x01}), k300, k200, hex({0x01, 0x01, 'd'})})},
      {session::ChooseDisplay{"d"}, hex({0x12, 0x01, 'd'})},
      {session::PrivacyScreen{true}, hex({0x13, 0x01})},
      {session::PrivacyScreenState{true, std::string("ab")}, cat({hex({0x14, 0x01, 0x01}), kAb})},
      {session::HostPlatform{{{1, 2, 3, 4, 5, 6}}, Platform::Linux},
       hex({0x15, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x02})},
      {session::Unnamed22{0x90, 1, 2}, hex({0x16, 0x90, 0x01, 0x02})},
      {session::Notice{"ab"}, cat({hex({0x17}), kAb})},
      {session::Codecs{true}, hex({0x18, 0x01})},
      {session::PointerInPicture{true}, hex({0x19, 0x01})},
      {session::FullChroma{true}, hex({0x1A, 0x01})},
      {session::VirtualDisplays{0x90, 300, 200, true}, cat({hex({0x1B, 0x90}), k300, k200, hex({0x01})})},
      {session::VirtualDisplayState{true, 0x81, 0x82, std::string("ab")},
       cat({hex({0x1C, 0x01, 0x81, 0x82, 0x01}), kAb})},
      {session::DeviceName{"ab"}, cat({hex({0x1D}), kAb})},
      {session::NetworkCeiling{70000}, hex({0x1E, 0xF0, 0xA2, 0x04})},
      {session::Restarting{360}, hex({0x1F, 0xE8, 0x02})},
      {session::ViewOnly{true}, hex({0x20, 0x01})},
      {session::ViewOnlyState{true, std::string("ab")}, cat({hex({0x21, 0x01, 0x01}), kAb})},
      {session::FilesTicket{tok}, cat({hex({0x22}), raw(tok)})},
      {session::Enhancements{enhancement_state::Helper{HelperState::HoldPending}}, hex({0x23, 0x00, 0x01})},
      {session::Boost{Enhancement::Gamepad}, hex({0x24, 0x02})},
  });

  // Covers input events 01 to 0A, since event 00 is in the table above, plus second forms of
  // Enhancements and ViewOnlyState. Zigzag maps n to 2n, or to -2n - 1 when n is negative. Scroll
  // uses 64 and -65, the first values on either side that need two bytes: 128 is 80 01 and 129 is
  // 81 01. In Gamepad, -300 becomes 599, which is 4 * 128 + 87, hence D7 04.
  expect_layouts<SessionMsg>({
      {in(input::MoveAbsolute{300, 200}), cat({hex({0x05, 0x01}), k300, k200})},
      {in(input::Button{PointerButton::Right, true}), hex({0x05, 0x02, 0x01, 0x01})},
      {in(input::Scroll{64, -65}), hex({0x05, 0x03, 0x80, 0x01, 0x81, 0x01})},
      {in(input::ReleaseAll{}), hex({0x05, 0x04})},
      {in(input::Unnamed5{}), hex({0x05, 0x05})},
      {in(input::Text{"ab"}), cat({hex({0x05, 0x06}), kAb})},
      {in(input::Unnamed7{true, std::nullopt}), hex({0x05, 0x07, 0x01, 0x01, 0x00})},
      {in(input::MoveRelative{-2, 2}), hex({0x05, 0x08, 0x03, 0x04})},
      {in(input::Gamepad{0x90, 300, 1, 2, -1, 1, -300, 64}),
       cat({hex({0x05, 0x09, 0x90}), k300, hex({0x01, 0x02, 0x01, 0x02, 0xD7, 0x04, 0x80, 0x01})})},
      {in(input::Unnamed10{0x90}), hex({0x05, 0x0A, 0x90})},
      {session::Enhancements{enhancement_state::Unnamed1{true}}, hex({0x23, 0x01, 0x01})},
      {session::ViewOnlyState{false, std::nullopt}, hex({0x21, 0x00, 0x00})},
  });
}

TEST(Layout, AuthMsg) {
  // The salt and token differ in both length and starting byte, so one can't pass for the other.
  // The salt's bytes are all above 7F, so sending them as varints would double their size.
  auto salt = seq_array<16>(0xA0);
  auto tok = seq_array<32>(0x10);
  // PasswordChallenge appears twice with the salt moved from one optional field to the other,
  // which exposes a swap of the two. The absent one still takes its 00 tag. In Pake, the first 02
  // counts the items, then each item has its own length, so the empty one is a single 00.
  expect_layouts<AuthMsg>({
      {auth::Hello{kBig, AuthMode::Account, "ab"}, cat({hex({0x00}), kBigV, hex({0x03}), kAb})},
      {auth::PasswordChallenge{salt, std::nullopt, 300}, cat({hex({0x01, 0x01}), raw(salt), hex({0x00}), k300})},
      {auth::PasswordChallenge{std::nullopt, salt, 45}, cat({hex({0x01, 0x00, 0x01}), raw(salt), hex({0x2D})})},
      {auth::Pake{{Bytes{1, 2}, Bytes{}}}, hex({0x02, 0x02, 0x02, 0x01, 0x02, 0x00})},
      {auth::PakeConfirm{{tok}}, cat({hex({0x03, 0x01}), raw(tok)})},
      {auth::ApprovalWait{30}, hex({0x04, 0x1E})},
      {auth::Token{tok}, cat({hex({0x05}), raw(tok)})},
      {auth::AuthResult{false, std::string("ab")}, cat({hex({0x06, 0x00, 0x01}), kAb})},
      {auth::AccountCert{{1, 2, 3}}, hex({0x07, 0x03, 0x01, 0x02, 0x03})},
      {auth::AccountReject{AccountReject::NotBound}, hex({0x08, 0x04})},
      {auth::HelloWithKind{300, AuthMode::Resume, "ab", SessionKind::Ports},
       cat({hex({0x09}), k300, hex({0x02}), kAb, hex({0x04})})},
  });
}

TEST(Layout, StreamMessages) {
  auto id = seq_array<16>(0xF0);
  // FileOp is nested: after 06 comes the index of the operation, 00 to 02, and then its fields.
  // UploadWithId and UploadInto both carry a raw 16-byte id, but only UploadInto puts a folder
  // string before it.
  expect_layouts<StreamOpen>({
      {stream_open::Upload{"ab", kBig}, cat({hex({0x00}), kAb, kBigV})},
      {stream_open::List{"ab"}, cat({hex({0x01}), kAb})},
      {stream_open::Download{"ab"}, cat({hex({0x02}), kAb})},
      {stream_open::UploadWithId{id, "ab", 300, true, false}, cat({hex({0x03}), raw(id), kAb, k300, hex({0x01, 0x00})})},
      {stream_open::DownloadFrom{"ab", 300}, cat({hex({0x04}), kAb, k300})},
      {stream_open::Tree{"ab"}, cat({hex({0x05}), kAb})},
      {stream_open::FileOp{file_op::UploadInto{"d", id, "ab", 300}}, cat({hex({0x06, 0x00, 0x01, 'd'}), raw(id), kAb, k300})},
      {stream_open::FileOp{file_op::MakeFolder{"d", "ab"}}, cat({hex({0x06, 0x01, 0x01, 'd'}), kAb})},
      {stream_open::FileOp{file_op::Abandon{id}}, cat({hex({0x06, 0x02}), raw(id)})},
      {stream_open::Usb{"d", "ab"}, cat({hex({0x07, 0x01, 'd'}), kAb})},
  });
  // Listing appears full and empty. In the empty one each field still takes one byte: zero length,
  // absent option, zero count and false.
  expect_layouts<FileReply>({
      {file_reply::Created{"ab"}, cat({hex({0x00}), kAb})},
      {file_reply::Failed{"ab"}, cat({hex({0x01}), kAb})},
      {file_reply::Listing{"/", std::string("p"), {RemoteEntry{"a", "/a", false, 300, 5}}, true},
       cat({hex({0x02, 0x01, '/', 0x01, 0x01, 'p', 0x01, 0x01, 'a', 0x02, '/', 'a', 0x00}), k300, hex({0x05, 0x01})})},
      {file_reply::Listing{"", std::nullopt, {}, false}, hex({0x02, 0x00, 0x00, 0x00, 0x00})},
      {file_reply::Sending{"ab", 300}, cat({hex({0x03}), kAb, k300})},
      {file_reply::Ready{kBig}, cat({hex({0x04}), kBigV})},
      {file_reply::Tree{"r", {TreeFile{"a/b", "/r", 300}}, true},
       cat({hex({0x05, 0x01, 'r', 0x01, 0x03, 'a', '/', 'b', 0x02, '/', 'r'}), k300, hex({0x01})})},
  });
  // A plain struct has no variant index, so the body begins directly with its first field.
  EXPECT_EQ(encode_value(FileMeta{300, 70000}), cat({k300, hex({0xF0, 0xA2, 0x04})}));
  EXPECT_EQ(encode_value(RootLabels{text::Text("a"), std::nullopt}), hex({0x02, 0x01, 0x01, 'a', 0x00, 0x00}));

  auto key = seq_array<32>(0x20);
  // Picture holds its image data with a length in front, while the key in End is a raw array
  // without one.
  expect_layouts<manage::ManageMsg>({
      {manage::End{key}, cat({hex({0x00}), raw(key)})},
      {manage::EndOthers{}, hex({0x01})},
      {manage::Ended{300}, cat({hex({0x02}), k300})},
      {manage::Wallpaper{kBig}, cat({hex({0x03}), kBigV})},
      {manage::Picture{300, {0xFF, 0xD8}}, cat({hex({0x04}), k300, hex({0x02, 0xFF, 0xD8})})},
  });
  expect_layouts<console::ConsoleIn>({
      {console::Open{300, 24}, cat({hex({0x00}), k300, hex({0x18})})},
      {console::Input{{1, 2}}, hex({0x01, 0x02, 0x01, 0x02})},
      {console::Resize{80, 300}, cat({hex({0x02, 0x50}), k300})},
  });
  // The exit code is signed: after the index and a 01, -65 is zigzagged to 129 and sent as 81 01.
  expect_layouts<console::ConsoleOut>({
      {console::Started{"sh", "u"}, hex({0x00, 0x02, 's', 'h', 0x01, 'u'})},
      {console::Output{{1}}, hex({0x01, 0x01, 0x01})},
      {console::Exit{-65}, hex({0x02, 0x01, 0x81, 0x01})},
  });
  // The two reply types share the same byte layout, so only the stream they arrive on can tell
  // them apart. Each is checked separately to catch a change in just one.
  expect_layouts<usb::UsbReply>({{usb::Unnamed0{}, hex({0x00})}, {usb::Refused{"ab"}, cat({hex({0x01}), kAb})}});
  expect_layouts<ports::PortReply>({{ports::Connected{}, hex({0x00})}, {ports::Failed{"ab"}, cat({hex({0x01}), kAb})}});

  auto setup = seq_array<8>(1);
  usb::UsbPrefetch pre{{1, 2}, {usb::UsbAnswer{setup, -2, {9}, true}}};
  // After the first list, 02 01 02, comes 01 for one answer. Its setup bytes are raw, -2 becomes
  // 03, the data is 01 09, and the last 01 is true.
  Bytes pre_bytes = cat({hex({0x02, 0x01, 0x02, 0x01}), raw(setup), hex({0x03, 0x01, 0x09, 0x01})});
  EXPECT_EQ(encode_value(pre), pre_bytes);
  // UsbPrefetch is not a variant and has no index(), so expect_layouts can't take it and both
  // directions are checked by hand.
  EXPECT_EQ(decode<usb::UsbPrefetch>(pre_bytes), pre);
  EXPECT_EQ(encode_value(ports::PortOpen{"h:1"}), hex({0x03, 'h', ':', '1'}));
}
