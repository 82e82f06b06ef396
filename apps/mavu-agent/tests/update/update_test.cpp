// The agent's update tasks on a runtime with a manual clock, against the
// fake update server on loopback; the install step is a recording hook.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <set>

#include "mavu_agent/update.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_update.hpp"
#include "state/fixture.hpp"

namespace upd = mavu_agent::update;
namespace health = mavu_update::health;
namespace phase = mavu_proto::ipc::phase;
namespace fs = std::filesystem;
namespace rt = mavu_rt;
using mavu_testing::eventually;
using mavu_update::Manifest;

namespace {

// Contains the platform and channel that release() puts into the manifest; the three have to
// change together.
const char* kManifestPath = "/v1/update/macos-arm64/stable.json";

// An Ed25519 key pair made from a fixed seed, so signatures are the same on every run. SetUp()
// installs the public half as the release key and release() signs with the secret half.
struct Key {
  unsigned char pk[32], sk[64];
  Key() {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0) std::abort();
    unsigned char seed[32];
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(100 + i);
    crypto_sign_seed_keypair(pk, sk, seed);
  }
  // Has to come after the last change to the manifest: the signature covers the bytes as they are
  // now, and a field such as notes changed later makes it invalid.
  void sign(Manifest& m) const {
    unsigned char sig[64];
    const std::string text = m.signed_bytes();
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
    m.sig = mavu_update::base64_encode(std::span<const uint8_t>(sig, 64));
  }
};

std::string sha256_hex(const std::string& data) {
  unsigned char d[32];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // 32 bytes give 64 hex digits, and sodium_bin2hex adds a terminating zero.
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

// Agent state, a fake update server and a manual clock, with install and exit replaced by
// recorders. publish() puts a release on the server and stage() puts one on disk as if already
// downloaded, so a test chooses where a run finds its package and then checks requests, installs,
// exits and the status.
struct UpdateFixture : state_test::StateFixture {
  mavu_testing::TestCa ca;
  mavu_testing::FakeUpdateServer server{ca};
  Key key;
  std::string package = std::string(100'000, 'p');
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};
  std::vector<std::pair<fs::path, std::string>> installs;
  std::vector<int> exits;
  std::shared_ptr<mavu_agent::state::AgentState> st;

  void SetUp() override {
    // The server's certificate comes from the test CA, which must be trusted before the first
    // request.
    mavu_net::http::trust_test_roots(ca.cert_pem());
    mavu_update::set_release_key(mavu_update::base64_encode(std::span<const uint8_t>(key.pk, 32)));
    // These three flags belong to the process, not to the state object, and would carry over from
    // the test before.
    upd::BUSY = false;
    upd::NOW = false;
    upd::RESTARTING = false;
    auto& h = upd::hooks();
    h.env = mavu_base::Env::table({{"MAVU_AGENT_DATA", (dir.path() / "data").string()}, {"MAVU_UPDATE_URL", server.base()}});
    h.sys.clock = clock;
    // The download takes its clock separately from the system hooks; both need the manual one or
    // its waits would run in real time.
    h.download.clock = clock;
    // The recorder returns, so the code after the install step runs on and its effects show in the
    // status.
    h.setup = [this](const fs::path& p, const std::string& v) { installs.emplace_back(p, v); };
    // A real exit would end the whole test program, so the status is only noted and the caller
    // continues.
    h.exit = [this](int status) { exits.push_back(status); };
    h.release_portmap = nullptr;
    st = make();
  }
  void TearDown() override {
    // The recorders capture this fixture, so they must not stay in the global hooks after it is
    // gone.
    upd::hooks() = upd::Hooks{};
    upd::hooks().exit = [](int s) { std::exit(s); };
    mavu_net::http::trust_test_roots("");
    mavu_update::set_release_key("");
  }
  fs::path updir() const { return dir.path() / "data" / "update"; }
  // A signed manifest for the shared package. Its url is a path on the server and matches the one
  // publish() serves; size and hash are taken from the package, so they stay right if its content
  // changes.
  Manifest release(const std::string& version) {
    Manifest m;
    m.product = "mavu";
    m.platform = "macos-arm64";
    m.channel = "stable";
    m.version = version;
    m.url = "/pkg/" + version + ".zip";
    m.size = package.size();
    m.sha256 = sha256_hex(package);
    m.notes = "notes of " + version;
    key.sign(m);
    return m;
  }
  void publish(const std::string& version) {
    server.set_manifest(kManifestPath, release(version).to_json());
    server.set_package("/pkg/" + version + ".zip", package);
  }
  // The manifest is written first because health::write creates the update folder; an ofstream
  // makes no folder and would write nothing. The zip name has to keep the form
  // Mavu-<version>-macos.zip to be found again.
  void stage(const std::string& version) {
    health::write(updir(), health::kReady, release(version));
    std::ofstream(updir() / ("Mavu-" + version + "-macos.zip"), std::ios::binary) << package;
  }
  size_t requests_to(const std::string& path) const {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise. Counts cover the whole test, so later
    // checks expect running totals.
    for (const auto& r : server.requests()) n += r.target == path;
    return n;
  }
  // Runs the work to its end on the calling thread. Use it only for paths that don't sleep on the
  // manual clock: nobody could advance it meanwhile and the call would hang. Such paths are
  // spawned instead.
  template <class T>
  T block(rt::awaitable<T> work) {
    return runtime.block_on(std::move(work));
  }
  mavu_proto::ipc::UpdateInfo info() const { return st->status().update; }
};

TEST(UpdateBaseUrl, Rules) {
  mavu_agent::config::Config cfg;
  // One row: the environment, the two config settings and the expected address, where nullopt
  // means that no address can be made.
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> update_url, server;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{{"MAVU_UPDATE_URL", "  https://u.example//  "}}, "https://other", std::nullopt, "https://u.example"},
      {{{"MAVU_UPDATE_URL", "   "}}, " https://set.example/ ", std::nullopt, "https://set.example"},
      {{{"MAVU_UPDATE_URL", "/"}}, "https://set.example", std::nullopt, ""},
      {{}, std::nullopt, "wss://sig.example:8443/ws", "https://sig.example:8443"},
      {{}, std::nullopt, "ftp://x", std::nullopt},
      {{}, std::nullopt, std::nullopt, "https://" + std::string(mavu_agent::config::kBuiltinServer)},
  };
  // cfg is reused, so both settings are overwritten on each turn, also with nullopt.
  for (const Case& c : cases) {
    cfg.update_url = c.update_url;
    cfg.server = c.server;
    EXPECT_EQ(upd::base_url(cfg, mavu_base::Env::table(c.env)), c.want);
  }
}

