/*
 * Stands in for the host where a test needs a HostEnv but no real machine behind it. Queries
 * answer empty at once and notifications drop their arguments. A test holds the Env and works
 * through its public disconnect member, the same object that disconnect_signal() hands to the code
 * under test.
 */
#pragma once
// A host environment for the terminal and port tests: only the disconnect
// signal does anything.
#include <atomic>

#include "mavu_testing/host_signal.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_host/host_env.hpp"

namespace fake {

using Signal = mavu_testing::FiredSignal;

class Env final : public mavu_host::HostEnv {
 public:
  Signal disconnect;

  mavu_proto::ipc::Features features() override { return {}; }
  void file_received(std::string, std::filesystem::path) override {}
  mavu_host::Signal& disconnect_signal() override { return disconnect; }
  std::optional<mavu_rt::broadcast::Receiver<mavu_host::CopiedFiles>> copied_files() override {
    return std::nullopt;
  }
  std::optional<std::string> device_name() override { return std::nullopt; }
  mavu_host::Signal* restart_signal() override { return nullptr; }
  mavu_rt::watch::Receiver<mavu_host::ViewSwitch> view_switch() override { return views_.subscribe(); }
  void usb_changed(std::uint64_t, std::string, bool) override {}
  void suggest_setup(std::uint64_t, mavu_proto::Enhancement) override {}
  void view_changed(std::uint64_t, bool) override {}
  mavu_rt::awaitable<bool> ask_control(mavu_core::auth::ApprovalRequest) override { co_return false; }

 private:
  // Nothing sends on this after construction, so subscribers see no change from the initial {0,
  // false}.
  mavu_rt::watch::Sender<mavu_host::ViewSwitch> views_{mavu_host::ViewSwitch{0, false}};
};

}  // namespace fake
