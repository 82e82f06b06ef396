/*
 * Runs the watch over an update as a separate login job, which waits for a verdict on the new
 * version and then keeps it or moves the previous bundle back. start_guard is called before the
 * bundles are swapped: it copies the guard program aside, writes the pending record and registers
 * the job. In that job guard_main reads the record, polls the health marker until a decision
 * falls, writes a result and clears up through finish. The installer and the guard talk through
 * files in data/update, so the order in which these are written and removed keeps the two in step.
 */
#include <fstream>

#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_update/check.hpp"
#include "mavu_update/health.hpp"
#include "mavu_update/jobs.hpp"
#include "mavu_update/mac.hpp"
#include "mac/tools.hpp"

namespace mavu_update::mac {
namespace fs = std::filesystem;
namespace tool = mavu_base::tool;
using detail::run;
using detail::trim;
using mavu_proto::text::Arg;
using mavu_proto::text::Text;

namespace {

void remove_all_quiet(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Seconds from the clock in sys; guard_main does not act on a reading of 0 when it checks for a
// late start.
uint64_t now_s(const System& sys) { return health::now(*sys.clock); }

// Keeps a missing version apart from an empty one in messages: None against Some("").
std::string debug_optional(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : "None";
}

}  // namespace

fs::path guard_plist(const System& sys) {
  return fs::path(sys.env.get("HOME").value_or("")) / "Library" / "LaunchAgents" / (std::string(kGuardLabel) + ".plist");
}

// Both paths are escaped because they land inside XML, where an "&" in a folder name would break
// the document. RunAtLoad covers the first start and also a later log-in while the plist still
// exists, so a guard cut short by a reboot takes up its watch again; KeepAlive false lets it end
// once it has decided.
std::string guard_plist_body(const fs::path& program, const fs::path& data) {
  return plist_document({
      "<key>Label</key><string>" + std::string(kGuardLabel) + "</string>",
      "<key>AssociatedBundleIdentifiers</key><array><string>com.mavuremote.app</string></array>",
      "<key>ProgramArguments</key><array><string>" + plist_escape(program.string()) +
          "</string><string>update-guard</string><string>--data</string><string>" + plist_escape(data.string()) +
          "</string></array>",
      "<key>RunAtLoad</key><true/>",
      "<key>KeepAlive</key><false/>",
      "<key>ProcessType</key><string>Background</string>",
  });
}

fs::path guard_unit(const System& sys) {
  return jobs::unit_path(sys.env.get("HOME").value_or(""), kGuardLabel);
}

// Results are ignored, since there may be no job to stop. Under systemd this also deletes the unit
// file, so a caller that installs a new unit has to stop first and write afterwards, as
// start_guard does.
void stop_guard(const System& sys) {
  if (jobs::launchd(sys.runner)) {
    (void)run(sys, "launchctl", {"bootout", domain(sys) + "/" + std::string(kGuardLabel)});
    return;
  }
  // Run by the guard itself, this ends it here; the unit file then stays,
  // disabled, until the next update's guard replaces it.
  (void)jobs::systemd::bootout(sys.runner, kGuardLabel);
  std::error_code ec;
  if (fs::remove(guard_unit(sys), ec)) (void)jobs::systemd::systemctl(sys.runner, {"daemon-reload"});
}

void start_guard(const fs::path& data, const fs::path& guard_exe, const fs::path& work, const health::Pending& pending,
                 const System& sys) {
  const fs::path update = data / "update";
  std::error_code ec;
  fs::remove(work / "guard-agent", ec);
  remove_all_quiet(work / "guard");
  // Links are resolved first so that the folder test below sees the real parents; a path that
  // cannot be resolved is used as given.
  fs::path source = fs::canonical(guard_exe, ec);
  if (ec) source = guard_exe;

  std::optional<fs::path> program;
  const fs::path macos = source.parent_path();
  // For /Applications/X.app/Contents/MacOS/tool the bundle is /Applications/X.app, and the guard
  // later runs from work/guard/Contents/MacOS/tool. The copy matters because the swap moves the
  // original bundle away while the guard is running.
  if (macos.filename() == "MacOS" && macos.parent_path().filename() == "Contents") {
    const fs::path contents = macos.parent_path();
    const auto executable = detail::plist_extract(sys.runner, "CFBundleExecutable", contents / "Info.plist");
    const fs::path bundle = contents.parent_path();
    // The whole bundle is copied when the program is its declared main executable; a helper beside
    // it, or an Info.plist that gives no answer, falls through to the single-file copy.
    if (executable == source.filename().string() && !bundle.empty()) {
      tool::Result copy = run(sys, "ditto", {bundle.string(), (work / "guard").string()});
      if (copy.outcome == tool::Outcome::NotFound) {
        MAVU_INFO("mavu_update", "no ditto here: copying the guard's bundle ourselves");
        copy_tree(bundle, work / "guard");
      } else if (!copy.ran()) {
        throw mavu_base::Error(copy.error);
      } else if (!copy.ok()) {
        throw mavu_base::Error("copy the guard: " + trim(mavu_base::utf8::lossy(copy.err)));
      }
      fs::path rel = source.lexically_relative(bundle);
      if (rel.empty()) throw mavu_base::Error("not below its bundle").context("guard path");
      program = work / "guard" / rel;
    }
  }
  if (!program) {
    try {
      copy_file_closed_on_exec(source, work / "guard-agent");
    } catch (mavu_base::Error& e) {
      throw std::move(e).context("copy the guard");
    }
    program = work / "guard-agent";
  }

  // A marker left by an earlier version must go before the new watch begins. The pending record in
  // turn has to exist before the job starts, because guard_main takes a missing record as nothing
  // to do and removes its own job.
  health::remove(update, health::kHealth);
  try {
    health::write(update, health::kPending, pending);
  } catch (mavu_base::Error& e) {
    throw std::move(e).context("write pending.json");
  }
  const std::string text = guard_plist_body(*program, data);
  const fs::path plist = guard_plist(sys);
  fs::create_directories(plist.parent_path(), ec);
  if (ec) throw mavu_base::Error("create " + plist.parent_path().string() + ": " + ec.message());
  // An older guard is stopped before the new files are written: this call deletes the systemd
  // unit, and a job still loaded under the same label would stand in the way of the new one.
  stop_guard(sys);
  {
    std::ofstream out(plist, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw mavu_base::Error("cannot write " + plist.string());
  }
  const bool launchd = jobs::launchd(sys.runner);
  const fs::path unit = guard_unit(sys);
  tool::Result r;
  if (launchd) {
    r = run(sys, "launchctl", {"bootstrap", domain(sys), plist.string()});
  } else {
    try {
      // Throws on a line break in either path, so building the text belongs inside the try: the
      // handler then takes back the pending record and both job files.
      const std::string body = jobs::guard_unit_body(*program, data);
      fs::create_directories(unit.parent_path(), ec);
      if (ec) throw mavu_base::Error("create " + unit.parent_path().string() + ": " + ec.message());
      std::ofstream out(unit, std::ios::binary | std::ios::trunc);
      out << body;
      out.close();
      if (!out) throw mavu_base::Error("cannot write " + unit.string());
    } catch (const mavu_base::Error&) {
      health::remove(update, health::kPending);
      fs::remove(plist, ec);
      fs::remove(unit, ec);
      throw;
    }
    r = jobs::systemd::bootstrap(sys.runner, kGuardLabel);
  }
  if (!r.ran()) {
    if (!launchd) {
      health::remove(update, health::kPending);
      fs::remove(plist, ec);
      fs::remove(unit, ec);
    }
    throw mavu_base::Error(r.error);
  }
  if (r.ok()) {
    health::log(update, "guard started for " + pending.version + " (from " + pending.from + ")");
    return;
  }
  // The job was refused, so no guard will judge this update; a pending record left here would
  // claim that one is watching.
  health::remove(update, health::kPending);
  fs::remove(plist, ec);
  if (!launchd) fs::remove(unit, ec);
  throw mavu_base::Error("start the update guard: " + trim(mavu_base::utf8::lossy(r.err)));
}

namespace {

// Puts the previous bundle back in place of the failed one.
void restore(const health::Pending& p, const System& sys) {
  // Works by renames, so neither bundle is ever half copied in place. It throws when the old
  // version cannot be put back, and guard_main turns that into part of the result.
  if (!p.app) throw mavu_base::Error("no bundle path");
  if (!p.previous) throw mavu_base::Error("no previous bundle");
  std::error_code ec;
  if (!fs::exists(*p.previous, ec)) throw mavu_base::Error(p.previous->string() + " is missing");
  // symlink_status does not follow a link, so a dangling link at the bundle's place still counts
  // as something standing there.
  if (!fs::exists(fs::symlink_status(*p.app, ec))) {
    // An install that failed half-way left nothing at `app`: the previous bundle goes there.
    sys.rename(*p.previous, *p.app, ec);
    if (ec) throw mavu_base::Error(ec.message()).context("put the previous version back");
    ls_update(*p.app, {}, sys.runner);
    restart_agent(sys);
    return;
  }
  // Only the version under watch may be replaced. If the user has meanwhile installed another one,
  // moving the old bundle over it would undo that, so a different or unreadable version stops
  // here.
  auto found = bundle_version(*p.app, sys.runner);
  if (found != p.version)
    throw mavu_base::Error("the bundle in place is " + debug_optional(found) + ", not " + p.version);
  fs::path parent = p.app->parent_path();
  if (parent.empty()) parent = "/";
  // The failed bundle is kept until the previous one is in place, so that the first rename can be
  // reversed if the second fails. An older folder of the same name is cleared, since a rename does
  // not replace a non-empty directory.
  const fs::path failed = parent / ".mavu-update" / ("failed-" + p.version);
  remove_all_quiet(failed);
  sys.rename(*p.app, failed, ec);
  if (ec) throw mavu_base::Error(ec.message()).context("move the new version aside");
  sys.rename(*p.previous, *p.app, ec);
  if (ec) {
    std::error_code ignored;
    sys.rename(failed, *p.app, ignored);
    throw mavu_base::Error(ec.message()).context("put the previous version back");
  }
  remove_all_quiet(failed);
  ls_update(*p.app, {}, sys.runner);
  restart_agent(sys);
}

// The result must be written before this is called: apply_package waits for the pending record to
// vanish and then reads the result. Removing that record first also means that a guard ended
// midway finds nothing pending at its next start.
void finish(const fs::path& update, const System& sys) {
  health::remove(update, health::kPending);
  std::error_code ec;
  fs::remove(guard_plist(sys), ec);
  stop_guard(sys);  // last: booting the job out ends this process
}

}  // namespace

void guard_main(const fs::path& data, const System& sys) {
  const fs::path update = data / "update";
  auto pending = health::read<health::Pending>(update, health::kPending);
  if (!pending) {
    health::log(update, "guard: nothing pending");
    std::error_code ec;
    fs::remove(guard_plist(sys), ec);
    stop_guard(sys);
    return;
  }
  health::Pending p = *pending;
  health::log(update, "guard: watching " + p.version + " (from " + p.from + ")");
  const uint64_t stable = p.stable.value_or(timings().default_stable);
  // A guard that starts long after the update, such as after a night switched off, would judge by
  // time in which nothing ran. With started 1000 and stable 10, a start at 1190 keeps the old
  // timing, while one at 1191 begins again from now.
  if (uint64_t now = now_s(sys); now > 0 && now > p.started + stable + 180) {
    p.started = now;
    try {
      // If this write fails the new start time still holds in p for this run; just a further
      // restart would not see it.
      health::write(update, health::kPending, p);
    } catch (const mavu_base::Error&) {
    }
    health::log(update, "guard: restarted late, timing again from now");
  }

  health::Decision d;
  uint64_t now = 0;
  while (true) {
    // The marker is read afresh each round because the new version writes it while this loop runs.
    // The loop ends on anything but Wait, which leaves Healthy or Failed for the code below.
    auto marker = health::read<health::Marker>(update, health::kHealth);
    now = now_s(sys);
    d = health::decide_with(now, p.started, p.version, marker, stable, timings().online_within);
    if (!std::holds_alternative<health::Wait>(d)) break;
    mavu_base::sleep_blocking(*sys.clock, timings().guard_round);
  }

  if (std::holds_alternative<health::Healthy>(d)) {
    health::log(update, "guard: " + p.version + " is healthy, keeping it");
    try {
      health::write(update, health::kResult, health::UpdateResult{p.version, true, now, "", std::nullopt, p.from, false});
    } catch (const mavu_base::Error&) {
    }
    finish(update, sys);
    return;
  }

  const Text why = std::get<health::Failed>(d).why;
  health::log(update, "guard: " + p.version + " failed: " + mavu_proto::text::render(why, mavu_proto::text::Lang::English) +
                          "; restoring " + p.from);
  std::optional<std::string> restore_error;
  try {
    restore(p, sys);
  } catch (const mavu_base::Error& e) {
    // A failed restore does not end the guard: the error goes into the result, so the user learns
    // both why the update failed and why the old version is not back.
    restore_error = e.to_string();
  }
  Text text = why;
  if (restore_error) {
    // The nested text keeps the parts translatable, with the original failure as context and the
    // restore error as cause. The rendered string beside it is fixed in the language current now.
    Text cause("update-restore-failed");
    cause.args.emplace_back("error", Arg::str(*restore_error));
    text = Text("error-cause");
    text.args.emplace_back("context", Arg::text(why));
    text.args.emplace_back("cause", Arg::text(cause));
  }
  const std::string rendered = mavu_proto::text::render(text, mavu_proto::text::current_lang());
  health::log(update, restore_error ? "guard: not restored: " + *restore_error : std::string("guard: restored"));
  try {
    health::write(update, health::kResult,
                  health::UpdateResult{p.version, false, now_s(sys), rendered, text, p.from, !restore_error});
  } catch (const mavu_base::Error&) {
  }
  finish(update, sys);
}

}  // namespace mavu_update::mac
