#pragma once
// The remote terminal: a login shell of the agent's user on a new
// pseudo-terminal, pumped to and from a controller's terminal connection.
//
//   co_await console::run(conn, ctl_tx, ctl_rx, env);
//
// The connection carries two bidirectional streams: the control stream
// (SessionMsg: TimeProbe, TimeReply, Close) and the terminal stream that the
// controller opens first (ConsoleIn in, ConsoleOut out). Three plain threads
// move bytes and the exit status between the pseudo-terminal and the task:
// "console-out" reads the terminal, "console-in" writes to it and resizes it,
// "console-wait" waits for the shell. The operating-system pieces sit behind
// TermWrite and ShellChild, so the task knows nothing of descriptors or pids.
#include <sys/types.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mavu_rt/mpsc.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_rt/oneshot.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_host/host_env.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/console.hpp"
#include "mavu_proto/session.hpp"

namespace mavu_host::console {

template <class T>
using awaitable = mavu_rt::awaitable<T>;
using Bytes = std::vector<uint8_t>;
using Duration = std::chrono::steady_clock::duration;
using mavu_proto::console::ConsoleIn;
using mavu_proto::console::ConsoleOut;

// Every limit of the terminal, so tests can shorten them.
struct Timings {
  Duration open = std::chrono::seconds(10);              // terminal stream and its Open
  Duration drain = std::chrono::milliseconds(300);       // output taken after the exit status
  Duration after_exit = std::chrono::milliseconds(300);  // before closing after the Exit report
  Duration host_ended = std::chrono::milliseconds(200);  // after the "host-ended" Close
  Duration failed_close = std::chrono::milliseconds(300);  // after a failed start's Close
  Duration kill_grace = std::chrono::milliseconds(1500);   // SIGHUP, then SIGKILL
};

// ---------------------------------------------------------------- the shell

// Writes to the pseudo-terminal and sets its size.
class TermWrite {
 public:
  virtual ~TermWrite() = default;
  // All of `data`; throws the system error. Waits while the terminal takes
  // nothing (its shell does not read), until stop().
  virtual void write(std::span<const uint8_t> data) = 0;
  virtual void resize(uint16_t cols, uint16_t rows) = 0;
  // From any thread: a write that waits, and every later one, fails at once.
  virtual void stop() {}
};

// The shell process.
class ShellChild {
 public:
  virtual ~ShellChild() = default;
  // Hangs up the shell's whole session: SIGHUP to every process group of it
  // (background jobs have groups of their own), SIGKILL to them a little
  // later; after the shell was reaped, its session's groups are still found.
  virtual void kill() = 0;
  // Blocks until the shell ends: its exit code, 128 + the signal, or nothing.
  virtual std::optional<int32_t> wait() = 0;
};

// Kills the shell when destroyed, so it never outlives its connection.
class KillOnDrop {
 public:
  explicit KillOnDrop(std::shared_ptr<ShellChild> child) : child_(std::move(child)) {}
  KillOnDrop(KillOnDrop&&) noexcept = default;
  KillOnDrop& operator=(KillOnDrop&&) = delete;
  KillOnDrop(const KillOnDrop&) = delete;
  ~KillOnDrop() {
    if (child_) child_->kill();
  }

