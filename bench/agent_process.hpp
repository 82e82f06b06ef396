#pragma once
// Running the real mavu-agent from a benchmark: where the program is, a
// start with its output to /dev/null, and the wait for its exit.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mavu_base/env.hpp"

namespace bench_agent {

// The Release build's mavu-agent beside this benchmark's build tree, or $MAVU_AGENT_BIN.
inline std::filesystem::path agent_bin() {
  if (auto p = mavu_base::Env::process().get("MAVU_AGENT_BIN")) return *p;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "apps/mavu-agent/mavu-agent";
}

inline pid_t start(const std::filesystem::path& exe, std::vector<std::string> args,
                   const std::vector<std::string>& env) {
  std::vector<std::string> a{exe.string()};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> e = env;
  std::vector<char*> envp;
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

inline int wait_exit(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace bench_agent
