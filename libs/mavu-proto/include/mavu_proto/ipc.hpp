#pragma once
// The local control channel: requests from the panel, the main app and the
// command line to the agent, and events back, one compact JSON object per
// line. Requests are tagged by "cmd", events by "event"; the fields sit
// beside the tag.
//
//   std::string line = write_request(cmd::Approve{42});  // {"cmd":"approve","request":42}\n
//   try { IpcRequest r = read_request(text); }           // text without its line end
//   catch (const mavu_base::json::ParseError& e) { answer error with e.what(); }
//
// Fault texts are part of the format: clients show them. Faults found while
// the text is read (syntax, the tag) end in " at line L column C"; faults in
// the fields of the chosen command are found afterwards and carry none.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mavu_proto/status.hpp"

namespace mavu_proto::ipc {

namespace cmd {
#define MAVU_IPC_EQ(T) friend bool operator==(const T&, const T&) = default;
struct Status { MAVU_IPC_EQ(Status) };
struct Subscribe { MAVU_IPC_EQ(Subscribe) };
struct Approve { uint64_t request = 0; MAVU_IPC_EQ(Approve) };
struct Deny { uint64_t request = 0; MAVU_IPC_EQ(Deny) };
struct SetPassword { std::optional<std::string> password; MAVU_IPC_EQ(SetPassword) };  // null clears it
struct RefreshTemp { MAVU_IPC_EQ(RefreshTemp) };
struct Disconnect { MAVU_IPC_EQ(Disconnect) };
struct DisconnectPeer { std::string peer_id; MAVU_IPC_EQ(DisconnectPeer) };
struct SetFeatures { Features features; MAVU_IPC_EQ(SetFeatures) };  // the four members beside "cmd"
struct AccountSignedIn { std::string access_token; MAVU_IPC_EQ(AccountSignedIn) };
struct AccountUnbind { MAVU_IPC_EQ(AccountUnbind) };
struct AccountCheck { MAVU_IPC_EQ(AccountCheck) };
struct SetAccountControl { bool enabled = false; MAVU_IPC_EQ(SetAccountControl) };
struct AnswerLogin { std::string id; bool allow = false; MAVU_IPC_EQ(AnswerLogin) };
struct SetHosting { bool enabled = false; MAVU_IPC_EQ(SetHosting) };
struct SetShareWallpaper { bool enabled = false; MAVU_IPC_EQ(SetShareWallpaper) };
struct CopiedFiles { std::vector<std::string> paths; MAVU_IPC_EQ(CopiedFiles) };
struct UpdateCheck { MAVU_IPC_EQ(UpdateCheck) };
struct UpdateApply { MAVU_IPC_EQ(UpdateApply) };
struct SetAutoUpdate { bool enabled = false; MAVU_IPC_EQ(SetAutoUpdate) };
struct UpdateAtQuit { MAVU_IPC_EQ(UpdateAtQuit) };
struct SetSessionView { bool view = false; uint64_t session = 0; MAVU_IPC_EQ(SetSessionView) };
struct SetKeepAwake { bool enabled = false; MAVU_IPC_EQ(SetKeepAwake) };
struct SetPortMapping { bool enabled = false; MAVU_IPC_EQ(SetPortMapping) };
struct SetLocale { std::string tag; MAVU_IPC_EQ(SetLocale) };  // "" returns to the system language
struct UsbShare { std::string busid; MAVU_IPC_EQ(UsbShare) };
struct UsbUnshare { std::string busid; MAVU_IPC_EQ(UsbUnshare) };
struct Reconnect { MAVU_IPC_EQ(Reconnect) };
struct SetStun { bool builtin = false; std::vector<std::string> servers; MAVU_IPC_EQ(SetStun) };
}  // namespace cmd

// The order is the wire order of the names in the unknown-command text.
using IpcRequest =
    std::variant<cmd::Status, cmd::Subscribe, cmd::Approve, cmd::Deny, cmd::SetPassword, cmd::RefreshTemp,
                 cmd::Disconnect, cmd::DisconnectPeer, cmd::SetFeatures, cmd::AccountSignedIn, cmd::AccountUnbind,
                 cmd::AccountCheck, cmd::SetAccountControl, cmd::AnswerLogin, cmd::SetHosting,
                 cmd::SetShareWallpaper, cmd::CopiedFiles, cmd::UpdateCheck, cmd::UpdateApply, cmd::SetAutoUpdate,
                 cmd::UpdateAtQuit, cmd::SetSessionView, cmd::SetKeepAwake, cmd::SetPortMapping, cmd::SetLocale,
                 cmd::UsbShare, cmd::UsbUnshare, cmd::Reconnect, cmd::SetStun>;

namespace event {
struct Status { StatusInfo info; MAVU_IPC_EQ(Status) };  // the 24 members beside "event"
struct ApprovalRequest {
  uint64_t request = 0;
  std::string name;
  std::string device_id;
  std::string code;
  std::string what;  // missing reads as ""
  MAVU_IPC_EQ(ApprovalRequest)
};
struct ApprovalClosed { uint64_t request = 0; MAVU_IPC_EQ(ApprovalClosed) };
struct SetupSuggestion { uint64_t session = 0; Enhancement item = Enhancement::Boost; MAVU_IPC_EQ(SetupSuggestion) };
struct FileReceived { std::string name; std::string path; MAVU_IPC_EQ(FileReceived) };
struct AccountNeedCode { MAVU_IPC_EQ(AccountNeedCode) };
struct AccountUnbound { std::optional<std::string> email; MAVU_IPC_EQ(AccountUnbound) };
struct Ok { MAVU_IPC_EQ(Ok) };
struct Error { std::string message; MAVU_IPC_EQ(Error) };
#undef MAVU_IPC_EQ
}  // namespace event

using IpcEvent = std::variant<event::Status, event::ApprovalRequest, event::ApprovalClosed, event::SetupSuggestion,
                              event::FileReceived, event::AccountNeedCode, event::AccountUnbound, event::Ok,
                              event::Error>;

// The tag names: "status", "set_session_view", "approval_request", ...
std::string_view command_name(const IpcRequest& r);
std::string_view event_name(const IpcEvent& e);

// ------------------------------------------------------------- writing

// The compact object, tag first, then the fields in their fixed order, every
// field written (absent ones as null).
mavu_base::json::Json request_json(const IpcRequest& r);
mavu_base::json::Json event_json(const IpcEvent& e);
// The object followed by "\n".
std::string write_request(const IpcRequest& r);
std::string write_event(const IpcEvent& e);

// ------------------------------------------------------------- reading

// One line without its "\n" (a "\r" before it may remain; it is white
// space). Faults are mavu_base::json::ParseError; what() is the text that
// goes back in the error answer.
IpcRequest read_request(std::string_view line);
IpcEvent read_event(std::string_view line);

// 1 to 31 characters, each an ASCII letter or digit or one of "-._:".
bool valid_busid(std::string_view busid);

// ------------------------------------------------------------ the lines

// Splits the bytes of a connection into lines. A line longer than the limit
// is not kept: it is reported once as too long as soon as the limit is
// passed, and the rest of it, up to its newline, is dropped. A line that is
// not UTF-8 is reported as such; the connection then ends.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
// The error answer for a line over the limit.
std::string line_too_long_text(std::size_t limit);

struct Line {
  enum class Kind : uint8_t { text, too_long, not_utf8 };
  Kind kind = Kind::text;
  std::string text;  // the line without "\n" and a "\r" before it (text only)
  friend bool operator==(const Line&, const Line&) = default;
};

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxLineBytes) : max_(max_line) {}
  void feed(std::string_view bytes);
  // The next line, or nullopt until more bytes arrive.
  std::optional<Line> next();
  // At end of input: the last line when it had no newline.
  std::optional<Line> finish();
  std::size_t limit() const { return max_; }

 private:
  std::optional<Line> take(std::size_t end);
  std::size_t max_;
  std::string buf_;
  std::size_t start_ = 0;    // first byte of the current line in buf_
  std::size_t scanned_ = 0;  // bytes of buf_ known to hold no newline
  bool dropping_ = false;    // inside an over-long line
};

}  // namespace mavu_proto::ipc
