/*
 * Checks the line protocol: requests and events are JSON objects, one to a line, which are
 * written, compared with their exact text and read back to equal values. Tables pair each value or
 * bad line with what is expected, so a changed member name, member order or fault wording fails
 * here. The last tests cover bus ids and LineSplitter, which takes bytes in pieces through feed,
 * gives finished lines through next and hands over an unfinished one through finish.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavu_proto/ipc.hpp"

using namespace mavu_proto;
using namespace mavu_proto::ipc;
namespace json = mavu_base::json;

namespace {

// Names in the order the reader lists them in an unknown-variant fault. The fault texts are
// compared whole, so a new or moved command must be changed here too.
const char* const kAllCommands =
    "`status`, `subscribe`, `approve`, `deny`, `set_password`, `refresh_temp`, `disconnect`, `disconnect_peer`, "
    "`set_features`, `account_signed_in`, `account_unbind`, `account_check`, `set_account_control`, "
    "`answer_login`, `set_hosting`, `set_share_wallpaper`, `copied_files`, `update_check`, `update_apply`, "
    "`set_auto_update`, `update_at_quit`, `set_session_view`, `set_keep_awake`, `set_port_mapping`, "
    "`set_locale`, `usb_share`, `usb_unshare`, `reconnect`, `set_stun`";

// The answer text for a line, or "" when it reads.
std::string request_fault(std::string_view line) {
  // Just ParseError is turned into text; another exception passes through and fails the running
  // test by itself.
  try {
    read_request(line);
  } catch (const json::ParseError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(IpcRequests, WrittenLinesAndReadBack) {
  struct Case {
    IpcRequest req;
    const char* line;
  };
  // Each line is the exact output, so member order counts as well. The id 18446744073709551615,
  // the largest u64, shows that numbers do not pass through a double, which would round it up to
  // 2^64.
  const std::vector<Case> cases = {
      {cmd::Status{}, R"({"cmd":"status"})"},
      {cmd::Subscribe{}, R"({"cmd":"subscribe"})"},
      {cmd::Approve{18446744073709551615u}, R"({"cmd":"approve","request":18446744073709551615})"},
      {cmd::Deny{0}, R"({"cmd":"deny","request":0})"},
      {cmd::SetPassword{"s3cret \"x\""}, R"({"cmd":"set_password","password":"s3cret \"x\""})"},
      {cmd::SetPassword{std::nullopt}, R"({"cmd":"set_password","password":null})"},
      {cmd::RefreshTemp{}, R"({"cmd":"refresh_temp"})"},
      {cmd::Disconnect{}, R"({"cmd":"disconnect"})"},
      {cmd::DisconnectPeer{"123 456 789"}, R"({"cmd":"disconnect_peer","peer_id":"123 456 789"})"},
      {cmd::SetFeatures{Features{true, false, true, false}},
       R"({"cmd":"set_features","clipboard":true,"audio":false,"file_transfer":true,"file_browse":false})"},
      {cmd::AccountSignedIn{"tok"}, R"({"cmd":"account_signed_in","access_token":"tok"})"},
      {cmd::AccountUnbind{}, R"({"cmd":"account_unbind"})"},
      {cmd::AccountCheck{}, R"({"cmd":"account_check"})"},
      {cmd::SetAccountControl{true}, R"({"cmd":"set_account_control","enabled":true})"},
      {cmd::AnswerLogin{"r1", true}, R"({"cmd":"answer_login","id":"r1","allow":true})"},
      {cmd::SetHosting{false}, R"({"cmd":"set_hosting","enabled":false})"},
      {cmd::SetShareWallpaper{true}, R"({"cmd":"set_share_wallpaper","enabled":true})"},
      {cmd::CopiedFiles{{"/Users/a/x.txt", "/tmp/ü\n"}}, R"({"cmd":"copied_files","paths":["/Users/a/x.txt","/tmp/ü\n"]})"},
      {cmd::UpdateCheck{}, R"({"cmd":"update_check"})"},
      {cmd::UpdateApply{}, R"({"cmd":"update_apply"})"},
      {cmd::SetAutoUpdate{false}, R"({"cmd":"set_auto_update","enabled":false})"},
      {cmd::UpdateAtQuit{}, R"({"cmd":"update_at_quit"})"},
      {cmd::SetSessionView{true, 7}, R"({"cmd":"set_session_view","view":true,"session":7})"},
      {cmd::SetKeepAwake{true}, R"({"cmd":"set_keep_awake","enabled":true})"},
      {cmd::SetPortMapping{false}, R"({"cmd":"set_port_mapping","enabled":false})"},
      {cmd::SetLocale{""}, R"({"cmd":"set_locale","tag":""})"},
      {cmd::UsbShare{"1-2.3"}, R"({"cmd":"usb_share","busid":"1-2.3"})"},
      {cmd::UsbUnshare{"1-2.3"}, R"({"cmd":"usb_unshare","busid":"1-2.3"})"},
      {cmd::Reconnect{}, R"({"cmd":"reconnect"})"},
      {cmd::SetStun{true, {}}, R"({"cmd":"set_stun","builtin":true,"servers":[]})"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    // The writer adds the newline; the lines in the table leave it out, as read_request takes them
    // without it.
    EXPECT_EQ(write_request(c.req), std::string(c.line) + "\n");
    EXPECT_EQ(read_request(c.line), c.req) << c.line;
    seen |= std::size_t{1} << c.req.index();
  }
  // With N commands the full mask is 2^N - 1, so 3 commands would need 0b111. A command added to
  // IpcRequest without a case in the table leaves its bit at 0 and fails here. This works while
  // there are fewer commands than bits in size_t.
  EXPECT_EQ(seen, (std::size_t{1} << std::variant_size_v<IpcRequest>) - 1);  // every command once at least
}

TEST(IpcRequests, LenientReading) {
  struct Case {
    const char* line;
    IpcRequest req;
  };
  // The tag may follow other members, unknown members are passed over even when repeated, and
  // blanks around the JSON do no harm. Missing members take their defaults: file_browse becomes
  // true, password null and session 0.
  const std::vector<Case> cases = {
      {R"({"request":5,"cmd":"deny"})", cmd::Deny{5}},
      {R"({"cmd":"status","extra":1})", cmd::Status{}},
      {R"({"cmd":"status","extra":1,"extra":{"a":[1,2]}})", cmd::Status{}},
      {" {\"cmd\" : \"status\"}\t\r", cmd::Status{}},
      {R"({"cmd":"set_features","clipboard":true,"audio":false,"file_transfer":true})",
       cmd::SetFeatures{Features{true, false, true, true}}},
      {R"({"cmd":"set_password"})", cmd::SetPassword{std::nullopt}},
      {R"({"cmd":"set_password","password":null})", cmd::SetPassword{std::nullopt}},
      {R"({"cmd":"set_session_view","view":false})", cmd::SetSessionView{false, 0}},
      {R"({"cmd":"approve","request":18446744073709551615})", cmd::Approve{18446744073709551615u}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_request(c.line), c.req) << c.line;
}

TEST(IpcRequests, FaultTexts) {
  struct Case {
    std::string line;
    std::string fault;
  };
  // In {"cmd":"restart"} column 16 is the closing quote of the name; in the duplicate case column
  // 21 is the closing quote of the second key. 18446744073709551616 is one above the largest u64
  // and is read as a floating-point number, so its fault is an invalid type, while -1 is still an
  // integer and gives an invalid value.
  const std::vector<Case> cases = {
      // Faults of the text and of the tag carry the position.
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"request":5})", "missing field `cmd` at line 1 column 13"},
      {R"({"cmd":"restart"})", std::string("unknown variant `restart`, expected one of ") + kAllCommands +
                                   " at line 1 column 16"},
      {R"({"cmd":"Status"})", std::string("unknown variant `Status`, expected one of ") + kAllCommands +
                                  " at line 1 column 15"},
      {R"({"cmd":"status","cmd":"status"})", "duplicate field `cmd` at line 1 column 21"},
      {R"({"cmd":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 8"},
      {R"({"cmd":null})", "invalid type: null, expected variant identifier at line 1 column 11"},
      {R"({"cmd":"status"}{"cmd":"status"})", "trailing characters at line 1 column 17"},
      {R"({"cmd":"status"} x)", "trailing characters at line 1 column 18"},
      {R"("status")", "invalid type: string \"status\", expected internally tagged enum IpcRequest at line 1 column 8"},
      {R"([1])", "invalid type: sequence, expected internally tagged enum IpcRequest at line 1 column 0"},
      {R"({"cmd":"status")", "EOF while parsing an object at line 1 column 15"},
      {R"({"cmd":"status",})", "trailing comma at line 1 column 17"},
      // Faults of the command's fields are found afterwards and carry none.
      {R"({"cmd":"approve"})", "missing field `request`"},
      {R"({"cmd":"approve","request":1,"request":2})", "duplicate field `request`"},
      {R"({"cmd":"approve","request":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"cmd":"approve","request":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"cmd":"approve","request":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"cmd":"set_hosting","enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"cmd":"set_hosting","enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"cmd":"set_features","clipboard":true,"audio":true})", "missing field `file_transfer`"},
      {R"({"cmd":"set_session_view","session":1})", "missing field `view`"},
      {R"({"cmd":"set_stun","builtin":true,"servers":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"cmd":"copied_files","paths":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"cmd":"answer_login","allow":true})", "missing field `id`"},
      {R"({"cmd":"set_locale"})", "missing field `tag`"},
      // The tag's fault is reported before anything wrong later in the text.
      {R"({"cmd":"restart","x":])", std::string("unknown variant `restart`, expected one of ") + kAllCommands +
                                        " at line 1 column 16"},
  };
  // A line that reads gives "" from request_fault, so one accepted by mistake shows up as a
  // difference.
  for (const auto& c : cases) EXPECT_EQ(request_fault(c.line), c.fault) << c.line;
}

TEST(IpcEvents, WrittenLinesAndReadBack) {
  struct Case {
    IpcEvent ev;
    const char* line;
  };
  const std::vector<Case> cases = {
      {event::ApprovalRequest{18446744073709551615u, "Ann", "123 456 789", "042 917", "Control"},
       R"({"event":"approval_request","request":18446744073709551615,"name":"Ann","device_id":"123 456 789",)"
       R"("code":"042 917","what":"Control"})"},
      {event::ApprovalClosed{42}, R"({"event":"approval_closed","request":42})"},
      {event::SetupSuggestion{3, Enhancement::Usb}, R"({"event":"setup_suggestion","session":3,"item":"Usb"})"},
      {event::FileReceived{"a.txt", "/Users/a/Downloads/a.txt"},
       R"({"event":"file_received","name":"a.txt","path":"/Users/a/Downloads/a.txt"})"},
      {event::AccountNeedCode{}, R"({"event":"account_need_code"})"},
      {event::AccountUnbound{"a@example.com"}, R"({"event":"account_unbound","email":"a@example.com"})"},
      {event::AccountUnbound{std::nullopt}, R"({"event":"account_unbound","email":null})"},
      {event::Ok{}, R"({"event":"ok"})"},
      {event::Error{"no such request"}, R"({"event":"error","message":"no such request"})"},
      {event::Error{"tab\tbell\x07"}, R"({"event":"error","message":"tab\tbell\u0007"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_event(c.ev), std::string(c.line) + "\n");
    EXPECT_EQ(read_event(c.line), c.ev) << c.line;
  }
  // The approval id keeps all 64 bits through request and answer.
  auto req = std::get<event::ApprovalRequest>(
      read_event(R"({"event":"approval_request","request":18446744073709551615,"name":"n","device_id":"d","code":"c"})"));
  EXPECT_EQ(req.what, "");  // missing reads as empty
  EXPECT_EQ(write_request(cmd::Approve{req.request}), "{\"cmd\":\"approve\",\"request\":18446744073709551615}\n");
  // An absent email and a null one read the same.
  EXPECT_EQ(read_event(R"({"event":"account_unbound"})"), IpcEvent(event::AccountUnbound{std::nullopt}));
  EXPECT_EQ(read_event(R"({"x":1,"event":"ok","y":2})"), IpcEvent(event::Ok{}));
}

TEST(IpcEvents, FaultTexts) {
  auto fault = [](std::string_view line) -> std::string {
    try {
      read_event(line);
    } catch (const json::ParseError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(fault(R"({"message":"x"})"), "missing field `event` at line 1 column 15");
  // Names are matched with case, so "Ok" is not "ok".
  EXPECT_EQ(fault(R"({"event":"Ok"})"),
            "unknown variant `Ok`, expected one of `status`, `approval_request`, `approval_closed`, "
            "`setup_suggestion`, `file_received`, `account_need_code`, `account_unbound`, `ok`, `error` at line 1 "
            "column 13");
  EXPECT_EQ(fault(R"({"event":"error"})"), "missing field `message`");
  EXPECT_EQ(fault(R"({"event":"approval_closed","request":1.5})"),
            "invalid type: floating point `1.5`, expected u64");
}

TEST(IpcBusId, Valid) {
  // Letters, digits and the marks - . _ : are accepted; the cases further down refuse a slash, a
  // blank, a letter outside ASCII and the empty id.
  EXPECT_TRUE(valid_busid("1-2.3"));
  EXPECT_TRUE(valid_busid("a_B:9-."));
  // The longest id has 31 characters: this pair stands on both sides of the limit.
  EXPECT_TRUE(valid_busid(std::string(31, 'x')));
  EXPECT_FALSE(valid_busid(std::string(32, 'x')));
  EXPECT_FALSE(valid_busid(""));
  EXPECT_FALSE(valid_busid("1-2/3"));
  EXPECT_FALSE(valid_busid("1 2"));
  EXPECT_FALSE(valid_busid("ü"));
}

TEST(IpcLines, SplitsAndCapsLines) {
  using K = Line::Kind;
  // A limit of 8 bytes keeps the cases short. The one splitter lives through the whole test, so
  // each step starts from what the one before left in it, and the order of the steps matters.
  LineSplitter s(8);
  // Takes lines until next has none ready; the bytes of an unfinished line stay in the splitter.
  auto all = [&s] {
    std::vector<Line> out;
    while (auto l = s.next()) out.push_back(*l);
    return out;
  };
  // Two requests in one write, a CRLF line, an empty line.
  s.feed("ab\ncd\r\n\n");
  // The carriage return is dropped with the newline, and an empty line is still given as text.
  EXPECT_EQ(all(), (std::vector<Line>{{K::text, "ab"}, {K::text, "cd"}, {K::text, ""}}));
  // A line split over several writes.
  s.feed("12");
  EXPECT_EQ(all(), std::vector<Line>{});
  s.feed("345678\nx");
  // Exactly 8 bytes are still allowed, and the newline is not counted. The x after it waits for
  // the next feed.
  EXPECT_EQ(all(), (std::vector<Line>{{K::text, "12345678"}}));
  // Over the limit: reported once as soon as the limit is passed, the rest
  // of the line dropped, the next line read as usual.
  s.feed("yzabcdefgh");
  // The waiting x plus ten new bytes make 11, over the limit of 8 with no newline yet.
  EXPECT_EQ(all(), (std::vector<Line>{{K::too_long, ""}}));
  s.feed("more and more");
  EXPECT_EQ(all(), std::vector<Line>{});
  // The first newline closes the line being dropped, so " end" goes with it and "ok" is a line of
  // its own.
  s.feed(" end\nok\n");
  EXPECT_EQ(all(), (std::vector<Line>{{K::text, "ok"}}));
  // A too-long line that arrives whole.
  s.feed("123456789\nz\n");
  EXPECT_EQ(all(), (std::vector<Line>{{K::too_long, ""}, {K::text, "z"}}));
  // Not UTF-8.
  s.feed("\xff\xfe\n");
  // 0xFF and 0xFE occur nowhere in UTF-8. The line is reported without its bytes, and the splitter
  // goes on.
  EXPECT_EQ(all(), (std::vector<Line>{{K::not_utf8, ""}}));
  // The last line without a newline counts at the end of input.
  s.feed("last");
  EXPECT_EQ(all(), std::vector<Line>{});
  // finish hands over the rest once; the second call shows that nothing is kept.
  EXPECT_EQ(s.finish(), (Line{K::text, "last"}));
  EXPECT_EQ(s.finish(), std::nullopt);
  EXPECT_EQ(line_too_long_text(kMaxLineBytes), "line too long: more than 1048576 bytes");
}

TEST(IpcLines, LargeInputInSmallPieces) {
  LineSplitter s;
  std::string line = write_request(cmd::CopiedFiles{{std::string(100000, 'a')}});
  std::string input;
  // Each line is 100036 bytes with its newline, so the input is about 2 million bytes, well above
  // kMaxLineBytes, though no single line comes near that.
  for (int i = 0; i < 20; ++i) input += line;
  std::size_t lines = 0;
  // A line spans about 25 pieces, and since 4096 does not divide its length, the newlines fall at
  // different places within a piece.
  for (std::size_t at = 0; at < input.size(); at += 4096) {
    s.feed(std::string_view(input).substr(at, 4096));
    // Drained after each feed, as one piece may complete a line and begin the next.
    while (auto l = s.next()) {
      ASSERT_EQ(l->kind, Line::Kind::text);
      EXPECT_EQ(read_request(l->text), IpcRequest(cmd::CopiedFiles{{std::string(100000, 'a')}}));
      ++lines;
    }
  }
  // Without this count a splitter that gave no lines would pass.
  EXPECT_EQ(lines, 20u);
}
