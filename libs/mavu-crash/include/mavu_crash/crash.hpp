#pragma once
// Crash reports: a panic anywhere in the process becomes one JSON file in the
// report folder; a later run lists those files and uploads them.
//
//   mavu_crash::install("agent", data_dir / "crash");           // once, in `run`
//   for (auto& [path, report] : mavu_crash::pending(dir))        // blocking
//     mavu_crash::send(base_url, path, report);                  // blocking, throws
//
// The hook joins the panic-hook chain of mavu_base: it runs on the failing
// thread before it unwinds and always calls the hook it replaced.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_base/root.hpp"

namespace mavu_crash {

struct Report {
  std::string app;
  std::string version;
  std::string platform;
  std::string os;
  std::uint64_t time = 0;  // Unix seconds
  std::string kind;
  std::string message;
  std::string location;   // "file:line"
  std::string backtrace;
  friend bool operator==(const Report&, const Report&) = default;
};

// The stored form: pretty JSON, two blanks of indentation, the nine keys in
// the order above, no newline at the end.
std::string write_report(const Report& report);
// All nine keys with their types (others ignored); none otherwise.
std::optional<Report> read_report(std::string_view text);
// "crash-{time}-{pid}.json".
std::string file_name(std::uint64_t time, long pid);

// What the hook needs besides the name and the folder; tests move the root
// (where the operating system's name is read) and the environment (the
// login names that are masked).
struct Options {
  std::string version = default_version();
  mavu_base::Root root{};
  mavu_base::Env env = mavu_base::Env::process();
  static std::string default_version();
};

// The report folder and the application name, set once by install.
class Installed {
 public:
  std::optional<std::pair<std::filesystem::path, std::string>> get() const;
};
extern const Installed DIR;

// Puts the crash hook in place, chained to the current hook. A second call
// (in the same process) changes nothing. Must not be called from a panicking
// thread.
void install(std::string app, std::filesystem::path folder, Options options = {});

// The reports in `folder` whose file names start with "crash-", oldest
// first (stable for equal times). Unreadable or undecodable files are
// skipped and stay. Never fails; blocking.
std::vector<std::pair<std::filesystem::path, Report>> pending(const std::filesystem::path& folder);

// POSTs the report to "{base without trailing slashes}/v1/crash" and deletes
// its file once the server took it (2xx; redirects are not followed and fail
// like errors, so a report that never arrived is kept). Throws
// mavu_base::Error "{url}: {cause}". Blocking.
void send(std::string_view base, const std::filesystem::path& file, const Report& report);

// ---- the pieces of the hook, for tests

// USERNAME then USER (each when set, UTF-8 and at least 2 bytes) replaced by
// "<user>", then cut to 2000 characters.
std::string clean_message(std::string_view message, const mavu_base::Env& env);
// PRETTY_NAME of /etc/os-release below `root`; "macOS" when there is none.
std::string os_name(const mavu_base::Root& root);

}  // namespace mavu_crash
