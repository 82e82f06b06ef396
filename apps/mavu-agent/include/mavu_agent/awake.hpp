#pragma once
// Keeps the computer from sleeping on its own while controllers may reach
// it: a system sleep lock is held while the setting `keep_awake` and hosting
// are on and the computer does not run on battery.
//
//   rt::spawn(mavu_agent::awake::keep_awake_loop(st));     // at start-up, once
//   mavu_agent::awake::set(*st, false);                    // IPC `set_keep_awake`
//   st->awake_wake.notify_one();                           // IPC `set_hosting`, after its change
#include <chrono>
#include <memory>
#include <string>

#include "mavu_agent/state.hpp"
#include "mavu_base/root.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_base/tool.hpp"

namespace mavu_agent::awake {

// The platform's sleep lock and power source (Linux: a systemd-inhibit
// child and /sys/class/power_supply). Called from the blocking pool.
class Power {
 public:
  virtual ~Power() = default;  // releases a lock still held
  virtual bool on_battery() = 0;
  // Takes the lock: 0 when it is held, else the failure's code.
  virtual int create() = 0;
  virtual void release() = 0;
  // Whether the lock taken is still held: false once it went away by itself
  // (the holder was killed, the session manager restarted); it then counts
  // as released and create() takes a new one.
  virtual bool held() { return true; }
  // A new descriptor, closed by the caller, that turns readable when the
  // lock taken goes away by itself; -1 when that cannot be watched.
  virtual int watch_fd() { return -1; }
  // Why the last create() failed, naming the tool and in its words.
  virtual std::string failure() { return {}; }
};

struct PowerTimings {
  // How long the lock may take to be granted before creation counts as failed.
  std::chrono::milliseconds grant_limit{5000};
  // How long a released holder may take to end before it is killed.
  std::chrono::milliseconds end_limit{2000};
};

// The Linux backend: `systemd-inhibit` found by `runner`, power supplies
// under `root`.
std::shared_ptr<Power> linux_power(mavu_base::Root root = {}, mavu_base::tool::Runner runner = mavu_base::tool::Runner::process(),
                                   PowerTimings timings = {});

struct Options {
  std::chrono::seconds recheck{30};
  std::shared_ptr<Power> power;  // null: linux_power()
};

// One pass at once, then one per wake-up of `st->awake_wake`, every
// `recheck`, and when a held lock goes away by itself. A lost lock is taken
// again after 1 s, doubling while retakes fail or get lost again within a
// minute, up to 60 s. Never returns; the lock goes with the task.
mavu_rt::awaitable<void> keep_awake_loop(std::shared_ptr<state::AgentState> st);
mavu_rt::awaitable<void> keep_awake_loop(std::shared_ptr<state::AgentState> st, Options options);

// Saves `keep_awake` (re-reading agent.json under the settings lock), sets
// the status and wakes the loop. Throws mavu_base::Error when agent.json
// cannot be saved; then the status is unchanged and the loop not woken.
void set(state::AgentState& st, bool on);

// The battery rule over the supplies of /sys/class/power_supply below
// `root`: some Battery "Discharging" and no Mains or USB supply online.
bool on_battery(const mavu_base::Root& root);

}  // namespace mavu_agent::awake
