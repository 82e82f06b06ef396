// JSON form of the status record and the records inside it.
#include "mavu_proto/status.hpp"

#include <array>
#include <cassert>

namespace mavu_proto {

namespace json = mavu_base::json;
using json::Json;
using json::Value;
using json::Where;

namespace {

// The order must follow the enumerators of Enhancement, because json_name and the reader below
// convert between enumerator and position with a plain cast.
constexpr std::array<std::string_view, 4> kEnhancements = {"Boost", "Usb", "Gamepad", "BoostOff"};
// The order must follow the alternatives of UpdatePhase: state_name looks up by variant index, and
// the reader's switch uses the same positions, so "downloading" has to stay at 4 and "failed" at
// 7.
constexpr std::array<std::string_view, 8> kStates = {"idle",        "checking",   "up_to_date", "error",
                                                     "downloading", "installing", "done",       "failed"};

}  // namespace

// The caller must pass a named enumerator; the assert checks this in debug builds.
std::string_view json_name(Enhancement e) {
  auto i = static_cast<std::size_t>(e);
  assert(i < kEnhancements.size());
  return kEnhancements[i];
}

namespace ipc {

std::string_view state_name(const UpdatePhase& p) { return kStates[p.index()]; }

// ------------------------------------------------------------- writing

void add_features(Json& j, const Features& f) {
  // Writes into the caller's object, so the flags can stand flat beside other members;
  // features_json wraps them in an object of their own.
  j["clipboard"] = f.clipboard;
  j["audio"] = f.audio;
  j["file_transfer"] = f.file_transfer;
  j["file_browse"] = f.file_browse;
}

Json features_json(const Features& f) {
  Json j = Json::object();
  add_features(j, f);
  return j;
}

Json session_json(const SessionInfo& s) {
  Json j = Json::object();
  j["peer_name"] = s.peer_name;
  j["peer_id"] = s.peer_id;
  j["path"] = s.path;
  j["since_unix"] = s.since_unix;
  j["via"] = s.via;
  j["view_only"] = s.view_only;
  j["what"] = s.what;
  j["id"] = s.id;
  j["usb"] = json::string_array(s.usb);
  return j;
}

Json phase_json(const UpdatePhase& p) {
  Json j = Json::object();
  // The tag is written for each phase; only the four phases with data add members, so an idle
  // phase is just {"state":"idle"}.
  j["state"] = std::string(state_name(p));
  if (const auto* e = std::get_if<phase::Error>(&p)) {
    j["message"] = e->message;
  } else if (const auto* d = std::get_if<phase::Downloading>(&p)) {
    j["percent"] = d->percent;
  } else if (const auto* done = std::get_if<phase::Done>(&p)) {
    j["version"] = done->version;
  } else if (const auto* f = std::get_if<phase::Failed>(&p)) {
    j["version"] = f->version;
    j["message"] = f->message;
    j["rolled_back"] = f->rolled_back;
  }
  return j;
}

Json update_json(const UpdateInfo& u) {
  Json j = Json::object();
  j["current"] = u.current;
  j["available"] = json::or_null(u.available);
  j["notes"] = u.notes;
  j["phase"] = phase_json(u.phase);
  // The field can't share the key's name, as auto is a C++ keyword.
  j["auto"] = u.auto_update;
  j["ready"] = json::or_null(u.ready);
  return j;
}

Json permissions_json(const MacPermissions& p) {
  Json j = Json::object();
  j["screen"] = p.screen;
  j["accessibility"] = p.accessibility;
  return j;
}

// A request is a pair by position, [id, name], without keys, so the order must match
// Get<LoginRequest>.
Json login_request_json(const LoginRequest& r) { return Json::array({r.id, r.name}); }

void add_status(Json& j, const StatusInfo& s) {
  auto sessions = [](const std::vector<SessionInfo>& list) {
    // Starting from an array, not from a default Json, makes an empty list come out as [] instead
    // of null.
    Json out = Json::array();
    for (const auto& e : list) out.push_back(session_json(e));
    return out;
  };
  j["device_id"] = json::or_null(s.device_id);
  j["device_name"] = s.device_name;
  j["temp_password"] = s.temp_password;
  j["online"] = s.online;
  j["server"] = json::or_null(s.server);
  j["has_fixed_password"] = s.has_fixed_password;
  j["features"] = features_json(s.features);
  // Both branches must be Json for the conditional to have one type; without a session the member
  // is null.
  j["session"] = s.session ? session_json(*s.session) : Json(nullptr);
  j["sessions"] = sessions(s.sessions);
  j["extra"] = sessions(s.extra);
  j["last_error"] = json::or_null(s.last_error);
  j["offline_why"] = json::or_null(s.offline_why);
  j["account"] = json::or_null(s.account);
  j["account_control"] = s.account_control;
  Json logins = Json::array();
  for (const auto& r : s.login_requests) logins.push_back(login_request_json(r));
  j["login_requests"] = std::move(logins);
  j["hosting"] = s.hosting;
  j["share_wallpaper"] = json::or_null(s.share_wallpaper);
  j["update"] = update_json(s.update);
  j["keep_awake"] = s.keep_awake;
  j["port_mapping"] = s.port_mapping;
  j["awake_held"] = s.awake_held;
  j["mac_permissions"] = s.mac_permissions ? permissions_json(*s.mac_permissions) : Json(nullptr);
  j["locale"] = json::or_null(s.locale);
  j["build"] = json::or_null(s.build);
}

Json status_json(const StatusInfo& s) {
  Json j = Json::object();
  add_status(j, s);
  return j;
}

// ------------------------------------------------------------- reading

Features read_features(std::span<const json::Member> members, json::Position end, Where w) {
  // The first three flags are required. A missing file_browse reads as true, so
  // {"clipboard":true,"audio":false,"file_transfer":true} gives file_browse true.
  Features f;
  json::read_members(members, end,
                     {json::field("clipboard", f.clipboard), json::field("audio", f.audio),
                      json::field("file_transfer", f.file_transfer), json::field("file_browse", f.file_browse, true)},
                     w);
  return f;
}

StatusInfo read_status(std::span<const json::Member> members, json::Position end, Where w) {
  using json::field;
  // Members with a third argument may be missing and then take that value. Mind that hosting falls
  // back to true while the other defaulted flags fall back to false, and that a missing "features"
  // gives Features{} as a whole, not the per-flag default that read_features applies.
  StatusInfo s;
  json::read_members(
      members, end,
      {field("device_id", s.device_id), field("device_name", s.device_name),
       field("temp_password", s.temp_password), field("online", s.online), field("server", s.server),
       field("has_fixed_password", s.has_fixed_password), field("features", s.features, Features{}),
       field("session", s.session), field("sessions", s.sessions, std::vector<SessionInfo>{}),
       field("extra", s.extra, std::vector<SessionInfo>{}), field("last_error", s.last_error),
       field("offline_why", s.offline_why), field("account", s.account),
       field("account_control", s.account_control, false),
       field("login_requests", s.login_requests, std::vector<LoginRequest>{}), field("hosting", s.hosting, true),
       field("share_wallpaper", s.share_wallpaper), field("update", s.update, UpdateInfo{}),
       field("keep_awake", s.keep_awake, false), field("port_mapping", s.port_mapping, false),
       field("awake_held", s.awake_held, false), field("mac_permissions", s.mac_permissions),
       field("locale", s.locale), field("build", s.build)},
      w);
  return s;
}

StatusInfo read_status(const Value& v, Where w) {
  // Only an object has members, so the kind is checked first; fail_at does not return.
  if (!v.is_object()) json::fail_at(v, json::fault::invalid_type(v.unexpected(), "struct StatusInfo"), w);
  return read_status(v.members(), v.end(), w);
}

}  // namespace ipc
}  // namespace mavu_proto

