#pragma once
// The tool runner: the one way the system runs an outside program (the
// platform's command-line tools). Programs are found by name on a search path
// that is a setting, run from an argument vector (never through a shell), and
// what went wrong is told apart so a backend can do the job itself when the
// tool is missing.
#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/env.hpp"

namespace mavu_base::tool {

struct Request {
  // A bare name, looked up on the search path. An absolute path runs by its
  // base name, so "/usr/sbin/networksetup" finds "networksetup" on the path.
  // (Every member has an initialiser, so designated initialisers may leave any out.)
  std::string program{};
  std::vector<std::string> args{};         // argv[1..]
  std::optional<std::string> input{};      // written to standard input, then closed; none: /dev/null
  std::size_t output_cap = 1 << 20;        // bytes kept of standard output, and of standard error
  std::optional<std::chrono::milliseconds> time_limit{};  // then the child is killed and reaped
};

enum class Outcome {
  NotFound,       // no such program on the search path
  CouldNotStart,  // found, but the child could not be started (not executable, no resources)
  Exited,         // ran to its end; see exit_code
  Signalled,      // ended by a signal; see signal
  TimedOut,       // killed at the time limit
  Cancelled,      // killed because the caller asked to stop (see Runner::run)
};

struct Result {
  Outcome outcome = Outcome::NotFound;
  int exit_code = -1;       // when Exited
  int signal = 0;           // when Signalled, TimedOut or Cancelled
  std::string out;          // standard output, at most output_cap bytes
  std::string err;          // standard error, at most output_cap bytes
  bool out_truncated = false;
  bool err_truncated = false;
  std::string error;        // why NotFound or CouldNotStart
  // Ran and exited with 0.
  bool ok() const { return outcome == Outcome::Exited && exit_code == 0; }
  // Found and started (whatever its end).
  bool ran() const { return outcome != Outcome::NotFound && outcome != Outcome::CouldNotStart; }
};

class Runner {
 public:
  // The directories searched, in order.
  explicit Runner(std::vector<std::string> search_path);
  // PATH of the given environment (":"-separated), or a fixed default when
  // unset. Empty and relative entries are left out: a daemon must not run
  // whatever lies in its working directory.
  static Runner from_env(const Env& env);
  // The process-wide runner (PATH of the process at first use); tests make their own.
  static const Runner& process();

  const std::vector<std::string>& search_path() const { return path_; }
  // The executable a Request's program would run, or none: the first regular,
  // executable file of that base name in the search path's order.
  std::optional<std::string> find(std::string_view program) const;
  // Blocking; never throws for the child's failures (they are in the Result).
  // The child runs in a process group of its own with the caller's
  // environment, stdin from `input` or /dev/null, and no other descriptor. At
  // the time limit, or when `stop` is requested, the whole group is killed
  // (SIGKILL) and the child reaped. Once the child has ended, output still
  // buffered is collected, but a descendant that keeps the pipes open is not
  // waited for. Safe to call from several threads at once.
  Result run(const Request& req, std::stop_token stop = {}) const;

 private:
  std::vector<std::string> path_;
};

}  // namespace mavu_base::tool
