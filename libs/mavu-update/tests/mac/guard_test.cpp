// The update guard and the guarded bundle swap on bundle trees, with fake
// plutil, launchctl and lsregister, and the clock moved by a helper thread.
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "mac_support.hpp"
#include "mavu_update/health.hpp"

namespace fs = std::filesystem;
namespace mac = mavu_update::mac;
namespace health = mavu_update::health;
using mac_support::ClockMover;
using mac_support::Machine;
using mavu_testing::Behaviour;

namespace {

// A file that is missing or cannot be opened reads as an empty string, so a comparison with the
// expected text fails instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A bundle whose Info.plist holds its version as plain text: the fake
// plutil prints that file's content.
void make_bundle(const fs::path& bundle, const std::string& version) {
  // An ofstream does not create folders, so they are made first. Each unnamed stream is closed at
  // the end of its own statement, which puts the text on disk before the next step reads it.
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/Info.plist") << version;
  std::ofstream(bundle / "Contents/MacOS/mavu-agent") << "agent " << version;
}

// The paths are built by default initializers from members declared above them: apps must stay
// before app, work and data, and data before update. No app bundle is made here, so each test
// builds the tree it needs.
struct GuardFixture : ::testing::Test {
  Machine m;
  mavu_testing::TempDir apps;
  fs::path app = apps.path() / "Mavu Remote.app";
  fs::path work = apps.path() / ".mavu-update";
  fs::path data = apps.path() / "data";
  fs::path update = data / "update";
  // The empty loop in the plutil script leaves the last argument in f, which is the file to read.
  // The key is ignored: whatever is asked for, the answer is the whole file.
  void SetUp() override {
    // plutil -extract KEY raw -o - FILE: the file's text, or failure when it is missing.
    m.tools.add("plutil", Behaviour{.script = "for f; do :; done; [ -f \"$f\" ] || exit 1; cat \"$f\""});
    m.tools.add("launchctl");
    m.tools.add("lsregister");
  }
  // The arguments of each recorded call in the order made, without the program's name, so back()
  // is the last thing asked of launchctl and [0] its subcommand.
  std::vector<std::vector<std::string>> launchctl() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : m.tools.calls("launchctl")) out.push_back(c.args);
    return out;
  }
  // The mover is declared before the call so that the fake clock advances while guard_main waits
  // on it in this thread, and it ends with the scope. This always uses m.sys(); a test with its
  // own System has to call guard_main itself.
  void run_guard() {
    ClockMover mover(*m.clock, std::chrono::milliseconds(1000));
    mac::guard_main(data, m.sys());
  }
  // Reads the fake machine's clock, the one the guard judges by. Records dated from the real clock
  // would not fit its timing.
  uint64_t now() const { return health::now(*m.clock); }
};

TEST_F(GuardFixture, NothingPending) {
  fs::create_directories(mac::guard_plist(m.sys()).parent_path());
  // The content does not matter. The file is there so that its removal can be seen, as the guard
  // takes its own job away even when it had nothing to judge.
  std::ofstream(mac::guard_plist(m.sys())) << "x";
  run_guard();
  EXPECT_FALSE(fs::exists(mac::guard_plist(m.sys())));
  EXPECT_EQ(launchctl().back(), (std::vector<std::string>{"bootout", "gui/501/com.mavuremote.update-guard"}));
  EXPECT_NE(slurp(data / "logs/update.log").find("guard: nothing pending"), std::string::npos);
}

