#include "mavu_base/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

extern char** environ;

namespace mavu_base::child {

namespace {

// Written once, before any child is started; read between fork and exec,
// where no lock may be taken.
std::atomic<bool> g_saved{false};
rlimit g_start{};

// Tells the parent why the exec failed; nothing arrives when it worked.
[[noreturn]] void fail_in_child(int report, int err) noexcept {
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

void raise_fd_limit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= l.rlim_max) return;
  const rlimit found = l;
  l.rlim_cur = l.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &l) != 0) return;
  if (!g_saved.load()) {
    g_start = found;
    g_saved.store(true);
  }
}

std::optional<std::uint64_t> fd_limit_for_children() {
  if (!g_saved.load()) return std::nullopt;
  return static_cast<std::uint64_t>(g_start.rlim_cur);
}

void reset_fd_limit() noexcept {
  if (!g_saved.load()) return;
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  l.rlim_cur = g_start.rlim_cur;
  (void)::setrlimit(RLIMIT_NOFILE, &l);
}

Started start(const Options& o) {
  // Everything the child touches is made before the fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> argv;
  for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (o.env) {
    for (const auto& e : *o.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char* const* env = o.env ? envp.data() : environ;
  const Stdio stdio[3] = {o.in, o.out, o.err};
  const char* program = o.program.c_str();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    int rep = report[1];
    if (rep < 3) rep = ::fcntl(rep, F_DUPFD_CLOEXEC, 3);  // not overwritten below
    reset_fd_limit();
    if (o.own_group) ::setpgid(0, 0);
    if (o.default_signals) {
      struct sigaction dfl{};
      dfl.sa_handler = SIG_DFL;
      for (int s = 1; s < NSIG; ++s) (void)::sigaction(s, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    // First above the standard three, so that one given descriptor is not
    // overwritten by the placing of another.
    int from[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
      if (stdio[i].kind == Stdio::Kind::fd) {
        from[i] = ::fcntl(stdio[i].fd, F_DUPFD_CLOEXEC, 3);
      } else if (stdio[i].kind == Stdio::Kind::null) {
        const int n = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
        from[i] = n < 0 ? n : ::fcntl(n, F_DUPFD_CLOEXEC, 3);
      } else {
        continue;
      }
      if (from[i] < 0) fail_in_child(rep, errno);
    }
    for (int i = 0; i < 3; ++i)
      if (from[i] >= 0 && ::dup2(from[i], i) < 0) fail_in_child(rep, errno);
    // Descriptors other threads opened without close-on-exec go; the report
    // pipe closes at the exec itself.
    if (rep > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(rep - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(rep + 1), ~0u, 0u);
    ::execve(program, argv.data(), env);
    fail_in_child(rep, errno);
  }
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return {-1, fork_error};
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {-1, err};
  }
  return {pid, 0};
}

}  // namespace mavu_base::child