TEST(UpdatePhaseFromResult, Table) {
  const uint64_t now = 1'700'000'000;
  // Builds a result that is `age` seconds old at `now`. The message is filled in even when ok is
  // true, which shows that it is used only for failures.
  auto result = [&](const char* version, bool ok, uint64_t age, bool rolled = false) {
    return std::optional<health::UpdateResult>(
        health::UpdateResult{version, ok, now - age, "went wrong", std::nullopt, "1.0.2", rolled});
  };
  EXPECT_EQ(upd::phase_from_result(std::nullopt, now), mavu_proto::ipc::UpdatePhase(phase::Idle{}));
  // The running version is 1.0.3. A success 600 s old is still shown as done; at 2400 s, in the
  // next check, it has expired and the phase is Idle.
  EXPECT_EQ(upd::phase_from_result(result("1.0.3", true, 600), now), mavu_proto::ipc::UpdatePhase(phase::Done{"1.0.3"}));
  EXPECT_EQ(upd::phase_from_result(result("1.0.3", true, 2400), now), mavu_proto::ipc::UpdatePhase(phase::Idle{}));
  // A fresh result that did not bring this version is a failure, never "done".
  const std::string not_started = mavu_i18n::tr("agent-update-not-started");
  EXPECT_EQ(upd::phase_from_result(result("1.0.4", true, 600), now),
            mavu_proto::ipc::UpdatePhase(phase::Failed{"1.0.4", not_started, false}));
  // A recorded failure keeps its own message, even though the version it names is the one running.
  EXPECT_EQ(upd::phase_from_result(result("1.0.3", false, 600), now),
            mavu_proto::ipc::UpdatePhase(phase::Failed{"1.0.3", "went wrong", false}));
  // Without a fresh verdict the pending record decides.
  EXPECT_EQ(upd::finished_phase(std::nullopt, "1.0.3", now), mavu_proto::ipc::UpdatePhase(phase::Done{"1.0.3"}));
  // At 4000 s the result is too old to count, so the pending version is compared with the running
  // one: 1.0.4 isn't 1.0.3, hence not started.
  EXPECT_EQ(upd::finished_phase(result("1.0.4", true, 4000), "1.0.4", now),
            mavu_proto::ipc::UpdatePhase(phase::Failed{"1.0.4", not_started, false}));
  EXPECT_EQ(upd::phase_from_result(result("1.0.4", false, 600, true), now),
            mavu_proto::ipc::UpdatePhase(phase::Failed{"1.0.4", "went wrong", true}));
  // With now at 0 the result lies in the future. It must count as fresh; a plain unsigned
  // difference would wrap to a huge age and give Idle.
  EXPECT_EQ(upd::phase_from_result(result("1.0.3", true, 2400), 0), mavu_proto::ipc::UpdatePhase(phase::Done{"1.0.3"}));
}

