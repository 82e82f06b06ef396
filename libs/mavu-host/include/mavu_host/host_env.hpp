#pragma once
// The one interface through which host sessions (and the files, terminal and
// port connections beside them) reach the rest of the agent. One instance
// serves every session at once: every operation may be called concurrently
// from any runtime worker, takes its own locks, holds none across a return
// and never calls back into a session. All are cheap and synchronous except
// ask_control.
//
//   std::shared_ptr<HostEnv> env = ...;
//   auto seen = env->disconnect_signal().epoch();       // at session start
//   co_await env->disconnect_signal().wait_after(seen); // returns at once if it fired since
//   if (env->features().clipboard) { ... }              // read again at each use
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavu_rt/broadcast.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/watch.hpp"
#include "mavu_core/auth/host.hpp"
#include "mavu_proto/session.hpp"
#include "mavu_proto/status.hpp"

namespace mavu_host {

// A remembered notification: firings are counted, so a session that was busy
// when it fired still sees it by comparing the epoch it started with. Both
// calls are safe from any thread; wait_after is cancellable.
class Signal {
 public:
  virtual ~Signal() = default;
  // How often the signal has fired so far.
  virtual std::uint64_t epoch() const = 0;
  // Returns once the epoch differs from `seen` (at once when it already does).
  virtual mavu_rt::awaitable<void> wait_after(std::uint64_t seen) = 0;
};

// A list of files the local user copied (UTF-8 paths).
using CopiedFiles = std::vector<std::string>;
// The most recent local view switch: (session id or 0 for every session, view_only).
using ViewSwitch = std::pair<std::uint64_t, bool>;

class HostEnv {
 public:
  virtual ~HostEnv() = default;

  // 1. The four permissions, read from the settings at each call (an unset
  // one counts as on); nothing is cached by callers.
  virtual mavu_proto::ipc::Features features() = 0;
  // 2. Tells the local interfaces that a file arrived; fire and forget.
  virtual void file_received(std::string name, std::filesystem::path path) = 0;
  // 3. Fired when the local user disconnects every controller. The reference
  // lives as long as this object.
  virtual Signal& disconnect_signal() = 0;
  // 4. A new receiver of the copied-files lists, seeing lists sent from now
  // on; nullopt: no copied-files offers for this session.
  virtual std::optional<mavu_rt::broadcast::Receiver<CopiedFiles>> copied_files() = 0;
  // 5. The device name to announce to controllers; nullopt: none is sent.
  virtual std::optional<std::string> device_name() = 0;
  // 6. Fired when the agent restarts for an update; null: sessions never take
  // the restart branch. The pointee lives as long as this object.
  virtual Signal* restart_signal() = 0;
  // 7. A new receiver of local view switches; its current value counts as
  // seen, so only later switches wake it.
  virtual mavu_rt::watch::Receiver<ViewSwitch> view_switch() = 0;
  // 8. A USB device was attached to (or detached from) session `session`.
  virtual void usb_changed(std::uint64_t session, std::string busid, bool attached) = 0;
  // 9. Asks the panel to suggest installing the helper for `item`; fire and forget.
  virtual void suggest_setup(std::uint64_t session, mavu_proto::Enhancement item) = 0;
  // 10. Session `session` is now view-only or controlling.
  virtual void view_changed(std::uint64_t session, bool view_only) = 0;
  // 11. Asks the local user to approve control; true only when approved.
  // Callers bound the wait themselves and may abandon it at any point.
  virtual mavu_rt::awaitable<bool> ask_control(mavu_core::auth::ApprovalRequest request) = 0;
};

}  // namespace mavu_host
