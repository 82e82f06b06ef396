// The self-update end to end with real processes: the built agent program,
// installed as an app bundle under a moved prefix, runs as a job of a fake
// launchd with a temporary HOME (its data folder below it), the fakes of the
// platform's tools on PATH, the fake signalling server and the fake update
// server. The running release is the bundle's own: each copy of the program
// carries the version it reports beside its executable (the test builds'
// hook), so the 1.0.4 package is the same program set to 1.0.4. The local
// user asks for the update over IPC; the agent downloads it (resuming after a
// cut), swaps the bundle and ends; launchd starts the new version while the
// update guard, started through launchd from a copy of the old agent, judges
// it; the outcome shows in the status.
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavu_base/json.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_launchd.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/fake_update.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/test_ca.hpp"
#include "mavu_update/check.hpp"
#include "mavu_update/health.hpp"
#include "mavu_update/mac.hpp"
#include "program/run.hpp"
#include "update_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace health = mavu_update::health;
using mavu_testing::eventually;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::string_view kAgentJob = "com.mavuremote.agent";
constexpr std::string_view kGuardJob = "com.mavuremote.update-guard";
const std::string kManifestPath = "/v1/update/macos-arm64/stable.json";
const std::string kPackagePath = "/packages/Mavu-1.0.4-macos.zip";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The agent program without its debugging sections, made once per test
// process: every bundle holds a copy, and the package carries one.
const fs::path& agent_binary() {
  static mavu_testing::TempDir dir("mavu-agent-bin");
  static const fs::path bin = [] {
    const fs::path out = dir / "mavu-agent";
    const std::string cmd = "objcopy --strip-debug '" + program_test::agent_exe().string() + "' '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) fs::copy_file(program_test::agent_exe(), out, fs::copy_options::overwrite_existing);
    fs::permissions(out, fs::perms(0755));
    return out;
  }();
  return bin;
}

// "Mavu Remote.app" in `parent` at `version`: the outer bundle, its
// LaunchAgent program (a link into the agent's nested bundle, from which the
// program runs) and the nested bundle with the agent program.
fs::path make_bundle(const fs::path& parent, const std::string& version) {
  const fs::path app = parent / "Mavu Remote.app";
  const fs::path nested = app / "Contents/Helpers/Mavu Remote.app";
  write_file(app / "Contents/Info.plist", mavu_testing::info_plist("mavu", version));
  write_file(nested / "Contents/Info.plist", mavu_testing::info_plist("mavu-agent", version));
  fs::create_directories(nested / "Contents/MacOS");
  fs::create_hard_link(agent_binary(), nested / "Contents/MacOS/mavu-agent");
  write_file(nested / "Contents/MacOS/mavu-test-version", version + "\n");
  fs::create_directories(app / "Contents/MacOS");
  fs::create_symlink("../Helpers/Mavu Remote.app/Contents/MacOS/mavu-agent", app / "Contents/MacOS/mavu-agent");
  return app;
}

// A zip of `app` (stored, with modes and links) holding "Mavu Remote.app".
std::string zip_bundle(const fs::path& app, const fs::path& zip_path) {
  int err = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open");
  const fs::path base = app.parent_path();
  std::vector<fs::path> entries;
  for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator(); ++it)
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  auto attributes = [z](zip_int64_t i, mode_t mode) {
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(mode) << 16);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  };
  for (const fs::path& p : entries) {
    const std::string name = p.lexically_relative(base).string();
    struct stat st{};
    ::lstat(p.c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      zip_int64_t i = zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      attributes(i, st.st_mode);
      continue;
    }
    zip_source_t* src = nullptr;
    static std::vector<std::string> link_targets;  // alive until zip_close
    if (S_ISLNK(st.st_mode)) {
      link_targets.push_back(fs::read_symlink(p).string());
      src = zip_source_buffer(z, link_targets.back().data(), link_targets.back().size(), 0);
    } else {
      src = zip_source_file(z, p.c_str(), 0, -1);
    }
    zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    attributes(i, st.st_mode);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  return read_file(zip_path);
}

std::string hex_sha256(const fs::path& p) { return mavu_update::sha256_file(p); }

// One machine: the installed 1.0.3 bundle, the 1.0.4 package on the update
// server, the launchd that runs the jobs.
class UpdateE2e : public ::testing::Test {
 protected:
  mavu_testing::TempDir root{"mavu-update-e2e"};
  fs::path apps = root / "prefix/Applications";
  fs::path home = root / "home";
  fs::path data = home / "Library/Application Support/Mavu Host";
  fs::path update = data / "update";
  fs::path bundle = apps / "Mavu Remote.app";
  fs::path work = apps / ".mavu-update";
  mavu_testing::FakeTools tools;
  mavu_testing::TestCa ca;
  mavu_testing::FakeSignal signal;
  mavu_testing::FakeUpdateServer server{ca};
  update_support::TestKey key;
  mavu_update::Manifest manifest;
  std::map<std::string, std::string> env;
  std::unique_ptr<mavu_testing::FakeLaunchd> launchd;  // last: its jobs end first

