#pragma once
// Child processes of the demo: the agent as a long-running child that dies
// with the demo (parent-death signal, its own process group), and one-shot
// runs of its subcommands with their output read back.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mavu_testing/agent_run.hpp"

namespace mavu_demo {

using EnvMap = std::map<std::string, std::string>;

struct Ran {
  int status = -1;  // exit status, or -signal; -1000 when it did not start or was stopped
  std::string out;
  std::string err;
};

// Runs `exe args...` with exactly `env`, feeds it `input`, and reads both
// outputs until it ends; killed after `limit`.
Ran run_once(const std::filesystem::path& exe, const std::vector<std::string>& args, const EnvMap& env,
             const std::string& input = {}, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A long-running child whose standard output and error go to a file.
class Child {
 public:
  Child(const std::filesystem::path& exe, const std::vector<std::string>& args, const EnvMap& env,
        const std::filesystem::path& log);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Still running (reaps it when it has ended).
  bool running();
  // The exit status once it has ended (as Ran::status).
  int status() const { return status_; }
  // SIGTERM, then SIGKILL to the whole group after `grace`; returns the status.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  int status_ = -1000;
};

using mavu_testing::tail_of;

}  // namespace mavu_demo
