#include "mavu_base/tool.hpp"

#include "mavu_base/child.hpp"
#include "mavu_base/fd.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace mavu_base::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// After the child has ended, how long output that keeps coming (from a
// descendant that inherited the pipes) is still collected.
constexpr auto kDrainAfterExit = std::chrono::seconds(1);
constexpr std::size_t kChunk = 64 * 1024;

std::string errno_text(int e) {
  char buf[256];
  return std::string(strerror_r(e, buf, sizeof buf));
}

// A pipe whose ends are both close-on-exec and above the standard three, so
// that dup2 onto 0..2 in the child always clears the flag.
bool make_pipe(Fd& read_end, Fd& write_end, int& err) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    err = errno;
    return false;
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  for (Fd* f : {&read_end, &write_end}) {
    if (f->get() <= 2) {
      int moved = ::fcntl(f->get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) {
        err = errno;
        return false;
      }
      f->reset(moved);
    }
  }
  return true;
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string_view base_name(std::string_view program) {
  auto slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

std::string join(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

bool is_regular(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable(const std::string& p) {
  return is_regular(p) && ::faccessat(AT_FDCWD, p.c_str(), X_OK, AT_EACCESS) == 0;
}

bool usable_name(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// The child, killed and reaped if the runner leaves early (an exception).
struct Child {
  pid_t pid = -1;
  bool reaped = false;
  ~Child() {
    if (pid > 0 && !reaped) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
};

// Keeps a write to a pipe whose reader has gone from killing the process:
// SIGPIPE is blocked in this thread while the runner writes, and one it
// raised itself is taken back before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    if (raised_ && !was_pending_) {
      struct timespec zero = {0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

struct Capture {
  Fd fd;
  std::string* text;
  bool* truncated;
  std::size_t cap;

  // Reads what is there; false at end of file or on an error.
  bool read_some(char* buf) {
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, kChunk);
      if (n > 0) {
        std::size_t room = cap > text->size() ? cap - text->size() : 0;
        std::size_t keep = std::min(room, static_cast<std::size_t>(n));
        text->append(buf, keep);
        // Past the cap the rest is read and dropped, so the child never blocks on a full pipe.
        if (keep < static_cast<std::size_t>(n)) *truncated = true;
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
  }
};

// Milliseconds until `until` (rounded up), at most cap_ms when that is not -1.
int poll_timeout(std::optional<Clock::time_point> until, int cap_ms) {
  long long ms = -1;
  if (until) ms = std::max<long long>(std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count(), 0);
  if (cap_ms >= 0 && (ms < 0 || ms > cap_ms)) ms = cap_ms;
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

Runner::Runner(std::vector<std::string> search_path) : path_(std::move(search_path)) {}

Runner Runner::from_env(const Env& env) {
  std::string value = env.get("PATH").value_or(kDefaultPath);
  std::vector<std::string> dirs;
  std::size_t start = 0;
  for (;;) {
    auto colon = value.find(':', start);
    std::string dir = value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && dir.front() == '/') dirs.push_back(std::move(dir));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return Runner(std::move(dirs));
}

const Runner& Runner::process() {
  static const Runner runner = from_env(Env::process());
  return runner;
}

std::optional<std::string> Runner::find(std::string_view program) const {
  auto name = base_name(program);
  if (!usable_name(name)) return std::nullopt;
  for (const auto& dir : path_) {
    auto p = join(dir, name);
    if (is_executable(p)) return p;
  }
  return std::nullopt;
}

Result Runner::run(const Request& req, std::stop_token stop) const {
  Result res;
  auto name = base_name(req.program);
  auto exe = find(req.program);
  if (!exe) {
    if (usable_name(name)) {
      for (const auto& dir : path_) {
        auto p = join(dir, name);
        if (is_regular(p)) {
          res.outcome = Outcome::CouldNotStart;
          res.error = "cannot start " + p + ": not executable";
          return res;
        }
      }
    }
    res.outcome = Outcome::NotFound;
    res.error = "\"" + std::string(name) + "\" not found on the search path";
    return res;
  }

  auto could_not_start = [&](const std::string& what, int e) {
    res.outcome = Outcome::CouldNotStart;
    res.error = "cannot start " + *exe + ": " + what + ": " + errno_text(e);
    return res;
  };

  int e = 0;
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (req.input && !make_pipe(in_r, in_w, e)) return could_not_start("pipe", e);
  if (!make_pipe(out_r, out_w, e) || !make_pipe(err_r, err_w, e)) return could_not_start("pipe", e);
  for (const Fd* f : {&in_w, &out_r, &err_r}) {
    if (*f && !set_nonblocking(f->get())) return could_not_start("fcntl", errno);
  }

  std::vector<std::string> argv;
  argv.reserve(req.args.size() + 1);
  argv.push_back(*exe);
  argv.insert(argv.end(), req.args.begin(), req.args.end());
  child::Options spawn;
  spawn.program = *exe;
  spawn.args = std::move(argv);
  spawn.in = req.input ? child::Stdio::of(in_r.get()) : child::Stdio::null();
  spawn.out = child::Stdio::of(out_w.get());
  spawn.err = child::Stdio::of(err_w.get());
  // A group of its own, so a time limit reaches whatever the tool started;
  // no signal blocked and none ignored, whatever this thread has set.
  spawn.own_group = true;
  spawn.default_signals = true;

  const child::Started got = child::start(spawn);
  if (got.error != 0) return could_not_start("spawn", got.error);
  Child child;
  child.pid = got.pid;
  const auto started = Clock::now();
  in_r.reset();
  out_w.reset();
  err_w.reset();

  // Wakes the poll loop when the child ends (a pollable process handle;
  // kernels without one are checked every few milliseconds instead).
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));  // close-on-exec by itself
  Fd stop_fd;
  if (stop.stop_possible()) stop_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const int stop_raw = stop_fd.get();
  std::stop_callback on_stop(stop, [stop_raw] {
    if (stop_raw < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_raw, &one, sizeof one);
  });

  SigpipeBlock sigpipe;
  Capture out{std::move(out_r), &res.out, &res.out_truncated, req.output_cap};
  Capture err{std::move(err_r), &res.err, &res.err_truncated, req.output_cap};
  std::string_view input = req.input ? std::string_view(*req.input) : std::string_view();
  std::size_t written = 0;
  if (req.input && input.empty()) in_w.reset();

  std::optional<Clock::time_point> deadline;
  if (req.time_limit) deadline = started + *req.time_limit;
  std::optional<Clock::time_point> drain_until;  // set once the child has ended
  int status = 0;
  bool status_lost = false;
  std::optional<Outcome> killed;
  std::array<char, kChunk> buf;

  auto try_reap = [&](bool block) {
    for (;;) {
      pid_t r = ::waitpid(child.pid, &status, block ? 0 : WNOHANG);
      if (r == child.pid) break;
      if (r == 0) return false;
      if (errno == EINTR) continue;
      status_lost = true;  // ECHILD: someone else reaped it (SIGCHLD ignored)
      break;
    }
    child.reaped = true;
    drain_until = Clock::now() + kDrainAfterExit;
    in_w.reset();  // nobody reads it any more
    return true;
  };
  auto kill_and_reap = [&](Outcome why) {
    if (try_reap(false)) return;  // it ended on its own just now
    ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
    killed = why;
    try_reap(true);
    // Whatever is already buffered is kept; a descendant outside the group
    // that holds the pipes is not waited for.
    drain_until = Clock::now();
  };

  for (;;) {
    const bool exited = child.reaped;
    if (exited && !out.fd && !err.fd) break;
    if (exited && Clock::now() >= *drain_until) break;

    std::array<pollfd, 5> fds{};
    nfds_t n = 0;
    int i_out = -1, i_err = -1, i_in = -1, i_pid = -1, i_stop = -1;
    if (out.fd) i_out = n, fds[n++] = {out.fd.get(), POLLIN, 0};
    if (err.fd) i_err = n, fds[n++] = {err.fd.get(), POLLIN, 0};
    if (in_w) i_in = n, fds[n++] = {in_w.get(), POLLOUT, 0};
    if (!exited && pidfd) i_pid = n, fds[n++] = {pidfd.get(), POLLIN, 0};
    if (!exited && stop_fd) i_stop = n, fds[n++] = {stop_fd.get(), POLLIN, 0};

    int timeout = exited ? 0 : poll_timeout(deadline, pidfd ? -1 : 10);
    int ready = ::poll(fds.data(), n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Nothing sensible is left to wait on: end the child rather than spin.
      if (!exited) kill_and_reap(Outcome::Cancelled);
      break;
    }
    if (exited && ready == 0) break;  // all that was buffered is read

    if (i_out >= 0 && fds[i_out].revents && !out.read_some(buf.data())) out.fd.reset();
    if (i_err >= 0 && fds[i_err].revents && !err.read_some(buf.data())) err.fd.reset();
    if (i_in >= 0 && fds[i_in].revents) {
      while (written < input.size()) {
        std::size_t len = std::min(kChunk, input.size() - written);
        ssize_t w = ::write(in_w.get(), input.data() + written, len);
        if (w > 0) {
          written += static_cast<std::size_t>(w);
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The tool closed its input (EPIPE) or the pipe failed: it does not
        // want the rest, which is its business.
        if (w < 0 && errno == EPIPE) sigpipe.raised();
        written = input.size();
      }
      if (written >= input.size()) in_w.reset();
    }
    if (exited) continue;
    if (i_stop >= 0 && fds[i_stop].revents) {
      kill_and_reap(Outcome::Cancelled);
      continue;
    }
    if (i_pid >= 0 ? fds[i_pid].revents != 0 : true) {
      if (try_reap(false)) continue;
    }
    if (deadline && Clock::now() >= *deadline) kill_and_reap(Outcome::TimedOut);
  }

  if (status_lost) {
    res.outcome = killed.value_or(Outcome::Exited);
    res.error = "exit status lost (the child was reaped elsewhere)";
    if (killed) res.signal = SIGKILL;
  } else if (killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    res.outcome = *killed;
    res.signal = SIGKILL;
  } else if (WIFEXITED(status)) {
    res.outcome = Outcome::Exited;
    res.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.outcome = Outcome::Signalled;
    res.signal = WTERMSIG(status);
  }
  return res;
}

}  // namespace mavu_base::tool
