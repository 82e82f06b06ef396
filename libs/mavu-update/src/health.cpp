/*
 * Keeps the update's state as small JSON files in a folder and judges from it whether a newly
 * started version is healthy. write turns a record into JSON and replaces its file through a
 * temporary one; read returns the record, or nullopt when the file is missing or malformed, so
 * callers need not tell these cases apart. decide_with touches no file or clock: it weighs the
 * given times and the last Marker and answers Wait, Healthy or Failed. Times are whole seconds of
 * wall time, which separate processes can compare.
 */
#include "mavu_update/health.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "mavu_base/error.hpp"
#include "mavu_base/json.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_proto/text_json.hpp"

namespace mavu_update::health {
namespace fs = std::filesystem;
namespace json = mavu_base::json;
using mavu_proto::text::Arg;
using mavu_proto::text::Text;

namespace {

// JSON text must be UTF-8 but a file name need not be, so such a path throws here instead of
// producing a file that cannot be read back.
json::Json path_or_null(const std::optional<fs::path>& p) {
  if (!p) return nullptr;
  std::string s = p->string();
  if (!mavu_base::utf8::valid(s)) throw mavu_base::Error("invalid data: a path that is not valid UTF-8");
  return s;
}

json::Field path_field(std::string_view name, std::optional<fs::path>& out) {
  return json::field_by(
      name,
      [&out](const json::Value& v, json::Where w) {
        // A JSON null clears the path, the counterpart of path_or_null.
        auto s = json::get<std::optional<std::string>>(v, w);
        if (s) out = fs::path(*s);
        else out.reset();
      },
      false);
}

// Writes "name.tmp" and renames it over the target, so a reader finds the old text or the complete
// new one, never a half-written file. The temporary name is fixed, so two writers of the same name
// would share it.
void write_text(const fs::path& folder, std::string_view name, const std::string& text) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw mavu_base::Error("cannot create " + folder.string() + ": " + ec.message());
  const fs::path target = folder / std::string(name);
  const fs::path tmp = folder / (std::string(name) + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw mavu_base::Error("cannot write " + tmp.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed by hand because buffered data may fail to be written only now; the destructor would
    // drop that error and the rename would install a cut file.
    out.close();
    if (!out) throw mavu_base::Error("cannot write " + tmp.string());
  }
  fs::rename(tmp, target, ec);
  if (ec) throw mavu_base::Error("cannot rename " + tmp.string() + ": " + ec.message());
}

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace

std::string to_json(const Pending& r) {
  json::Json j = json::Json::object();
  j["version"] = r.version;
  j["from"] = r.from;
  j["started"] = r.started;
  j["app"] = path_or_null(r.app);
  j["previous"] = path_or_null(r.previous);
  // Left out when unset, so a reader can tell "not given" from a number and use its own default.
  if (r.stable) j["stable"] = *r.stable;
  return json::write(j);
}

std::string to_json(const Marker& r) {
  json::Json j = json::Json::object();
  j["version"] = r.version;
  j["pid"] = r.pid;
  j["online_since"] = r.online_since;
  j["time"] = r.time;
  return json::write(j);
}

std::string to_json(const UpdateResult& r) {
  json::Json j = json::Json::object();
  j["version"] = r.version;
  j["ok"] = r.ok;
  j["time"] = r.time;
  j["error"] = r.error;
  // The key is absent without a structured text, while from is written as null when it is unset.
  if (r.error_text) j["error_text"] = mavu_proto::text::to_json_value(*r.error_text);
  j["from"] = json::or_null(r.from);
  j["rolled_back"] = r.rolled_back;
  return json::write(j);
}

std::string to_json(const Manifest& r) { return r.to_json(); }

// Turns every mavu_base::Error, from broken JSON to a member of the wrong type, into nullopt; the
// other specializations do the same.
template <>
std::optional<Pending> parse<Pending>(std::string_view text) {
  try {
    json::Value v = json::parse(text);
    Pending r;
    json::read_members(v, "struct Pending",
                       {json::field("version", r.version), json::field("from", r.from),
                        json::field("started", r.started), path_field("app", r.app),
                        path_field("previous", r.previous), json::field("stable", r.stable)});
    return r;
  } catch (const mavu_base::Error&) {
    return std::nullopt;
  }
}

template <>
std::optional<Marker> parse<Marker>(std::string_view text) {
  try {
    json::Value v = json::parse(text);
    Marker r;
    json::read_members(v, "struct Marker",
                       {json::field("version", r.version), json::field("pid", r.pid),
                        json::field("online_since", r.online_since), json::field("time", r.time)});
    return r;
  } catch (const mavu_base::Error&) {
    return std::nullopt;
  }
}

template <>
std::optional<UpdateResult> parse<UpdateResult>(std::string_view text) {
  try {
    json::Value v = json::parse(text);
    UpdateResult r;
    json::read_members(
        v, "struct UpdateResult",
        {json::field("version", r.version), json::field("ok", r.ok), json::field("time", r.time),
         json::field("error", r.error, std::string()),
         json::field_by(
             "error_text",
             [&r](const json::Value& val, json::Where w) {
               // Null and a missing key both leave error_text unset, and message() then falls back
               // to error.
               if (val.is_null()) r.error_text.reset();
               else r.error_text = mavu_proto::text::text_from_json(val, w);
             },
             false),
         json::field("from", r.from), json::field("rolled_back", r.rolled_back, false)});
    return r;
  } catch (const mavu_base::Error&) {
    return std::nullopt;
  }
}

// Checks the form only; verifying the signature is a separate call to verify_with.
template <>
std::optional<Manifest> parse<Manifest>(std::string_view text) {
  try {
    return Manifest::parse(text);
  } catch (const mavu_base::Error&) {
    return std::nullopt;
  }
}

// to_json runs before write_text, so a record that cannot be expressed throws before any file is
// touched.
void write(const fs::path& folder, std::string_view name, const Pending& r) { write_text(folder, name, to_json(r)); }
void write(const fs::path& folder, std::string_view name, const Marker& r) { write_text(folder, name, to_json(r)); }
void write(const fs::path& folder, std::string_view name, const UpdateResult& r) {
  write_text(folder, name, to_json(r));
}
void write(const fs::path& folder, std::string_view name, const Manifest& r) { write_text(folder, name, to_json(r)); }

template <class T>
std::optional<T> read(const fs::path& folder, std::string_view name) {
  auto text = read_text(folder / std::string(name));
  if (!text) return std::nullopt;
  return parse<T>(*text);
}
// The template's body is visible only in this source file, so each record type needs an
// instantiation here as well as its parse specialization; without them other sources fail to link.
template std::optional<Pending> read<Pending>(const fs::path&, std::string_view);
template std::optional<Marker> read<Marker>(const fs::path&, std::string_view);
template std::optional<UpdateResult> read<UpdateResult>(const fs::path&, std::string_view);
template std::optional<Manifest> read<Manifest>(const fs::path&, std::string_view);

// Failure is ignored, and removing a file that does not exist is no error.
void remove(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::remove(folder / std::string(name), ec);
}

uint64_t now(const mavu_base::Clock& clock) {
  auto d = clock.wall_now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A clock set before 1970 gives 0, since the cast would turn a negative count into a huge one.
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}
uint64_t now() { return now(*mavu_base::Clock::system()); }

// Logs go beside the update folder: "data/update" writes to "data/logs/update.log". A bare
// "update" has no parent, so it holds the log itself. Permissions are set only when the folder is
// newly created, and failures are dropped so that logging cannot stop an update.
void log(const fs::path& update_folder, std::string_view message) {
  fs::path parent = update_folder.parent_path();
  fs::path logs = parent.empty() ? update_folder : parent / "logs";
  std::error_code ec;
  // The log may hold paths and versions only, but logs are private all the same.
  if (fs::create_directories(logs, ec)) fs::permissions(logs, fs::perms::owner_all, ec);
  std::string line = std::to_string(now()) + " [" + std::to_string(::getpid()) + "] " + std::string(message) + "\n";
  int fd = ::open((logs / "update.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line: lines of several processes interleave whole.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

Text UpdateResult::message() const { return error_text ? *error_text : Text::plain(error); }

// Only a failure of this very version counts. With a window of 3600 and a failure at 1000, it
// holds up to 4599 and ends at 4600. A failure time in the future has age 0 and counts as recent.
bool recently_failed(const std::optional<UpdateResult>& last, std::string_view version, uint64_t now,
                     uint64_t window) {
  if (!last || last->version != version || last->ok) return false;
  uint64_t age = now > last->time ? now - last->time : 0;
  return age < window;
}

namespace {
Text with_seconds(const char* key, uint64_t seconds) {
  Text t;
  t.key = key;
  t.args.emplace_back("seconds", Arg::num(static_cast<int64_t>(seconds)));
  return t;
}
Text bare(const char* key) {
  Text t;
  t.key = key;
  return t;
}
}  // namespace

// With started 1000, online_within 150 and stable 60, a version that never reports is waited for
// through 1150 and fails from 1151.
Decision decide_with(uint64_t now, uint64_t started, std::string_view version, const std::optional<Marker>& marker,
                     uint64_t stable, uint64_t online_within) {
  // Stops at 0 when t lies ahead of now, as after the clock is set back; unsigned subtraction
  // would wrap and look like an enormous age.
  auto since = [now](uint64_t t) { return now > t ? now - t : 0; };
  const uint64_t elapsed = since(started);
  // A marker of another version, such as one left by the previous release, says nothing about the
  // new one and counts as none.
  if (!marker || marker->version != version) {
    if (elapsed <= online_within) return Wait{};
    return Failed{with_seconds("update-not-online", online_within)};
  }
  // The marker must be recent and written since the start, so one left by an earlier run of the
  // same version does not count.
  const bool fresh = since(marker->time) <= kFreshSeconds && marker->time >= started;
  if (fresh) {
    // Time online before the start is not credited: online_since 990 with started 1000 counts from
    // 1000, so Healthy comes at 1060 at the earliest.
    const uint64_t online = std::max(marker->online_since, started);
    if (since(online) >= stable) return Healthy{};
    // The limit is the sum of both waits: a version that comes online at 1150, the last permitted
    // second, still has until 1210 to complete its 60 seconds.
    if (elapsed <= stable + online_within) return Wait{};
    return Failed{with_seconds("update-not-stable", stable)};
  }
  if (elapsed <= online_within) return Wait{};
  // A stale marker written since the start proves the version was online and then fell silent; an
  // older one means it never reported in this run, hence the different messages.
  if (marker->time >= started) return Failed{bare("update-went-offline")};
  return Failed{with_seconds("update-not-online", online_within)};
}

}  // namespace mavu_update::health
