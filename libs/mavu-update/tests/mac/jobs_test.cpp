// The login jobs on both backends: launchd where launchctl is on the path,
// systemd user units elsewhere (fake launchctl and systemctl record calls).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "mac_support.hpp"
#include "mavu_update/health.hpp"
#include "mavu_update/jobs.hpp"
#include "mavu_testing/fake_launchd.hpp"
#include "mac/tools.hpp"

namespace fs = std::filesystem;
namespace mac = mavu_update::mac;
namespace jobs = mavu_update::mac::jobs;
namespace health = mavu_update::health;
using mac_support::Machine;
using mavu_testing::Behaviour;
using Lines = std::vector<std::string>;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One line per recorded call, its arguments joined by spaces and the tool's name left out. An
// argument that holds a space looks like two, which the expected lines have to allow for.
Lines calls(const Machine& m, std::string_view tool) {
  Lines out;
  for (const auto& c : m.tools.calls(tool)) {
    std::string line;
    for (const auto& a : c.args) line += (line.empty() ? "" : " ") + a;
    out.push_back(line);
  }
  return out;
}

TEST(JobUnits, TextsExactly) {
  // The two kinds of line need different escapes. A percent sign is doubled everywhere, since
  // systemd reads specifiers in both: "/d/100%" becomes "/d/100%%". A dollar sign stays single in
  // Environment=, where systemd expands no variables, but is doubled in ExecStart=, where it does.
  // Quotes and backslashes get a backslash inside the quoted values.
  EXPECT_EQ(jobs::agent_unit_body("/A/Mavu Remote.app/Contents/MacOS/mavu-agent", "/d/100%/logs/launchd.log",
                                  "/d/100% \"x\"/$HOME"),
            "[Unit]\n"
            "Description=Mavu Remote host agent\n"
            "\n[Service]\n"
            "ExecStart=\"/A/Mavu Remote.app/Contents/MacOS/mavu-agent\" run\n"
            "Environment=\"MAVU_AGENT_DATA=/d/100%% \\\"x\\\"/$HOME\"\n"
            "Restart=always\n"
            "LimitNOFILE=8192\n"
            "StandardError=append:/d/100%%/logs/launchd.log\n"
            "\n[Install]\n"
            "WantedBy=default.target\n");
  // Quotes, specifiers and variables in the paths cannot change the command line.
  EXPECT_EQ(jobs::guard_unit_body("/w/.mavu-update/guard-agent", "/h/a \"b\"/$HOME/%u\\x"),
            "[Unit]\n"
            "Description=Mavu Remote update guard\n"
            "\n[Service]\n"
            "ExecStart=\"/w/.mavu-update/guard-agent\" update-guard --data \"/h/a \\\"b\\\"/$$HOME/%%u\\\\x\"\n"
            "Restart=no\n"
            "\n[Install]\n"
            "WantedBy=default.target\n");
  // A line break would end the directive and let the rest of the path stand as a line of its own
  // in the unit. It is refused with an error instead of escaped, and so is a carriage return, in
  // the program's path as well as in the data path.
  EXPECT_THROW(jobs::guard_unit_body("/w/guard-agent", "/d\nExecStartPre=/bin/evil"), mavu_base::Error);
  EXPECT_THROW(jobs::guard_unit_body("/w/g\r", "/d"), mavu_base::Error);
  EXPECT_THROW(jobs::agent_unit_body("/w/mavu-agent", "/l", "/d\nExecStartPre=/bin/evil"), mavu_base::Error);
  EXPECT_EQ(jobs::unit_path("/h", mac::kGuardLabel), "/h/.config/systemd/user/com.mavuremote.update-guard.service");
}

// A test picks its backend by adding tools before the first call. pending is built from app and
// work and must stay below them, while exe is only known once SetUp has written the program.
struct Jobs : ::testing::Test {
  Machine m;
  mavu_testing::TempDir apps;
  fs::path app = apps.path() / "Mavu Remote.app";
  fs::path work = apps.path() / ".mavu-update";
  fs::path data = apps.path() / "data";
  fs::path update = data / "update";
  fs::path exe;
  health::Pending pending{"1.0.4", "1.0.3", 5, app, work / "previous", 10};
  void SetUp() override {
    // plutil is present but fails, so nothing can be learnt from a property list through it.
    m.tools.add("plutil", Behaviour{.exit_code = 1});
    exe = apps.write("bin/mavu-agent", "program");
    fs::create_directories(work);
  }
  void use_launchd() { m.tools.add("launchctl"); }
  // Calling this again changes how systemctl answers but keeps the calls recorded so far.
  void use_systemd(Behaviour b = {}) { m.tools.add("systemctl", b); }
  fs::path unit() { return mac::guard_unit(m.sys()); }
};

