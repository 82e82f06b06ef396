#pragma once
// What the updater's processes (the agent, the update guard, install-update)
// take as the running release and as the guard's timings. Release builds use
// the constants; builds with tests let an end-to-end test, which runs these
// programs as real processes, set them from outside:
// - a file "mavu-test-version" beside the running executable holds the
//   version that copy of the program reports (so two copies of one binary
//   can be two releases);
// - MAVU_TEST_UPDATE_FAST=1 in the environment shortens the guard's waits
//   and the download's pause;
// - MAVU_TEST_TLS_ROOTS names a PEM file of test roots the update client trusts.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace mavu_update {

// "1.0.3" in this build.
std::string_view running_version();

struct Timings {
  uint64_t online_within = 150;   // seconds the new version has to come online
  uint64_t default_stable = 60;   // seconds it must stay online, unless pending.json says
  std::chrono::milliseconds guard_round{2000};
  std::chrono::milliseconds download_pause{5000};
};
const Timings& timings();

}  // namespace mavu_update
