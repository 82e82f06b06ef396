#pragma once
// What a process holds, as /proc shows it, for tests and benchmarks that
// bound memory: resident and anonymous memory (smaps_rollup), threads and
// open descriptors, CPU time.
//
// Under AddressSanitizer or ThreadSanitizer the allocator keeps freed
// memory in quarantine and shadow, so a bound on what comes back means
// nothing there: such tests skip (MAVU_SKIP_UNDER_SANITIZERS) and run in the
// build without sanitizers (the `memory` label, scripts/test).
#include <sys/types.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mavu_testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

struct ProcStats {
  double rss_mb = 0;   // resident, all pages
  double anon_mb = 0;  // anonymous (heap, stacks, written private pages)
  int threads = 0;
  int fds = 0;
  double cpu_s = 0;  // user and system time so far
};

// Nothing when the process is gone or /proc cannot be read.
std::optional<ProcStats> proc_stats(pid_t pid);

// "rss 27.6 MB, anon 3.6 MB, 21 threads, 17 fds"
std::string to_string(const ProcStats& s);

}  // namespace mavu_testing

#define MAVU_SKIP_UNDER_SANITIZERS()                                                           \
  do {                                                                                         \
    if (::mavu_testing::kSanitized)                                                            \
      GTEST_SKIP() << "the sanitizer's allocator keeps freed memory: run in the memory build"; \
  } while (0)
