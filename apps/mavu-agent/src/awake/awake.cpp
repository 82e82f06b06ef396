#include "mavu_agent/awake.hpp"

#include "mavu_base/log.hpp"
#include "mavu_base/rt/all.hpp"

namespace mavu_agent::awake {
namespace {

namespace rt = mavu_base::rt;
constexpr const char* kTarget = "mavu_agent::awake";

}  // namespace

rt::awaitable<void> keep_awake_loop(std::shared_ptr<state::AgentState> st) {
  auto loop = keep_awake_loop(std::move(st), Options{});
  co_await std::move(loop);
}

rt::awaitable<void> keep_awake_loop(std::shared_ptr<state::AgentState> st, Options options) {
  std::shared_ptr<Power> power = options.power ? options.power : linux_power();
  const auto clock = st->clock();
  bool held = false;
  for (;;) {
    bool setting = true, hosting = true;
    {
      std::lock_guard lk(st->config_mu);
      setting = st->config.keep_awake_on();
      hosting = st->config.hosting_on();
    }
    auto battery_of = [power] { return power->on_battery(); };
    const bool battery = co_await rt::spawn_blocking(battery_of);
    const bool wanted = setting && hosting && !battery;
    bool acted = false;
    if (wanted && !held) {
      acted = true;
      auto create = [power] { return power->create(); };
      const int r = co_await rt::spawn_blocking(create);
      if (r == 0) {
        held = true;
      } else {
        MAVU_WARN(kTarget, "IOPMAssertionCreateWithName", {{"r", r}});
      }
    } else if (!wanted && held) {
      acted = true;
      auto release = [power] { power->release(); };
      co_await rt::spawn_blocking(release);
      held = false;
    }
    if (acted) {
      MAVU_INFO(kTarget, "keep awake", {{"held", held}, {"setting", setting}, {"hosting", hosting}, {"battery", battery}});
      st->update([held](state::StatusInfo& s) { s.awake_held = held; });
    }
    auto waiting = rt::select(rt::on::notified(st->awake_wake), rt::on::sleep(clock, options.recheck));
    co_await std::move(waiting);
  }
}

void set(state::AgentState& st, bool on) {
  {
    std::lock_guard lk(st.config_mu);
    st.config = config::Config::load(st.options().env);
    st.config.keep_awake = on;
    st.config.save(st.options().env);
  }
  MAVU_INFO(kTarget, "keep awake changed by the local user", {{"on", on}});
  st.update([on](state::StatusInfo& s) { s.keep_awake = on; });
  st.awake_wake.notify_one();
}

}  // namespace mavu_agent::awake
