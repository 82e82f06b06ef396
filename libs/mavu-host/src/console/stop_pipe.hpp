#pragma once
// A stop for the terminal's plain threads, which wait on the pseudo-terminal:
// once stopped, every wait ends at once. A pipe, so that it ends a poll.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "mavu_base/error.hpp"

namespace mavu_host::console::detail {

class StopPipe {
 public:
  StopPipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw mavu_base::Error(fmt::format("pipe: {}", std::strerror(errno)));
  }
  StopPipe(const StopPipe&) = delete;
  StopPipe& operator=(const StopPipe&) = delete;
  ~StopPipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  void stop() {
    if (stopped_.exchange(true)) return;
    const char c = 0;
    (void)!::write(fds_[1], &c, 1);
  }
  bool stopped() const { return stopped_.load(); }

  // Waits until `fd` can be read (data, or its end for read to report);
  // false once stopped.
  bool wait_readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {fds_[0], POLLIN, 0}};
    for (;;) {
      const int r = ::poll(p, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (p[1].revents != 0) return false;
      if (p[0].revents != 0) return true;
    }
  }

  // Waits `d`; false once stopped.
  bool pause(std::chrono::microseconds d) {
    pollfd p{fds_[0], POLLIN, 0};
    const timespec ts{static_cast<time_t>(d.count() / 1'000'000), static_cast<long>(d.count() % 1'000'000) * 1000};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    return !(r > 0 || stopped());
  }

 private:
  int fds_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
};

}  // namespace mavu_host::console::detail
