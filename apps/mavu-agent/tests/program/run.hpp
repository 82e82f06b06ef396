#pragma once
// Runs the built agent program as a child with an environment of the test's
// own (the test process's environment stays as it is).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace program_test {

inline std::filesystem::path agent_exe() { return MAVU_AGENT_EXE; }

// The test's environment: PATH, no panel and the given variables, nothing
// else of ours.
inline std::vector<std::string> env_list(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> out;
  std::map<std::string, std::string> all = vars;
  if (!all.count("PATH")) all["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  // The agent of a build tree finds the panel built beside it: only tests
  // of the panel ask for it.
  if (!all.count("MAVU_NO_PANEL")) all["MAVU_NO_PANEL"] = "1";
  // Sanitizer settings of the test build pass on.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep); v && !all.count(keep)) all[keep] = v;
  for (auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

struct Child {
  pid_t pid = -1;
  int in = -1;   // the child's standard input (write end)
  int out = -1;  // its standard output (read end)
  int err = -1;  // its standard error (read end)
  bool reaped = false;  // finish() has waited for it
};

inline Child spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& vars, std::optional<std::string> argv0 = {}) {
  int pin[2], pout[2], perr[2];
  if (pipe2(pin, O_CLOEXEC) || pipe2(pout, O_CLOEXEC) || pipe2(perr, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
  posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
  posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
  std::string path = exe.string();
  std::string a0 = argv0 ? *argv0 : path;
  std::vector<std::string> argv_s{a0};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  auto env_s = env_list(vars);
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  Child c;
  int rc = posix_spawn(&c.pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
  c.in = pin[1];
  c.out = pout[0];
  c.err = perr[0];
  return c;
}

struct Ran {
  int status = -1;  // exit status, or -signal
  std::string out;
  std::string err;
};

// Reads both outputs until the child closes them, then reaps it.
inline Ran finish(Child& c) {
  if (c.in >= 0) close(c.in);
  c.in = -1;
  Ran r;
  pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (poll(fds, 2, 60000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int st = 0;
  waitpid(c.pid, &st, 0);
  c.reaped = true;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return r;
}

// Kills a child's process group and reaps it when the test leaves before
// finish() did (a failed assertion), so that no agent outlives its test
// and whoever reads its outputs sees them end.
class Reap {
 public:
  explicit Reap(Child& c) : c_(c) {}
  Reap(const Reap&) = delete;
  Reap& operator=(const Reap&) = delete;
  ~Reap() {
    if (c_.reaped || c_.pid <= 0) return;
    kill(-c_.pid, SIGKILL);
    finish(c_);
  }

 private:
  Child& c_;
};

inline Ran run(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
               std::string input = {}) {
  Child c = spawn(agent_exe(), args, vars);
  if (!input.empty()) {
    ssize_t n = write(c.in, input.data(), input.size());
    (void)n;
  }
  return finish(c);
}

}  // namespace program_test
