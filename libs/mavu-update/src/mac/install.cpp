/*
 * Replaces an installed app bundle with one unpacked from a package, keeping the old bundle for a
 * way back. apply_package finds the installed bundle, calls install, restarts the agent and then
 * waits for the guard's verdict. Inside install, everything that can be refused (unpacking,
 * signature, version) comes before the guard is started, and the guard is started before the first
 * rename. The two bundles then change places by renames, and a failure there is undone or, when
 * the place is left empty, handed to the guard.
 */
#include <algorithm>

#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_update/check.hpp"
#include "mavu_update/health.hpp"
#include "mavu_update/mac.hpp"

namespace mavu_update::mac {
namespace fs = std::filesystem;
namespace tool = mavu_base::tool;
using namespace std::chrono_literals;

namespace {

void remove_all_quiet(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Looks at the last dot only: "a.b.app" passes, "a.app.zip" does not, and a bare ".app" counts as
// a hidden name without an extension.
bool has_app_extension(const fs::path& name) {
  const std::string s = name.string();
  const size_t dot = s.rfind('.');
  return s != ".." && dot != std::string::npos && dot != 0 && s.substr(dot + 1) == "app";
}

std::string pid_list(const std::vector<uint32_t>& pids) {
  std::string s = "[";
  for (size_t i = 0; i < pids.size(); ++i) s += (i ? ", " : "") + std::to_string(pids[i]);
  return s + "]";
}

}  // namespace

// Throws on failure. Up to the swap the installed bundle is untouched; after a throw from the swap
// it is back in place unless putting it back failed too.
void install(const fs::path& package, const fs::path& bundle, const std::string& version, const InstallOptions& options,
             const System& sys) {
  const fs::path parent = bundle.parent_path();
  if (parent.empty()) throw mavu_base::Error("bundle folder");
  // The work folder sits beside the bundle so that the new version can be renamed into place,
  // which does not work across file systems.
  const fs::path work = parent / ".mavu-update";
  const fs::path update = options.data / "update";
  std::error_code ec;

  // The trailing dash in the prefix spares the work folder itself, which is named ".mavu-update".
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
    if (mavu_base::utf8::lossy(it->path().filename().string()).starts_with(".mavu-update-")) remove_all_quiet(it->path());

  fs::create_directories(work, ec);
  if (ec) throw mavu_base::Error(ec.message()).context("no write access to " + parent.string());

  // Unpack.
  const fs::path unpacked = work / ("new-" + version);
  // Files left from an earlier try at the same version would mix with the new ones, and
  // create_directory reports no error for a folder that already exists.
  remove_all_quiet(unpacked);
  fs::create_directory(unpacked, ec);
  if (ec) throw mavu_base::Error("create " + unpacked.string() + ": " + ec.message());
  tool::Result r = sys.runner.run(tool::Request{.program = "ditto", .args = {"-x", "-k", package.string(), unpacked.string()}});
  // Only a missing tool leads to the built-in unpacking; a tool that ran and rejected the package
  // ends the install.
  if (r.outcome == tool::Outcome::NotFound) {
    MAVU_INFO("mavu_update", "no ditto here: unpacking the package ourselves");
    try {
      unzip(package, unpacked);
    } catch (mavu_base::Error& e) {
      remove_all_quiet(unpacked);  // a refused package leaves nothing half made behind
      throw std::move(e).context("unzip");
    }
  } else if (!r.ran()) {
    throw mavu_base::Error(r.error);
  } else if (!r.ok()) {
    throw mavu_base::Error("unzip: " + mavu_base::utf8::lossy(r.err));
  }

  // The new bundle: the first ".app" entry (sorted, so the choice does not
  // depend on the file system's listing order).
  std::vector<fs::path> names;
  fs::directory_iterator it(unpacked, ec);
  if (ec) throw mavu_base::Error("list " + unpacked.string() + ": " + ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  auto first = std::find_if(names.begin(), names.end(), has_app_extension);
  if (first == names.end()) throw mavu_base::Error("no .app in the package");
  const fs::path fresh = unpacked / *first;

  r = sys.runner.run(tool::Request{.program = "codesign", .args = {"--verify", "--strict", fresh.string()}});
  if (r.outcome == tool::Outcome::NotFound) {
    // The package passed the signed manifest's digest; there is no code signature to check here.
    MAVU_INFO("mavu_update", "no codesign here: the new bundle's code signature is not checked");
  } else if (!r.ran()) {
    throw mavu_base::Error(r.error);
  } else if (!r.ok()) {
    throw mavu_base::Error("the new version's code signature is invalid");
  }

  // A bundle whose version cannot be read passes here; just a readable, different one is refused.
  // The guard later compares the same version before it restores.
  if (auto v = bundle_version(fresh, sys.runner); v && *v != version) {
    remove_all_quiet(unpacked);
    throw mavu_base::Error("the package holds version " + *v + ", not " + version);
  }
  const std::string from = bundle_version(bundle, sys.runner).value_or(std::string(running_version()));
  const fs::path previous = previous_path(bundle);
  if (fs::exists(work / "previous.app", ec)) {
    remove_all_quiet(work / "previous.app");
    ls_update(std::nullopt, {work / "previous.app"}, sys.runner);
  }

  // The guard must be running, with its pending record on disk, before the first rename, so that
  // an install which dies between the renames is still judged. If starting it throws, nothing has
  // been moved yet.
  if (options.guard) {
    health::Pending p{version, from, health::now(*sys.clock), bundle, previous, *options.guard};
    start_guard(options.data, options.guard_exe, work, p, sys);
    // A reopen record from an earlier update would name processes that are long gone, so it is
    // dropped even when no new one is written.
    health::remove(update, kReopen);
    if (options.reopen) {
      auto pids = app_pids(bundle, sys);
      if (!pids.empty()) {
        try {
          write(update, Reopen{version, bundle, pids, std::nullopt});
        } catch (const mavu_base::Error& e) {
          // Reopening the app is a convenience, so a failed write is logged and the update goes
          // on.
          health::log(update, "reopen.json: " + e.to_string());
        }
      }
    }
  }

  // Swap.
  std::optional<mavu_base::Error> failure;
  if (fs::exists(previous, ec)) {
    fs::remove_all(previous, ec);
    if (ec) failure = mavu_base::Error(ec.message()).context("remove the older previous version");
  }
  if (!failure) {
    // From here until the next rename succeeds, nothing stands at the bundle's path.
    sys.rename(bundle, previous, ec);
    if (ec) failure = mavu_base::Error(ec.message()).context("move the current version aside");
  }
  bool bundle_gone = false;  // B moved aside and could not be put back
  if (!failure) {
    sys.rename(fresh, bundle, ec);
    if (ec) {
      failure = mavu_base::Error(ec.message()).context("put the new version in place");
      std::error_code back;
      sys.rename(previous, bundle, back);
      bundle_gone = static_cast<bool>(back);
    }
  }
  if (failure && bundle_gone && options.guard) {
    // Nothing stands at B now: the guard stays and, at its judgement, moves
    // the previous bundle back into the empty place.
    try {
      // This tells the user of the failure at once; the guard writes its own result over it when
      // it has judged. The pending record is left in place on purpose, since the guard takes its
      // paths from there.
      health::write(update, health::kResult,
                    health::UpdateResult{version, false, health::now(*sys.clock), failure->to_string(), std::nullopt,
                                         from, false});
    } catch (const mavu_base::Error&) {
    }
    health::log(update, "install failed with the bundle moved aside: the guard will put it back: " + failure->to_string());
    remove_all_quiet(unpacked);
    throw *failure;
  }
  if (failure) {
    if (options.guard) {
      // The old bundle is in place again, so there is nothing left to judge: record, reopen
      // request and guard all go, or the guard would later report on a version that was never
      // installed.
      health::remove(update, health::kPending);
      health::remove(update, kReopen);
      stop_guard(sys);
    }
    remove_all_quiet(unpacked);
    throw *failure;
  }

  if (options.guard) {
    if (auto p = health::read<health::Pending>(update, health::kPending)) {
      // The watch is timed from the end of the swap, not from when the guard was started, so slow
      // removals and renames do not use up the new version's time to prove itself.
      p->started = health::now(*sys.clock);
      try {
        health::write(update, health::kPending, *p);
      } catch (const mavu_base::Error&) {
      }
    }
    health::log(update, "installed " + version + " over " + from + "; previous kept at " + previous.string());
  }
  ls_update(bundle, {fresh, previous}, sys.runner);
  remove_all_quiet(unpacked);
  // The package is deleted after success alone; after a throw it is still there for another try.
  fs::remove(package, ec);
}

// Returns the guard's verdict, which may be a failed update with the old version restored; it
// throws when the install itself fails or no verdict comes in time.
health::UpdateResult apply_package(const fs::path& package, const std::string& version, const fs::path& data, bool force,
                                   const System& sys) {
  auto bundle = installed_bundle(sys);
  if (!bundle) throw mavu_base::Error("the host agent is not installed from an .app (LaunchAgent)");
  const fs::path agent = *bundle / "Contents" / "MacOS" / "mavu-agent";
  std::error_code ec;
  if (!fs::exists(agent, ec)) throw mavu_base::Error(agent.string() + " is missing");
  // The guard normally runs from the installed agent; forced, it is copied from the program
  // running now, so it does not depend on what the installed version can do.
  fs::path guard_exe = agent;
  if (force) {
    auto self = running_exe();
    if (!self) throw mavu_base::Error("cannot find the running executable");
    guard_exe = *self;
  }
  const fs::path update = data / "update";
  fs::create_directories(update, ec);
  if (ec) throw mavu_base::Error("create " + update.string() + ": " + ec.message());
  // Taken before the install so that a result left by an earlier update to the same version can be
  // told from the new one. With a reading of 0 that test is skipped and the version alone decides.
  const uint64_t t0 = health::now(*sys.clock);
  const bool clock_read = t0 > 0;
  health::log(update, "install-update: " + version + " from " + package.string());

  InstallOptions options;
  // Forced, the new version has to stay up for 10 seconds; otherwise the guard falls back on its
  // default time.
  options.guard = force ? std::optional<uint64_t>(10) : std::optional<uint64_t>();
  options.data = data;
  options.guard_exe = guard_exe;
  options.reopen = true;
  install(package, *bundle, version, options, sys);

  std::optional<Reopen> reopen;
  if (force) {
    // The record is read before it is removed, as its process ids are needed now and its app path
    // after the verdict.
    reopen = read_reopen(update);
    health::remove(update, kReopen);
    if (reopen) {
      kill_now(reopen->pids, sys);
      health::log(update, "install-update --force: controller " + pid_list(reopen->pids) + " ended");
    }
  }
  // Comes after the swap, so that the agent starts from the new bundle and can report its health
  // to the guard.
  restart_agent(sys);

  const auto limit = force ? 280s : 330s;
  const auto deadline = sys.clock->now() + limit;
  std::optional<health::UpdateResult> verdict;
  while (!verdict) {
    if (sys.clock->now() >= deadline)
      throw mavu_base::Error("no verdict from the update guard within " + std::to_string(limit.count()) + " s");
    mavu_base::sleep_blocking(*sys.clock, 2s);
    // While the pending record exists the guard is still deciding. It writes the result before
    // removing that record, so a result read after this line is not one it is about to replace.
    if (fs::exists(update / std::string(health::kPending), ec)) continue;
    auto result = health::read<health::UpdateResult>(update, health::kResult);
    if (result && result->version == version && (!clock_read || result->time >= t0)) verdict = result;
  }
  // Runs for a good and a bad verdict alike: after a restore, the same path holds the previous
  // version, and that is what opens.
  if (force && reopen) {
    Opened o = open_controller(reopen->app, sys);
    if (o.ok)
      health::log(update, "install-update --force: controller reopened: true (" + o.text + ", pids " +
                              pid_list(app_pids(reopen->app, sys)) + ")");
    else
      health::log(update, "install-update --force: controller reopened: false (" + o.text + ")");
  }
  return *verdict;
}

}  // namespace mavu_update::mac
