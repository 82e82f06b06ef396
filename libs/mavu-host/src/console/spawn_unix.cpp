// Starting the login shell on a pseudo-terminal, and the descriptor and
// process behind TermWrite and ShellChild.
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "mavu_base/child.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_host/console.hpp"
#include "mavu_proto/text.hpp"
#include "stop_pipe.hpp"

extern char** environ;

namespace mavu_host::console {

using mavu_proto::text::Text;

namespace {

mavu_base::Error os_error(int err, std::string_view what) {
  return mavu_base::Error(fmt::format("{}: {}", what, std::strerror(err)));
}

[[noreturn]] void fail_with(mavu_base::Error e, const char* key) {
  mavu_proto::text::add_context(e, Text(key));
  throw std::move(e);
}

std::string lossy(const char* s) { return s ? mavu_base::utf8::lossy(std::string_view(s)) : std::string(); }

bool has_var(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& kv : env)
    if (kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 && kv[name.size()] == '=') return true;
  return false;
}

void set_var(std::vector<std::string>& env, std::string_view name, const std::string& value) {
  std::string entry = std::string(name) + "=" + value;
  for (auto& kv : env)
    if (kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 && kv[name.size()] == '=') {
      kv = std::move(entry);
      return;
    }
  env.push_back(std::move(entry));
}

void remove_var(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [&](const std::string& kv) {
    return kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 && kv[name.size()] == '=';
  });
}

// Writes the child's errno to the parent and ends the child. Only calls that
// are safe after fork in a threaded process.
[[noreturn]] void child_fail(int pipe_fd, int err) {
  (void)!::write(pipe_fd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

// ------------------------------------------------------------ accounts

AccountLookup system_accounts() {
  return [](uid_t uid, std::optional<Account>& out) -> int {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc == 0 && found) {
      out = Account{found->pw_name ? std::optional<std::string>(found->pw_name) : std::nullopt,
                    found->pw_dir ? std::optional<std::string>(found->pw_dir) : std::nullopt,
                    found->pw_shell ? std::optional<std::string>(found->pw_shell) : std::nullopt};
    }
    return rc;
  };
}

std::vector<std::string> SpawnOptions::process_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

bool SpawnOptions::path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string shell_path(const std::optional<std::string>& account_shell,
                       const std::function<bool(const std::string&)>& exists) {
  if (account_shell && !account_shell->empty() && exists(*account_shell)) return *account_shell;
  // Linux machines often lack zsh; sh is always there.
  if (exists("/bin/zsh")) return "/bin/zsh";
  return "/bin/sh";
}

std::string login_arg0(const std::string& shell) {
  std::string_view s(shell);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  const auto slash = s.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "-sh";
  std::string arg0 = "-";
  arg0.append(last);
  return arg0;
}

std::vector<std::string> shell_environment(std::vector<std::string> agent, const std::string& home,
                                           const std::string& user, const std::string& shell) {
  const bool has_locale = has_var(agent, "LANG") || has_var(agent, "LC_ALL") || has_var(agent, "LC_CTYPE");
  set_var(agent, "TERM", "xterm-256color");
  set_var(agent, "COLORTERM", "truecolor");
  set_var(agent, "HOME", home);
  set_var(agent, "USER", user);
  set_var(agent, "LOGNAME", user);
  set_var(agent, "SHELL", shell);
  remove_var(agent, "MAVU_LOG");
  if (!has_locale) set_var(agent, "LANG", "en_US.UTF-8");
  return agent;
}

// ------------------------------------------------------------ spawn

Shell spawn(uint16_t cols, uint16_t rows, const SpawnOptions& options) {
  std::optional<Account> account;
  const int rc = options.accounts(::getuid(), account);
  if (rc != 0 || !account) fail_with(mavu_base::Error(fmt::format("getpwuid_r: {}", rc)), "console-cannot-start");
  const std::string shell = shell_path(account->shell ? std::optional(lossy(account->shell->c_str())) : std::nullopt,
                                       options.exists);
  const std::string user = account->name ? lossy(account->name->c_str()) : std::string();
  const std::string home = account->home ? lossy(account->home->c_str()) : std::string();

  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
    fail_with(os_error(errno, "openpty"), "console-cannot-start-pty");
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  auto close_both = [&] {
    ::close(master);
    if (slave >= 0) ::close(slave);
  };
  // The master side never blocks (see unix::Writer); the shell's side does.
  if (const int fl = ::fcntl(master, F_GETFL); fl < 0 || ::fcntl(master, F_SETFL, fl | O_NONBLOCK) != 0) {
    const int err = errno;
    close_both();
    fail_with(os_error(err, "fcntl"), "console-cannot-start-pty");
  }

  // Everything the child needs is built before the fork: after it, only
  // async-signal-safe calls.
  const std::string arg0 = login_arg0(shell);
  std::vector<std::string> env = shell_environment(options.environment, home, user, shell);
  std::vector<char*> argv{const_cast<char*>(arg0.c_str()), nullptr};
  std::vector<char*> envp;
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    close_both();
    fail_with(os_error(err, "pipe"), "console-cannot-start");
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    close_both();
    ::close(report[0]);
    ::close(report[1]);
    fail_with(os_error(err, "fork"), "console-cannot-start");
  }
  if (pid == 0) {
    // The child: a new session with the terminal as its controlling terminal
    // and as descriptors 0 to 2; signals as a fresh program expects them.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) ::signal(sig, SIG_DFL);
    // The descriptor limit a shell expects, not the one the agent raised.
    mavu_base::child::reset_fd_limit();
    if (::setsid() < 0) child_fail(report[1], errno);
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) child_fail(report[1], errno);
    for (int fd = 0; fd < 3; ++fd)
      if (::dup2(slave, fd) < 0) child_fail(report[1], errno);
    if (slave > 2) ::close(slave);
    // The agent's own descriptors (its sockets among them) stay out of the
    // shell; the report pipe closes at exec like the rest.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::chdir(home.c_str()) != 0) child_fail(report[1], errno);
    ::execve(shell.c_str(), argv.data(), envp.data());
    child_fail(report[1], errno);
  }

  // The parent: drop our copies of the terminal side, so reading the master
  // ends once the shell and its children have closed it.
  ::close(report[1]);
  ::close(slave);
  slave = -1;
  int child_err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_err)) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ::close(master);
    fail_with(os_error(child_err, "cannot start the shell"), "console-cannot-start");
  }

  std::unique_ptr<unix::Writer> writer;
  try {
    const int wfd = ::fcntl(master, F_DUPFD_CLOEXEC, 3);
    if (wfd < 0) throw os_error(errno, "dup");
    writer = std::make_unique<unix::Writer>(wfd);
  } catch (const mavu_base::Error&) {
    auto child = std::make_shared<unix::Child>(pid, options.kill_grace);
    child->kill();
    std::thread([child] { child->wait(); }).detach();
    ::close(master);
    throw;
  }
  Shell out;
  out.shell = shell;
  out.user = user;
  out.writer = std::move(writer);
  out.reader = std::make_unique<TermRead>(master);
  out.child = std::make_shared<unix::Child>(pid, options.kill_grace);
  return out;
}

