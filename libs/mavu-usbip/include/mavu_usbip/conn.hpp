#pragma once
// One connected stream that carries USB/IP: a Unix-domain or TCP stream
// socket, or (for the fuzzers and codec tests) a buffer in memory. Reads are
// all-or-nothing; failures are IoError values with the system's errno.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mavu_base/error.hpp"

namespace mavu_usbip {

// An I/O failure: `code` is an errno value (EINVAL for the codec's "invalid
// data" limits, EAGAIN for a receive time-out, 0 for the end of the stream).
class IoError : public mavu_base::Error {
 public:
  enum class Kind { Os, Eof, InvalidData, TimedOut };
  IoError(Kind kind, int code, std::string message);
  static IoError from_errno(int err);
  static IoError invalid_data(std::string message);
  static IoError eof();
  Kind kind() const { return kind_; }
  int code() const { return code_; }

 private:
  Kind kind_;
  int code_;
};

}  // namespace mavu_usbip

namespace mavu_usbip::conn {

enum class Kind { Unix, Tcp, Memory };
enum class Shutdown { Read, Write, Both };

class Conn {
 public:
  Conn() = default;
  // Takes ownership of a connected stream socket.
  static Conn unix_stream(int fd) { return Conn(Kind::Unix, fd); }
  static Conn tcp(int fd) { return Conn(Kind::Tcp, fd); }
  // Reads come from `input`; writes are kept (written()).
  static Conn memory(std::vector<uint8_t> input);
  ~Conn();
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Kind kind() const { return kind_; }
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0 || mem_ != nullptr; }

  // Exactly `out.size()` bytes; the end of the stream before that is an error.
  void read_exact(std::span<uint8_t> out);
  std::vector<uint8_t> read_n(std::size_t n);
  // At most out.size() bytes; 0 at the end of the stream.
  std::size_t read_some(std::span<uint8_t> out);
  // Looks at the next bytes without consuming them (blocks until some arrive).
  std::size_t peek(std::span<uint8_t> out);
  void write_all(std::span<const uint8_t> data);
  void write_all(std::string_view data);

  // None clears the time-out; zero is refused; under 1 µs counts as 1 µs.
  void set_read_timeout(std::optional<std::chrono::nanoseconds> timeout);
  void shutdown(Shutdown how);
  // A second handle on the same socket (close-on-exec, descriptor 3 or above).
  Conn try_clone() const;
  void close();

  // Memory variant: what was written so far.
  std::vector<uint8_t> written() const;

 private:
  Conn(Kind kind, int fd) : kind_(kind), fd_(fd) {}
  struct Memory;
  Kind kind_ = Kind::Unix;
  int fd_ = -1;
  std::shared_ptr<Memory> mem_;
};

}  // namespace mavu_usbip::conn
