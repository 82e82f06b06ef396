#pragma once
// Waits for a condition that something outside the test's reach makes true
// (another process, the kernel, a thread with no event of its own to wait on),
// checking it every millisecond. Where a fixture offers a wait of its own
// (a condition variable, a recorded event), use that instead.
#include <chrono>
#include <thread>

namespace mavu_testing {

template <class Pred>
bool eventually(Pred&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace mavu_testing
