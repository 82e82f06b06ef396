// Requests and events of the local control channel, and its line splitting.
#include "mavu_proto/ipc.hpp"

#include "mavu_base/utf8.hpp"

#include <array>
#include <cassert>

namespace mavu_proto::ipc {

namespace json = mavu_base::json;
using json::Json;
using json::Member;
using json::Value;
using json::Where;

namespace {

// The position of a name is the variant index of its command: command_name looks it up by
// r.index(), read_tagged turns a received name back into it, and request_of switches on it.
// "set_password" is entry 4, and case 4 builds SetPassword. A new command therefore needs its
// place in the variant, its name at the same position here, a case in request_of and, if it has
// fields, an overload in Fields.
constexpr std::array<std::string_view, 29> kCommands = {
    "status",         "subscribe",         "approve",       "deny",
    "set_password",   "refresh_temp",      "disconnect",    "disconnect_peer",
    "set_features",   "account_signed_in", "account_unbind", "account_check",
    "set_account_control", "answer_login", "set_hosting",   "set_share_wallpaper",
    "copied_files",   "update_check",      "update_apply",  "set_auto_update",
    "update_at_quit", "set_session_view",  "set_keep_awake", "set_port_mapping",
    "set_locale",     "usb_share",         "usb_unshare",   "reconnect",
    "set_stun"};
// Compares the counts only. Two swapped names would still compile, and each command would then go
// out under the other's name.
static_assert(kCommands.size() == std::variant_size_v<IpcRequest>);

// The same rule as for kCommands: the order must match IpcEvent and the cases of event_of, so
// "error" at entry 8 belongs to case 8.
constexpr std::array<std::string_view, 9> kEvents = {
    "status",       "approval_request",  "approval_closed", "setup_suggestion", "file_received",
    "account_need_code", "account_unbound", "ok",           "error"};
static_assert(kEvents.size() == std::variant_size_v<IpcEvent>);

// The fields of each command and event, after the tag.
struct Fields {
  Json& j;
  // Overload resolution prefers an exact non-template match, so this one takes just the types
  // without their own overload. A command that gains fields but no overload still compiles and is
  // written with its tag alone.
  template <class T>
  void operator()(const T&) const {}  // no fields
  void operator()(const cmd::Approve& c) const { j["request"] = c.request; }
  void operator()(const cmd::Deny& c) const { j["request"] = c.request; }
  void operator()(const cmd::SetPassword& c) const { j["password"] = json::or_null(c.password); }
  void operator()(const cmd::DisconnectPeer& c) const { j["peer_id"] = c.peer_id; }
  void operator()(const cmd::SetFeatures& c) const { add_features(j, c.features); }
  void operator()(const cmd::AccountSignedIn& c) const { j["access_token"] = c.access_token; }
  void operator()(const cmd::SetAccountControl& c) const { j["enabled"] = c.enabled; }
  void operator()(const cmd::AnswerLogin& c) const {
    j["id"] = c.id;
    j["allow"] = c.allow;
  }
  void operator()(const cmd::SetHosting& c) const { j["enabled"] = c.enabled; }
  void operator()(const cmd::SetShareWallpaper& c) const { j["enabled"] = c.enabled; }
  void operator()(const cmd::CopiedFiles& c) const { j["paths"] = json::string_array(c.paths); }
  void operator()(const cmd::SetAutoUpdate& c) const { j["enabled"] = c.enabled; }
  void operator()(const cmd::SetSessionView& c) const {
    j["view"] = c.view;
    j["session"] = c.session;
  }
  void operator()(const cmd::SetKeepAwake& c) const { j["enabled"] = c.enabled; }
  void operator()(const cmd::SetPortMapping& c) const { j["enabled"] = c.enabled; }
  void operator()(const cmd::SetLocale& c) const { j["tag"] = c.tag; }
  void operator()(const cmd::UsbShare& c) const { j["busid"] = c.busid; }
  void operator()(const cmd::UsbUnshare& c) const { j["busid"] = c.busid; }
  void operator()(const cmd::SetStun& c) const {
    j["builtin"] = c.builtin;
    j["servers"] = json::string_array(c.servers);
  }

