/*
 * Closes owned descriptors, with a negative number meaning that there is nothing to close.
 */
#include "mavu_base/fd.hpp"

#include <unistd.h>

namespace mavu_base {

void Fd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::close() noexcept {
  const int fd = std::exchange(fd_, -1);
  return fd >= 0 ? ::close(fd) : 0;
}

}  // namespace mavu_base
