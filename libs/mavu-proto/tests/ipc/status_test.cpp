/*
 * Checks the JSON form of the status record and its neighbours in both directions: the writer's
 * output is compared byte for byte, then given to the reader, which must return an equal value.
 * session and full_status build a filled record, while status_of and event_fault feed hand-written
 * event lines to read_event and return the parsed record or the text of the ParseError. The
 * remaining tests cover what the reader fills in for missing members, which records it refuses and
 * with which exact message. Member order and error wording are thus part of what is tested, so
 * changing either breaks these comparisons.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavu_proto/ipc.hpp"

using namespace mavu_proto;
using namespace mavu_proto::ipc;
namespace json = mavu_base::json;

namespace {

// The outer braces are left out and added where the text is compared. Adjacent literals are joined
// as they stand, so each piece must carry its own trailing comma. Unset optional values appear as
// null, whereas plain strings and lists appear as "" and []. The hosting flag and the four
// features start as true.
const std::string kDefaultMembers =
    R"("device_id":null,"device_name":"","temp_password":"","online":false,"server":null,)"
    R"("has_fixed_password":false,"features":{"clipboard":true,"audio":true,"file_transfer":true,)"
    R"("file_browse":true},"session":null,"sessions":[],"extra":[],"last_error":null,"offline_why":null,)"
    R"("account":null,"account_control":false,"login_requests":[],"hosting":true,"share_wallpaper":null,)"
    R"("update":{"current":"","available":null,"notes":"","phase":{"state":"idle"},"auto":false,"ready":null},)"
    R"("keep_awake":false,"port_mapping":false,"awake_held":false,"mac_permissions":null,"locale":null,)"
    R"("build":null)";

// Fields are filled by position, so reordering SessionInfo breaks this helper. Only the id varies,
// which lets one expected JSON text serve wherever session(7) is used.
SessionInfo session(uint64_t id) {
  return SessionInfo{"Ann", "123 456 789", "direct, LAN", 1700000000, "password", true, "Control", id, {"1-1", "2-3.4"}};
}

// Each top-level member gets a value different from its default. If the writer or reader dropped
// one, the comparison with this record would fail instead of passing by luck. A new member of
// StatusInfo should be set here too.
StatusInfo full_status() {
  StatusInfo s;
  s.device_id = "012 345 678";
  s.device_name = "Büro-Mac \"2\"";
  s.temp_password = "abc123";
  s.online = true;
  s.server = "wss://signal.example.net/v1/signal";
  s.has_fixed_password = true;
  s.features = Features{true, false, true, false};
  s.session = session(7);
  s.sessions = {session(7)};
  // The empty via and the empty last list show that blank values are still written, as "" and [].
  s.extra = {SessionInfo{"Bob", "000 000 001", "relay", 5, "", false, "Files", 8, {}}};
  s.last_error = "timed out";
  s.offline_why = "network";
  s.account = "a***@example.com";
  s.account_control = true;
  s.login_requests = {{"r1", "iPad"}};
  s.hosting = false;
  // False differs from the default here, because an unset value is written as null.
  s.share_wallpaper = false;
  s.update = UpdateInfo{"1.0.3", "1.0.4", "notes\n", phase::Downloading{42}, true, std::nullopt};
  s.keep_awake = true;
  s.port_mapping = true;
  s.awake_held = true;
  s.mac_permissions = MacPermissions{true, false};
  s.locale = "pt-BR";
  s.build = "abc 2024";
  return s;
}

// An accepted line gives an empty string, which can't equal the non-empty message expected by a
// refusal case. Only ParseError is caught, so another exception type leaves the helper and fails
// the test.
std::string event_fault(std::string_view line) {
  try {
    read_event(line);
  } catch (const json::ParseError& e) {
    return e.what();
  }
  return "";
}

// The members follow a comma, so the argument must hold at least one member and no outer braces. A
// ParseError is passed on to the test, and std::get throws if the line was read as another kind of
// event.
StatusInfo status_of(const std::string& members) {
  return std::get<event::Status>(read_event(R"({"event":"status",)" + members + "}")).info;
}

}  // namespace

TEST(IpcStatus, WritesEveryMemberInOrder) {
  EXPECT_EQ(json::write(status_json(StatusInfo{})), "{" + kDefaultMembers + "}");
  const std::string sess =
      R"({"peer_name":"Ann","peer_id":"123 456 789","path":"direct, LAN","since_unix":1700000000,)"
      R"("via":"password","view_only":true,"what":"Control","id":7,"usb":["1-1","2-3.4"]})";
  // Adjacent literals join before + is applied, so sess is inserted twice: once as the value of
  // session and once as the only element of sessions.
  EXPECT_EQ(json::write(status_json(full_status())),
            R"({"device_id":"012 345 678","device_name":"Büro-Mac \"2\"","temp_password":"abc123","online":true,)"
            R"("server":"wss://signal.example.net/v1/signal","has_fixed_password":true,)"
            R"("features":{"clipboard":true,"audio":false,"file_transfer":true,"file_browse":false},"session":)" +
                sess + R"(,"sessions":[)" + sess +
                R"(],"extra":[{"peer_name":"Bob","peer_id":"000 000 001","path":"relay","since_unix":5,"via":"",)"
                R"("view_only":false,"what":"Files","id":8,"usb":[]}],"last_error":"timed out",)"
                R"("offline_why":"network","account":"a***@example.com","account_control":true,)"
                R"("login_requests":[["r1","iPad"]],"hosting":false,"share_wallpaper":false,)"
                R"("update":{"current":"1.0.3","available":"1.0.4","notes":"notes\n",)"
                R"("phase":{"state":"downloading","percent":42},"auto":true,"ready":null},"keep_awake":true,)"
                R"("port_mapping":true,"awake_held":true,"mac_permissions":{"screen":true,"accessibility":false},)"
                R"("locale":"pt-BR","build":"abc 2024"})");
  // The status event holds the members beside its tag, and reads back.
  std::string line = write_event(event::Status{full_status()});
  // The first 18 characters are the tag with its comma, and the other 17 show device_id following
  // directly, not nested under a key of its own.
  EXPECT_EQ(line.substr(0, 35), R"({"event":"status","device_id":"012 )");
  EXPECT_EQ(std::get<event::Status>(read_event(line)).info, full_status());
}

TEST(IpcStatus, PhasesWritten) {
  struct Case {
    UpdatePhase phase;
    const char* text;
  };
  const std::vector<Case> cases = {
      {phase::Idle{}, R"({"state":"idle"})"},
      {phase::Checking{}, R"({"state":"checking"})"},
      {phase::UpToDate{}, R"({"state":"up_to_date"})"},
      {phase::Error{"disk full"}, R"({"state":"error","message":"disk full"})"},
      {phase::Downloading{42}, R"({"state":"downloading","percent":42})"},
      {phase::Installing{}, R"({"state":"installing"})"},
      {phase::Done{"1.0.3"}, R"({"state":"done","version":"1.0.3"})"},
      {phase::Failed{"1.0.3", "...", true}, R"({"state":"failed","version":"1.0.3","message":"...","rolled_back":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write(phase_json(c.phase)), c.text);
    // Reading the same text back shows that writer and reader agree on the tag and the member
    // names.
    EXPECT_EQ(json::get<UpdatePhase>(json::parse(c.text)), c.phase) << c.text;
  }
  // The tag may stand anywhere; unknown members are ignored.
  EXPECT_EQ(json::get<UpdatePhase>(json::parse(R"({"percent":7,"x":[],"state":"downloading"})")),
            UpdatePhase(phase::Downloading{7}));
  // Idle has no percent, so the member counts as unknown and its wrong type raises no error.
  EXPECT_EQ(json::get<UpdatePhase>(json::parse(R"({"state":"idle","percent":"x"})")), UpdatePhase(phase::Idle{}));
}

TEST(IpcStatus, ReadingDefaults) {
  StatusInfo s = status_of(R"("device_name":"Mac","temp_password":"p","online":false,"has_fixed_password":false)");
  StatusInfo expected;
  expected.device_name = "Mac";
  expected.temp_password = "p";
  EXPECT_EQ(s, expected);
  // The comparison above takes its expected defaults from StatusInfo itself and would follow if
  // they changed. The literal values here hold features, hosting and the idle phase in place.
  EXPECT_EQ(s.features, (Features{true, true, true, true}));
  EXPECT_TRUE(s.hosting);
  EXPECT_EQ(s.update, UpdateInfo{});
  EXPECT_EQ(s.update.phase, UpdatePhase(phase::Idle{}));

  // null where the type allows it is the same as missing.
  s = status_of(R"("device_name":"Mac","temp_password":"p","online":true,"has_fixed_password":true,)"
                R"("mac_permissions":null,"session":null,"device_id":null,"share_wallpaper":null)");
  EXPECT_EQ(s.mac_permissions, std::nullopt);
  EXPECT_EQ(s.share_wallpaper, std::nullopt);

  // A features object without file_browse; a session with only its required members; an empty update.
  s = status_of(R"("device_name":"Mac","temp_password":"p","online":true,"has_fixed_password":true,)"
                R"("features":{"clipboard":false,"audio":true,"file_transfer":false},"update":{},)"
                R"("sessions":[{"peer_name":"A","peer_id":"1","path":"p","since_unix":3}],"extra_member":{"a":1})");
  // The missing file_browse becomes true, while the false values given for clipboard and
  // file_transfer are kept.
  EXPECT_EQ(s.features, (Features{false, true, false, true}));
  EXPECT_EQ(s.update, UpdateInfo{});
  // A fatal check, since indexing an empty list on the next line would be undefined behaviour.
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_EQ(s.sessions[0], (SessionInfo{"A", "1", "p", 3, "", false, "", 0, {}}));
}

TEST(IpcStatus, RefusedRecords) {
  // The text stops after a comma, so each case adds its own members and the closing brace. The
  // case without device_name can't use it and spells out its whole line.
  const std::string base = R"({"event":"status","device_name":"Mac","temp_password":"p","online":true,)"
                           R"("has_fixed_password":true,)";
  struct Case {
    std::string line;
    std::string fault;
  };
  // Some pairs are easy to confuse. A null is refused for hosting but accepted for
  // share_wallpaper, which may be unset. A percent of 300 is a valid number but exceeds the u8
  // limit of 255. A login request with three elements gets a different message from one with a
  // single element.
  const std::vector<Case> cases = {
      {R"({"event":"status","temp_password":"p","online":true,"has_fixed_password":true})",
       "missing field `device_name`"},
      {base + R"("online":false})", "duplicate field `online`"},
      {base + R"("features":{"clipboard":true,"audio":true}})", "missing field `file_transfer`"},
      {base + R"("features":null})", "invalid type: null, expected struct Features"},
      {base + R"("hosting":null})", "invalid type: null, expected a boolean"},
      {base + R"("update":{"phase":{"state":"downloading"}}})", "missing field `percent`"},
      {base + R"("update":{"phase":{"state":"downloading","percent":300}}})",
       "invalid value: integer `300`, expected u8"},
      {base + R"("update":{"phase":{"state":"paused"}}})",
       "unknown variant `paused`, expected one of `idle`, `checking`, `up_to_date`, `error`, `downloading`, "
       "`installing`, `done`, `failed`"},
      {base + R"("update":{"phase":{"percent":1}}})", "missing field `state`"},
      {base + R"("update":{"phase":{"state":"idle","state":"idle"}}})", "duplicate field `state`"},
      {base + R"("update":{"phase":{"state":"failed","version":"1","message":"m"}}})", "missing field `rolled_back`"},
      {base + R"("login_requests":[["a","b","c"]]})", "invalid length 3, expected 2 elements in sequence"},
      {base + R"("login_requests":[["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {base + R"("login_requests":[["a",1]]})", "invalid type: integer `1`, expected a string"},
      {base + R"("mac_permissions":{"screen":true}})", "missing field `accessibility`"},
      {base + R"("sessions":[{"peer_name":"A","peer_id":"1","path":"p"}]})", "missing field `since_unix`"},
      {base + R"("sessions":[{"peer_name":"A","peer_id":"1","path":"p","since_unix":-1}]})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_fault(c.line), c.fault) << c.line;
}

TEST(IpcStatus, EnhancementNames) {
  for (auto e : {Enhancement::Boost, Enhancement::Usb, Enhancement::Gamepad, Enhancement::BoostOff}) {
    // write_event ends the line with a newline, as the literal below shows, and read_event accepts
    // it with the newline still attached.
    std::string line = write_event(event::SetupSuggestion{3, e});
    EXPECT_EQ(std::get<event::SetupSuggestion>(read_event(line)).item, e);
  }
  EXPECT_EQ(write_event(event::SetupSuggestion{3, Enhancement::BoostOff}),
            "{\"event\":\"setup_suggestion\",\"session\":3,\"item\":\"BoostOff\"}\n");
  // Names are matched with their case, so usb is not taken for Usb.
  EXPECT_EQ(event_fault(R"({"event":"setup_suggestion","session":3,"item":"usb"})"),
            "unknown variant `usb`, expected one of `Boost`, `Usb`, `Gamepad`, `BoostOff`");
}
