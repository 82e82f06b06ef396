#pragma once
// How many CPUs the calling thread may run on, for sizing worker pools.
namespace mavu_media {

// The CPUs in the calling thread's affinity mask (what taskset or a cgroup's
// cpuset leaves it), or hardware_concurrency() when the mask cannot be read;
// at least 1. Threads started afterwards inherit the mask.
unsigned usable_cpus();

}  // namespace mavu_media
