#include "mavu_base/panic.hpp"

#include <cxxabi.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace mavu_base {
namespace {

using HookPtr = std::shared_ptr<const PanicHook>;

struct HookSlot {
  std::mutex mu;
  HookPtr hook;  // null: the default hook
};

// Never destroyed: a panic or a terminate may come while statics go away.
HookSlot& slot() {
  static HookSlot* s = new HookSlot;
  return *s;
}

thread_local int tl_in_hook = 0;

void write_stderr(std::string_view text) {
  // One write per report, so that reports of threads that panic together do
  // not interleave line by line.
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void fatal(std::string_view why) {
  std::string line = "fatal runtime error: ";
  line.append(why);
  line.push_back('\n');
  write_stderr(line);
  std::abort();
}

std::string thread_name() {
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char name[64] = {};
  char main_name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  // A thread nobody named carries the name of the process it was started in.
  std::FILE* f = std::fopen("/proc/self/comm", "r");
  if (f) {
    if (std::fgets(main_name, sizeof main_name, f)) main_name[std::strcspn(main_name, "\n")] = '\0';
    std::fclose(f);
  }
  if (std::strcmp(name, main_name) == 0) return "<unnamed>";
  return name;
}

HookPtr current_hook() {
  std::lock_guard lk(slot().mu);
  return slot().hook;
}

// Runs the hook in place on this thread. What the hook throws is dropped:
// the panic goes on as a panic.
void run_hook(const PanicInfo& info) {
  HookPtr hook = current_hook();
  ++tl_in_hook;
  try {
    if (hook) {
      (*hook)(info);
    } else {
      default_hook(info);
    }
  } catch (const Panic&) {
    // Unreachable: a panic inside a hook aborts in panic().
  } catch (...) {
    write_stderr("panic hook threw an exception\n");
  }
  --tl_in_hook;
}

std::string demangled(const std::type_info* t) {
  if (!t) return "unknown type";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(t->name(), nullptr, nullptr, &status),
                                                    &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(t->name());
}

[[noreturn]] void on_terminate() noexcept {
  std::string message;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const Panic&) {
      // Its hook has run when it was raised.
      std::abort();
    } catch (const std::exception& x) {
      message = "uncaught exception of type " + demangled(abi::__cxa_current_exception_type()) + ": " + x.what();
    } catch (...) {
      message = "uncaught exception of type " + demangled(abi::__cxa_current_exception_type());
    }
  } else {
    message = "terminate called without an active exception";
  }
  if (tl_in_hook == 0) run_hook(PanicInfo{message, std::nullopt});
  std::abort();
}

void ensure_terminate_handler() {
  static std::once_flag once;
  std::call_once(once, [] { std::set_terminate(on_terminate); });
}

// Whoever links this module gets the terminate handler from the start.
[[maybe_unused]] const bool installed_at_start = (ensure_terminate_handler(), true);

void check_not_in_hook() {
  if (tl_in_hook > 0) fatal("the panic hook cannot be changed from a panicking thread");
}

}  // namespace

void panic(std::string message, SourceLocation location) {
  ensure_terminate_handler();
  if (tl_in_hook > 0) {
    std::string text = "thread panicked while processing a panic: ";
    text += message;
    fatal(text);
  }
  run_hook(PanicInfo{message, location});
  throw Panic(std::move(message), location);
}

PanicHook take_hook() {
  ensure_terminate_handler();
  check_not_in_hook();
  HookPtr old;
  {
    std::lock_guard lk(slot().mu);
    old = std::move(slot().hook);
    slot().hook = nullptr;
  }
  if (!old) return default_hook;
  return *old;
}

void set_hook(PanicHook hook) {
  ensure_terminate_handler();
  check_not_in_hook();
  HookPtr fresh = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
  std::lock_guard lk(slot().mu);
  slot().hook.swap(fresh);
  // The old hook goes with `fresh`, after the lock: a panic on another
  // thread may still run it.
}

// `make` runs under the lock: it must not touch the hook itself.
void update_hook(const std::function<PanicHook(PanicHook previous)>& make) {
  ensure_terminate_handler();
  check_not_in_hook();
  std::unique_lock lk(slot().mu);
  PanicHook previous = slot().hook ? *slot().hook : PanicHook(default_hook);
  PanicHook next = make(std::move(previous));
  HookPtr fresh = next ? std::make_shared<const PanicHook>(std::move(next)) : nullptr;
  slot().hook.swap(fresh);
  lk.unlock();
}

void default_hook(const PanicInfo& info) {
  std::string text = "thread '" + thread_name() + "' panicked";
  if (info.location) {
    text += " at ";
    text += info.location->file_name();
    text += ':' + std::to_string(info.location->line()) + ':' + std::to_string(info.location->column());
  }
  text += ":\n";
  text += info.message;
  text += '\n';
  write_stderr(text);
}

bool panicking() noexcept { return tl_in_hook > 0; }

bool is_panic(const std::exception_ptr& e) noexcept {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const Panic&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace mavu_base
