/*
 * Starts programs by fork and exec, with two ways to follow them. run_once() collects both outputs
 * through pipes and waits for the end, while Child sends them to a log and is polled or stopped
 * later. Both build an Argv first and share fork_exec() and decode(), so their statuses read
 * alike. A Child reaps its process in running() or stop(), and from then on holds no pid.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace mavu_demo {

namespace {

// Owns the strings that argv and envp point into, so it must outlive the fork. Both string lists
// are complete before a pointer is taken, since growing them would move the strings.
struct Argv {
  std::vector<std::string> args_s, env_s;
  std::vector<char*> argv, envp;
  Argv(const std::filesystem::path& exe, const std::vector<std::string>& args, const EnvMap& env) {
    args_s.push_back(exe.string());
    args_s.insert(args_s.end(), args.begin(), args.end());
    for (auto& [k, v] : env) env_s.push_back(k + "=" + v);
    for (auto& s : args_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// Exit status 3 gives 3; death by SIGKILL gives -9.
int decode(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st); }

// Everything the child needs is made before the fork: after it only
// async-signal-safe calls.
pid_t fork_exec(const Argv& a, int in, int out, int err) {
  // Taken before the fork, so the child can tell whether its parent has already gone.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::setpgid(0, 0);
    // Dies with the demo, even when the demo is killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before the prctl() would never trigger the signal, so the child gives up
    // here.
    if (::getppid() != parent) ::_exit(127);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // A blocked signal mask survives exec, so it is emptied for the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies made by dup2() stay open across exec, while the close-on-exec originals do not. A
    // negative descriptor leaves that stream as inherited.
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    ::execve(a.argv[0], a.argv.data(), a.envp.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

Ran run_once(const std::filesystem::path& exe, const std::vector<std::string>& args, const EnvMap& env,
             const std::string& input, std::chrono::milliseconds limit) {
  Argv a(exe, args, env);
  int pin[2], pout[2], perr[2];
  if (::pipe2(pin, O_CLOEXEC) || ::pipe2(pout, O_CLOEXEC) || ::pipe2(perr, O_CLOEXEC))
    throw std::runtime_error("pipe");
  pid_t pid = fork_exec(a, pin[0], pout[1], perr[1]);
  ::close(pin[0]);
  ::close(pout[1]);
  ::close(perr[1]);
  // Small inputs (a password) fit the pipe at once.
  if (!input.empty()) {
    ssize_t n = ::write(pin[1], input.data(), input.size());
    (void)n;
  }
  ::close(pin[1]);
  Ran r;
  // One deadline for the whole run: each turn of the loop waits only for what is left of it.
  const auto end = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{pout[0], POLLIN, 0}, {perr[0], POLLIN, 0}};
  int open = 2;
  bool killed = false;
  char buf[4096];
  // Runs until both outputs reach their end, which needs every holder of their write ends to have
  // closed them, helpers of the child included.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(f.fd);
        // poll() skips negative descriptors, so the finished output no longer wakes it and isn't
        // closed twice.
        f.fd = -1;
        --open;
      } else {
        (&f == &fds[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = killed ? -1000 : decode(st);
  return r;
}

Child::Child(const std::filesystem::path& exe, const std::vector<std::string>& args, const EnvMap& env,
             const std::filesystem::path& log) {
  Argv a(exe, args, env);
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + log.string());
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  try {
    pid_ = fork_exec(a, null, fd, fd);
  } catch (...) {
    ::close(fd);
    ::close(null);
    throw;
  }
  ::close(fd);
  ::close(null);
}

Child::~Child() { stop(); }

bool Child::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = decode(st);
    // Once reaped, the number may go to another process, so it is forgotten and no later call can
    // signal it.
    pid_ = -1;
    return false;
  }
  return true;
}

int Child::stop(std::chrono::milliseconds grace) {
  // A second stop(), such as the destructor's after an explicit one, just returns the kept status.
  if (!running()) return status_;
  ::kill(pid_, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < end) {
    if (!running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still set only when the grace period ran out, as running() clears it on reaping.
  if (pid_ > 0) {
    // Its whole group: a helper it started goes with it.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = decode(st);
    pid_ = -1;
  }
  return status_;
}

}  // namespace mavu_demo
