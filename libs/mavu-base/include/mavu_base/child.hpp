#pragma once
// Child processes: starting one, and the descriptor limit it gets.
//
// A program that serves many connections raises its soft limit of open
// descriptors to the hard limit (raise_fd_limit). Its children get back the
// soft limit it started with: a shell, and what runs in it, expect the usual
// limit (select() cannot go past 1024, and some programs close every
// descriptor up to the limit before they start their own children).
//
//   mavu_base::child::raise_fd_limit();                 // once, at start
//   auto c = child::start({.program = exe, .args = {exe, "screen-access"}});
//   if (c.error) ...;                                   // errno; nothing runs
//   // a fork of one's own calls child::reset_fd_limit() before its exec
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mavu_base::child {

// Raises this process's soft limit of open descriptors to its hard limit.
// The first call that changes it remembers the soft limit found.
void raise_fd_limit();
// The soft limit children get back; none while raise_fd_limit() changed
// nothing.
std::optional<std::uint64_t> fd_limit_for_children();
// In a child between fork and exec: the soft limit the process started
// with, when raise_fd_limit() changed it. Async-signal-safe.
void reset_fd_limit() noexcept;

// What one of the child's standard descriptors is.
struct Stdio {
  enum class Kind { inherit, null, fd };
  Kind kind = Kind::inherit;
  int fd = -1;  // Kind::fd: this process's descriptor, duplicated onto it
  static Stdio inherited() { return {}; }
  static Stdio null() { return {Kind::null, -1}; }
  static Stdio of(int fd) { return {Kind::fd, fd}; }
};

struct Options {
  std::string program{};                              // the file executed
  std::vector<std::string> args{};                    // argv, its first entry included
  std::optional<std::vector<std::string>> env{};      // "NAME=value"; none: this process's
  Stdio in{}, out{}, err{};
  bool own_group = false;        // a process group of its own (a kill reaches what it starts)
  bool default_signals = false;  // no signal blocked or ignored, whatever this thread has set
};

struct Started {
  pid_t pid = -1;
  int error = 0;  // errno when nothing runs (pipe, fork, or the exec itself)
};

// Starts the child and returns once it runs `program` (or failed to): every
// descriptor above 2 is closed in it, and it gets the descriptor limit above.
// The caller reaps it.
Started start(const Options& options);

}  // namespace mavu_base::child
