/*
 * Turns a panic or an uncaught exception into a JSON report on disk, and lists and uploads such
 * reports afterwards. install fixes the folder, app name and options once per process and wraps
 * the current panic hook; when it fires, report_panic collects the details and writes one file,
 * and then the previous hook runs. pending reads the files back, oldest first, and send posts one
 * report and deletes its file only after a 2xx answer. write_report and read_report are two ends
 * of the same stored form, so their fields must change together.
 */
#include "mavu_crash/crash.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "mavu_base/error.hpp"
#include "mavu_base/json.hpp"
#include "mavu_base/panic.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_net/http.hpp"

namespace mavu_crash {
namespace {

namespace fs = std::filesystem;
namespace json = mavu_base::json;

constexpr std::size_t kMessageChars = 2000;
constexpr const char* kPlatform = "macos-arm64";

// The hook keeps a bare pointer to this, so the object must be neither freed nor changed once
// install has published it.
struct Setup {
  fs::path folder;
  std::string app;
  Options options;
};

// Written once under the once-flag, read by the hook afterwards.
std::once_flag g_once;
const Setup* g_setup = nullptr;

std::string trimmed(std::string_view s) { return std::string(mavu_base::utf8::trim_white_space(s)); }

// "file:line" of the panic; empty for an uncaught exception, which has no place.
std::string location_of(const mavu_base::PanicInfo& info) {
  if (!info.location) return {};
  return std::string(info.location->file_name()) + ":" + std::to_string(info.location->line());
}

// The payload as a string: a panic's message, or an uncaught exception that
// was thrown as a string; any other object gives nothing.
std::string payload_of(const mavu_base::PanicInfo& info) {
  // A location marks a real panic, whose text is already in info; without one the text must be
  // taken from the exception in flight.
  if (info.location) return std::string(info.message);
  std::exception_ptr e = std::current_exception();
  if (!e) return {};
  // The type of a thrown object shows only by throwing it again, so each string type needs its own
  // handler. A std::runtime_error falls through to the last one and gives an empty message.
  try {
    std::rethrow_exception(e);
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? std::string(s) : std::string();
  } catch (...) {
  }
  return {};
}

std::string demangle(std::string_view name) {
  int status = 0;
  std::string owned(name);
  // __cxa_demangle returns a malloc'd buffer, hence the free deleter. A name it refuses comes back
  // unchanged.
  std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(owned.c_str(), nullptr, nullptr, &status),
                                               &std::free);
  return status == 0 && d ? std::string(d.get()) : owned;
}

// "module(symbol+0x12) [0x...]" with the symbol demangled.
std::string frame_text(const char* raw) {
  std::string_view s(raw);
  const auto open = s.find('(');
  // The search starts at the bracket so that a plus in the module path is not taken for the
  // offset. In "app(_Z1fv+0x12)" open is 3 and plus is 9, so the five characters between them
  // become "f()".
  const auto plus = s.find('+', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) return std::string(s);
  std::string out(s.substr(0, open + 1));
  out += demangle(s.substr(open + 1, plus - open - 1));
  out += s.substr(plus);
  return out;
}

// The listing starts below the point where the panic was raised (the frame
// that called panic, or threw what nobody caught): the frames above it are
// the reporting machinery.
bool raise_point(std::string_view frame) {
  // The first name is matched in its demangled form, so the frame must have gone through
  // frame_text.
  return frame.find("mavu_base::panic(") != std::string_view::npos ||
         frame.find("__cxa_throw") != std::string_view::npos ||
         frame.find("__cxa_rethrow") != std::string_view::npos;
}

std::string backtrace_text() {
  void* frames[128];
  const int n = ::backtrace(frames, 128);
  // backtrace_symbols puts the pointers and strings in one malloc'd block, so a single free
  // releases both. It gives null when it cannot allocate, and then raw addresses are listed.
  std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    if (names) {
      lines.push_back(frame_text(names.get()[i]));
    } else {
      std::ostringstream ss;
      ss << frames[i];
      lines.push_back(ss.str());
    }
  }
  std::size_t first = 0;
  // Frames run from innermost to outermost, and the search goes backwards, so the outermost match
  // decides: with matches at 2 and 5 the listing starts at 6. Without a match the whole stack is
  // kept.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (raise_point(lines[i])) {
      first = i + 1;
      break;
    }
  }
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
  }
  return out;
}