TEST_F(UpdateFixture, StartUpShowsAPendingInstallAndAStagedPackage) {
  stage("1.0.4");
  upd::init_status(*st);
  EXPECT_EQ(info().ready, "1.0.4");
  EXPECT_EQ(info().available, "1.0.4");
  EXPECT_EQ(info().notes, "notes of 1.0.4");
  // The version of the program under test. The releases here are chosen around it: 1.0.4 is newer,
  // 1.0.3 the same.
  EXPECT_EQ(info().current, "1.0.3");
  EXPECT_TRUE(info().auto_update);
  EXPECT_FALSE(upd::BUSY);

  // A start time of 1 is far in the past, yet init_status still shows Installing: the age of the
  // record is left to health_loop.
  health::write(updir(), health::kPending, health::Pending{"1.0.4", "1.0.3", 1, {}, {}, {}});
  upd::init_status(*st);
  EXPECT_EQ(info().phase, mavu_proto::ipc::UpdatePhase(phase::Installing{}));
  EXPECT_TRUE(upd::BUSY);
  block(upd::check(st));  // held by the pending judgement
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(UpdateFixture, AStaleOrBrokenStagedPackageIsForgotten) {
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"same version", [&] { stage("1.0.3"); }},
      {"package gone", [&] { stage("1.0.4"); fs::remove(updir() / "Mavu-1.0.4-macos.zip"); }},
      {"bad signature", [&] {
         stage("1.0.4");
         Manifest m = release("1.0.4");
         // Changed after signing, so the signature no longer fits while the package itself still
         // matches its hash.
         m.notes = "changed";
         health::write(updir(), health::kReady, m);
       }},
  };
  for (const auto& [name, setup] : cases) {
    // Each setup stages afresh, because the check before it has deleted ready.json.
    setup();
    EXPECT_FALSE(upd::ready_package()) << name;
    EXPECT_FALSE(fs::exists(updir() / "ready.json")) << name;
  }
  fs::create_directories(updir());
  std::ofstream(updir() / "ready.json") << "not json";
  EXPECT_FALSE(upd::ready_package());
  EXPECT_TRUE(fs::exists(updir() / "ready.json"));  // not a manifest: the file stays
}

TEST_F(UpdateFixture, ARunDownloadsAndStagesWithoutInstalling) {
  publish("1.0.4");
  std::ofstream(fs::path(dir.path() / "data" / "update" / "Mavu-1.0.2-macos.zip").string()) << "";  // folder missing: nothing
  // false marks a periodic run, which ends with the package staged; true, used below, goes on to
  // install it.
  block(upd::run(st, false));
  EXPECT_EQ(info().ready, "1.0.4");
  EXPECT_EQ(info().available, "1.0.4");
  EXPECT_EQ(info().phase, mavu_proto::ipc::UpdatePhase(phase::Idle{}));
  // Reads the staged release back from disk, so this also covers its signature, its version and
  // the presence of the package.
  EXPECT_TRUE(upd::ready_package());
  EXPECT_TRUE(installs.empty());
  EXPECT_FALSE(upd::BUSY);
}

TEST_F(UpdateFixture, AnExplicitRunInstallsAStagedPackageWithoutAsking) {
  stage("1.0.4");
  // block() returning at all shows that an explicit run doesn't sleep on the clock when nobody is
  // connected.
  block(upd::run(st, true));
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].second, "1.0.4");
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(server.requests().size(), 0u);  // no manifest request
  EXPECT_FALSE(upd::NOW);
}

