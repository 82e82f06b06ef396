#pragma once
// A small fake launchd for tests that run the agent and its update guard as
// real processes: jobs loaded from LaunchAgent property lists are started
// (RunAtLoad), started again when they exit (KeepAlive, at most once a
// second), ended and forgotten (bootout), ended and started again
// (kickstart -k) and described (print, with the "program = " line). A fake
// `launchctl` on the FakeTools path hands each call to it and prints its
// answer. Jobs run in a process group of their own with the environment
// given here (launchd's user environment), standard error appended to their
// StandardErrorPath; when a job's process exits, what is left of its group is
// killed, as launchd does.
//
//   FakeLaunchd launchd(tools, {{"HOME", home}, {"PATH", tools.path_before("/usr/bin:/bin")}});
//   ... the code under test runs `launchctl bootstrap gui/0 plist` ...
//   launchd.job("com.example.job")->pid
//
// Also here: a fake `plutil` that answers `-extract KEY raw -o - FILE` from
// the XML property lists these tests write (a key and its string, or the Nth
// string of its array for "KEY.N").
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mavu_testing/fake_tools.hpp"

namespace mavu_testing {

struct LaunchdJob {
  std::string label;
  std::filesystem::path plist;
  std::vector<std::string> args;  // ProgramArguments
  bool run_at_load = false;
  bool keep_alive = false;
  std::optional<std::filesystem::path> stderr_path;
  pid_t pid = 0;   // 0: not running
  int starts = 0;  // processes started so far
  std::vector<int> exits;  // wait statuses of the processes that ended
  std::vector<int> spawn_errors;  // errno of each start that could not spawn
};

class FakeLaunchd {
 public:
  // Installs `launchctl` into `tools`; serves until destroyed, which kills
  // every job's process group.
  FakeLaunchd(FakeTools& tools, std::map<std::string, std::string> job_env);
  ~FakeLaunchd();
  FakeLaunchd(const FakeLaunchd&) = delete;
  FakeLaunchd& operator=(const FakeLaunchd&) = delete;

  // A loaded job (a snapshot), or none.
  std::optional<LaunchdJob> job(const std::string& label) const;
  std::vector<std::string> labels() const;
  // Every launchctl call handled so far, its arguments.
  std::vector<std::vector<std::string>> handled() const;
  // Every job and every launchctl call, as text for a failure message.
  std::string describe() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Adds the property-list reading fake `plutil` to `tools`.
void add_fake_plutil(FakeTools& tools);

// The Info.plist of a bundle: its executable's name and version.
std::string info_plist(const std::string& executable, const std::string& version);

}  // namespace mavu_testing
