/*
 * Finds, downloads and installs updates, and publishes each step in the agent's status. A run asks
 * the server for a manifest, downloads its package, records it as ready and, when asked, installs
 * it; install_ready later takes such a package from disk when nobody is connected. BUSY admits one
 * job at a time, and NOW lets a request made during a job turn that job into an install. Pending,
 * result and ready files in the update directory carry the state over a restart. An install ends
 * the process when it succeeds, so install itself can only return an error.
 */
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include "mavu_agent/update.hpp"

#include <cstdlib>

#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_i18n/i18n.hpp"

namespace mavu_agent::update {
namespace fs = std::filesystem;
namespace rt = mavu_rt;
namespace health = mavu_update::health;
namespace phase = mavu_proto::ipc::phase;
using mavu_proto::ipc::StatusInfo;
using mavu_proto::ipc::UpdatePhase;
using namespace std::chrono_literals;

namespace {
constexpr std::string_view kTarget = "mavu_agent::update";

// Strips the six ASCII white space characters at both ends, whatever the locale.
std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Trimmed, then without trailing "/"; none when only white space.
std::optional<std::string> base_from_text(const std::string& raw) {
  std::string t = trim(raw);
  if (t.empty()) return std::nullopt;
  while (!t.empty() && t.back() == '/') t.pop_back();
  return t;
}

void set_phase(state::AgentState& st, UpdatePhase p) {
  st.update([&](StatusInfo& s) { s.update.phase = std::move(p); });
}

bool installing(const state::AgentState& st) {
  return std::holds_alternative<phase::Installing>(st.status().update.phase);
}

// Counts the extra connections too, which the wait in prepare_restart leaves out.
bool someone_connected(const StatusInfo& s) { return s.session || !s.sessions.empty() || !s.extra.empty(); }

// The download, ready_package and drop_old_packages must agree on this name: version 1.2.3 gives
// Mavu-1.2.3-macos.zip.
std::string package_name(const std::string& version) { return "Mavu-" + version + "-macos.zip"; }

}  // namespace

const char* trigger_name(Trigger t) { return t == Trigger::Start ? "Start" : "AppQuit"; }

// Built on first use and shared by the whole process. The reference is mutable, so a caller can
// replace single hooks; by default only the exit and the download pause are filled in here.
Hooks& hooks() {
  static Hooks h = [] {
    Hooks d;
    d.exit = [](int status) { std::exit(status); };
    d.download.pause = mavu_update::timings().download_pause;
    return d;
  }();
  return h;
}

// The environment wins over the configuration, and that over the address derived from the signal
// server. A value that is blank, or not valid UTF-8 in the environment, falls through to the next
// source.
std::optional<std::string> base_url(const config::Config& cfg, const mavu_base::Env& env) {
  if (auto v = env.get("MAVU_UPDATE_URL"); v && mavu_base::utf8::valid(*v))
    if (auto b = base_from_text(*v)) return b;
  if (cfg.update_url)
    if (auto b = base_from_text(*cfg.update_url)) return b;
  return mavu_update::base_from_signal(cfg.server.value_or(std::string(config::kBuiltinServer)));
}

fs::path update_dir() { return config::data_dir(hooks().env) / "update"; }

// An install that did not bring the version it named.
static UpdatePhase not_started(const std::string& version) {
  return phase::Failed{version, mavu_i18n::tr("agent-update-not-started"), false};
}

// Turns the stored result into a phase, or Idle when there is none or it is 1800 seconds old. A
// result of time 1000 still shows at 2799 and no longer at 2800. A result dated after now has age
// 0, and a now of 0 skips the age check.
UpdatePhase phase_from_result(const std::optional<health::UpdateResult>& last, uint64_t now) {
  if (!last) return phase::Idle{};
  const uint64_t age = now > last->time ? now - last->time : 0;
  if (now != 0 && age >= 1800) return phase::Idle{};
  // A fresh result is never shown as success unless this is the version it confirmed.
  if (last->ok) {
    if (last->version == mavu_update::running_version()) return phase::Done{last->version};
    return not_started(last->version);
  }
  return phase::Failed{last->version, mavu_proto::text::render(last->message(), mavu_proto::text::Lang::Ui),
                       last->rolled_back};
}

// Unlike phase_from_result this never gives Idle: once an install has been pending, its end is
// shown as Done or Failed even when the guard left no fresh result.
UpdatePhase finished_phase(const std::optional<health::UpdateResult>& last, const std::string& pending_version,
                           uint64_t now) {
  UpdatePhase p = phase_from_result(last, now);
  if (!std::holds_alternative<phase::Idle>(p)) return p;
  // No fresh verdict: the pending record tells whether this agent is the version that was installed.
  if (pending_version == mavu_update::running_version()) return phase::Done{pending_version};
  return not_started(pending_version);
}

// Sets the first update status from the files on disk. A pending record comes before any stored
// result, because its install has not been judged yet.
void init_status(state::AgentState& st) {
  bool auto_on;
  {
    std::lock_guard lk(st.config_mu);
    auto_on = st.config.auto_update_on();
  }
  const fs::path dir = update_dir();
  std::error_code ec;
  UpdatePhase p;
  if (fs::exists(dir / std::string(health::kPending), ec)) {
    p = phase::Installing{};
  } else {
    p = phase_from_result(health::read<health::UpdateResult>(dir, health::kResult),
                          health::now(*hooks().sys.clock));
  }
  if (!std::holds_alternative<phase::Idle>(p)) {
    MAVU_INFO(kTarget, "update state at start", {{"phase", std::string(mavu_proto::ipc::state_name(p))}});
    // Holds back other update jobs until health_loop sees the record go and frees BUSY.
    if (std::holds_alternative<phase::Installing>(p)) BUSY = true;
  }
  // Hashes the whole package, so it is done before the status update and not inside it.
  auto staged = ready_package();
  st.update([&](StatusInfo& s) {
    s.update.current = std::string(mavu_update::running_version());
    s.update.auto_update = auto_on;
    s.update.phase = p;
    if (staged) {
      s.update.available = staged->manifest.version;
      s.update.ready = staged->manifest.version;
      s.update.notes = staged->manifest.notes;
    }
  });
}

// Loads the file again before changing it, so that other settings written to disk meanwhile are
// kept. The lock spans load, change and save, which keeps two changes from overwriting each other.
void set_auto(state::AgentState& st, bool on) {
  {
    std::lock_guard lk(st.config_mu);
    st.config = config::Config::load(hooks().env);
    st.config.auto_update = on;
    st.config.save(hooks().env);
  }
  MAVU_INFO(kTarget, "automatic updates changed by the local user", {{"on", on}});
  st.update([&](StatusInfo& s) { s.update.auto_update = on; });
}

// Asks the server for a newer version and publishes the answer. The callers here hold BUSY. No
// manifest comes back both when the agent is up to date and when the check failed; only the phase,
// UpToDate or Error, tells them apart.
rt::awaitable<std::optional<mavu_update::Manifest>> fetch_manifest(std::shared_ptr<state::AgentState> st) {
  const config::Config cfg = config::Config::load(hooks().env);
  set_phase(*st, phase::Checking{});
  std::optional<mavu_update::Manifest> found;
  std::optional<std::string> failure;
  try {
    auto base = base_url(cfg, hooks().env);
    if (!base) throw mavu_base::Error("no update server");
    auto ask = [](std::string b, std::string channel) { return mavu_update::check(b, channel); };
    found = co_await rt::spawn_blocking(ask, *base, cfg.channel());
  } catch (const mavu_base::Error& e) {
    failure = e.to_string();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    MAVU_INFO(kTarget, "update check: " + *failure);
    // The status gets a translated general text; the exact cause goes to the log only.
    const std::string text = mavu_i18n::tr("agent-update-check-failed");
    set_phase(*st, phase::Error{text});
    co_return std::nullopt;
  }
  if (found) {
    MAVU_INFO(kTarget, "update available", {{"version", found->version}});
    const mavu_update::Manifest m = *found;
    st->update([&](StatusInfo& s) {
      s.update.available = m.version;
      s.update.notes = m.notes;
      s.update.phase = phase::Idle{};
    });
    co_return found;
  }
  MAVU_DEBUG(kTarget, "up to date (" + std::string(mavu_update::running_version()) + ")");
  st->update([](StatusInfo& s) {
    s.update.available.reset();
    s.update.phase = phase::UpToDate{};
  });
  co_return std::nullopt;
}

// Only looks for a version and downloads nothing; update_loop uses it when automatic updates are
// off.
rt::awaitable<void> check(std::shared_ptr<state::AgentState> st) {
  // The exchange takes the flag and tells in one step whether another job had it. A second caller
  // leaves at once and does not wait.
  if (BUSY.exchange(true, std::memory_order_acq_rel)) co_return;
  (void)co_await fetch_manifest(st);
  BUSY.store(false, std::memory_order_release);
}

namespace {

// The run proper; throws the run's error.
rt::awaitable<void> run_inner(std::shared_ptr<state::AgentState> st, bool explicit_run) {
  // A package that is already staged is installed without asking the server, but only when someone
  // asked for it now.
  if (explicit_run || NOW.load()) {
    auto look = [] { return ready_package(); };
    std::optional<Staged> staged = co_await rt::spawn_blocking(look);
    if (staged) {
      MAVU_INFO(kTarget, "installing the downloaded update (asked here)", {{"version", staged->manifest.version}});
      mavu_base::Error e = co_await install(st, staged->package, staged->manifest.version);
      // An install that worked would have ended the process, so coming back is a failure; the
      // throw hands it to run.
      throw e;
    }
  }
  std::optional<mavu_update::Manifest> found = co_await fetch_manifest(st);
  if (!found) co_return;
  const mavu_update::Manifest m = *found;
  const fs::path dir = update_dir();
  auto last = health::read<health::UpdateResult>(dir, health::kResult);
  const bool now_asked = explicit_run || NOW.load();
  // An automatic run leaves a version alone for a day (86400 seconds) after its install failed; an
  // explicit request tries it again.
  if (!now_asked && health::recently_failed(last, m.version, health::now(*hooks().sys.clock), 86400)) {
    MAVU_INFO(kTarget, "skipping a version whose install failed recently", {{"version", m.version}});
    co_return;
  }
  // The configuration is read afresh, so an address changed during the check is already used for
  // the download.
  auto base = base_url(config::Config::load(hooks().env), hooks().env);
  if (!base) throw mavu_base::Error("no update server");
  MAVU_INFO(kTarget, "downloading update", {{"version", m.version}, {"explicit", now_asked}});
  set_phase(*st, phase::Downloading{0});

  // One byte shared with the downloading thread: a status change only when the percentage moves.
  auto last_percent = std::make_shared<std::atomic<uint8_t>>(0);
  mavu_update::Progress progress = [st, last_percent](uint64_t have, uint64_t size) {
    // A size of 0 counts as 1 to avoid dividing by zero, and the result is capped at 100. With 50
    // of 200 bytes the percentage is 25; calls that still give 25 change nothing. The first 0 is
    // not published either, as the phase already says so.
    const uint64_t whole = size <= 1 ? 1 : size;
    const uint8_t pct = static_cast<uint8_t>(std::min<uint64_t>(have * 100 / whole, 100));
    if (last_percent->exchange(pct) != pct) st->update([pct](StatusInfo& s) { s.update.phase = phase::Downloading{pct}; });
  };
  const std::string name = package_name(m.version);
  auto fetch = [](mavu_update::Manifest man, std::string b, fs::path folder, std::string file,
                  mavu_update::Progress cb, mavu_update::DownloadTimings t) {
    return mavu_update::download_with(man, b, folder, file, cb, t);
  };
  const fs::path package = co_await rt::spawn_blocking(fetch, m, *base, dir, name, progress, hooks().download);
  // Runs only after the download returned, so a failed download leaves the older packages in
  // place.
  drop_old_packages(name);
  try {
    // The manifest on disk is what lets ready_package find this package after a restart. If it
    // cannot be written, the package can still be installed within this run.
    health::write(dir, health::kReady, m);
  } catch (const mavu_base::Error& e) {
    MAVU_WARN(kTarget, "ready.json: " + e.to_string());
  }
  // NOW is read again because an explicit request may have come during the download: that call set
  // NOW, found BUSY taken and left, and is served here.
  if (now_asked || NOW.load()) {
    mavu_base::Error e = co_await install(st, package, m.version);
    throw e;
  }
  MAVU_INFO(kTarget, "update downloaded: ready to install", {{"version", m.version}});
  const std::string version = m.version;
  st->update([&](StatusInfo& s) {
    s.update.ready = version;
    s.update.phase = phase::Idle{};
  });
}

}  // namespace

// Runs one update job and turns what it throws into the Error phase. An explicit call also affects
// a job that is already running.
rt::awaitable<void> run(std::shared_ptr<state::AgentState> st, bool explicit_run) {
  // Must come before the BUSY test: if another job holds BUSY, this flag is all that remains of
  // the request.
  if (explicit_run) NOW = true;
  if (BUSY.exchange(true, std::memory_order_acq_rel)) co_return;
  std::optional<std::string> failure;
  try {
    co_await run_inner(st, explicit_run);
  } catch (const mavu_base::Error& e) {
    failure = e.to_string();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    MAVU_WARN(kTarget, "update: " + *failure);
    set_phase(*st, phase::Error{*failure});
  }
  NOW = false;
  // BUSY stays set when the phase is Installing, which health_loop sets for a pending record; that
  // loop then frees it.
  if (!installing(*st)) BUSY.store(false, std::memory_order_release);
}

// Checks first after three minutes, then every six hours plus a spread. The configuration is
// loaded each time, so a changed setting takes effect at the next round.
rt::awaitable<void> update_loop(std::shared_ptr<state::AgentState> st) {
  auto clock = hooks().sys.clock;
  co_await rt::sleep(clock, 180s);
  while (true) {
    if (config::Config::load(hooks().env).auto_update_on())
      co_await run(st, false);
    else
      co_await check(st);
    const auto since = clock->wall_now().time_since_epoch();
    std::chrono::seconds spread{0};
    if (since.count() >= 0) {
      // The part of the clock below a second serves as a cheap random number: 123456789 ns modulo
      // 1800 gives 189, so the pause is 21789 seconds. The spread is at most 1799 and keeps agents
      // from asking in step.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
      spread = std::chrono::seconds(ns % 1800);
    }
    co_await rt::sleep(clock, 21600s + spread);
  }
}

// ---------------------------------------------------- install and restart

std::optional<Staged> ready_package() {
  // Accepts the staged package only if its manifest, platform, version and hash all hold;
  // otherwise the manifest is removed, so the same package is not examined again.
  const fs::path dir = update_dir();
  auto m = health::read<mavu_update::Manifest>(dir, health::kReady);
  if (!m) return std::nullopt;
  const fs::path package = dir / package_name(m->version);
  bool ok = false;
  try {
    // The manifest is checked against the release key before its version and hash are relied on.
    m->verify_with(mavu_update::release_key());
    // Strictly newer: once the new version runs, its own leftover manifest no longer counts as an
    // update.
    ok = m->platform == mavu_update::kPlatform &&
         mavu_update::Version::parse(m->version) > mavu_update::Version::parse(mavu_update::running_version());
    if (ok) {
      std::string want = m->sha256;
      // The hashes are compared as text, so capital hex digits in the manifest are lowered first.
      for (char& c : want)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      ok = mavu_update::sha256_file(package) == want;
    }
  } catch (const mavu_base::Error&) {
    ok = false;
  }
  if (!ok) {
    health::remove(dir, health::kReady);
    return std::nullopt;
  }
  return Staged{*m, package};
}

// Deletes package files other than the one to keep. Names that fit neither pattern, such as the
// ready and result files in the same directory, are passed over.
void drop_old_packages(const std::string& keep) {
  const fs::path dir = update_dir();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = mavu_base::utf8::lossy(it->path().filename().string());
    const bool ours = name.starts_with("mavu-setup-") || (name.starts_with("Mavu-") && name.find("-macos") != std::string::npos);
    if (!ours || name == keep) continue;
    // A separate error code: a file that cannot be examined or removed must not end the walk.
    std::error_code sec;
    if (!fs::is_regular_file(it->path(), sec) || sec) continue;
    fs::remove(it->path(), sec);
  }
}