namespace mavu_base::json {

using namespace mavu_proto::ipc;

mavu_proto::Enhancement Get<mavu_proto::Enhancement>::read(const Value& v, Where w) {
  // get_variant gives the position of the name, so "Usb" becomes 1 and is cast to the enumerator
  // with that value.
  return static_cast<mavu_proto::Enhancement>(get_variant(v, mavu_proto::kEnhancements, w));
}

Features Get<Features>::read(const Value& v, Where w) {
  if (!v.is_object()) fail_at(v, fault::invalid_type(v.unexpected(), "struct Features"), w);
  return read_features(v.members(), v.end(), w);
}

SessionInfo Get<SessionInfo>::read(const Value& v, Where w) {
  // The names, path and start time are required; the members with a third argument may be missing
  // and read as empty, false or 0.
  SessionInfo s;
  read_members(v, "struct SessionInfo",
               {field("peer_name", s.peer_name), field("peer_id", s.peer_id), field("path", s.path),
                field("since_unix", s.since_unix), field("via", s.via, std::string()),
                field("view_only", s.view_only, false), field("what", s.what, std::string()),
                field("id", s.id, uint64_t{0}), field("usb", s.usb, std::vector<std::string>{})},
               w);
  return s;
}

// Tagged by its member "state", which may stand anywhere; the first fault in
// input order wins, as when the tag is found while reading.
UpdatePhase Get<UpdatePhase>::read(const Value& v, Where w) {
  if (!v.is_object()) fail_at(v, fault::invalid_type(v.unexpected(), "internally tagged enum UpdatePhase"), w);
  // Kept optional because 0 is a real position, "idle", and has to differ from a tag not seen yet.
  std::optional<std::size_t> state;
  // The loop runs on after the tag is found, so that a second one is noticed.
  for (const Member& m : v.members()) {
    if (m.key != "state") continue;
    // Tested before the value is read: a second "state" counts as a duplicate even if its value is
    // no known name.
    if (state) fail_at(m.key_end, fault::duplicate_field("state"), w);
    state = get_variant(m.value, mavu_proto::kStates, w);
  }
  if (!state) fail_at(v.end(), fault::missing_field("state"), w);
  // The list still includes "state", so the read_members calls below depend on keys outside their
  // field list being passed over.
  const auto& members = v.members();
  switch (*state) {
    // The case numbers are positions in kStates. Phases without data return at once and look at no
    // other member.
    case 0: return phase::Idle{};
    case 1: return phase::Checking{};
    case 2: return phase::UpToDate{};
    case 3: {
      phase::Error e;
      read_members(members, v.end(), {field("message", e.message)}, w);
      return e;
    }
    case 4: {
      phase::Downloading d;
      read_members(members, v.end(), {field("percent", d.percent)}, w);
      return d;
    }
    case 5: return phase::Installing{};
    case 6: {
      phase::Done d;
      read_members(members, v.end(), {field("version", d.version)}, w);
      return d;
    }
    // Stands for 7, "failed", the last position get_variant can give; written as default so that
    // every path returns.
    default: {
      phase::Failed f;
      read_members(members, v.end(),
                   {field("version", f.version), field("message", f.message), field("rolled_back", f.rolled_back)},
                   w);
      return f;
    }
  }
}

UpdateInfo Get<UpdateInfo>::read(const Value& v, Where w) {
  // A missing phase reads as idle, the first alternative of the variant.
  UpdateInfo u;
  read_members(v, "struct UpdateInfo",
               {field("current", u.current, std::string()), field("available", u.available),
                field("notes", u.notes, std::string()), field("phase", u.phase, UpdatePhase{}),
                field("auto", u.auto_update, false), field("ready", u.ready)},
               w);
  return u;
}

MacPermissions Get<MacPermissions>::read(const Value& v, Where w) {
  MacPermissions p;
  read_members(v, "struct MacPermissions", {field("screen", p.screen), field("accessibility", p.accessibility)}, w);
  return p;
}

// Exactly two strings.
LoginRequest Get<LoginRequest>::read(const Value& v, Where w) {
  constexpr std::string_view kExpected = "a tuple of size 2";
  if (!v.is_array()) fail_at(v, fault::invalid_type(v.unexpected(), kExpected), w);
  const auto& items = v.array();
  // Checked before indexing, so items[0] and items[1] exist; an empty array is reported with
  // length 0.
  if (items.size() < 2) fail_at(v.end(), fault::invalid_length(items.size(), kExpected), w);
  LoginRequest r{get_string(items[0], w), get_string(items[1], w)};
  // Excess is reported after the two strings are read, so [1,"a","b"] fails on the integer, not on
  // the length.
  if (items.size() > 2) fail_at(v.end(), fault::invalid_length(items.size(), "2 elements in sequence"), w);
  return r;
}

}  // namespace mavu_base::json
