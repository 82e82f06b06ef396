#pragma once
// The owner of one file descriptor, which it closes when destroyed or reset.
// -1 owns nothing.
//
//   mavu_base::Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
//   if (!s) return false;
//   ::connect(s.get(), ...);
#include <utility>

namespace mavu_base {

class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Closes the descriptor held and takes `fd`. The close is never retried on
  // EINTR: the descriptor is gone either way.
  void reset(int fd = -1) noexcept;
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor where its close can fail in a way that matters (a
  // file being completed): close(2)'s result, 0 or -1 with errno set. Owns
  // nothing afterwards.
  int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace mavu_base