// ------------------------------------------------------------ descriptors

TermRead::~TermRead() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<size_t> TermRead::read(std::span<uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return 0;  // EIO once the terminal side is closed
  }
}

namespace unix {

namespace {
// How long a write that found no room waits before it tries again: short
// while the shell takes input, longer while it does not.
constexpr auto kFirstPause = std::chrono::microseconds(100);
constexpr auto kLongestPause = std::chrono::milliseconds(10);
}  // namespace

Writer::Writer(int fd) : fd_(fd) {
  try {
    stop_ = std::make_unique<detail::StopPipe>();
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

Writer::~Writer() {
  if (fd_ >= 0) ::close(fd_);
}

void Writer::stop() { stop_->stop(); }

void Writer::write(std::span<const uint8_t> data) {
  std::chrono::microseconds pause = kFirstPause;
  while (!data.empty()) {
    if (stop_->stopped()) throw mavu_base::Error("terminal input stopped");
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw os_error(errno, "write");
      if (!stop_->pause(pause)) throw mavu_base::Error("terminal input stopped");
      pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
      continue;
    }
    if (n == 0) throw mavu_base::Error("failed to write whole buffer");
    data = data.subspan(static_cast<size_t>(n));
    pause = kFirstPause;
  }
}

void Writer::resize(uint16_t cols, uint16_t rows) {
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(fd_, TIOCSWINSZ, &ws) != 0) throw os_error(errno, "TIOCSWINSZ");
}

std::optional<int32_t> exit_code(int status) {
  if ((status & 0x7f) == 0x7f) return std::nullopt;  // stopped
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

namespace {

// The process groups of the session `sid`, from /proc: the shell's own and
// those job control gave its background jobs. A member keeps the session's
// number from being reused, so groups found here belong to the shell.
std::vector<pid_t> session_groups(pid_t sid) {
  std::vector<pid_t> groups;
  DIR* proc = ::opendir("/proc");
  if (!proc) return groups;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + e->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (comm) state ppid pgrp session ...": the name may hold anything,
    // so the fields are counted from its last ')'.
    const char* rest = std::strrchr(buf, ')');
    if (!rest) continue;
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(rest + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) continue;
    if (session != sid || pgrp <= 0) continue;
    if (std::find(groups.begin(), groups.end(), pgrp) == groups.end()) groups.push_back(pgrp);
  }
  ::closedir(proc);
  return groups;
}

// `sig` to every group of the shell's session. The shell's own group is
// signalled directly only while the shell is unreaped: after that its number
// is safe to use only through members that still hold it.
void signal_session(pid_t shell, int sig, bool shell_unreaped) {
  if (shell_unreaped) ::kill(-shell, sig);
  for (pid_t g : session_groups(shell)) ::kill(-g, sig);
}

}  // namespace

void Child::kill() {
  const pid_t pid = pid_copy_;
  const bool unreaped = !reaped_.load(std::memory_order_acquire);
  // The whole session, not only the shell: a background job has a group of
  // its own and survives the shell unless told (dash never passes SIGHUP on,
  // and no shell does on a plain exit). It also holds the terminal open.
  signal_session(pid, SIGHUP, unreaped);
  if (unreaped) ::kill(pid, SIGHUP);
  // Whatever still runs in the session after the grace period is killed.
  try {
    std::thread([pid, grace = kill_grace_, unreaped] {
      std::this_thread::sleep_for(grace);
      signal_session(pid, SIGKILL, unreaped);
    }).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

std::optional<int32_t> Child::wait() {
  std::optional<int32_t> result;
  {
    std::lock_guard lk(mu_);
    if (status_) {
      result = *status_;
    } else {
      int st = 0;
      pid_t r;
      do {
        r = ::waitpid(pid_, &st, 0);
      } while (r < 0 && errno == EINTR);
      status_ = r == pid_ ? exit_code(st) : std::nullopt;
      result = *status_;
    }
  }
  reaped_.store(true, std::memory_order_release);
  return result;
}

}  // namespace unix
}  // namespace mavu_host::console