TEST_F(Jobs, StartGuardWithLaunchd) {
  use_launchd();
  // Both tools are there, which shows that launchctl decides: systemctl is not called and no unit
  // is written.
  use_systemd();
  mac::start_guard(data, exe, work, pending, m.sys());
  const std::string job = "gui/501/com.mavuremote.update-guard";
  // The bootout comes first even on a first start, so that a job still loaded under the same label
  // cannot block the bootstrap.
  EXPECT_EQ(calls(m, "launchctl"),
            (Lines{"bootout " + job, "bootstrap gui/501 " + mac::guard_plist(m.sys()).string()}));
  EXPECT_TRUE(calls(m, "systemctl").empty());
  EXPECT_FALSE(fs::exists(unit()));
  EXPECT_EQ(slurp(mac::guard_plist(m.sys())), mac::guard_plist_body(work / "guard-agent", data));
}

TEST_F(Jobs, StartGuardWithSystemd) {
  use_systemd();
  mac::start_guard(data, exe, work, pending, m.sys());
  // The order matters: the old unit is stopped, then the new file is written and systemd has to
  // reload before it can enable it. The disable is sent even though no unit exists yet.
  EXPECT_EQ(calls(m, "systemctl"),
            (Lines{"--user disable --now com.mavuremote.update-guard.service", "--user daemon-reload",
                   "--user enable --now com.mavuremote.update-guard.service"}));
  EXPECT_EQ(unit(), m.home.path() / ".config/systemd/user/com.mavuremote.update-guard.service");
  EXPECT_EQ(slurp(unit()), "[Unit]\n"
                           "Description=Mavu Remote update guard\n"
                           "\n[Service]\n"
                           "ExecStart=\"" + (work / "guard-agent").string() + "\" update-guard --data \"" +
                               data.string() + "\"\n"
                           "Restart=no\n"
                           "\n[Install]\n"
                           "WantedBy=default.target\n");
  // The LaunchAgent file is kept too: the guard's records name it.
  EXPECT_EQ(slurp(mac::guard_plist(m.sys())), mac::guard_plist_body(work / "guard-agent", data));
  EXPECT_TRUE(health::read<health::Pending>(update, health::kPending));
  EXPECT_NE(slurp(data / "logs/update.log").find("guard started for 1.0.4 (from 1.0.3)"), std::string::npos);

  // A second start stops the first guard's unit and removes its file first.
  mac::start_guard(data, exe, work, pending, m.sys());
  // Three calls from the first start and four from the second. Removing the old file now costs a
  // reload of its own, so the second start is disable, daemon-reload, daemon-reload, enable, and
  // index 4 is the reload after the removal.
  EXPECT_EQ(calls(m, "systemctl").size(), 7u);
  EXPECT_EQ(calls(m, "systemctl")[4], "--user daemon-reload");
}

TEST_F(Jobs, AFailedSystemdStartLeavesNothing) {
  use_systemd(Behaviour{.err = "Failed to connect to bus: No medium found\n", .exit_code = 1});
  try {
    mac::start_guard(data, exe, work, pending, m.sys());
    ADD_FAILURE() << "no error";
  } catch (const mavu_base::Error& e) {
    // The same wording as with launchd: the step, then the tool's error output without its line
    // break.
    EXPECT_EQ(e.to_string(), "start the update guard: Failed to connect to bus: No medium found");
  }
  // The record and both job files are gone, so nothing is left that could judge an update which
  // never got a guard.
  EXPECT_FALSE(health::read<health::Pending>(update, health::kPending));
  EXPECT_FALSE(fs::exists(mac::guard_plist(m.sys())));
  EXPECT_FALSE(fs::exists(unit()));

  // A path with a line break is refused before anything is loaded.
  use_systemd();
  // The failed start above is still in the record of calls, so only those from this index on
  // belong to the refused path.
  const size_t before = calls(m, "systemctl").size();
  // The data path goes into the unit's ExecStart line, whose text is refused when it holds a line
  // break. The pending record is looked for under this odd path, since that is where it would have
  // been written.
  const fs::path odd = apps.path() / "da\nta";
  EXPECT_THROW(mac::start_guard(odd, exe, work, pending, m.sys()), mavu_base::Error);
  EXPECT_FALSE(health::read<health::Pending>(odd / "update", health::kPending));
  EXPECT_FALSE(fs::exists(unit()));
  const Lines all = calls(m, "systemctl");
  const Lines after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  // Calls that stop an earlier guard may still be made, so the list need not be empty. "disable"
  // does not contain "enable" and does not upset the match.
  EXPECT_THAT(after, ::testing::Not(::testing::Contains(::testing::HasSubstr("enable"))));
}

