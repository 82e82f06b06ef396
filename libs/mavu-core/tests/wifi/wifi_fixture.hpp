#pragma once
// Shared by the Wi-Fi hold tests: a moved root with a fake helper socket, a
// fake networksetup, interfaces the test sets, and a manual clock for the
// keep-alive schedule.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mavu_testing/eventually.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_base/root.hpp"
#include "mavu_base/tool.hpp"
#include "mavu_core/wifi.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/fake_usbd_control.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace wifi_test {

namespace wifi = mavu_core::wifi;
using namespace std::chrono_literals;

inline constexpr std::string_view PORTS_WIFI_EN0 =
    "Hardware Port: Ethernet\nDevice: en1\nEthernet Address: 00:11:22:33:44:55\n\n"
    "Hardware Port: Wi-Fi\nDevice: en0\nEthernet Address: 66:77:88:99:aa:bb\n";

// The interfaces the hold sees; counts how often it looked.
class FakeNet {
 public:
  void set(wifi::Interfaces ifs) {
    std::lock_guard lk(mu_);
    ifs_ = std::move(ifs);
  }
  wifi::Interfaces list() {
    std::lock_guard lk(mu_);
    calls_ += 1;
    cv_.notify_all();
    return ifs_;
  }
  int calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  bool wait_calls(int n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return calls_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  wifi::Interfaces ifs_;
  int calls_ = 0;
};

using mavu_testing::eventually;

class World {
 public:
  // `ports`: what the fake networksetup prints; none: no such tool.
  explicit World(std::optional<std::string_view> ports = PORTS_WIFI_EN0) : root_(dir_.path()) {
    if (ports) tools_.add("networksetup", {.out = std::string(*ports)});
    net_.set({{"en0"}, wifi::AwdlState::Down});
  }

  mavu_testing::FakeTools& tools() { return tools_; }

  // Starts the fake helper at the control socket below the root.
  mavu_testing::FakeUsbdControl& start_helper(mavu_testing::FakeUsbdOptions options = {}) {
    helper_.reset();
    helper_.emplace(root_.path(wifi::CONTROL_SOCKET), std::move(options));
    return *helper_;
  }
  void stop_helper() { helper_.reset(); }
  mavu_testing::FakeUsbdControl& helper() { return *helper_; }

  wifi::Config config() {
    wifi::Config c;
    c.timings = {.keep_alive = 5s, .wake = 5ms, .receive_timeout = 3s, .send_timeout = 1s};
    c.root = root_;
    c.runner = &runner_;
    c.list_interfaces = [this] { return net_.list(); };
    c.clock = clock_;
    return c;
  }

  // One keep-alive period later, seen by the hold's next pass.
  void next_period() { clock_->advance(5s); }

  FakeNet& net() { return net_; }
  const mavu_testing::TempDir& dir() const { return dir_; }
  const mavu_base::Root& root() const { return root_; }

 private:
  mavu_testing::TempDir dir_{"mavu-wifi"};
  mavu_base::Root root_;
  mavu_testing::FakeTools tools_;
  mavu_base::tool::Runner runner_ = tools_.runner();
  std::shared_ptr<mavu_base::ManualClock> clock_ = std::make_shared<mavu_base::ManualClock>();
  FakeNet net_;
  std::optional<mavu_testing::FakeUsbdControl> helper_;
};

}  // namespace wifi_test
