#pragma once
// Shared pieces of the bundle tests: a system of fake tools, a clock moved
// by a helper thread while blocking code waits on it, and bundle trees.
#include <atomic>
#include <thread>

#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_update/mac.hpp"

namespace mac_support {

// Moves a manual clock forward in small steps until destroyed.
class ClockMover {
 public:
  explicit ClockMover(mavu_base::ManualClock& clock, std::chrono::milliseconds step = std::chrono::milliseconds(500))
      : thread_([this, &clock, step] {
          while (!stop_) {
            clock.advance(step);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~ClockMover() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Machine {
  mavu_testing::FakeTools tools;
  mavu_testing::TempDir home{"mavu-home"};
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  // Fakes first, then the real tools (kill, sh, sleep).
  mavu_update::mac::System sys() const {
    return mavu_update::mac::System{tools.runner_before({"/usr/bin", "/bin"}),
                                    mavu_base::Env::table({{"HOME", home.path().string()}}), clock};
  }
  Machine() { tools.add("id", mavu_testing::Behaviour{.out = "501\n"}); }
};

}  // namespace mac_support