TEST_F(Jobs, StopGuardOnBothBackends) {
  use_launchd();
  use_systemd();
  mac::stop_guard(m.sys());
  EXPECT_EQ(calls(m, "launchctl"), (Lines{"bootout gui/501/com.mavuremote.update-guard"}));
  EXPECT_TRUE(calls(m, "systemctl").empty());

  // A second machine without launchctl, since the one in the fixture would go on choosing launchd.
  Machine s;
  s.tools.add("systemctl");
  const fs::path file = mac::guard_unit(s.sys());
  fs::create_directories(file.parent_path());
  // The unit file only has to exist: its removal is what makes the daemon-reload below necessary.
  std::ofstream(file) << "[Service]\n";
  mac::stop_guard(s.sys());
  EXPECT_EQ(calls(s, "systemctl"),
            (Lines{"--user disable --now com.mavuremote.update-guard.service", "--user daemon-reload"}));
  EXPECT_FALSE(fs::exists(file));
  // Nothing loaded, no file: only the bootout, whose failure is ignored.
  s.tools.add("systemctl", Behaviour{.exit_code = 1});
  mac::stop_guard(s.sys());
  // Two calls from the first stop and one from this one. No file was removed, so no reload
  // follows.
  EXPECT_EQ(calls(s, "systemctl").size(), 3u);
}

TEST_F(Jobs, AGuardWithNothingPendingStopsItsUnit) {
  use_systemd();
  const fs::path file = unit();
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "[Service]\n";
  // No clock mover is needed: with nothing pending the guard returns without waiting.
  mac::guard_main(data, m.sys());
  EXPECT_EQ(calls(m, "systemctl").front(), "--user disable --now com.mavuremote.update-guard.service");
  EXPECT_FALSE(fs::exists(file));
}

// The answer is true only when systemctl succeeds and prints "yes". A failure or an empty answer
// counts as no reload needed, as the third and fourth cases show.
TEST_F(Jobs, AgentNeedsReloadWithSystemd) {
  struct Case {
    Behaviour show;
    bool want;
  };
  const Case cases[] = {
      {Behaviour{.out = "yes\n"}, true},
      {Behaviour{.out = "no\n"}, false},
      {Behaviour{.out = "yes\n", .exit_code = 1}, false},  // no user manager
      {Behaviour{}, false},
  };
  for (const Case& c : cases) {
    // A new machine for each case keeps the recorded calls apart, so exactly one is expected
    // below.
    Machine s;
    s.tools.add("systemctl", c.show);
    EXPECT_EQ(mac::agent_needs_reload(s.sys()), c.want) << c.show.out;
    EXPECT_EQ(calls(s, "systemctl"),
              (Lines{"--user show --property=NeedDaemonReload --value com.mavuremote.agent.service"}));
  }
  // No systemctl either: false.
  Machine none;
  mac::System bare = none.sys();
  bare.runner = none.tools.runner();
  EXPECT_FALSE(mac::agent_needs_reload(bare));
}

TEST_F(Jobs, RestartAgentWithSystemd) {
  const std::string show = "--user show --property=NeedDaemonReload --value com.mavuremote.agent.service";
  // The loaded unit matches its file: a restart.
  use_systemd(Behaviour{.out = "no\n"});
  mac::restart_agent(m.sys());
  // The question is asked before the restart, and its "no" is what keeps daemon-reload and enable
  // out of the list.
  EXPECT_EQ(calls(m, "systemctl"), (Lines{show, "--user restart com.mavuremote.agent.service"}));

  // The file changed since the unit was loaded: loaded again, waited for.
  Machine s;
  // The first argument is --user, so the subcommand is the second. Only show prints "yes"; the
  // closing exit 0 makes the other calls succeed, where the failed test would otherwise leave
  // status 1.
  s.tools.add("systemctl", Behaviour{.script = "[ \"$2\" = show ] && echo yes; exit 0"});
  mac::restart_agent(s.sys());
  // The reload has to come before the restart, or systemd would start the agent again from the old
  // unit. The restart has no --no-block, so systemctl returns only when it is done.
  EXPECT_EQ(calls(s, "systemctl"), (Lines{show, "--user daemon-reload", "--user enable com.mavuremote.agent.service",
                                          "--user restart com.mavuremote.agent.service"}));
  EXPECT_TRUE(calls(s, "launchctl").empty());
}