  void operator()(const event::Status& e) const { add_status(j, e.info); }
  void operator()(const event::ApprovalRequest& e) const {
    j["request"] = e.request;
    j["name"] = e.name;
    j["device_id"] = e.device_id;
    j["code"] = e.code;
    j["what"] = e.what;
  }
  void operator()(const event::ApprovalClosed& e) const { j["request"] = e.request; }
  void operator()(const event::SetupSuggestion& e) const {
    j["session"] = e.session;
    j["item"] = std::string(json_name(e.item));
  }
  void operator()(const event::FileReceived& e) const {
    j["name"] = e.name;
    j["path"] = e.path;
  }
  void operator()(const event::AccountUnbound& e) const { j["email"] = json::or_null(e.email); }
  void operator()(const event::Error& e) const { j["message"] = e.message; }
};

// Reads an internally tagged object the way our peers' library does: the
// tag's faults are found while the text is read and carry a position; the
// other members are kept for the caller, who reads them without one.
struct TaggedLine {
  // Position of the tag's value in the name table, which is also the variant index.
  std::size_t index;
  std::vector<Member> rest;
};

template <std::size_t N>
TaggedLine read_tagged(std::string_view line, std::string_view tag, const std::array<std::string_view, N>& names,
                       std::string_view expected) {
  // The tag may stand anywhere in the object, so the other members are collected until the end
  // instead of being read on the way. {"request":5,"cmd":"approve"} gives index 2 and one kept
  // member, request.
  json::Reader r(line, json::Duplicates::keep);
  r.begin_object(expected);
  std::optional<std::size_t> index;
  std::vector<Member> rest;
  while (auto key = r.next_key()) {
    if (*key == tag) {
      // A second tag is refused before its value is read, so a later one can never replace the
      // command already chosen.
      if (index) r.fail_in_object(json::fault::duplicate_field(tag));
      Value v = r.read_value();
      index = json::get_variant(v, names);
    } else {
      rest.push_back(r.read_member_value(std::move(*key)));
    }
  }
  r.end_object();
  // The tag can only be called missing once the whole object has been read, since it may come
  // last.
  if (!index) r.fail(json::fault::missing_field(tag));
  r.finish();
  return TaggedLine{*index, std::move(rest)};
}

class Members {
 public:
  explicit Members(const std::vector<Member>& m) : m_(m) {}
  void read(std::initializer_list<json::Field> fields) const {
    json::read_members(m_, {}, fields, Where::unplaced);
  }
  template <class T>
  T switch_cmd() const {  // the one-field switches: {"enabled":bool}
    T c;
    read({json::field("enabled", c.enabled)});
    return c;
  }

