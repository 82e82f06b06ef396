#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "mavu_media/cpus.hpp"

namespace mavu_media {
namespace {

// The first `n` CPUs of the calling thread's mask (fewer if it has fewer).
std::vector<int> first_cpus(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && static_cast<int>(cpus.size()) < n; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// The mask is per thread: a thread kept to some CPUs counts those, as taskset
// would make the whole process do, while the machine has more.
TEST(UsableCpus, CountsTheThreadsAffinityMask) {
  for (int want : {1, 2, 3}) {
    const std::vector<int> cpus = first_cpus(want);
    unsigned seen = 0;
    std::thread t([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c : cpus) CPU_SET(c, &set);
      ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
      seen = usable_cpus();
    });
    t.join();
    EXPECT_EQ(seen, cpus.size()) << "kept to " << want;
  }
  // The calling thread's own mask is untouched and counted whole.
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(usable_cpus(), static_cast<unsigned>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace mavu_media