TEST_F(Jobs, ReloadAgentOnBothBackends) {
  // launchd: the script boots the job out, waits until launchd forgot it, loads the file.
  use_launchd();
  // This file is the fake launchd's memory: bootout creates it, and from then on print fails as it
  // does for a job that is not loaded.
  const std::string gone = (m.home.path() / "gone").string();
  m.tools.add("launchctl", Behaviour{.script = "[ \"$1\" = print ] && [ -f '" + gone + "' ] && exit 1; "
                                               "[ \"$1\" = bootout ] && : > '" + gone + "'; exit 0"});
  use_systemd();
  mac::reload_agent(true, m.sys());
  // A single print is enough, as the job is already gone at the first look. The bootstrap must not
  // come earlier, because launchd refuses a label it still holds.
  EXPECT_EQ(calls(m, "launchctl"),
            (Lines{"bootout gui/501/com.mavuremote.agent", "print gui/501/com.mavuremote.agent",
                   "bootstrap gui/501 " + mac::agent_plist(m.sys()).string()}));
  EXPECT_TRUE(calls(m, "systemctl").empty());

  // systemd, not waiting (the caller is the agent itself): the restart is only queued.
  Machine s;
  s.tools.add("systemctl");
  // With false the restart gets --no-block: it would stop the very process that is waiting for it.
  // The reload and the enable are still waited for.
  mac::reload_agent(false, s.sys());
  EXPECT_EQ(calls(s, "systemctl"), (Lines{"--user daemon-reload", "--user enable com.mavuremote.agent.service",
                                          "--user --no-block restart com.mavuremote.agent.service"}));
}

}  // namespace

namespace {

// unit_program has to undo exactly what the unit bodies escape, so the paths bring a space,
// quotes, a percent sign, a dollar sign in the middle and at the end, and a backslash.
TEST(JobUnits, TheProgramReadsBackFromTheUnit) {
  for (const std::string p : {"/A/Mavu Remote.app/Contents/MacOS/mavu-agent", "/a \"b\"/100%/$HOME/x\\y", "/x$"}) {
    EXPECT_EQ(jobs::unit_program(jobs::agent_unit_body(p, "/l", "/d")), p);
    EXPECT_EQ(jobs::unit_program(jobs::guard_unit_body(p, "/d")), p);
  }
  // Only a quoted program is taken, the form the unit bodies write. A bare path, a quote that is
  // not closed and an empty text all give no answer.
  EXPECT_EQ(jobs::unit_program("[Service]\nExecStart=/bin/x run\n"), std::nullopt);
  EXPECT_EQ(jobs::unit_program("[Service]\nExecStart=\"/bin/x\n"), std::nullopt);
  EXPECT_EQ(jobs::unit_program(""), std::nullopt);
}

TEST(JobUnits, TheAgentsUnitFollowsAMigratedBundle) {
  Machine m;
  m.tools.add("plutil", Behaviour{.exit_code = 1});  // no LaunchAgent file to read
  m.tools.add("lsregister");
  mavu_testing::TempDir apps;
  const fs::path data = apps.path() / "data";
  const fs::path old = apps.path() / "Mavu.app";
  const fs::path renamed = apps.path() / "Mavu Remote.app";
  apps.write("Mavu.app/Contents/MacOS/mavu-agent", "x");
  const fs::path unit = jobs::unit_path(m.home.path(), mac::kAgentLabel);
  fs::create_directories(unit.parent_path());
  // The unit starts with a log path that does not belong to data, so the check after the move can
  // tell a unit written anew from one with only its program replaced.
  std::ofstream(unit) << jobs::agent_unit_body(old / "Contents/MacOS/mavu-agent", "/old/launchd.log", data);
  // The bundle is renamed beside itself and its new path returned. The unit's program lies inside
  // the old bundle, so the unit has to follow or it would name a path that is gone.
  EXPECT_EQ(mac::migrate_bundle(old, data, m.sys()), renamed);
  EXPECT_EQ(slurp(unit),
            jobs::agent_unit_body(renamed / "Contents/MacOS/mavu-agent", data / "logs/launchd.log", data));

  // A unit naming a program elsewhere stays as it is.
  fs::rename(renamed, old);
  const std::string elsewhere = jobs::agent_unit_body("/opt/mavu-agent", "/l", "/d");
  std::ofstream(unit) << elsewhere;
  // The bundle is renamed all the same; only the unit is left alone.
  EXPECT_EQ(mac::migrate_bundle(old, data, m.sys()), renamed);
  EXPECT_EQ(slurp(unit), elsewhere);

  // With launchd the unit is not touched.
  fs::rename(renamed, old);
  m.tools.add("launchctl");
  // This program does lie in the old bundle, so the presence of launchctl is the only thing that
  // keeps the unit from being rewritten.
  const std::string inside = jobs::agent_unit_body(old / "Contents/MacOS/mavu-agent", "/l", "/d");
  std::ofstream(unit) << inside;
  EXPECT_EQ(mac::migrate_bundle(old, data, m.sys()), renamed);
  EXPECT_EQ(slurp(unit), inside);
}

}  // namespace