// Prepares connected controllers for the restart. It waits at most about 3 seconds (30 rounds of
// 100 ms) for the sessions to end and goes on even if some remain.
rt::awaitable<void> prepare_restart(std::shared_ptr<state::AgentState> st) {
  RESTARTING = true;
  if (hooks().release_portmap) co_await hooks().release_portmap();
  auto clock = hooks().sys.clock;
  auto live = [&] {
    StatusInfo s = st->status();
    return s.session || !s.sessions.empty();
  };
  if (live()) {
    MAVU_INFO(kTarget, "telling the connected controller about the restart");
    for (int i = 0; i < 30; ++i) {
      // Fired again in each round, so a session that missed one signal gets the next.
      st->restart_signal().fire();
      co_await rt::sleep(clock, 100ms);
      if (!live()) break;
    }
  }
  // Done last, so that the longer time for resuming is counted from just before the install.
  st->extend_resume(600s);
}

// Installs the package and exits the process; it returns only when the exit hook does. A setup
// hook takes the place of the real installer. Errors are thrown before the exit is reached.
void launch_setup(const fs::path& package, const std::string& version) {
  if (hooks().setup) {
    hooks().setup(package, version);
  } else {
    auto bundle = mavu_update::current_bundle();
    if (!bundle) throw mavu_base::Error("the agent is not running from an .app");
    auto exe = mavu_update::running_exe();
    if (!exe) throw mavu_base::Error("cannot find the running executable");
    mavu_update::mac::InstallOptions o;
    o.guard = std::optional<uint64_t>();
    o.data = config::data_dir(hooks().env);
    o.guard_exe = *exe;
    o.reopen = true;
    mavu_update::mac::install(package, *bundle, version, o, hooks().sys);
  }
  MAVU_INFO(kTarget, "update installed, restarting", {{"version", version}});
  hooks().exit(0);
}

