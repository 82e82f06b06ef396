#include "sweep.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace mavu_demo {

namespace {

[[noreturn]] void sweep_after_parent(int hold, const std::filesystem::path& folder) {
  // A session of its own: a Ctrl-C or a signal to the driver's process
  // group leaves it waiting for the driver.
  ::setsid();
  // Only the pipe, as descriptor 3, and the null device for the standard
  // ones: nothing the driver's readers wait on stays open here.
  if (::dup2(hold, 3) < 0) ::_exit(1);
  if (int null = ::open("/dev/null", O_RDWR); null >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  }
  ::close_range(4, ~0u, 0);
  char b;
  for (;;) {
    const ssize_t n = ::read(3, &b, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  // Every process that holds the pipe has ended; a removal that meets a
  // file still being closed is tried again.
  for (int tries = 0; tries < 100; ++tries) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (!std::filesystem::exists(folder, ec) && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::_exit(0);
}

}  // namespace

Sweeper::Sweeper(std::filesystem::path folder) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(p[0]);
    ::close(p[1]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(e));
  }
  if (pid == 0) {
    ::close(p[1]);
    sweep_after_parent(p[0], folder);
  }
  ::close(p[0]);
  // Inherited by every child the driver starts (the agent, Xvfb, PulseAudio):
  // the end of the pipe comes once the last of them has ended too, so that
  // nothing writes into the folder after the sweep, as an agent that ends at
  // its parent's death and saves its settings on the way out would.
  ::fcntl(p[1], F_SETFD, 0);
  hold_ = p[1];
}

Sweeper::~Sweeper() { ::close(hold_); }

}  // namespace mavu_demo