namespace {

TEST(JobUnits, AFailedUpdateRestoredUnderSystemd) {
  Machine m;
  mavu_testing::TempDir apps;
  const fs::path app = apps.path() / "Mavu Remote.app";
  const fs::path previous = apps.path() / ".mavu-update/previous";
  const fs::path data = apps.path() / "data";
  // plutil prints the bundle's Info.plist, which holds its version.
  m.tools.add("plutil", Behaviour{.script = "for f; do :; done; [ -f \"$f\" ] || exit 1; cat \"$f\""});
  m.tools.add("lsregister");
  // Every call prints "no", which only matters for the question about NeedDaemonReload: the agent
  // then gets a plain restart.
  m.tools.add("systemctl", Behaviour{.out = "no\n"});
  apps.write("Mavu Remote.app/Contents/Info.plist", "1.0.4");
  apps.write(".mavu-update/previous/Contents/Info.plist", "1.0.3");
  const fs::path unit = mac::guard_unit(m.sys());
  fs::create_directories(unit.parent_path());
  // The guard's unit has to exist beforehand for its removal at the end to mean anything. Its
  // program is never run.
  std::ofstream(unit) << jobs::guard_unit_body("/g", data);
  // No heartbeat follows this record, so the guard waits out its time and then restores the
  // previous version.
  health::write(data / "update", health::kPending,
                health::Pending{"1.0.4", "1.0.3", health::now(*m.clock), app, previous, std::nullopt});
  {
    mac_support::ClockMover mover(*m.clock, std::chrono::milliseconds(1000));
    mac::guard_main(data, m.sys());
  }
  // The fake plutil prints this file as the version, so its text shows which of the two bundles is
  // now in place.
  EXPECT_EQ(slurp(app / "Contents/Info.plist"), "1.0.3");
  auto r = health::read<health::UpdateResult>(data / "update", health::kResult);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->rolled_back);
  // The agent's unit is restarted, then the guard's own unit goes, last.
  EXPECT_EQ(calls(m, "systemctl"),
            (Lines{"--user show --property=NeedDaemonReload --value com.mavuremote.agent.service",
                   "--user restart com.mavuremote.agent.service",
                   "--user disable --now com.mavuremote.update-guard.service", "--user daemon-reload"}));
  // The agent's restart has to come before the guard's disable --now, since that stops the unit a
  // real guard runs in.
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_TRUE(m.tools.calls("launchctl").empty());
}

