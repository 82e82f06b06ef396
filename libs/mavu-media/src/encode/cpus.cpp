#include "mavu_media/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace mavu_media {

unsigned usable_cpus() {
  // hardware_concurrency() counts every CPU of the machine, also those the
  // process is kept off; the kernel refuses a mask buffer smaller than its
  // own CPU count, so the buffer grows until the mask fits.
  for (int n = 1024; n <= (1 << 20); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    const int r = sched_getaffinity(0, size, set);
    const int err = errno;
    const int count = r == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (r == 0 && count > 0) return static_cast<unsigned>(count);
    if (r != 0 && err == EINVAL) continue;
    break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace mavu_media
