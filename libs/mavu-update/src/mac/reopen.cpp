/*
 * Records which app processes were running, then stops them and brings the app up again. write
 * stores a Reopen record in a folder and read_reopen loads it; reopen_app takes such a record,
 * ends those of its processes that still run the app, and hands over to open_controller. Whether
 * the app runs is judged by app_pids, which looks at the process table rather than at what a
 * launch command reports. Processes are checked and signalled through command-line tools run by
 * the System's runner, and waits use its clock.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <thread>

#include "mavu_base/child.hpp"
#include "mavu_base/json.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_update/health.hpp"
#include "mavu_update/mac.hpp"
#include "mac/tools.hpp"

namespace mavu_update::mac {
namespace fs = std::filesystem;
namespace json = mavu_base::json;
namespace tool = mavu_base::tool;
using detail::run;
using namespace std::chrono_literals;

// Built on first use and shared by the whole process; the language makes that first construction
// thread-safe.
const System& System::process() {
  static const System sys;
  return sys;
}

std::string to_json(const Reopen& r) {
  json::Json j = json::Json::object();
  j["version"] = r.version;
  j["app"] = r.app.string();
  j["pids"] = r.pids;
  j["exe"] = r.exe ? json::Json(r.exe->string()) : json::Json(nullptr);
  return json::write(j);
}

// Input that fails to parse or does not fit the members gives none instead of an exception, so a
// damaged record reads like an absent one.
std::optional<Reopen> parse_reopen(std::string_view text) {
  try {
    json::Value v = json::parse(text);
    Reopen r;
    std::string app;
    std::optional<std::string> exe;
    json::read_members(v, "struct Reopen",
                       {json::field("version", r.version), json::field("app", app), json::field("pids", r.pids),
                        json::field("exe", exe)});
    r.app = app;
    if (exe) r.exe = fs::path(*exe);
    return r;
  } catch (const mavu_base::Error&) {
    return std::nullopt;
  }
}

// The record is written to a temporary file and renamed into place, so a reader finds the old
// record or the complete new one, not a partial one. Both names are in the same folder because a
// rename cannot cross file systems.
void write(const fs::path& folder, const Reopen& r) {
  // The paths are stored as JSON strings, which must be valid UTF-8, so others are refused before
  // anything is created.
  for (const fs::path* p : {&r.app, r.exe ? &*r.exe : nullptr})
    if (p && !mavu_base::utf8::valid(p->string())) throw mavu_base::Error("invalid data: a path that is not valid UTF-8");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw mavu_base::Error("cannot create " + folder.string() + ": " + ec.message());
  const fs::path tmp = folder / (std::string(kReopen) + ".tmp");
  {
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw mavu_base::Error("cannot write " + tmp.string() + ": " + std::strerror(errno));
    const std::string text = to_json(r);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that it runs even after a short write. It also flushes, so its result
    // can reveal an error that fwrite did not.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) throw mavu_base::Error("cannot write " + tmp.string());
  }
  fs::rename(tmp, folder / std::string(kReopen), ec);
  if (ec) throw mavu_base::Error("cannot rename " + tmp.string() + ": " + ec.message());
}

std::optional<Reopen> read_reopen(const fs::path& folder) {
  FILE* f = std::fopen((folder / std::string(kReopen)).c_str(), "rb");
  if (!f) return std::nullopt;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return parse_reopen(text);
}

namespace {


fs::path main_exe(const fs::path& bundle) { return bundle / "Contents" / "MacOS" / "mavu"; }

// An unknown path matches nothing. The comparison is textual after normalising, so a symbolic link
// and its target count as different.
bool same_path(const std::optional<std::string>& a, const fs::path& b) {
  return a && fs::path(*a).lexically_normal() == b.lexically_normal();
}

// Polls `done` every `step` on the system's clock for at most `limit`.
template <class F>
bool wait_until(const System& sys, std::chrono::milliseconds step, std::chrono::milliseconds limit, F done) {
  const auto until = sys.clock->now() + limit;
  // The condition is tested before the deadline, so it is checked at least once, and once more
  // after the last sleep.
  while (!done()) {
    if (sys.clock->now() >= until) return false;
    mavu_base::sleep_blocking(*sys.clock, step);
  }
  return true;
}

void signal_all(const System& sys, const char* sig, const std::vector<uint32_t>& pids) {
  for (uint32_t pid : pids) (void)run(sys, "kill", {sig, std::to_string(pid)});
}

// Starts the main app's executable detached, in a process group of its own,
// on the null device; a thread reaps it.
std::optional<std::string> start_direct(const fs::path& exe) {
  mavu_base::child::Options o;
  o.program = exe.string();
  o.args = {o.program};
  o.in = o.out = o.err = mavu_base::child::Stdio::null();
  o.own_group = true;
  const mavu_base::child::Started got = mavu_base::child::start(o);
  if (got.error != 0) return std::string(std::strerror(got.error));
  const pid_t pid = got.pid;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace

// Signal 0 delivers nothing and only tests whether the process exists and may be signalled. A
// process of another user therefore counts as not alive.
bool alive(uint32_t pid, const System& sys) { return run(sys, "kill", {"-0", std::to_string(pid)}).ok(); }

// Asks politely first, polls every 50 ms for up to a second, then kills whatever is left. The wait
// ends early once all are gone.
void kill_now(const std::vector<uint32_t>& pids, const System& sys) {
  signal_all(sys, "-TERM", pids);
  auto none_alive = [&] {
    for (uint32_t p : pids)
      if (alive(p, sys)) return false;
    return true;
  };
  wait_until(sys, 50ms, 1000ms, none_alive);
  for (uint32_t p : pids)
    if (alive(p, sys)) (void)run(sys, "kill", {"-KILL", std::to_string(p)});
}

// pgrep matches by name alone, so each candidate's executable path is compared with this bundle's
// main program. A copy of the app running from another folder is left out.
std::vector<uint32_t> app_pids(const fs::path& bundle, const System& sys) {
  tool::Result r = run(sys, "pgrep", {"-x", "mavu"});
  if (!r.ran()) return {};
  const fs::path want = main_exe(bundle);
  std::vector<uint32_t> out;
  const std::string text = mavu_base::utf8::lossy(r.out);
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) {
      std::string_view piece(text.data() + i, j - i);
      // from_chars does not accept a leading plus sign. The check below also demands that the
      // whole piece was consumed, so "12x" is dropped rather than read as 12.
      if (piece.starts_with('+')) piece.remove_prefix(1);
      uint32_t pid = 0;
      auto res = std::from_chars(piece.data(), piece.data() + piece.size(), pid);
      if (!piece.empty() && res.ec == std::errc{} && res.ptr == piece.data() + piece.size() &&
          same_path(process_exe(pid, sys.runner), want))
        out.push_back(pid);
    }
    i = j;
  }
  return out;
}

// Tries three ways in turn and stops at the first after which a process of the bundle appears. On
// failure the message joins one reason per way with semicolons.
Opened open_controller(const fs::path& bundle, const System& sys) {
  if (!app_pids(bundle, sys).empty()) return {true, "already running"};
  std::vector<std::string> errors;
  struct Way {
    const char* name;
    std::vector<std::string> args;
  };
  const Way ways[] = {{"open", {bundle.string()}}, {"open -n", {"-n", bundle.string()}}, {"direct", {}}};
  for (const Way& way : ways) {
    if (std::string_view(way.name) == "direct") {
      if (auto err = start_direct(main_exe(bundle))) {
        errors.push_back("direct: " + *err);
        continue;
      }
    } else {
      tool::Result r = run(sys, "open", way.args);
      if (!r.ran()) {
        errors.push_back(std::string(way.name) + ": " + r.error);
        continue;
      }
      if (!r.ok()) {
        errors.push_back(std::string(way.name) + ": " +
                         (r.outcome == tool::Outcome::Exited ? "exit status: " + std::to_string(r.exit_code)
                                                             : "signal: " + std::to_string(r.signal)));
        continue;
      }
    }
    // A successful launch command is not enough; the process must show up within 8 seconds. With
    // three ways, a complete failure can take about 24 seconds.
    if (wait_until(sys, 250ms, 8000ms, [&] { return !app_pids(bundle, sys).empty(); })) return {true, way.name};
    errors.push_back(std::string(way.name) + ": no controller process");
  }
  std::string joined;
  for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
  return {false, joined};
}

// Returns none, and opens nothing, when no recorded process still runs the app. `other` is a
// second bundle whose main program is also accepted as a match.
std::optional<Opened> reopen_app(const Reopen& record, const std::optional<fs::path>& other, const System& sys) {
  const fs::path e1 = main_exe(record.app);
  std::optional<fs::path> e2;
  if (other) e2 = main_exe(*other);
  std::vector<uint32_t> targets;
  for (uint32_t pid : record.pids) {
    if (!alive(pid, sys)) continue;
    auto exe = process_exe(pid, sys.runner);
    // A recorded pid may since have been given to an unrelated process, so it is signalled only if
    // its executable is one of the known paths.
    if (same_path(exe, e1) || (e2 && same_path(exe, *e2)) || (record.exe && same_path(exe, *record.exe)))
      targets.push_back(pid);
  }
  if (targets.empty()) return std::nullopt;
  signal_all(sys, "-TERM", targets);
  wait_until(sys, 100ms, 5000ms, [&] {
    for (uint32_t p : targets)
      if (alive(p, sys)) return false;
    return true;
  });
  for (uint32_t p : targets)
    if (alive(p, sys)) (void)run(sys, "kill", {"-KILL", std::to_string(p)});
  // open_controller reports "already running" if it still sees a process of this bundle, so the
  // stopped ones get a moment to leave the process table first.
  mavu_base::sleep_blocking(*sys.clock, 300ms);
  return open_controller(record.app, sys);
}

}  // namespace mavu_update::mac