// Expects BUSY to be held by the caller and leaves it held. Each caller publishes the returned
// error as a phase and decides when BUSY is freed.
rt::awaitable<mavu_base::Error> install(std::shared_ptr<state::AgentState> st, fs::path package, std::string version) {
  MAVU_INFO(kTarget, "installing update", {{"version", version}});
  set_phase(*st, phase::Installing{});
  co_await prepare_restart(st);
  std::optional<mavu_base::Error> failure;
  try {
    auto setup = [](fs::path p, std::string v) { launch_setup(p, v); };
    co_await rt::spawn_blocking(setup, package, version);
    failure = mavu_base::Error("the installer returned");  // only when exit() came back (tests)
  } catch (const mavu_base::Error& e) {
    failure = e;
  } catch (const std::exception& e) {
    failure = mavu_base::Error(e.what());
  }
  // The process lives on after a failure, so the restart flag raised by prepare_restart must go
  // down again.
  RESTARTING = false;
  co_return *failure;
}

// Installs a staged package without a request from the user, at start or when the app quits. It
// gives up quietly if nothing is staged, the version failed within the last day, or someone is
// connected; a later trigger has to try again.
rt::awaitable<void> install_ready(std::shared_ptr<state::AgentState> st, Trigger trigger) {
  co_await rt::sleep(hooks().sys.clock, trigger == Trigger::Start ? 5s : 4s);
  std::optional<Staged> staged;
  try {
    auto look = [] { return ready_package(); };
    staged = co_await rt::spawn_blocking(look);
  } catch (const std::exception&) {
    co_return;
  }
  if (!staged) co_return;
  const std::string version = staged->manifest.version;
  const auto last = health::read<health::UpdateResult>(update_dir(), health::kResult);
  if (last && last->version == version && !last->ok) {
    const uint64_t now = health::now(*hooks().sys.clock);
    if ((now > last->time ? now - last->time : 0) < 86400) {
      MAVU_INFO(kTarget, "not installing a version whose install failed recently",
                {{"version", version}, {"trigger", trigger_name(trigger)}});
      co_return;
    }
  }
  if (someone_connected(st->status())) {
    MAVU_INFO(kTarget, "update ready, but someone is connected: installing later",
              {{"version", version}, {"trigger", trigger_name(trigger)}});
    co_return;
  }
  // Taken only after the checks, so the early returns above have nothing to free.
  if (BUSY.exchange(true, std::memory_order_acq_rel)) co_return;
  MAVU_INFO(kTarget, "installing the downloaded update", {{"version", version}, {"trigger", trigger_name(trigger)}});
  mavu_base::Error e = co_await install(st, staged->package, version);
  MAVU_WARN(kTarget, "update: " + e.to_string());
  set_phase(*st, phase::Error{e.to_string()});
  if (!installing(*st)) BUSY.store(false, std::memory_order_release);
}

}  // namespace mavu_agent::update

MAVU_GCC_IGNORE_END