 private:
  std::shared_ptr<ShellChild> child_;
};

// A plain byte reader over the master side, which does not block (see
// unix::Writer); owns the descriptor.
class TermRead {
 public:
  explicit TermRead(int fd) : fd_(fd) {}
  TermRead(TermRead&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  TermRead& operator=(TermRead&&) = delete;
  ~TermRead();
  // Bytes read (0 at the end of the terminal or on an error), nothing when
  // no byte is there yet; repeats reads interrupted by a signal.
  std::optional<size_t> read(std::span<uint8_t> buf);
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Shell {
  std::string shell;  // the program's path
  std::string user;
  std::unique_ptr<TermWrite> writer;
  std::unique_ptr<TermRead> reader;
  std::shared_ptr<ShellChild> child;
};

// An account entry as getpwuid_r gives it.
struct Account {
  std::optional<std::string> name;
  std::optional<std::string> home;
  std::optional<std::string> shell;
};
// The account of a user id: the call's return value (0 for success) and the
// entry when one was found.
using AccountLookup = std::function<int(uid_t uid, std::optional<Account>& out)>;
// getpwuid_r with a 16 KiB buffer.
AccountLookup system_accounts();

struct SpawnOptions {
  AccountLookup accounts = system_accounts();
  // The agent's environment, "NAME=value" each; the shell's starts from it.
  std::vector<std::string> environment = process_environment();
  // Whether something exists at a path (the account's shell, the fallbacks).
  std::function<bool(const std::string&)> exists = path_exists;
  Duration kill_grace = std::chrono::milliseconds(1500);  // run() sets it from its Timings

  static std::vector<std::string> process_environment();
  static bool path_exists(const std::string& path);
};

// The shell's program: the account's when it names something that exists,
// else "/bin/zsh" when that exists, else "/bin/sh".
std::string shell_path(const std::optional<std::string>& account_shell,
                       const std::function<bool(const std::string&)>& exists);
// "-" and the program's last path component ("-sh" without one).
std::string login_arg0(const std::string& shell);
// The shell's environment built from the agent's.
std::vector<std::string> shell_environment(std::vector<std::string> agent, const std::string& home,
                                           const std::string& user, const std::string& shell);
// Each dimension into 2..1000.
uint16_t clamp_size(uint16_t n);

// Starts the login shell on a new pseudo-terminal of cols x rows (already
// clamped). Blocking. Errors carry "console-cannot-start" or
// "console-cannot-start-pty".
Shell spawn(uint16_t cols, uint16_t rows, const SpawnOptions& options = {});

namespace detail {
class StopPipe;
}

namespace unix {

// TermWrite over its own duplicate of the master descriptor, which does not
// block: a write the shell does not take waits for room a little at a time
// (the terminal tells of room it does not have, so there is nothing to poll
// for), and a blocked write would wait for ever once the shell is gone.
class Writer final : public TermWrite {
 public:
  // Takes the descriptor, also when it throws (no pipe for the stop).
  explicit Writer(int fd);
  ~Writer() override;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  void write(std::span<const uint8_t> data) override;
  void resize(uint16_t cols, uint16_t rows) override;
  void stop() override;

 private:
  int fd_;
  std::unique_ptr<detail::StopPipe> stop_;
};

// ShellChild over a process id.
class Child final : public ShellChild {
 public:
  Child(pid_t pid, Duration kill_grace) : pid_(pid), pid_copy_(pid), kill_grace_(kill_grace) {}
  void kill() override;
  std::optional<int32_t> wait() override;
  pid_t pid() const { return pid_copy_; }

 private:
  std::mutex mu_;                     // held by wait() across waitpid
  pid_t pid_;                         // guarded by mu_
  std::optional<std::optional<int32_t>> status_;  // guarded by mu_
  const pid_t pid_copy_;              // read by kill() without the lock
  const Duration kill_grace_;
  std::atomic<bool> reaped_{false};
};

// A wait status as the terminal reports it.
std::optional<int32_t> exit_code(int status);

}  // namespace unix

// ---------------------------------------------------------------- input

// What may wait for the shell: input taken from the terminal stream and not
// yet written to the terminal. A paste of a large text fits; a shell that
// does not read (stopped output, a program that never reads, a suspended
// job) holds the controller back through QUIC flow control beyond it.
inline constexpr size_t kInputBound = size_t{1} << 20;
// What one message counts besides its bytes, so that a flood of empty
// inputs or resizes is bounded too.
inline constexpr size_t kInputMessageCost = 64;

// The bytes a message holds while it waits for the shell.
size_t input_cost(const ConsoleIn& m);

// Bytes held by messages on their way to the shell. The terminal stream is
// read only while less than the bound is held, so at most the bound plus
// one message (a frame is at most 4 MiB) is ever held. Thread-safe: holds are
// given back on the thread that writes to the terminal.
class InputBudget : public std::enable_shared_from_this<InputBudget> {
 public:
  static std::shared_ptr<InputBudget> make(size_t bound = kInputBound) {
    return std::shared_ptr<InputBudget>(new InputBudget(bound));
  }
  size_t bound() const { return bound_; }
  size_t held() const;
  // The most ever held at once.
  size_t peak() const;
  // Returns once less than the bound is held.
  awaitable<void> room();
  // Holds n bytes until the last copy of the token is dropped.
  std::shared_ptr<void> hold(size_t n);

 private:
  explicit InputBudget(size_t bound) : bound_(bound) {}
  void release(size_t n);

  const size_t bound_;
  mutable std::mutex mu_;
  size_t held_ = 0;  // guarded by mu_
  size_t peak_ = 0;  // guarded by mu_
  mavu_rt::Notify room_;
};

// ---------------------------------------------------------------- the waits

// One framed message of a stream, whole: a message, nothing at a clean end,
// or the read's error.
template <class T>
struct Framed {
  std::optional<T> msg;
  std::exception_ptr error;
  std::shared_ptr<void> hold;  // the message's share of its stream's budget, if it has one
};

// Reads the frames of one receive stream in a task of its own, one frame
// ahead, so a wait that another source wins never loses a partly read frame.
template <class T>
class Frames {
 public:
  explicit Frames(mavu_net::quic::RecvStream rx);
  // Reads a frame only while `budget` has room; each message holds cost(msg)
  // of it for as long as its Framed::hold lives.
  Frames(mavu_net::quic::RecvStream rx, std::shared_ptr<InputBudget> budget, std::function<size_t(const T&)> cost);
  Frames(Frames&&) noexcept = default;
  // The next frame (an end or an error is delivered once, then the source
  // reports closed: nullopt).
  mavu_rt::mpsc::Receiver<Framed<T>>& receiver() { return rx_; }

 private:
  mavu_rt::mpsc::Receiver<Framed<T>> rx_;
  mavu_rt::TaskGuard reader_;
};

struct ConsoleEvent {
  struct Output {
    std::optional<Bytes> chunk;  // nothing: the output channel closed
  };
  struct ShellExited {
    std::optional<int32_t> status;  // also nothing when the notice closed empty
  };
  struct Input {
    Framed<ConsoleIn> frame;
  };
  struct Control {
    Framed<mavu_proto::SessionMsg> frame;
  };
  struct Disconnect {};
  std::variant<Output, ShellExited, Input, Control, Disconnect> v;
};

struct Sources {
  mavu_rt::mpsc::Receiver<Bytes>* output;
  mavu_rt::oneshot::Receiver<std::optional<int32_t>>* exit;
  Frames<ConsoleIn>* input;
  Frames<mavu_proto::SessionMsg>* control;
  Signal* disconnect;  // latched: a firing while the pump was busy is seen at its next wait
  uint64_t seen;       // the epoch the pump started with
};
// Source numbers: 0 output, 1 exit notice, 2 terminal, 3 control, 4 disconnect.
using Disabled = std::bitset<5>;

// The next event of the pump: polls the enabled sources once each from a
// random start, then waits for the first that wakes.
awaitable<ConsoleEvent> next_event(Sources sources, Disabled disabled);

struct DrainEvent {
  struct Output {
    std::optional<Bytes> chunk;
  };
  struct TimeUp {};
  std::variant<Output, TimeUp> v;
};
// Output until the drain deadline, which stays fixed across calls.
awaitable<DrainEvent> next_drain_event(mavu_rt::mpsc::Receiver<Bytes>& output,
                                       std::chrono::steady_clock::time_point deadline);

struct Terminal {
  mavu_net::quic::SendStream tx;
  mavu_net::quic::RecvStream rx;
  uint16_t cols = 0;
  uint16_t rows = 0;
};
// Accepts the controller's terminal stream and reads its Open within
// timings.open; throws rt::TimedOut when time runs out.
awaitable<Terminal> open_terminal(mavu_net::quic::Connection conn, Timings timings = {});

// ---------------------------------------------------------------- the task

struct Options {
  Timings timings;
  SpawnOptions spawn;
  // What waits for the shell; a fresh one of kInputBound when not given.
  std::shared_ptr<InputBudget> input;
  // Starts the shell of cols x rows (already clamped), blocking; `spawn`
  // unless set.
  std::function<Shell(uint16_t cols, uint16_t rows, const SpawnOptions& options)> start;
};

// Serves one terminal connection until it ends.
awaitable<void> run(mavu_net::quic::Connection conn, mavu_net::quic::SendStream ctl_tx,
                    mavu_net::quic::RecvStream ctl_rx, std::shared_ptr<HostEnv> env, Options options = {});

}  // namespace mavu_host::console