  void SetUp() override {
    fs::create_directories(apps);
    fs::create_directories(home);
    tools.add("id", mavu_testing::Behaviour{.out = "501\n"});
    tools.add("codesign");
    tools.add("lsregister");
    mavu_testing::add_fake_plutil(tools);
    write_file(root / "roots.pem", ca.cert_pem());

    std::string asan = "detect_leaks=0";
    if (const char* v = std::getenv("ASAN_OPTIONS"); v && *v) asan = std::string(v) + ":" + asan;
    env = {{"HOME", home.string()},
           {"PATH", tools.path_before("/usr/bin:/bin")},
           {"MAVU_UPDATE_URL", server.base()},
           {"MAVU_UPDATE_KEY", key.public_base64()},
           {"MAVU_TEST_TLS_ROOTS", (root / "roots.pem").string()},
           {"MAVU_TEST_UPDATE_FAST", "1"},
           {"MAVU_LAN", "0"},
           {"MAVU_PORTMAP", "0"},
           {"MAVU_LOG", "info"},
           {"ASAN_OPTIONS", asan}};
    launchd = std::make_unique<mavu_testing::FakeLaunchd>(tools, env);

    make_bundle(apps, "1.0.3");
    // The package: the same program set to 1.0.4, as the release server has it.
    const fs::path stage = root / "stage";
    const std::string bytes = zip_bundle(make_bundle(stage, "1.0.4"), root / "Mavu-1.0.4-macos.zip");
    manifest.product = "mavu";
    manifest.platform = "macos-arm64";
    manifest.channel = "stable";
    manifest.version = "1.0.4";
    manifest.url = kPackagePath;
    manifest.size = bytes.size();
    manifest.sha256 = hex_sha256(root / "Mavu-1.0.4-macos.zip");
    manifest.notes = "Faster";
    key.sign(manifest);
    server.set_manifest(kManifestPath, health::to_json(manifest));
    server.set_package(kPackagePath, bytes);
    // The first package request breaks off after 40 %.
    server.cut_next_after(bytes.size() * 2 / 5);

    auto r = cli({"config", "--server", signal.url(), "--name", "e2e", "--keep-awake", "false"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  program_test::Ran cli(const std::vector<std::string>& args) { return program_test::run(args, env); }

  // The agent's status over IPC (`mavu-agent status`), or null.
  mavu_base::json::Json status() {
    auto r = cli({"status"});
    if (r.status != 0 || r.out.empty()) return nullptr;
    try {
      return mavu_base::json::Json::parse(r.out.substr(0, r.out.find('\n')));
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  // The update part's phase once it has this state, else null.
  mavu_base::json::Json update_when(const std::string& state, std::chrono::milliseconds limit) {
    mavu_base::json::Json seen = nullptr;
    eventually(
        [&] {
          auto s = status();
          if (s.is_object() && s["update"]["phase"]["state"] == state) seen = s["update"];
          return !seen.is_null();
        },
        limit);
    return seen;
  }

  std::optional<std::string> version_of(const fs::path& b) {
    std::string text = read_file(b / "Contents/Info.plist");
    const std::string k = "<key>CFBundleShortVersionString</key>\n  <string>";
    size_t at = text.find(k);
    if (at == std::string::npos) return std::nullopt;
    at += k.size();
    return text.substr(at, text.find('<', at) - at);
  }

  std::string diagnostics() {
    return "update.log:\n" + read_file(data / "logs/update.log") + "\nlaunchd:\n" + launchd->describe() +
           "\nlaunchd.log (tail):\n" +
           [&] {
             std::string l = read_file(data / "logs/launchd.log");
             return l.size() > 6000 ? l.substr(l.size() - 6000) : l;
           }();
  }

  // Installs the LaunchAgent from the bundle and waits until 1.0.3 is online.
  void start_agent() {
    // Run through the bundle's own program, as the installer would.
    auto r = [&] {
      program_test::Child c = program_test::spawn(bundle / "Contents/MacOS/mavu-agent", {"install-launch-agent"}, env);
      return program_test::finish(c);
    }();
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path plist = home / "Library/LaunchAgents/com.mavuremote.agent.plist";
    const fs::path program = bundle / "Contents/MacOS/mavu-agent";
    EXPECT_EQ(r.out, "installed " + plist.string() + " (" + program.string() + ")\n");
    EXPECT_EQ(read_file(plist), mavu_update::mac::agent_plist_body(program, data / "logs/launchd.log"));
    ASSERT_TRUE(signal.wait_signed_in(1, 60s)) << diagnostics();
    auto u = update_when("idle", 60s);
    ASSERT_FALSE(u.is_null()) << diagnostics();
    EXPECT_EQ(u["current"], "1.0.3");
  }

  void apply() {
    auto r = cli({"update-check", "--apply"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"ok\""));
  }

  // The resumed download: a full request cut at 40 %, then the rest by range.
  void expect_resumed_download() {
    std::vector<mavu_testing::RecordedRequest> packages;
    for (auto& q : server.requests())
      if (q.target == kPackagePath) packages.push_back(q);
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0].header("range"), std::nullopt);
    EXPECT_EQ(packages[1].header("range"), "bytes=" + std::to_string(manifest.size * 2 / 5) + "-");
    EXPECT_THAT(read_file(data / "logs/launchd.log"),
                HasSubstr("mavu-update: download attempt 1 stopped at " + std::to_string(manifest.size * 2 / 5) + "/" +
                          std::to_string(manifest.size) + " bytes: "));
  }

  // The guard ended and cleaned up after itself.
  void expect_guard_gone() {
    EXPECT_TRUE(eventually([&] { return !launchd->job(std::string(kGuardJob)); }, 20s));
    EXPECT_FALSE(fs::exists(update / "pending.json"));
    EXPECT_FALSE(fs::exists(home / "Library/LaunchAgents/com.mavuremote.update-guard.plist"));
    bool guard_bootstrapped = false;
    for (const auto& call : launchd->handled())
      if (call.size() == 3 && call[0] == "bootstrap" && call[2].find("update-guard") != std::string::npos)
        guard_bootstrapped = true;
    EXPECT_TRUE(guard_bootstrapped);
  }
};

TEST_F(UpdateE2e, TheNewVersionComesOnlineAndStays) {
  start_agent();
  // The local check, from the installed program.
  {
    program_test::Child c = program_test::spawn(bundle / "Contents/MacOS/mavu-agent", {"update-check"}, env);
    auto r = program_test::finish(c);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "current 1.0.3 on macos-arm64, server " + server.base() + "\nupdate 1.0.4 available\n");
  }
  apply();
  // The guard decides: 1.0.4 healthy.
  std::optional<health::UpdateResult> result;
  ASSERT_TRUE(eventually(
      [&] {
        result = health::read<health::UpdateResult>(update, health::kResult);
        return result && !fs::exists(update / "pending.json");
      },
      90s))
      << diagnostics();
  EXPECT_EQ(result->version, "1.0.4");
  EXPECT_TRUE(result->ok) << result->error;
  EXPECT_EQ(result->from, "1.0.3");
  EXPECT_FALSE(result->rolled_back);
  EXPECT_EQ(version_of(bundle), "1.0.4");
  EXPECT_EQ(version_of(work / "previous"), "1.0.3");
  EXPECT_EQ(read_file(bundle / "Contents/Helpers/Mavu Remote.app/Contents/MacOS/mavu-test-version"), "1.0.4\n");

  auto u = update_when("done", 30s);
  ASSERT_FALSE(u.is_null()) << diagnostics();
  EXPECT_EQ(u["phase"]["version"], "1.0.4");
  EXPECT_EQ(u["current"], "1.0.4");
  EXPECT_TRUE(u["available"].is_null());
  EXPECT_TRUE(u["ready"].is_null());

  expect_resumed_download();
  expect_guard_gone();
  // The agent was started again by launchd (the swap ended the old one) and still runs.
  auto agent = launchd->job(std::string(kAgentJob));
  ASSERT_TRUE(agent);
  EXPECT_GE(agent->starts, 2);
  EXPECT_NE(agent->pid, 0);
  // The installed 1.0.3 ended itself with status 0 once the swap was done.
  ASSERT_FALSE(agent->exits.empty());
  EXPECT_TRUE(WIFEXITED(agent->exits[0]) && WEXITSTATUS(agent->exits[0]) == 0) << agent->exits[0];
  EXPECT_FALSE(fs::exists(work / "new-1.0.4"));
  // The platform's tools by name: the new bundle's signature checked, Launch
  // Services told of the swap.
  auto codesign = tools.calls("codesign");
  ASSERT_EQ(codesign.size(), 1u);
  EXPECT_EQ(codesign[0].args,
            (std::vector<std::string>{"--verify", "--strict", (work / "new-1.0.4/Mavu Remote.app").string()}));
  bool registered = false;
  for (const auto& c : tools.calls("lsregister"))
    if (c.args == std::vector<std::string>{"-f", bundle.string()}) registered = true;
  EXPECT_TRUE(registered);
  EXPECT_FALSE(fs::exists(update / "Mavu-1.0.4-macos.zip"));
  const std::string log = read_file(data / "logs/update.log");
  EXPECT_THAT(log, HasSubstr("guard started for 1.0.4 (from 1.0.3)"));
  EXPECT_THAT(log, HasSubstr("guard: 1.0.4 is healthy, keeping it"));
}

TEST_F(UpdateE2e, RefusedBySignallingTheOldVersionComesBack) {
  start_agent();
  // From now on the signalling server turns every new sign-in away.
  mavu_testing::SignalScript refuse;
  refuse.answer = mavu_testing::SignalAnswer::error;
  signal.set_default(refuse);
  apply();
  std::optional<health::UpdateResult> result;
  ASSERT_TRUE(eventually(
      [&] {
        result = health::read<health::UpdateResult>(update, health::kResult);
        return result && !fs::exists(update / "pending.json");
      },
      100s))
      << diagnostics();
  EXPECT_EQ(result->version, "1.0.4");
  EXPECT_FALSE(result->ok);
  EXPECT_TRUE(result->rolled_back) << result->error;
  EXPECT_EQ(result->error, "The new version didn't come online within 20 seconds");
  EXPECT_EQ(version_of(bundle), "1.0.3");
  EXPECT_FALSE(fs::exists(work / "failed-1.0.4"));
  EXPECT_FALSE(fs::exists(work / "previous"));

  auto u = update_when("failed", 30s);
  ASSERT_FALSE(u.is_null()) << diagnostics();
  EXPECT_EQ(u["current"], "1.0.3");
  EXPECT_EQ(u["phase"]["version"], "1.0.4");
  EXPECT_EQ(u["phase"]["rolled_back"], true);
  EXPECT_EQ(u["phase"]["message"], "The new version didn't come online within 20 seconds");

  expect_resumed_download();
  expect_guard_gone();
  const std::string log = read_file(data / "logs/update.log");
  EXPECT_THAT(log, HasSubstr("guard: 1.0.4 failed: "));
  EXPECT_THAT(log, HasSubstr("guard: restored"));
  auto agent = launchd->job(std::string(kAgentJob));
  ASSERT_TRUE(agent);
  EXPECT_NE(agent->pid, 0);
}

}  // namespace

namespace {

// `install-update` of a package already on the machine: the same guarded
// swap, the agent restarted through launchd, and the guard's verdict awaited.
class InstallUpdateE2e : public UpdateE2e {
 protected:
  program_test::Ran install_update() {
    program_test::Child c = program_test::spawn(bundle / "Contents/MacOS/mavu-agent",
                                                {"install-update", (root / "Mavu-1.0.4-macos.zip").string()}, env);
    return program_test::finish(c);
  }
};

TEST_F(InstallUpdateE2e, ConfirmedPrintsOk) {
  start_agent();
  auto r = install_update();
  EXPECT_EQ(r.status, 0) << r.err << diagnostics();
  EXPECT_EQ(r.out, "ok 1.0.4\n");
  EXPECT_EQ(version_of(bundle), "1.0.4");
  EXPECT_FALSE(fs::exists(root / "Mavu-1.0.4-macos.zip"));
  auto u = update_when("done", 30s);
  ASSERT_FALSE(u.is_null()) << diagnostics();
  EXPECT_EQ(u["current"], "1.0.4");
  EXPECT_THAT(read_file(data / "logs/update.log"),
              HasSubstr("install-update: 1.0.4 from " + (root / "Mavu-1.0.4-macos.zip").string()));
  expect_guard_gone();

  // A bare invocation hands over to the loaded job (kickstart -k), then the
  // LaunchAgent goes.
  const int starts = launchd->job(std::string(kAgentJob))->starts;
  EXPECT_EQ(cli({}).status, 0);
  EXPECT_EQ(launchd->job(std::string(kAgentJob))->starts, starts + 1);
  auto removed = cli({"uninstall-launch-agent"});
  EXPECT_EQ(removed.out, "removed " + (home / "Library/LaunchAgents/com.mavuremote.agent.plist").string() + "\n");
  EXPECT_FALSE(launchd->job(std::string(kAgentJob)));
  EXPECT_FALSE(fs::exists(home / "Library/LaunchAgents/com.mavuremote.agent.plist"));
}

TEST_F(InstallUpdateE2e, RolledBackExitsWithTwo) {
  start_agent();
  mavu_testing::SignalScript refuse;
  refuse.answer = mavu_testing::SignalAnswer::error;
  signal.set_default(refuse);
  auto r = install_update();
  EXPECT_EQ(r.status, 2) << r.err << diagnostics();
  EXPECT_EQ(r.out, "rolledback 1.0.4: The new version didn't come online within 20 seconds\n");
  EXPECT_EQ(version_of(bundle), "1.0.3");
  EXPECT_FALSE(fs::exists(work / "failed-1.0.4"));
  expect_guard_gone();
}

}  // namespace
