#pragma once
// A program that started with a low soft limit of descriptors and raised it
// (mavu_base::child::raise_fd_limit), for tests of what its children get.
// Puts the process's limit back when it goes; the soft limit children get
// stays the one the first such program started with.
#include <sys/resource.h>

#include <cstdint>

#include "mavu_base/child.hpp"

namespace mavu_testing {

class RaisedFdLimit {
 public:
  // False when the hard limit leaves no room to start below it (the test skips).
  explicit RaisedFdLimit(rlim_t started) {
    if (::getrlimit(RLIMIT_NOFILE, &was_) != 0 || was_.rlim_max < started + 100) return;
    rlimit low = was_;
    low.rlim_cur = started;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    mavu_base::child::raise_fd_limit();
    active_ = true;
  }
  ~RaisedFdLimit() {
    if (active_) ::setrlimit(RLIMIT_NOFILE, &was_);
  }
  RaisedFdLimit(const RaisedFdLimit&) = delete;
  RaisedFdLimit& operator=(const RaisedFdLimit&) = delete;
  bool active() const { return active_; }
  // The soft limit now (the hard one, once raised).
  static rlim_t soft() {
    rlimit l{};
    ::getrlimit(RLIMIT_NOFILE, &l);
    return l.rlim_cur;
  }
  rlim_t hard() const { return was_.rlim_max; }

 private:
  rlimit was_{};
  bool active_ = false;
};

}  // namespace mavu_testing