TEST_F(UpdateFixture, ARecentFailureHoldsOnlyPeriodicRuns) {
  publish("1.0.4");
  const uint64_t now = health::now(*clock);
  // The failure is one hour old, well inside the time for which periodic runs leave this version
  // alone.
  health::write(updir(), health::kResult, health::UpdateResult{"1.0.4", false, now - 3600, "x", std::nullopt, "1.0.3", true});
  block(upd::run(st, false));
  // The manifest was still fetched, as the available version below shows; only the package is held
  // back.
  EXPECT_EQ(requests_to("/pkg/1.0.4.zip"), 0u);
  EXPECT_EQ(info().available, "1.0.4");
  block(upd::run(st, true));
  EXPECT_EQ(requests_to("/pkg/1.0.4.zip"), 1u);
  ASSERT_EQ(installs.size(), 1u);

  // 25 hours ago: a periodic run downloads it again.
  installs.clear();
  // Without this the package left by the explicit run could be used again and no second download
  // would be seen.
  fs::remove_all(updir() / "Mavu-1.0.4-macos.zip");
  // `now` is still right here, as the clock hasn't moved during this test.
  health::write(updir(), health::kResult, health::UpdateResult{"1.0.4", false, now - 25 * 3600, "x", std::nullopt, "1.0.3", true});
  block(upd::run(st, false));
  EXPECT_EQ(requests_to("/pkg/1.0.4.zip"), 2u);
  EXPECT_TRUE(installs.empty());
}

