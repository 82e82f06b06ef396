#pragma once
// Panics: the reaction to a broken invariant that should end the current task
// or thread, not the process.
//
// `panic` reports through the process-wide panic hook (by default a text on
// stderr naming the thread and the source location) and then throws a
// `Panic`. `Panic` derives from nothing, so the usual
// `catch (const std::exception&)` of error handling never swallows it: it
// unwinds to the runtime kit, which ends the task and hands the panic to
// whoever joins it, or out of a plain thread, which ends the process.
//
// The first use of this module installs a terminate handler that reports an
// uncaught exception through the hook before aborting; an escaping Panic was
// reported already and just aborts.
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <version>

namespace mavu_base {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 (the fuzz build) has no std::source_location with libstdc++ 12:
// the same members from the compiler's builtins.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) noexcept {
    SourceLocation l;
    l.file_ = file;
    l.function_ = function;
    l.line_ = line;
    l.column_ = column;
    return l;
  }
  constexpr SourceLocation() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};
#endif

// What a hook learns of a panic.
struct PanicInfo {
  std::string_view message;
  // Absent for an uncaught exception reported by the terminate handler.
  std::optional<SourceLocation> location;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The exception a panic unwinds with. Catch it by name where a panic must be
// contained (the runtime kit does); rethrow it otherwise.
class Panic {
 public:
  Panic(std::string message, SourceLocation location)
      : message_(std::move(message)), location_(location) {}
  const std::string& message() const noexcept { return message_; }
  const SourceLocation& location() const noexcept { return location_; }

 private:
  std::string message_;
  SourceLocation location_;
};

// Runs the hook with `message` and the caller's location, then throws Panic.
// A panic inside a hook aborts the process at once.
[[noreturn]] void panic(std::string message, SourceLocation location = SourceLocation::current());

// The hook in place (the default one when none was set); the default one is
// put back. Like set_hook and update_hook, a programming error (the process
// aborts) when called from a hook that is running.
PanicHook take_hook();
// Replaces the hook; an empty function restores the default one.
void set_hook(PanicHook hook);
// Replaces the hook with make(previous) in one step, so that a hook that
// chains to its predecessor cannot lose one installed at the same time;
// `make` must not call the hook functions itself.
void update_hook(const std::function<PanicHook(PanicHook previous)>& make);

// Writes "thread '<name>' panicked at <file>:<line>:<column>:\n<message>\n"
// to stderr in one write.
void default_hook(const PanicInfo& info);

// Whether the panic hook is running on the calling thread.
bool panicking() noexcept;

// Whether `e` holds a Panic.
bool is_panic(const std::exception_ptr& e) noexcept;

}  // namespace mavu_base