TEST_F(GuardFixture, AFreshHeartbeatKeepsTheNewVersion) {
  make_bundle(app, "1.0.4");
  // No bundle is made at work/previous, so a rollback could not succeed here: the result can only
  // be ok if the heartbeat was accepted.
  health::write(update, health::kPending, health::Pending{"1.0.4", "1.0.3", now(), app, work / "previous", 10});
  // A heartbeat dated ahead stays fresh however far the clock moves.
  health::write(update, health::kHealth, health::Marker{"1.0.4", 1, now(), now() + 100'000});
  run_guard();
  auto r = health::read<health::UpdateResult>(update, health::kResult);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->from, "1.0.3");
  // The pending record goes once it is judged, so a guard started again finds nothing pending.
  EXPECT_FALSE(fs::exists(update / "pending.json"));
  EXPECT_EQ(slurp(app / "Contents/Info.plist"), "1.0.4");
  EXPECT_EQ(launchctl().back()[0], "bootout");
}

TEST_F(GuardFixture, NoHeartbeatRestoresThePrevious) {
  make_bundle(app, "1.0.4");
  make_bundle(work / "previous", "1.0.3");
  // No heartbeat is written at all. The last field is left empty too, and the judgement then
  // reports its wait as 150 seconds, the number expected in the error text below.
  health::write(update, health::kPending, health::Pending{"1.0.4", "1.0.3", now(), app, work / "previous", std::nullopt});
  run_guard();
  auto r = health::read<health::UpdateResult>(update, health::kResult);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_TRUE(r->rolled_back);
  EXPECT_EQ(r->error_text, mavu_proto::text::Text("update-not-online").with("seconds", mavu_proto::text::Arg::num(150)));
  EXPECT_EQ(slurp(app / "Contents/Info.plist"), "1.0.3");
  // The previous bundle is moved rather than copied, and the new one does not stay behind under a
  // name of its own, so work holds neither afterwards.
  EXPECT_FALSE(fs::exists(work / "previous"));
  EXPECT_FALSE(fs::exists(work / "failed-1.0.4"));
  EXPECT_EQ(m.tools.calls("lsregister").back().args, (std::vector<std::string>{"-f", app.string()}));
  // The agent is restarted, then the guard boots itself out last.
  auto calls = launchctl();
  // This has to be an ASSERT: with fewer than two calls, size() - 2 wraps round as an unsigned
  // number and the next line would read out of bounds.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2][0], "kickstart");
  EXPECT_EQ(calls.back()[0], "bootout");
}

// A restore needs both the failed version in place and a previous bundle to put there. Each case
// breaks one of the two and expects the guard to report the cause and leave the bundles where they
// are.
TEST_F(GuardFixture, RestoreRefusals) {
  struct Case {
    // Empty stands for an app folder without an Info.plist: the fake plutil then fails and the
    // version reads as None.
    std::string in_place;  // version of the bundle at app
    bool previous_there;
    std::string cause;
  };
  const Case cases[] = {
      {"1.0.3", true, "the bundle in place is Some(\"1.0.3\"), not 1.0.4"},
      {"", true, "the bundle in place is None, not 1.0.4"},
      {"1.0.4", false, (apps.path() / ".mavu-update/previous").string() + " is missing"},
  };
  for (const Case& c : cases) {
    // The cases share one tree. Without this the previous bundle left by the second case would
    // still be there in the third, which needs it missing.
    fs::remove_all(app);
    fs::remove_all(work);
    if (!c.in_place.empty()) make_bundle(app, c.in_place);
    else fs::create_directories(app);
    if (c.previous_there) make_bundle(work / "previous", "1.0.3");
    health::write(update, health::kPending, health::Pending{"1.0.4", "1.0.3", now(), app, work / "previous", 60});
    run_guard();
    // The result file is not cleared between rounds, but each case expects a different cause, so a
    // result left from the round before does not pass.
    auto r = health::read<health::UpdateResult>(update, health::kResult);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_FALSE(r->rolled_back);
    ASSERT_TRUE(r->error_text);
    EXPECT_EQ(r->error_text->key, "error-cause");
    EXPECT_NE(r->error.find(c.cause), std::string::npos) << r->error;
    if (!c.in_place.empty()) {
      EXPECT_EQ(slurp(app / "Contents/Info.plist"), c.in_place);  // nothing moved
    }
    if (c.previous_there) {
      EXPECT_TRUE(fs::exists(work / "previous"));
    }
  }
}

TEST_F(GuardFixture, ALateStartTimesAgain) {
  make_bundle(app, "1.0.4");
  // The record is 1000 seconds old against a value of 10, so its time is long over when the guard
  // starts. The subtraction is unsigned and needs a clock that starts at 1000 or later.
  const uint64_t long_ago = now() - 1000;
  health::write(update, health::kPending, health::Pending{"1.0.4", "1.0.3", long_ago, app, work / "previous", 10});
  health::write(update, health::kHealth, health::Marker{"1.0.4", 1, now(), now() + 100'000});
  run_guard();
  EXPECT_NE(slurp(data / "logs/update.log").find("guard: restarted late, timing again from now"), std::string::npos);
  auto r = health::read<health::UpdateResult>(update, health::kResult);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
}

TEST_F(GuardFixture, StartGuardCopiesAndLoadsTheJob) {
  // This program lies outside any bundle, so it is copied alone, as work/guard-agent. The job is
  // then written to run that copy and not the program it was given.
  const fs::path exe = apps.write("bin/mavu-agent", "program");
  fs::create_directories(work);  // the install makes it
  mac::start_guard(data, exe, work, health::Pending{"1.0.4", "1.0.3", 5, app, work / "previous", 10}, m.sys());
  EXPECT_EQ(slurp(work / "guard-agent"), "program");
  EXPECT_EQ(slurp(mac::guard_plist(m.sys())), mac::guard_plist_body(work / "guard-agent", data));
  EXPECT_EQ(launchctl().back(),
            (std::vector<std::string>{"bootstrap", "gui/501", mac::guard_plist(m.sys()).string()}));
  EXPECT_TRUE(health::read<health::Pending>(update, health::kPending));

  // A bundle's agent: the whole bundle is copied (no ditto here: copied by us).
  const fs::path bundle = apps.path() / "Src.app";
  make_bundle(bundle, "1.0.3");
  // The fake plutil prints the whole file for any key, so the version written by make_bundle is
  // replaced by the executable's name, which is what is asked for here.
  std::ofstream(bundle / "Contents/Info.plist") << "mavu-agent";  // CFBundleExecutable
  mac::start_guard(data, bundle / "Contents/MacOS/mavu-agent", work,
                   health::Pending{"1.0.4", "1.0.3", 5, app, work / "previous", 10}, m.sys());
  // The single file from the first start is gone: a start leaves only the form of the copy that
  // its job runs.
  EXPECT_FALSE(fs::exists(work / "guard-agent"));
  EXPECT_EQ(slurp(work / "guard/Contents/MacOS/mavu-agent"), "agent 1.0.3");
  EXPECT_EQ(slurp(mac::guard_plist(m.sys())), mac::guard_plist_body(work / "guard/Contents/MacOS/mavu-agent", data));

  // launchd refuses: the record and the file go again.
  m.tools.add("launchctl", Behaviour{.err = "Bootstrap failed: 5\n", .exit_code = 5});
  try {
    mac::start_guard(data, exe, work, health::Pending{"1.0.4", "1.0.3", 5, app, work / "previous", 10}, m.sys());
    ADD_FAILURE() << "no error";
  } catch (const mavu_base::Error& e) {
    // The tool's error output becomes the cause, without its line break, behind the name of the
    // step that failed.
    EXPECT_EQ(e.to_string(), "start the update guard: Bootstrap failed: 5");
  }
  // The two starts above had left a pending record and a plist, so this shows that a refused start
  // clears them and not just that it writes none.
  EXPECT_FALSE(health::read<health::Pending>(update, health::kPending));
  EXPECT_FALSE(fs::exists(mac::guard_plist(m.sys())));
}

// ------------------------------------------------------------- the install

void add_entry(zip_t* z, const std::string& name, const std::string& content, uint32_t mode = 0100644) {
  // libzip reads the buffer only when the archive is closed, long after content may be gone, so it
  // gets a copy. The last argument of zip_source_buffer hands that copy over to be released with
  // free, hence malloc. The extra byte keeps an empty entry from asking for zero bytes.
  char* copy = static_cast<char*>(malloc(content.size() + 1));
  memcpy(copy, content.data(), content.size());
  zip_source_t* src = zip_source_buffer(z, copy, content.size(), 1);
  zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
  // Zip keeps Unix modes in the upper 16 bits of the external attributes: 0100755 is 0x81ED and is
  // stored as 0x81ED0000. The file type is part of the mode, which is how an entry becomes a link.
  zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, mode << 16);
}

// Builds a package holding one bundle, its Info.plist again being just the version. An extra entry
// whose name ends in "link" is stored as a symbolic link with its content as the target; the
// others are plain files. Another app_name gives a package without a .app folder.
fs::path make_package(const fs::path& where, const std::string& version,
                      const std::vector<std::pair<std::string, std::string>>& extra = {},
                      const std::string& app_name = "Mavu Remote.app") {
  fs::path zip_path = where / ("Mavu-" + version + "-macos.zip");
  int err = 0;
  // The name depends on the version alone, so a second package of the same version replaces the
  // first, with none of its entries kept.
  zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  add_entry(z, app_name + "/Contents/Info.plist", version);
  add_entry(z, app_name + "/Contents/MacOS/mavu-agent", "agent " + version, 0100755);
  for (const auto& [name, content] : extra) add_entry(z, name, content, name.ends_with("link") ? 0120777 : 0100644);
  // The archive is written to disk here; until then the path returned below has no finished file.
  zip_close(z);
  return zip_path;
}

struct InstallFixture : GuardFixture {
  mac::InstallOptions options() const {
    mac::InstallOptions o;
    // An empty number, yet the guard is still started: the swap test finds its pending record,
    // with stable unset.
    o.guard = std::optional<uint64_t>();
    o.data = data;
    o.guard_exe = apps.path() / "bin/mavu-agent";
    o.reopen = true;
    return o;
  }
  void SetUp() override {
    GuardFixture::SetUp();
    // With this pgrep no main app counts as running, although options() asks for a reopen.
    m.tools.add("pgrep");
    apps.write("bin/mavu-agent", "program");
    make_bundle(app, "1.0.3");
  }
  // An empty string means the install went through, which also changes the tree. Only
  // mavu_base::Error is turned into text; any other exception reaches the test and fails it.
  std::string error_of(const fs::path& package, const std::string& version) {
    try {
      mac::install(package, app, version, options(), m.sys());
    } catch (const mavu_base::Error& e) {
      return e.to_string();
    }
    return "";
  }
};

TEST_F(InstallFixture, SwapsAndKeepsThePrevious) {
  const fs::path pkg = make_package(apps.path(), "1.0.4");
  // Leftovers under other names, next to the work folder and inside it, which the install is
  // expected to clear away.
  fs::create_directories(apps.path() / ".mavu-update-old/x");
  make_bundle(work / "previous.app", "0.9");
  std::ofstream(update / "reopen.json") << "stale";
  mac::install(pkg, app, "1.0.4", options(), m.sys());
  EXPECT_EQ(slurp(app / "Contents/Info.plist"), "1.0.4");
  EXPECT_EQ(slurp(work / "previous/Contents/Info.plist"), "1.0.3");
  EXPECT_FALSE(fs::exists(apps.path() / ".mavu-update-old"));
  EXPECT_FALSE(fs::exists(work / "previous.app"));
  EXPECT_FALSE(fs::exists(work / "new-1.0.4"));
  EXPECT_FALSE(fs::exists(pkg));
  EXPECT_FALSE(fs::exists(update / "reopen.json"));  // no main app runs
  auto p = health::read<health::Pending>(update, health::kPending);
  ASSERT_TRUE(p);
  // The install is told only the new version, so this one was read from the bundle in place before
  // it was moved.
  EXPECT_EQ(p->from, "1.0.3");
  EXPECT_EQ(p->app, app);
  EXPECT_EQ(p->previous, work / "previous");
  EXPECT_FALSE(p->stable);
  // The last call is the bootstrap: after a good swap the guard stays loaded to judge the new
  // version.
  EXPECT_EQ(launchctl().back()[0], "bootstrap");
  EXPECT_NE(slurp(data / "logs/update.log").find("installed 1.0.4 over 1.0.3; previous kept at " + (work / "previous").string()),
            std::string::npos);
}

// The refusals run one after another on the same tree. That works only because a refused package
// changes nothing, which the checks in the middle confirm.
TEST_F(InstallFixture, Refusals) {
  EXPECT_EQ(error_of(make_package(apps.path(), "1.0.5"), "1.0.4"), "the package holds version 1.0.5, not 1.0.4");
  EXPECT_FALSE(fs::exists(work / "new-1.0.4"));
  EXPECT_EQ(error_of(make_package(apps.path(), "1.0.4", {}, "Mavu Remote"), "1.0.4"), "no .app in the package");
  m.tools.add("codesign", Behaviour{.exit_code = 1});
  EXPECT_EQ(error_of(make_package(apps.path(), "1.0.4"), "1.0.4"), "the new version's code signature is invalid");
  // Adding a tool again replaces its behaviour. The signature passes from here on, so the next
  // refusals come from the entries themselves.
  m.tools.add("codesign");
  EXPECT_TRUE(error_of(make_package(apps.path(), "1.0.4", {{"../evil", "x"}}), "1.0.4").starts_with("unzip: refused zip entry ../evil"));
  // The link sits in the app folder, so the first ".." reaches the folder unpacked into and the
  // other two leave it.
  EXPECT_TRUE(error_of(make_package(apps.path(), "1.0.4", {{"Mavu Remote.app/out-link", "../../../etc"}}), "1.0.4")
                  .starts_with("unzip: refused link"));
  EXPECT_FALSE(fs::exists(apps.path() / "evil"));
  EXPECT_FALSE(fs::exists(work / "new-1.0.4"));  // nothing of a refused package stays
  // Nothing moved, no guard started.
  EXPECT_EQ(slurp(app / "Contents/Info.plist"), "1.0.3");
  EXPECT_FALSE(health::read<health::Pending>(update, health::kPending));
  // The guard is started only once a package has passed its checks, so launchctl has not been
  // called at all.
  EXPECT_TRUE(launchctl().empty());
  // A ditto that fails.
  m.tools.add("ditto", Behaviour{.err = "ditto: bad zip\n", .exit_code = 1});
  // When ditto is on the machine it does the unpacking, and its error output is passed on as it
  // is, line break included.
  EXPECT_EQ(error_of(make_package(apps.path(), "1.0.4"), "1.0.4"), "unzip: ditto: bad zip\n");
}

TEST_F(InstallFixture, NoWriteAccess) {
  // Root writes anywhere: the folder is a file instead, which no one can create below.
  mavu_testing::TempDir other;
  const fs::path blocked = other.path() / "blocked";
  std::ofstream(blocked) << "x";
  const fs::path pkg = make_package(apps.path(), "1.0.4");
  try {
    mac::install(pkg, blocked / "sub/Mavu Remote.app", "1.0.4", options(), m.sys());
    ADD_FAILURE();
  } catch (const mavu_base::Error& e) {
    // The chain begins with the outermost message; the system's own error comes behind it and is
    // not compared.
    EXPECT_EQ(e.chain().front().message, "no write access to " + (blocked / "sub").string());
  }
}

TEST_F(InstallFixture, AFailedSwapPutsTheBundleBack) {
  const fs::path pkg = make_package(apps.path(), "1.0.4");
  const fs::path reopen_rec = update / "reopen.json";
  mac::System sys = m.sys();
  sys.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    // Moving the old bundle out to work/previous has another target and goes through. Only moves
    // into app are caught: the new version is refused, and the one coming from "previous" is
    // really made, where fs::rename clears the error set just above.
    if (to == app) {
      ec = std::make_error_code(std::errc::permission_denied);
      if (from.filename() == "previous") fs::rename(from, to, ec);  // the way back works
      return;
    }
    fs::rename(from, to, ec);
  };
  try {
    mac::install(pkg, app, "1.0.4", options(), sys);
    ADD_FAILURE();
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.chain().front().message, "put the new version in place");
  }
  EXPECT_EQ(slurp(app / "Contents/Info.plist"), "1.0.3");
  EXPECT_FALSE(health::read<health::Pending>(update, health::kPending));
  EXPECT_FALSE(fs::exists(reopen_rec));
  EXPECT_FALSE(fs::exists(work / "new-1.0.4"));
  // The guard had been started before the swap, so with the old version back its job is booted out
  // again.
  EXPECT_EQ(launchctl().back(), (std::vector<std::string>{"bootout", "gui/501/com.mavuremote.update-guard"}));
}