// A machine without plutil (Linux): the property lists are read here, so
// versions, the guard's bundle test and the LaunchAgent's program still
// answer, and a failed update is still put back.
TEST(JobUnits, AFailedUpdateRestoredWithoutPlutil) {
  Machine m;
  mavu_testing::TempDir apps;
  const fs::path app = apps.path() / "Mavu Remote.app";
  const fs::path previous = apps.path() / ".mavu-update/previous";
  const fs::path data = apps.path() / "data";
  // plutil is left out on purpose, so the reading falls to the program's own code.
  m.tools.add("lsregister");
  m.tools.add("systemctl", Behaviour{.out = "no\n"});
  // That code needs real property lists, where the plain version text used with the fake plutil
  // would not do.
  apps.write("Mavu Remote.app/Contents/Info.plist", mavu_testing::info_plist("mavu", "1.0.4"));
  apps.write(".mavu-update/previous/Contents/Info.plist", mavu_testing::info_plist("mavu", "1.0.3"));
  EXPECT_EQ(mac::bundle_version(app, m.sys().runner), "1.0.4");
  // A bundle that does not exist gives no version instead of an error.
  EXPECT_EQ(mac::bundle_version(apps.path() / "none.app", m.sys().runner), std::nullopt);
  health::write(data / "update", health::kPending,
                health::Pending{"1.0.4", "1.0.3", health::now(*m.clock), app, previous, std::nullopt});
  {
    mac_support::ClockMover mover(*m.clock, std::chrono::milliseconds(1000));
    mac::guard_main(data, m.sys());
  }
  // The version is read the same way as before the guard ran, so the change from 1.0.4 to 1.0.3
  // shows that the bundles were swapped.
  EXPECT_EQ(mac::bundle_version(app, m.sys().runner), "1.0.3");
  auto r = health::read<health::UpdateResult>(data / "update", health::kResult);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->rolled_back) << r->error;
}

TEST(JobUnits, TheInstalledBundleWithoutLaunchdIsTheUnits) {
  Machine m;
  m.tools.add("systemctl");
  // Without a unit file there is nothing to name a bundle, and the answer is empty.
  EXPECT_EQ(mac::installed_bundle(m.sys()), std::nullopt);
  const fs::path unit = jobs::unit_path(m.home.path(), mac::kAgentLabel);
  fs::create_directories(unit.parent_path());
  std::ofstream(unit) << jobs::agent_unit_body("/Apps/Mavu Remote.app/Contents/MacOS/mavu-agent", "/d/logs/launchd.log",
                                               "/d");
  // The test creates no such bundle. The answer comes from the program's path in the unit, cut
  // back from Contents/MacOS/mavu-agent to the .app folder.
  EXPECT_EQ(mac::installed_bundle(m.sys()), fs::path("/Apps/Mavu Remote.app"));
  // With launchd the LaunchAgent names it (read here without plutil).
  m.tools.add("launchctl");
  // The unit is still there but is no longer asked once launchctl is found, and no LaunchAgent has
  // been written yet.
  EXPECT_EQ(mac::installed_bundle(m.sys()), std::nullopt);
  const fs::path plist = mac::agent_plist(m.sys());
  fs::create_directories(plist.parent_path());
  // The ampersand must be escaped in the XML and turned back when read, or the folder's name would
  // come out wrong.
  std::ofstream(plist) << mac::agent_plist_body("/A & B/Mavu.app/Contents/MacOS/mavu-agent", "/d/l");
  EXPECT_EQ(mac::installed_bundle(m.sys()), fs::path("/A & B/Mavu.app"));
}

TEST(JobUnits, PropertyListValuesReadHere) {
  const std::string doc = mac::agent_plist_body("/a<b&c/Mavu.app/Contents/MacOS/mavu-agent", "/d/l");
  // A key may end in a dot and an index into an array. ProgramArguments has two entries, so .0 and
  // .1 answer and .2 is past the end. Only strings give a value; another type gives the same empty
  // answer as a missing key.
  struct Case {
    std::string key;
    std::optional<std::string> want;
  } cases[] = {
      {"Label", "com.mavuremote.agent"},
      {"ProgramArguments.0", "/a<b&c/Mavu.app/Contents/MacOS/mavu-agent"},
      {"ProgramArguments.1", "run"},
      {"ProgramArguments.2", std::nullopt},
      {"ProgramArguments", std::nullopt},  // an array, not a string
      {"RunAtLoad", std::nullopt},         // a boolean
      {"StandardErrorPath", "/d/l"},
      {"Missing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mac::detail::plist_value(doc, c.key), c.want) << c.key;
  // The same reader on a bundle's Info.plist, with the key that holds the version.
  EXPECT_EQ(mac::detail::plist_value(mavu_testing::info_plist("mavu-agent", "1.0.4"), "CFBundleShortVersionString"),
            "1.0.4");
}

}  // namespace
