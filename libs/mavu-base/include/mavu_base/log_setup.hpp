#pragma once
// Installing the process's log outputs: standard error (written by the
// logging caller) and a daily rolling file (written by one writer thread
// behind a bounded queue that drops new lines rather than block a caller
// when it is full, and flushes each batch it takes), plus a capture of
// records for tests. What is still queued is written out when the guard ends,
// at std::exit and by flush().
//
// Lines are plain text without colour codes:
//   2026-12-18T03:44:12.123456Z  INFO mavu_net::node: listening port=5 addr="x"
// (UTC time, level, target, message, then the fields in call order.)
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/log_filter.hpp"

namespace mavu_base::log {

// One event as an output sees it.
struct Event {
  Clock::WallTime time;
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  std::string_view line;  // the formatted line, without a line feed
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Called on the logging thread; must not block for long.
  virtual void write(const Event& event) = 0;
  // Everything written so far reaches its destination.
  virtual void flush() {}
};

// The line of one event (without a line feed).
std::string format_line(Clock::WallTime time, Level level, std::string_view target, std::string_view message,
                        std::span<const Field> fields);

struct FileOutput {
  std::filesystem::path dir;             // created with its parents when missing
  std::string prefix;                    // "agent.log" -> agent.log.2026-12-18
  std::size_t queue_lines = 128'000;     // lines beyond this are dropped
};

struct Config {
  Filter filter;
  bool to_stderr = true;
  std::optional<FileOutput> file;
  std::vector<std::shared_ptr<Sink>> sinks;  // further outputs
  std::shared_ptr<const Clock> clock;        // null: the system clock
};

// Keeps the outputs installed; destroying it flushes every queued line and
// removes them (events are dropped again afterwards).
class [[nodiscard]] Guard {
 public:
  Guard() = default;
  Guard(Guard&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  Guard& operator=(Guard&& other) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

 private:
  friend Guard init(Config config);
  explicit Guard(bool active) : active_(active) {}
  bool active_ = false;
};

// Installs the outputs and filter for the process. Opening the log file may
// fail (an Error). Installing while another installation is alive is a
// programming error and aborts.
Guard init(Config config);
// Replaces the filter of the current installation (nothing when none).
void set_filter(Filter filter);
// Writes out what the outputs hold (the file writer's queue included).
void flush();
// Lines the file writer dropped because its queue was full.
std::uint64_t dropped_lines();
// Lines the file writer has written and flushed (a write error loses a line
// but counts it too). A counted line is with the operating system: it stays
// in the file whatever ends the process afterwards, SIGKILL included. The
// writer flushes each batch it takes from its queue, so this follows the
// logging calls within the time it takes to write them, at every level.
std::uint64_t written_lines();

// A record kept by Capture.
struct Record {
  Clock::WallTime time;
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;  // key, rendered value
  std::string line;

  // The rendered value of field `key`, when present.
  std::optional<std::string> field(std::string_view key) const;
};

// Test hook: installs logging with `filter` and only an in-memory output for
// its lifetime, so a test can look at exactly what was logged.
class Capture {
 public:
  explicit Capture(std::string_view filter = "trace", std::shared_ptr<const Clock> clock = nullptr);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  std::vector<std::string> lines() const;
  void clear();

 private:
  class Store;
  std::shared_ptr<Store> store_;
  Guard guard_;
};

}  // namespace mavu_base::log