 private:
  // A reference, not a copy: the vector must outlive this object. read_request and read_event keep
  // it in a local for the whole call.
  const std::vector<Member>& m_;
};

// Builds the command for a position in kCommands. Each case converts to the variant by its type,
// not by its number, so the compiler does not notice a case under the wrong number. Commands
// without fields do not look at m, so extra members beside such a tag are ignored.
IpcRequest request_of(std::size_t index, const Members& m) {
  using json::field;
  switch (index) {
    case 0: return cmd::Status{};
    case 1: return cmd::Subscribe{};
    case 2: {
      cmd::Approve c;
      m.read({field("request", c.request)});
      return c;
    }
    case 3: {
      cmd::Deny c;
      m.read({field("request", c.request)});
      return c;
    }
    case 4: {
      cmd::SetPassword c;
      m.read({field("password", c.password)});
      return c;
    }
    case 5: return cmd::RefreshTemp{};
    case 6: return cmd::Disconnect{};
    case 7: {
      cmd::DisconnectPeer c;
      m.read({field("peer_id", c.peer_id)});
      return c;
    }
    case 8: {
      cmd::SetFeatures c;
      Features& f = c.features;
      m.read({field("clipboard", f.clipboard), field("audio", f.audio), field("file_transfer", f.file_transfer),
              field("file_browse", f.file_browse, true)});
      return c;
    }
    case 9: {
      cmd::AccountSignedIn c;
      m.read({field("access_token", c.access_token)});
      return c;
    }
    case 10: return cmd::AccountUnbind{};
    case 11: return cmd::AccountCheck{};
    case 12: return m.switch_cmd<cmd::SetAccountControl>();
    case 13: {
      cmd::AnswerLogin c;
      m.read({field("id", c.id), field("allow", c.allow)});
      return c;
    }
    case 14: return m.switch_cmd<cmd::SetHosting>();
    case 15: return m.switch_cmd<cmd::SetShareWallpaper>();
    case 16: {
      cmd::CopiedFiles c;
      m.read({field("paths", c.paths)});
      return c;
    }
    case 17: return cmd::UpdateCheck{};
    case 18: return cmd::UpdateApply{};
    case 19: return m.switch_cmd<cmd::SetAutoUpdate>();
    case 20: return cmd::UpdateAtQuit{};
    case 21: {
      cmd::SetSessionView c;
      // The third argument is the value for a line that leaves the member out: session then reads
      // as 0.
      m.read({field("view", c.view), field("session", c.session, uint64_t{0})});
      return c;
    }
    case 22: return m.switch_cmd<cmd::SetKeepAwake>();
    case 23: return m.switch_cmd<cmd::SetPortMapping>();
    case 24: {
      cmd::SetLocale c;
      m.read({field("tag", c.tag)});
      return c;
    }
    case 25: {
      cmd::UsbShare c;
      m.read({field("busid", c.busid)});
      return c;
    }
    case 26: {
      cmd::UsbUnshare c;
      m.read({field("busid", c.busid)});
      return c;
    }
    case 27: return cmd::Reconnect{};
    case 28: {
      cmd::SetStun c;
      m.read({field("builtin", c.builtin), field("servers", c.servers)});
      return c;
    }
  }
  // Not reached while the cases cover the name table. With assertions compiled out, the line below
  // returns the variant's first alternative.
  assert(false && "command index out of range");
  return {};
}

// rest and m refer to the same members. Status is read from the vector itself by read_status; the
// other events with fields go through m.
IpcEvent event_of(std::size_t index, const std::vector<Member>& rest, const Members& m) {
  using json::field;
  switch (index) {
    case 0: return event::Status{read_status(rest, {}, Where::unplaced)};
    case 1: {
      event::ApprovalRequest e;
      m.read({field("request", e.request), field("name", e.name), field("device_id", e.device_id),
              field("code", e.code), field("what", e.what, std::string())});
      return e;
    }
    case 2: {
      event::ApprovalClosed e;
      m.read({field("request", e.request)});
      return e;
    }
    case 3: {
      event::SetupSuggestion e;
      m.read({field("session", e.session), field("item", e.item)});
      return e;
    }
    case 4: {
      event::FileReceived e;
      m.read({field("name", e.name), field("path", e.path)});
      return e;
    }
    case 5: return event::AccountNeedCode{};
    case 6: {
      event::AccountUnbound e;
      m.read({field("email", e.email)});
      return e;
    }
    case 7: return event::Ok{};
    case 8: {
      event::Error e;
      m.read({field("message", e.message)});
      return e;
    }
  }
  assert(false && "event index out of range");
  return {};
}

bool valid_utf8(std::string_view s) { return mavu_base::utf8::valid(s); }

}  // namespace

std::string_view command_name(const IpcRequest& r) { return kCommands[r.index()]; }
std::string_view event_name(const IpcEvent& e) { return kEvents[e.index()]; }

Json request_json(const IpcRequest& r) {
  Json j = Json::object();
  j["cmd"] = std::string(command_name(r));
  // Fields holds a reference to j, so the visit adds the command's fields to the object that
  // already has the tag.
  std::visit(Fields{j}, r);
  return j;
}

Json event_json(const IpcEvent& e) {
  Json j = Json::object();
  j["event"] = std::string(event_name(e));
  std::visit(Fields{j}, e);
  return j;
}

std::string write_request(const IpcRequest& r) {
  std::string out = json::write(request_json(r));
  // The line feed ends the message; LineSplitter looks for it and hands out the line without it.
  out.push_back('\n');
  return out;
}

std::string write_event(const IpcEvent& e) {
  std::string out;
  out.reserve(128);
  json::write_to(out, event_json(e));
  out.push_back('\n');
  return out;
}

IpcRequest read_request(std::string_view line) {
  // An unknown or missing command is found here, before any of its fields is examined.
  TaggedLine t = read_tagged(line, "cmd", kCommands, "internally tagged enum IpcRequest");
  return request_of(t.index, Members(t.rest));
}

IpcEvent read_event(std::string_view line) {
  TaggedLine t = read_tagged(line, "event", kEvents, "internally tagged enum IpcEvent");
  return event_of(t.index, t.rest, Members(t.rest));
}

// Accepts 1 to 31 bytes of ASCII letters, digits and "-", ".", "_", ":". "1-1.2" passes; a slash,
// a space or a non-ASCII byte fails. The explicit ranges keep the answer independent of the C
// locale.
bool valid_busid(std::string_view busid) {
  if (busid.empty() || busid.size() > 31) return false;
  for (char c : busid) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// ------------------------------------------------------------ the lines

std::string line_too_long_text(std::size_t limit) {
  return "line too long: more than " + std::to_string(limit) + " bytes";
}

// Adds received bytes, which may end in the middle of a line; next() hands out the lines. start_
// marks the first byte not yet handed out and scanned_ the point up to which no line feed was
// found, with start_ <= scanned_ <= buf_.size() throughout.
void LineSplitter::feed(std::string_view bytes) {
  if (dropping_) {
    std::size_t nl = bytes.find('\n');
    // Still inside an over-long line that was already reported, so the whole chunk is discarded.
    if (nl == std::string_view::npos) return;
    dropping_ = false;
    bytes.remove_prefix(nl + 1);
  }
  // Drop the lines already handed out once they are half the buffer.
  if (start_ > 0 && start_ * 2 >= buf_.size()) {
    // At least half the buffer goes, so no more bytes are moved than removed. With 100 bytes,
    // start_ 60 and scanned_ 100, 40 bytes remain and scanned_ becomes 40. Without that shift the
    // search would begin past unread data.
    buf_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  buf_.append(bytes);
}

// end is the index of the line feed, or buf_.size() for a last line without one. Positions move
// past the line before its content is judged, so a refused line is consumed and the following call
// goes on with the next.
std::optional<Line> LineSplitter::take(std::size_t end) {
  std::size_t len = end - start_;
  std::size_t next = end < buf_.size() ? end + 1 : end;
  // Measured before a carriage return is removed, so that byte counts: with a limit of 10, ten
  // characters followed by "\r\n" are too long.
  if (len > max_) {
    start_ = scanned_ = next;
    return Line{Line::Kind::too_long, {}};
  }
  std::string text = buf_.substr(start_, len);
  bool had_newline = end < buf_.size();
  start_ = scanned_ = next;
  // One carriage return is dropped, and only before a line feed; a last line without a line feed
  // keeps its own.
  if (had_newline && !text.empty() && text.back() == '\r') text.pop_back();
  if (!valid_utf8(text)) return Line{Line::Kind::not_utf8, {}};
  return Line{Line::Kind::text, std::move(text)};
}

std::optional<Line> LineSplitter::next() {
  if (dropping_) return std::nullopt;
  // Searching from scanned_ avoids reading a partial line again. After "ab", scanned_ is 2; once
  // "c\n" is fed, the line feed is found at 3 and take returns "abc". Call this until it returns
  // nullopt, as one chunk can hold several lines.
  std::size_t nl = buf_.find('\n', scanned_);
  if (nl != std::string::npos) return take(nl);
  scanned_ = buf_.size();
  // Exactly max_ waiting bytes are still allowed. Clearing the buffer loses no later line, because
  // no line feed was found in it.
  if (buf_.size() - start_ > max_) {
    // Over the limit before its end: report it now and drop the rest of it
    // as it arrives.
    buf_.clear();
    start_ = scanned_ = 0;
    dropping_ = true;
    return Line{Line::Kind::too_long, {}};
  }
  return std::nullopt;
}

// For the end of the stream: call it until nullopt. Complete lines still waiting come first,
// through next(), then the rest without a line feed. After "a\nb" that gives "a", then "b"; after
// "a\n" just "a". A line being dropped gives nothing more, as it was already reported.
std::optional<Line> LineSplitter::finish() {
  if (dropping_ || start_ >= buf_.size()) return std::nullopt;
  if (buf_.find('\n', scanned_) != std::string::npos) return next();
  return take(buf_.size());
}

}  // namespace mavu_proto::ipc
