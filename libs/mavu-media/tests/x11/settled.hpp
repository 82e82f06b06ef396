// Waiting for the X11 capture to have done all it was given, so that a test
// can say a picture did not come without giving it real time to come.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mavu_testing/eventually.hpp"
#include "x_painter.hpp"

namespace x11_test {

// Whether every capture thread of this process sleeps in its wait for the
// server or a wake-up (the poll on those two descriptors) with nothing to
// read on either: it has taken in all it was told and done what that asked
// for, so a picture that has not come by then is not coming.
inline bool capture_idle() {
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return false;
  bool any = false, idle = true;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != "mavu.capture") continue;
    any = true;
    // "number fds nfds ..." while it is blocked in a call, "running" else.
    auto in_call = [&] {
      std::string line;
      std::getline(std::ifstream(task + "/syscall"), line);
      return line;
    };
    const std::string call = in_call();
    std::istringstream in(call);
    long nr = -1;
    unsigned long fds = 0, nfds = 0;
    in >> nr >> std::hex >> fds >> nfds;
    if (!in || (nr != SYS_poll && nr != SYS_ppoll) || nfds != 2) {
      idle = false;
      break;
    }
    // Its pollfd array lives on its stack as long as it stays in the call.
    // The kernel copies it, so a frame that has moved on since is read as
    // plain bytes (the check below throws that reading away), not through
    // the sanitizer's view of another thread's stack.
    pollfd watched[2];
    iovec local{watched, sizeof watched};
    iovec remote{reinterpret_cast<void*>(fds), sizeof watched};
    if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof watched)) {
      idle = false;
      break;
    }
    for (const pollfd& w : watched) {
      int unread = 0;
      if (::ioctl(w.fd, FIONREAD, &unread) != 0 || unread != 0) idle = false;
    }
    if (in_call() != call) idle = false;
    if (!idle) break;
  }
  ::closedir(dir);
  return any && idle;
}

// Until the capture has dealt with everything done so far: what the
// server did is in its socket once a second round trip of the painter's
// has come back (the server sends its events before it reads on).
// A second round covers a request the capture sent just before it parked
// (the pointer look does not wait for its answer): it was written before
// the second round's syncs, so its answer is back, and read, once the
// capture parks again.
inline bool settled(Painter& painter) {
  for (int round = 0; round < 2; ++round) {
    painter.sync();
    painter.sync();
    if (!mavu_testing::eventually(capture_idle)) return false;
  }
  return true;
}

}  // namespace x11_test