std::uint64_t unix_now() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Private: folders 0700, files 0600, whatever the umask says.
void write_private(const fs::path& folder, const std::string& name, const std::string& text) {
  std::error_code ec;
  // A failure is not reported here; the open below then fails and nothing is written.
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  const fs::path file = folder / name;
  // The mode given to open is narrowed by the umask and ignored for an existing file, which is why
  // fchmod sets it again. O_NOFOLLOW refuses a symbolic link under this name.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  std::string_view rest(text);
  while (!rest.empty()) {
    // write may take fewer bytes than offered, so the loop goes on with the remainder.
    const ssize_t w = ::write(fd, rest.data(), rest.size());
    if (w <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(w));
  }
  ::close(fd);
}

// Must run on the failing thread while the hook is active, since payload_of and backtrace_text
// read that thread's current exception and stack.
void report_panic(const Setup* setup, const mavu_base::PanicInfo& info) {
  const mavu_base::Root root = setup ? setup->options.root : mavu_base::Root();
  Report r;
  r.app = setup ? setup->app : std::string();
  r.version = setup ? setup->options.version : Options::default_version();
  r.platform = kPlatform;
  r.os = os_name(root);
  r.time = unix_now();
  r.kind = "panic";
  r.message = clean_message(payload_of(info), setup ? setup->options.env : mavu_base::Env::process());
  r.location = location_of(info);
  r.backtrace = backtrace_text();
  if (!setup) return;
  std::string text;
  try {
    text = write_report(r);
  } catch (...) {
    text.clear();  // an empty file rather than none
  }
  write_private(setup->folder, file_name(r.time, static_cast<long>(::getpid())), text);
}

std::optional<std::string> str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->string();
}

void replace_all(std::string& s, const std::string& what, std::string_view with) {
  std::size_t at = 0;
  while ((at = s.find(what, at)) != std::string::npos) {
    s.replace(at, what.size(), with);
    // Going on after the inserted text keeps a mask from being searched again; "user" replaced by
    // "<user>" would otherwise never end. An empty search string must not be passed in.
    at += with.size();
  }
}

}  // namespace

const Installed DIR{};

std::string Options::default_version() { return MAVU_CRASH_VERSION; }

std::optional<std::pair<fs::path, std::string>> Installed::get() const {
  if (!g_setup) return std::nullopt;
  return std::make_pair(g_setup->folder, g_setup->app);
}

std::string write_report(const Report& r) {
  json::Json j = json::Json::object();
  j["app"] = r.app;
  j["version"] = r.version;
  j["platform"] = r.platform;
  j["os"] = r.os;
  j["time"] = r.time;
  j["kind"] = r.kind;
  j["message"] = r.message;
  j["location"] = r.location;
  j["backtrace"] = r.backtrace;
  return json::write_pretty(j, 2);
}

