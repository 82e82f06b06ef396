#pragma once
// A remembered signal for host-session tests, fired by the test: the same
// epoch rule as the agent's latches.
#include <cstdint>

#include "mavu_rt/all.hpp"
#include "mavu_host/host_env.hpp"

namespace mavu_testing {

class FiredSignal final : public mavu_host::Signal {
 public:
  FiredSignal() : tx_(0) {}
  void fire() {
    tx_.send_modify([](std::uint64_t& n) { ++n; });
  }
  std::uint64_t epoch() const override { return tx_.borrow(); }
  mavu_rt::awaitable<void> wait_after(std::uint64_t seen) override {
    auto rx = tx_.subscribe();
    while (rx.borrow() == seen)
      if (!co_await rx.changed()) co_return;
  }

 private:
  mavu_rt::watch::Sender<std::uint64_t> tx_;
};

}  // namespace mavu_testing
