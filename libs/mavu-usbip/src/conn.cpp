/*
 * Moves bytes through either a socket descriptor or a shared memory buffer behind one interface,
 * where each operation tests for the buffer first and then for an open descriptor. The exact reads
 * are built on read_some, so both variants share one rule for a stream that ends early. System
 * failures become IoError through from_errno, and calls interrupted by a signal are repeated. A
 * Conn owns its descriptor alone and is moved, not copied; a second handle comes from try_clone.
 */
#include "mavu_usbip/conn.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

namespace mavu_usbip {

IoError::IoError(Kind kind, int code, std::string message)
    : mavu_base::Error(std::move(message)), kind_(kind), code_(code) {}

IoError IoError::from_errno(int err) {
  // A receive time-out set with SO_RCVTIMEO shows up as EAGAIN, so it gets its own kind and
  // callers can tell it from a broken socket.
  if (err == EAGAIN || err == EWOULDBLOCK) {
    return IoError(Kind::TimedOut, err, std::system_category().message(err));
  }
  return IoError(Kind::Os, err, std::system_category().message(err));
}

IoError IoError::invalid_data(std::string message) { return IoError(Kind::InvalidData, EINVAL, std::move(message)); }

IoError IoError::eof() { return IoError(Kind::Eof, 0, "failed to fill whole buffer"); }

}  // namespace mavu_usbip

namespace mavu_usbip::conn {

// The state behind a memory Conn, shared by its clones and guarded by `mu`. `pos` never exceeds
// input.size(), so the subtraction that gives the remaining bytes cannot wrap.
struct Conn::Memory {
  std::mutex mu;
  std::vector<uint8_t> input;
  std::size_t pos = 0;
  std::vector<uint8_t> output;
  bool read_shut = false;
  bool write_shut = false;
};

Conn Conn::memory(std::vector<uint8_t> input) {
  Conn c(Kind::Memory, -1);
  c.mem_ = std::make_shared<Memory>();
  c.mem_->input = std::move(input);
  return c;
}

Conn::~Conn() { close(); }

// The source is left with descriptor -1 and no buffer, so its destructor closes nothing.
Conn::Conn(Conn&& other) noexcept
    : kind_(other.kind_), fd_(std::exchange(other.fd_, -1)), mem_(std::move(other.mem_)) {}

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    // Releases the current socket first, or its descriptor would leak; the self-assignment test
    // keeps this from closing the very socket being kept.
    close();
    kind_ = other.kind_;
    fd_ = std::exchange(other.fd_, -1);
    mem_ = std::move(other.mem_);
  }
  return *this;
}

void Conn::close() {
  // The descriptor is set to -1 before the system call, which makes a second close() harmless even
  // if the number has since been reused.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  mem_.reset();
}

std::size_t Conn::read_some(std::span<uint8_t> out) {
  // For an empty span 0 does not mean the end of the stream; read_exact never passes one.
  if (out.empty()) return 0;
  if (mem_) {
    std::lock_guard lk(mem_->mu);
    if (mem_->read_shut) return 0;
    std::size_t n = std::min(out.size(), mem_->input.size() - mem_->pos);
    if (n > 0) std::memcpy(out.data(), mem_->input.data() + mem_->pos, n);  // an empty input has no data()
    mem_->pos += n;
    return n;
  }
  if (fd_ < 0) throw IoError::from_errno(EBADF);
  for (;;) {
    ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    throw IoError::from_errno(errno);
  }
}

std::size_t Conn::peek(std::span<uint8_t> out) {
  if (mem_) {
    std::lock_guard lk(mem_->mu);
    std::size_t n = std::min(out.size(), mem_->input.size() - mem_->pos);
    if (n > 0) std::memcpy(out.data(), mem_->input.data() + mem_->pos, n);  // an empty input has no data()
    return n;
  }
  if (fd_ < 0) throw IoError::from_errno(EBADF);
  for (;;) {
    ssize_t n = ::recv(fd_, out.data(), out.size(), MSG_PEEK);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    throw IoError::from_errno(errno);
  }
}

// A read may return fewer bytes than asked, so this loops. On failure the bytes already taken are
// gone from the stream.
void Conn::read_exact(std::span<uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    std::size_t n = read_some(out.subspan(got));
    if (n == 0) throw IoError::eof();
    got += n;
  }
}

// The whole buffer is allocated before the first byte arrives, so callers must limit `n`
// beforehand when it comes from the peer.
std::vector<uint8_t> Conn::read_n(std::size_t n) {
  std::vector<uint8_t> out(n);
  read_exact(out);
  return out;
}

void Conn::write_all(std::span<const uint8_t> data) {
  if (mem_) {
    std::lock_guard lk(mem_->mu);
    if (mem_->write_shut) throw IoError::from_errno(EPIPE);
    mem_->output.insert(mem_->output.end(), data.begin(), data.end());
    return;
  }
  if (fd_ < 0) throw IoError::from_errno(EBADF);
  while (!data.empty()) {
    // MSG_NOSIGNAL: a client that went away must not end the helper with SIGPIPE.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError::from_errno(errno);
    }
    if (n == 0) throw IoError(IoError::Kind::Os, EPIPE, "failed to write whole buffer");
    // send() may accept only part of the data; the rest goes out on the next turn.
    data = data.subspan(static_cast<std::size_t>(n));
  }
}

void Conn::write_all(std::string_view data) {
  write_all(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

void Conn::set_read_timeout(std::optional<std::chrono::nanoseconds> timeout) {
  // An all-zero timeval tells the system to wait without limit. That is why nullopt leaves it
  // untouched, and why a short time-out must not round down to it.
  timeval tv{};
  if (timeout) {
    if (timeout->count() == 0) {
      throw IoError(IoError::Kind::InvalidData, EINVAL, "cannot set a 0 duration timeout");
    }
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(*timeout).count();
    if (us <= 0) us = 1;  // below one microsecond but not zero
    // 2.5 s is 2500000 µs, which splits into 2 seconds and 500000 µs.
    tv.tv_sec = static_cast<time_t>(us / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  }
  // Tested after the argument, so a zero time-out is refused for memory too.
  if (mem_) return;
  if (fd_ < 0) throw IoError::from_errno(EBADF);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) throw IoError::from_errno(errno);
}

void Conn::shutdown(Shutdown how) {
  if (mem_) {
    std::lock_guard lk(mem_->mu);
    // Both sets the two flags, since it differs from Write and from Read.
    if (how != Shutdown::Write) mem_->read_shut = true;
    if (how != Shutdown::Read) mem_->write_shut = true;
    return;
  }
  if (fd_ < 0) throw IoError::from_errno(EBADF);
  int h = how == Shutdown::Read ? SHUT_RD : how == Shutdown::Write ? SHUT_WR : SHUT_RDWR;
  if (::shutdown(fd_, h) != 0) throw IoError::from_errno(errno);
}

Conn Conn::try_clone() const {
  if (mem_) {
    Conn c(Kind::Memory, -1);
    // The clone shares the read position and the output, as two descriptors share one socket.
    c.mem_ = mem_;
    return c;
  }
  if (fd_ < 0) throw IoError::from_errno(EBADF);
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) throw IoError::from_errno(errno);
  return Conn(kind_, fd);
}

std::vector<uint8_t> Conn::written() const {
  if (!mem_) return {};
  std::lock_guard lk(mem_->mu);
  return mem_->output;
}

}  // namespace mavu_usbip::conn
