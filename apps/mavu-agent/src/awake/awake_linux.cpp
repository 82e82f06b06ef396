// The sleep lock on Linux: a `systemd-inhibit --what=idle:sleep` child runs
// a holder that prints one byte once the lock is granted and lives until its
// standard input closes. Closing that pipe releases the lock.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "mavu_agent/awake.hpp"
#include "mavu_base/child.hpp"
#include "mavu_base/utf8.hpp"

namespace mavu_agent::awake {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWhy = "--why=Mavu Remote: prevent sleep while others may connect";
// Prints its byte after systemd-inhibit took the lock, then waits for the end of its input.
constexpr const char* kHolder = "printf 1; exec cat >/dev/null";

// Result codes of a failed creation that did not come from the child's exit.
constexpr int kNoTool = -1;
constexpr int kNoStart = -2;
constexpr int kNoGrant = -3;

std::string read_word(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s;
  std::getline(in, s);
  return std::string(mavu_base::utf8::trim_white_space(s));
}

void close_both(int fds[2]) {
  ::close(fds[0]);
  ::close(fds[1]);
}

std::string wait_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// The last line that says something of what a child that has ended wrote
// to `fd` (at most the first 4 KiB).
std::string last_line(int fd) {
  std::string text;
  char buf[4096];
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      if (text.size() >= sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  std::string last;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    line = mavu_base::utf8::trim_white_space(line);
    if (!line.empty()) last = mavu_base::utf8::lossy(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return last;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kNoStart;
}

class LinuxPower final : public Power {
 public:
  LinuxPower(mavu_base::Root root, mavu_base::tool::Runner runner, PowerTimings timings)
      : root_(std::move(root)), runner_(std::move(runner)), timings_(timings) {}
  ~LinuxPower() override { release(); }

  bool on_battery() override { return awake::on_battery(root_); }

  int create() override {
    std::lock_guard lk(mu_);
    if (pid_ > 0) return 0;
    std::optional<std::string> tool = runner_.find("systemd-inhibit");
    if (!tool) {
      failure_ = "systemd-inhibit: not found on the search path";
      return kNoTool;
    }
    std::vector<std::string> args = {*tool, "--what=idle:sleep", "--mode=block", kWhy, "/bin/sh", "-c", kHolder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return start_failed(errno);
    if (::pipe2(out, O_CLOEXEC) != 0) {
      const int e = errno;
      close_both(in);
      return start_failed(e);
    }
    // Its complaints ("Failed to connect to bus") are read here, not left
    // on the agent's standard error.
    if (::pipe2(err, O_CLOEXEC) != 0) {
      const int e = errno;
      close_both(in);
      close_both(out);
      return start_failed(e);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls from here on.
      mavu_base::child::reset_fd_limit();
      ::setpgid(0, 0);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::syscall(SYS_close_range, 3u, ~0u, 0u);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const int fork_error = errno;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
      ::close(in[1]);
      ::close(out[0]);
      ::close(err[0]);
      return start_failed(fork_error);
    }
    // The byte says the lock is held; the end of the pipe without it says
    // the child ended first.
    pollfd p{out[0], POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, static_cast<int>(timings_.grant_limit.count()));
    } while (ready < 0 && errno == EINTR);
    char byte = 0;
    const ssize_t n = ready > 0 ? ::read(out[0], &byte, 1) : 0;
    ::close(out[0]);
    if (n == 1) {
      // Kept open while the lock is held: a write to a closed pipe would
      // end systemd-inhibit, and the lock with it.
      pid_ = pid;
      stdin_ = in[1];
      stderr_ = err[0];
      return 0;
    }
    ::close(in[1]);
    if (ready == 0) {
      ::kill(-pid, SIGKILL);
      reap(pid, std::chrono::milliseconds(0));
      ::close(err[0]);
      failure_ = "systemd-inhibit: the lock was not granted within " +
                 std::to_string(timings_.grant_limit.count()) + " ms";
      return kNoGrant;
    }
    const int status = reap(pid, timings_.end_limit);
    const std::string said = last_line(err[0]);
    ::close(err[0]);
    failure_ = "systemd-inhibit: " + (said.empty() ? wait_text(status) : said);
    return exit_code_of(status);
  }

  void release() override {
    std::lock_guard lk(mu_);
    if (pid_ <= 0) return;
    ::close(stdin_);
    stdin_ = -1;
    reap(pid_, timings_.end_limit);
    ::close(stderr_);
    stderr_ = -1;
    pid_ = -1;
  }

  std::string failure() override {
    std::lock_guard lk(mu_);
    return failure_;
  }

  bool held() override {
    std::lock_guard lk(mu_);
    if (pid_ <= 0) return false;
    // Looks without reaping, so the group can still be killed by its id.
    siginfo_t info{};
    if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) return true;
    // systemd-inhibit ended, and the lock with it: what is left of its group goes too.
    ::close(stdin_);
    stdin_ = -1;
    ::kill(-pid_, SIGKILL);
    reap(pid_, std::chrono::milliseconds(0));
    ::close(stderr_);
    stderr_ = -1;
    pid_ = -1;
    return false;
  }

  int watch_fd() override {
    std::lock_guard lk(mu_);
    if (pid_ <= 0) return -1;
    // Readable once the child ends; close-on-exec by itself.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }

 private:
  // Waits up to `limit` for the child, then kills its group and waits; the
  // wait status.
  static int reap(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    // The child's exit makes its pidfd readable: one wait of at most `limit`
    // instead of polling.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
      }
      ::close(fd);
    }
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return status;
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  int start_failed(int err) {
    failure_ = std::string("systemd-inhibit: cannot start it: ") + std::strerror(err);
    return kNoStart;
  }

  mavu_base::Root root_;
  mavu_base::tool::Runner runner_;
  PowerTimings timings_;
  std::mutex mu_;
  pid_t pid_ = -1;    // the systemd-inhibit child while the lock is held
  int stdin_ = -1;    // its standard input
  int stderr_ = -1;   // its standard error, read end
  std::string failure_;
};

}  // namespace

bool on_battery(const mavu_base::Root& root) {
  bool discharging = false, external = false;
  std::error_code ec;
  for (fs::directory_iterator it(root.path("/sys/class/power_supply"), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string type = read_word(it->path() / "type");
    if (type == "Battery") {
      if (read_word(it->path() / "status") == "Discharging") discharging = true;
    } else if (type == "Mains" || type == "USB") {
      if (read_word(it->path() / "online") == "1") external = true;
    }
  }
  return discharging && !external;
}

std::shared_ptr<Power> linux_power(mavu_base::Root root, mavu_base::tool::Runner runner, PowerTimings timings) {
  return std::make_shared<LinuxPower>(std::move(root), std::move(runner), timings);
}

}  // namespace mavu_agent::awake
