#pragma once
// The agent's status record as the local control channel carries it, and the
// records inside it. Writers put every member, in a fixed order, absent
// values as null; readers take members in any order, skip unknown ones,
// refuse repeated ones, and fill missing ones with the defaults below.
//
// Strings here are already rendered in the agent's interface language.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mavu_base/json.hpp"
#include "mavu_proto/session.hpp"

namespace mavu_proto {

// "Boost", "Usb", "Gamepad", "BoostOff".
std::string_view json_name(Enhancement e);

namespace ipc {

// What controllers may use. A missing record reads as all four on.
struct Features {
  bool clipboard = true;
  bool audio = true;
  bool file_transfer = true;
  bool file_browse = true;  // missing reads as true
  friend bool operator==(const Features&, const Features&) = default;
};

// One running session or extra connection.
struct SessionInfo {
  std::string peer_name;
  std::string peer_id;  // the controller's device id as text
  std::string path;     // network path as display text
  uint64_t since_unix = 0;
  std::string via;
  bool view_only = false;
  std::string what;  // kind of session as display text
  uint64_t id = 0;
  std::vector<std::string> usb;  // bus ids attached to this session
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// The updater's phase, written as {"state":"<name>", fields...}.
namespace phase {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
  friend bool operator==(const Checking&, const Checking&) = default;
};
struct UpToDate {
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Downloading {
  uint8_t percent = 0;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Installing {
  friend bool operator==(const Installing&, const Installing&) = default;
};
struct Done {
  std::string version;
  friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
  std::string version;
  std::string message;
  bool rolled_back = false;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace phase

using UpdatePhase = std::variant<phase::Idle, phase::Checking, phase::UpToDate, phase::Error, phase::Downloading,
                                 phase::Installing, phase::Done, phase::Failed>;

// "idle", "checking", ...
std::string_view state_name(const UpdatePhase& p);

struct UpdateInfo {
  std::string current;
  std::optional<std::string> available;
  std::string notes;
  UpdatePhase phase;
  bool auto_update = false;  // the member "auto"
  std::optional<std::string> ready;
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

struct MacPermissions {
  bool screen = false;
  bool accessibility = false;
  friend bool operator==(const MacPermissions&, const MacPermissions&) = default;
};

// A new-device sign-in request waiting for approval: [id, device name].
struct LoginRequest {
  std::string id;
  std::string name;
  friend bool operator==(const LoginRequest&, const LoginRequest&) = default;
};

struct StatusInfo {
  std::optional<std::string> device_id;
  std::string device_name;
  std::string temp_password;
  bool online = false;
  std::optional<std::string> server;
  bool has_fixed_password = false;
  Features features;
  std::optional<SessionInfo> session;  // the first of sessions
  std::vector<SessionInfo> sessions;
  std::vector<SessionInfo> extra;
  std::optional<std::string> last_error;
  std::optional<std::string> offline_why;  // "server", "network", "proxy", "update"
  std::optional<std::string> account;      // masked e-mail address
  bool account_control = false;
  std::vector<LoginRequest> login_requests;
  bool hosting = true;
  std::optional<bool> share_wallpaper;
  UpdateInfo update;
  bool keep_awake = false;
  bool port_mapping = false;
  bool awake_held = false;
  std::optional<MacPermissions> mac_permissions;
  std::optional<std::string> locale;
  std::optional<std::string> build;
  friend bool operator==(const StatusInfo&, const StatusInfo&) = default;
};

// ------------------------------------------------------------- writing

mavu_base::json::Json features_json(const Features& f);
mavu_base::json::Json session_json(const SessionInfo& s);
mavu_base::json::Json phase_json(const UpdatePhase& p);
mavu_base::json::Json update_json(const UpdateInfo& u);
mavu_base::json::Json permissions_json(const MacPermissions& p);
mavu_base::json::Json login_request_json(const LoginRequest& r);
// Appends the four feature members to `obj` (the set_features request holds
// them directly).
void add_features(mavu_base::json::Json& obj, const Features& f);
// Appends the 24 status members to `obj` (the status event holds them beside
// its tag).
void add_status(mavu_base::json::Json& obj, const StatusInfo& s);
mavu_base::json::Json status_json(const StatusInfo& s);

// ------------------------------------------------------------- reading

// From the members of an object (the status event: everything beside the
// tag). `end` places a missing-member fault when `w` is placed.
StatusInfo read_status(std::span<const mavu_base::json::Member> members, mavu_base::json::Position end,
                       mavu_base::json::Where w);
StatusInfo read_status(const mavu_base::json::Value& v, mavu_base::json::Where w = mavu_base::json::Where::placed);
Features read_features(std::span<const mavu_base::json::Member> members, mavu_base::json::Position end,
                       mavu_base::json::Where w);

}  // namespace ipc
}  // namespace mavu_proto

template <>
struct mavu_base::json::Get<mavu_proto::Enhancement> {
  static mavu_proto::Enhancement read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::ipc::Features> {
  static mavu_proto::ipc::Features read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::ipc::SessionInfo> {
  static mavu_proto::ipc::SessionInfo read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::ipc::UpdatePhase> {
  static mavu_proto::ipc::UpdatePhase read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::ipc::UpdateInfo> {
  static mavu_proto::ipc::UpdateInfo read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::ipc::MacPermissions> {
  static mavu_proto::ipc::MacPermissions read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::ipc::LoginRequest> {
  static mavu_proto::ipc::LoginRequest read(const Value& v, Where w);
};
template <>
struct mavu_base::json::Get<mavu_proto::ipc::StatusInfo> {
  static mavu_proto::ipc::StatusInfo read(const Value& v, Where w) { return mavu_proto::ipc::read_status(v, w); }
};