TEST_F(InstallFixture, ABundleThatCannotBePutBackIsLeftToTheGuard) {
  const fs::path pkg = make_package(apps.path(), "1.0.4");
  mac::System sys = m.sys();
  sys.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (to == app) {
      ec = std::make_error_code(std::errc::io_error);  // neither the new nor the old one goes back
      return;
    }
    fs::rename(from, to, ec);
  };
  EXPECT_THROW(mac::install(pkg, app, "1.0.4", options(), sys), mavu_base::Error);
  // The old bundle is still at work/previous and nothing is at app. That is why the guard and its
  // record must outlive this failure.
  EXPECT_FALSE(fs::exists(app));
  // The guard stays with its record, and the failure is on record.
  EXPECT_TRUE(health::read<health::Pending>(update, health::kPending));
  EXPECT_EQ(launchctl().back()[0], "bootstrap");
  auto r = health::read<health::UpdateResult>(update, health::kResult);
  ASSERT_TRUE(r);
  EXPECT_NE(r->error.find("put the new version in place"), std::string::npos);

  // At its judgement the guard moves the previous bundle into the empty place.
  run_guard();
  // run_guard uses m.sys(), whose rename works. An app path with nothing there is accepted for a
  // restore, unlike a folder whose version cannot be read.
  EXPECT_EQ(slurp(app / "Contents/Info.plist"), "1.0.3");
  r = health::read<health::UpdateResult>(update, health::kResult);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->rolled_back);
}

TEST_F(GuardFixture, AFailedPutBackLeavesTheNewBundleInPlace) {
  make_bundle(app, "1.0.4");
  make_bundle(work / "previous", "1.0.3");
  health::write(update, health::kPending, health::Pending{"1.0.4", "1.0.3", now(), app, work / "previous", 60});
  mac::System sys = m.sys();
  sys.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    // The old bundle cannot leave work/previous, while every other move works. The guard can
    // therefore clear the place and still undo that when the restore fails.
    if (from.filename() == "previous") {
      ec = std::make_error_code(std::errc::io_error);
      return;
    }
    fs::rename(from, to, ec);
  };
  {
    // run_guard would take m.sys() and miss the failing rename, so the same steps are written out
    // with sys.
    ClockMover mover(*m.clock, std::chrono::milliseconds(1000));
    mac::guard_main(data, sys);
  }
  EXPECT_EQ(slurp(app / "Contents/Info.plist"), "1.0.4");
  auto r = health::read<health::UpdateResult>(update, health::kResult);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->rolled_back);
  EXPECT_NE(r->error.find("put the previous version back"), std::string::npos) << r->error;
}

}  // namespace
