// The agent's HostEnv on its shared state. Each operation takes at most one
// lock of the state, only to read or change a record, and publishes after
// releasing it.
#include "mavu_agent/session_env.hpp"

#include <algorithm>

namespace mavu_agent::session_env {

namespace {

using mavu_proto::ipc::IpcEvent;
namespace event = mavu_proto::ipc::event;

// A latch of the state seen through the session's Signal.
class LatchSignal final : public mavu_host::Signal {
 public:
  explicit LatchSignal(state::Latch& l) : latch_(l) {}
  std::uint64_t epoch() const override { return latch_.epoch(); }
  mavu_rt::awaitable<void> wait_after(std::uint64_t seen) override { co_await latch_.wait_after(seen); }

 private:
  // Only a reference, so the latch must outlive this object; AgentEnv ensures that by holding the
  // state that owns it.
  state::Latch& latch_;
};

// Passes a session's calls on to the shared AgentState. Settings are read under config_mu, notices
// go out through send_event, and USB changes go through update.
class AgentEnv final : public mavu_host::HostEnv {
 public:
  explicit AgentEnv(std::shared_ptr<state::AgentState> st)
      : st_(std::move(st)), disconnect_(st_->disconnect), restart_(st_->restart) {}

  mavu_proto::ipc::Features features() override {
    std::lock_guard lk(st_->config_mu);
    // A setting that is absent counts as on; only an explicit false turns the feature off.
    const auto& c = st_->config;
    return {c.clipboard.value_or(true), c.audio.value_or(true), c.file_transfer.value_or(true),
            c.file_browse.value_or(true)};
  }

  void file_received(std::string name, std::filesystem::path path) override {
    st_->send_event(IpcEvent{event::FileReceived{std::move(name), path.string()}});
  }

  mavu_host::Signal& disconnect_signal() override { return disconnect_; }

  std::optional<mavu_rt::broadcast::Receiver<mavu_host::CopiedFiles>> copied_files() override {
    return st_->copied_files_receiver();
  }

  // The configured name, else this computer's name: the agent always has one.
  std::optional<std::string> device_name() override {
    // The name is worked out from a copy, so config_mu is already free when config::device_name
    // runs.
    config::Config copy;
    {
      std::lock_guard lk(st_->config_mu);
      copy = st_->config;
    }
    if (auto* names = st_->options().names) return config::device_name(copy, *names);
    return config::device_name(copy);
  }

  mavu_host::Signal* restart_signal() override { return &restart_; }

  mavu_rt::watch::Receiver<mavu_host::ViewSwitch> view_switch() override { return st_->view_switch_receiver(); }

  // An attach adds one entry to the session's row and a detach removes one. An unknown session or
  // busid leaves the rows as they are.
  void usb_changed(std::uint64_t session, std::string busid, bool attached) override {
    st_->update([&](state::StatusInfo& s) {
      for (auto& row : s.sessions) {
        if (row.id != session) continue;
        if (attached) {
          row.usb.push_back(busid);
        } else if (auto it = std::find(row.usb.begin(), row.usb.end(), busid); it != row.usb.end()) {
          row.usb.erase(it);
        }
        break;
      }
      // session is a copy of the first row, so it has to be rebuilt after a row changes; otherwise
      // it would keep showing the old USB list.
      s.session = s.sessions.empty() ? std::nullopt : std::optional(s.sessions.front());
    });
  }

  void suggest_setup(std::uint64_t session, mavu_proto::Enhancement item) override {
    st_->send_event(IpcEvent{event::SetupSuggestion{session, item}});
  }

  void view_changed(std::uint64_t session, bool view_only) override { st_->view_changed(session, view_only); }

  mavu_rt::awaitable<bool> ask_control(mavu_core::auth::ApprovalRequest r) override {
    auto st = st_;  // alive for the whole wait
    // From here on only st and r are used, both held in the coroutine's frame, so the wait doesn't
    // depend on this AgentEnv still existing.
    co_return co_await st->request_approval(std::move(r.name), std::move(r.code), r.device_id, r.kind);
  }

 private:
  // Must stay declared before the two signals: members are initialised in declaration order, and
  // both signals take their latch through st_, since the constructor's st has been moved from by
  // then.
  std::shared_ptr<state::AgentState> st_;
  LatchSignal disconnect_;
  LatchSignal restart_;
};

}  // namespace

std::shared_ptr<mavu_host::HostEnv> make(std::shared_ptr<state::AgentState> state) {
  return std::make_shared<AgentEnv>(std::move(state));
}

}  // namespace mavu_agent::session_env
