#include "mavu_testing/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace mavu_testing {

namespace {

constexpr int kReadyFd = 3;  // the descriptor number Xvfb writes to, in the child
constexpr auto kStartLimit = std::chrono::seconds(20);

}  // namespace

std::optional<std::filesystem::path> Xvfb::binary() {
  auto path = mavu_base::Env::process().get("PATH");
  std::string all = path ? *path : "/usr/local/bin:/usr/bin:/bin";
  std::string_view dirs = all;
  while (true) {
    auto colon = dirs.find(':');
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / "Xvfb";
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

Xvfb::Xvfb(std::optional<int> display) : Xvfb(display, "1024x768x24") {}

namespace {
// A display number for a server that need not have a given one: random in a
// high range and not in use now. Letting the server take the lowest free
// number would hand a number one test just released (to start a server on
// it again) to another test running beside it.
int pick_display() {
  static std::mutex mu;
  static std::mt19937 rng(std::random_device{}());
  std::lock_guard lk(mu);
  std::uniform_int_distribution<int> pick(100, 29999);
  for (int i = 0; i < 1000; ++i) {
    const int n = pick(rng);
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    if (::access(lock.c_str(), F_OK) != 0 && ::access(sock.c_str(), F_OK) != 0) return n;
  }
  throw std::runtime_error("no free X display number");
}
}  // namespace

Xvfb::Xvfb(std::optional<int> display, std::string screen, std::vector<std::string> extra) {
  if (!display) display = pick_display();
  auto bin = binary();
  if (!bin) throw std::runtime_error("Xvfb is not installed");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");

  std::vector<std::string> args{bin->string()};
  if (display) {
    std::string name = ":";
    name += std::to_string(*display);
    args.push_back(std::move(name));
  }
  for (const char* a : {"-displayfd", "3", "-screen", "0"}) args.emplace_back(a);
  args.push_back(screen);
  for (const char* a : {"-nolisten", "tcp"}) args.emplace_back(a);
  for (auto& a : extra) args.push_back(std::move(a));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();
  // Xvfb's messages go to a file: shown when it fails to start, noise otherwise
  // (it reports every display number in use that -displayfd passes over).
  std::string log_path = (std::filesystem::temp_directory_path() / "mavu-xvfb-XXXXXX").string();
  int log_fd = ::mkstemp(log_path.data());
  if (log_fd >= 0) {
    ::unlink(log_path.c_str());
    ::fcntl(log_fd, F_SETFD, FD_CLOEXEC);
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    if (log_fd >= 0) ::close(log_fd);
    throw std::system_error(e, std::generic_category(), "fork");
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    if (fds[1] == kReadyFd) {
      ::fcntl(kReadyFd, F_SETFD, 0);
    } else if (::dup2(fds[1], kReadyFd) < 0) {
      ::_exit(127);
    }
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    if (log_fd >= 0) ::dup2(log_fd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  pid_ = pid;

  std::string out;
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (out.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    int r = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[64];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // Xvfb ended without announcing a display
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (out.find('\n') == std::string::npos) {
    stop();
    std::string said;
    if (log_fd >= 0) {
      char buf[4096];
      ssize_t n = ::pread(log_fd, buf, sizeof buf, 0);
      if (n > 0) said.assign(buf, static_cast<size_t>(n));
      ::close(log_fd);
    }
    throw std::runtime_error("Xvfb did not start: " + said);
  }
  if (log_fd >= 0) ::close(log_fd);
  number_ = std::stoi(out);
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace mavu_testing