std::optional<Report> read_report(std::string_view text) {
  try {
    json::Value v = json::parse(text, json::Duplicates::keep);
    if (!v.is_object()) return std::nullopt;
    Report r;
    auto app = str(v, "app"), version = str(v, "version"), platform = str(v, "platform"), os = str(v, "os"),
         kind = str(v, "kind"), message = str(v, "message"), location = str(v, "location"),
         backtrace = str(v, "backtrace");
    const json::Value* time = v.find("time");
    // Each field is required, and time must be an unsigned integer, so -5 is refused. Unknown keys
    // are ignored.
    if (!app || !version || !platform || !os || !kind || !message || !location || !backtrace || !time ||
        time->kind() != json::Kind::u64)
      return std::nullopt;
    r.app = *app;
    r.version = *version;
    r.platform = *platform;
    r.os = *os;
    r.time = time->u64();
    r.kind = *kind;
    r.message = *message;
    r.location = *location;
    r.backtrace = *backtrace;
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string file_name(std::uint64_t time, long pid) {
  return "crash-" + std::to_string(time) + "-" + std::to_string(pid) + ".json";
}

// The order is mask, repair, cut. Cutting first could leave half a user name at the end, which
// would no longer match.
std::string clean_message(std::string_view message, const mavu_base::Env& env) {
  std::string m(message);
  for (const char* name : {"USERNAME", "USER"}) {
    std::optional<std::string> v = env.get(name);
    // A one-letter name would mask ordinary letters all over the text.
    if (!v || v->size() < 2 || !mavu_base::utf8::valid(*v)) continue;
    replace_all(m, *v, "<user>");
  }
  m = mavu_base::utf8::lossy(m);
  std::size_t i = 0, chars = 0;
  while (i < m.size() && chars < kMessageChars) {
    char32_t cp = 0;
    const std::size_t len = mavu_base::utf8::decode(m, i, cp);
    // A failed decode still moves one byte, so the loop ends.
    i += len == 0 ? 1 : len;
    ++chars;
  }
  m.resize(i);
  return m;
}

std::string os_name(const mavu_base::Root& root) {
  std::ifstream in(root.path("/etc/os-release"), std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    std::string_view l = mavu_base::utf8::trim_white_space(line);
    if (!l.starts_with("PRETTY_NAME=")) continue;
    std::string_view v = l.substr(12);
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    std::string name = trimmed(mavu_base::utf8::lossy(v));
    if (!name.empty()) return name;
  }
  return "macOS";
}

void install(std::string app, fs::path folder, Options options) {
  bool first = false;
  // Later calls leave first false and return, so the hook is never chained to itself and the first
  // folder stays in force.
  std::call_once(g_once, [&] {
    g_setup = new Setup{std::move(folder), std::move(app), std::move(options)};  // lives for the process
    first = true;
  });
  if (!first) return;
  const Setup* setup = g_setup;
  mavu_base::update_hook([setup](mavu_base::PanicHook previous) -> mavu_base::PanicHook {
    return [setup, previous = std::move(previous)](const mavu_base::PanicInfo& info) {
      try {
        report_panic(setup, info);
      } catch (...) {
        // Nothing here may keep the previous hook from running.
      }
      if (previous) previous(info);
    };
  });
}

std::vector<std::pair<fs::path, Report>> pending(const fs::path& folder) {
  std::vector<std::pair<fs::path, Report>> out;
  std::error_code ec;
  // A missing folder sets ec, so the result is an empty list and not an exception.
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = mavu_base::utf8::lossy(it->path().filename().string());
    if (!name.starts_with("crash-")) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) continue;
    if (auto r = read_report(ss.str())) out.emplace_back(it->path(), std::move(*r));
  }
  // Sorts by the stored number, because by name a time of 9 would come after 10.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.time < b.second.time; });
  return out;
}

// The body is built from report and the file is never read, so the caller must pass the pair that
// belongs together.
void send(std::string_view base, const fs::path& file, const Report& report) {
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string url = std::string(base) + "/v1/crash";
  mavu_net::http::Config cfg;
  cfg.timeout = std::chrono::seconds(20);
  mavu_net::http::Response resp;
  try {
    mavu_net::http::Agent agent = mavu_net::http::agent(cfg);
    resp = agent.request(mavu_net::http::Request{
        "POST", url, {{"Content-Type", "application/json; charset=utf-8"}}, write_report(report)});
  } catch (const mavu_base::Error& e) {
    throw mavu_base::Error(url + ": " + e.to_string());
  } catch (const std::exception& e) {
    throw mavu_base::Error(url + ": " + e.what());
  }
  // Only a success means the server has the report; a redirect is not
  // followed, so the report was not delivered and stays.
  if (resp.status < 200 || resp.status >= 300)
    throw mavu_base::Error(url + ": HTTP status " + std::to_string(resp.status));
  std::error_code ec;
  // A failed removal is ignored because the report has arrived; the file stays and pending lists
  // it again.
  fs::remove(file, ec);
}

}  // namespace mavu_crash