TEST_F(UpdateFixture, ProgressChangesTheStatusOncePerPercent) {
  publish("1.0.4");
  // Subscribed before the run, since a subscriber gets only the events sent after it joined.
  auto rx = st->events.subscribe();
  block(upd::run(st, false));
  std::vector<int> percents;
  while (auto ev = rx.try_recv()) {
    auto* e = std::get_if<mavu_proto::ipc::IpcEvent>(&*ev);
    // The stream can also yield a notice of lost events. Percents would then be missing and the
    // checks below would prove nothing.
    ASSERT_NE(e, nullptr) << "lagged or closed";
    if (auto* s = std::get_if<mavu_proto::ipc::event::Status>(e))
      if (auto* d = std::get_if<phase::Downloading>(&s->info.update.phase)) percents.push_back(d->percent);
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  // Strictly rising values mean that no percent is reported twice, however many chunks arrive
  // within it.
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
}

TEST_F(UpdateFixture, CyclesRunAtTheirTimes) {
  // A 404 for the manifest means that there is no release, which the status shows as up to date
  // and not as an error.
  server.set(kManifestPath, mavu_testing::ScriptedResponse{404, "Not Found", {}, ""});
  auto loop = runtime.spawn(upd::update_loop(st));
  auto asked = [&] { return requests_to(kManifestPath); };
  // One watcher on the clock means that the loop has reached its next sleep. Each advance has to
  // wait for this, or the time would pass before the sleep began.
  auto asleep = [&] { return eventually([&] { return clock->watchers() == 1; }); };
  ASSERT_TRUE(asleep());
  // One second short of the 180 s that come before the first check.
  clock->advance(std::chrono::seconds(179));
  ASSERT_TRUE(asleep());  // still the first sleep
  EXPECT_EQ(asked(), 0u);
  clock->advance(std::chrono::seconds(1));
  // The request alone isn't enough: the cycle has to finish and sleep again before the next
  // advance can count towards that sleep.
  ASSERT_TRUE(eventually([&] { return asked() == 1 && !upd::BUSY && clock->watchers() == 1; }));
  EXPECT_EQ(info().phase, mavu_proto::ipc::UpdatePhase(phase::UpToDate{}));
  // One second short of six hours (21600 s), the shortest pause between two checks.
  clock->advance(std::chrono::seconds(21599));
  ASSERT_TRUE(asleep());
  EXPECT_EQ(asked(), 1u);
  // Together 21599 + 1800 = 23399 s, which is 21600 + 1799: the longest pause possible, so the
  // second check is due whatever extra delay was drawn.
  clock->advance(std::chrono::seconds(1800));  // 21600 + at most 1799
  ASSERT_TRUE(eventually([&] { return asked() == 2; }));
  loop.abort();
}

TEST_F(UpdateFixture, WithAutomaticUpdatesOffACycleOnlyChecks) {
  mavu_agent::config::Config cfg;
  cfg.auto_update = false;
  // The state was made in SetUp(), before this save, so the setting reaches the loop through the
  // file.
  cfg.save(upd::hooks().env);
  publish("1.0.4");
  auto loop = runtime.spawn(upd::update_loop(st));
  ASSERT_TRUE(eventually([&] { return clock->watchers() == 1; }));
  clock->advance(std::chrono::seconds(180));
  // Waits for BUSY to fall as well, so that a download started by the cycle would already have
  // been counted below.
  ASSERT_TRUE(eventually([&] { return info().available == "1.0.4" && !upd::BUSY; }));
  EXPECT_EQ(requests_to("/pkg/1.0.4.zip"), 0u);
  loop.abort();
}

TEST_F(UpdateFixture, SetAutoSavesOrKeepsTheStatus) {
  upd::set_auto(*st, false);
  EXPECT_FALSE(info().auto_update);
  EXPECT_EQ(mavu_agent::config::Config::load(upd::hooks().env).auto_update, false);
  // A data folder that is a file: the save fails and the status keeps its value.
  std::ofstream(dir.path() / "blocked") << "x";
  // The data folder would lie below a regular file, so it can't be created.
  upd::hooks().env = mavu_base::Env::table({{"MAVU_AGENT_DATA", (dir.path() / "blocked" / "data").string()}});
  EXPECT_THROW(upd::set_auto(*st, true), mavu_base::Error);
  // Still false: the status is changed only after the save has succeeded, so it never shows a
  // setting that wasn't stored.
  EXPECT_FALSE(info().auto_update);
}

TEST_F(UpdateFixture, InstallReadyWaitsForNobodyConnected) {
  stage("1.0.4");
  mavu_proto::ipc::SessionInfo row;
  row.peer_name = "p";
  row.peer_id = "123";
  auto end = st->add_session(row);
  // Spawned and not blocked on, because install_ready sleeps on the clock before it decides.
  auto task = runtime.spawn(upd::install_ready(st, upd::Trigger::Start));
  ASSERT_TRUE(eventually([&] { return clock->watchers() == 1; }));
  clock->advance(std::chrono::seconds(5));
  // With the session still open the task gives up after its wait instead of staying until the
  // session ends, so a later trigger is needed.
  ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
  EXPECT_TRUE(installs.empty());

  st->remove_session(row.id);
  auto again = runtime.spawn(upd::install_ready(st, upd::Trigger::AppQuit));
  ASSERT_TRUE(eventually([&] { return clock->watchers() == 1; }));
  // This trigger waits 4 s, where the start trigger was given 5 s above.
  clock->advance(std::chrono::seconds(4));
  ASSERT_TRUE(eventually([&] { return again.is_finished(); }));
  EXPECT_EQ(installs.size(), 1u);
  // A real install step doesn't come back, so its return is shown as an error. The recorder does
  // return, which makes this the expected end here.
  EXPECT_EQ(info().phase, mavu_proto::ipc::UpdatePhase(phase::Error{"the installer returned"}));
}

TEST_F(UpdateFixture, PrepareRestartNoticesAStubbornSessionThirtyTimes) {
  mavu_proto::ipc::SessionInfo row;
  row.peer_name = "p";
  row.peer_id = "123";
  auto end = st->add_session(row);
  // The later checks count from this value, so notices given before the test don't matter.
  const auto before = st->restart_signal().epoch();
  auto task = runtime.spawn(upd::prepare_restart(st));
  // After notice k the task sleeps 100 ms: move the clock once that sleep waits.
  for (uint64_t k = 1; k <= 30; ++k) {
    // Both conditions are needed: the count shows that notice k was given, the watcher that the
    // sleep after it has begun. Thirty rounds of 100 ms make 3 s in all.
    ASSERT_TRUE(eventually([&] { return st->restart_signal().epoch() - before == k && clock->watchers() == 1; })) << k;
    clock->advance(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
  // The session never ended, so the task stops by its limit and the restart goes ahead regardless.
  EXPECT_EQ(st->restart_signal().epoch() - before, 30u);
  EXPECT_TRUE(upd::RESTARTING);
}

TEST_F(UpdateFixture, DropOldPackages) {
  fs::create_directories(updir() / "Mavu-1.0.1-macos.zip");  // a folder stays
  // One file of each kind: the package to keep, an old package, a partial download, an old setup
  // program and two that aren't packages. Mavu-notes.txt shows that the name's beginning alone
  // doesn't condemn a file.
  for (const char* name : {"Mavu-1.0.4-macos.zip", "Mavu-1.0.2-macos.zip", "Mavu-1.0.5-macos.part", "mavu-setup-1.0.2.exe",
                           "Mavu-notes.txt", "ready.json"})
    std::ofstream(updir() / name) << "x";
  upd::drop_old_packages("Mavu-1.0.4-macos.zip");
  // A set, because directory iteration has no fixed order.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(updir())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"Mavu-1.0.1-macos.zip", "Mavu-1.0.4-macos.zip", "Mavu-notes.txt", "ready.json"}));
}

}  // namespace
