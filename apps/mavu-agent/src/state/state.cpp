// The agent state: construction, the status snapshot and its broadcast, the
// network verdict, the latched signals.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mavu_agent/state.hpp"
#include "mavu_agent/version.hpp"
#include "mavu_crypto/pake.hpp"

namespace mavu_agent::state {

namespace rt = mavu_rt;

// Returns once the value differs from seen, at once if that is already so, or when changed reports
// false. The caller passes the value it last observed, so a firing between that observation and
// this call is not lost.
mavu_rt::awaitable<void> Latch::wait_after(std::uint64_t seen) {
  // Subscribing before the check leaves no gap in which a firing is missed.
  auto rx = tx_.subscribe();
  while (rx.borrow() == seen) {
    if (!co_await rx.changed()) co_return;
  }
}

namespace {

// Whether a UDP socket can be connected towards `dest` port 53 (no datagram is sent).
bool can_route(const mavu_net::SocketAddr& dest) {
  const int fd = ::socket(dest.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  mavu_net::SocketAddr d = dest;
  d.set_port(53);
  // On a datagram socket, connect only makes the kernel pick a route and a source address. Success
  // means a route exists, not that anything answers.
  const bool ok = ::connect(fd, d.sa(), d.len()) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Tries IPv6 only when IPv4 has no route. No route at all gives "network", a route through a
// tunnel gives "proxy", and any other route gives "server", meaning the local network is not what
// stands in the way.
std::string network_verdict(const mavu_net::route::ProbeTargets& targets) {
  const bool v4 = can_route(targets.v4);
  const bool v6 = !v4 && can_route(targets.v6);
  if (!v4 && !v6) return "network";
  if (mavu_net::route::via_tunnel(v4 ? targets.v4 : targets.v6)) return "proxy";
  return "server";
}

// lockout copies options.clock while options_ takes options by move. Members are initialised in
// the order of their declaration, so lockout has to stay declared before options_.
AgentState::AgentState(cfg::Config settings, std::shared_ptr<const mavu_crypto::Identity> id, Options options)
    : events(64),
      lockout(options.clock),
      config(std::move(settings)),
      identity(std::move(id)),
      copied_files(8),
      view_switch(std::pair<std::uint64_t, bool>{0, false}),
      options_(std::move(options)) {
  // Filled without status_mu_, as no other thread can reach the object during construction. From
  // here on options_ is read, because options has been moved from.
  StatusInfo& s = status_;
  s.device_name = options_.names ? cfg::device_name(config, *options_.names) : cfg::device_name(config);
  s.temp_password = mavu_crypto::generate_temp_password();
  s.server = config.server;
  s.has_fixed_password = config.fixed_secret().has_value();
  if (config.account) s.account = mavu_account::mask_email(config.account->email);
  if (config.language && !config.language->empty()) s.locale = config.language;
  s.build = options_.build.empty() ? build_text() : options_.build;
  s.features = config.features();
  s.online = false;
  s.account_control = config.account_control_on();
  s.hosting = config.hosting_on();
  s.keep_awake = config.keep_awake_on();
  s.port_mapping = config.port_mapping_on();
  s.awake_held = false;
  s.share_wallpaper = config.share_wallpaper_on();
  s.update = mavu_proto::ipc::UpdateInfo{};
}

// Returns a copy, so callers can walk the rows and call methods that lock status_mu_ themselves.
StatusInfo AgentState::status() const {
  std::lock_guard lk(status_mu_);
  return status_;
}

void AgentState::broadcast_locked(const StatusInfo& s) {
  // Sent under the status lock, so that subscribers receive snapshots in the
  // order they were made; the send never blocks. No receiver: dropped.
  (void)events.send(IpcEvent(mavu_proto::ipc::event::Status{s}));
}

// change runs with status_mu_ held, so it must not call status, update or another method that
// takes this lock. A snapshot goes out even if change altered nothing.
void AgentState::update(const std::function<void(StatusInfo&)>& change) {
  std::lock_guard lk(status_mu_);
  change(status_);
  broadcast_locked(status_);
}

void AgentState::send_event(IpcEvent event) { (void)events.send(std::move(event)); }

void AgentState::view_changed(std::uint64_t id, bool view_only) {
  std::lock_guard lk(status_mu_);
  for (auto& row : status_.sessions)
    if (row.id == id) row.view_only = view_only;
  // The loop altered only the rows; the separate copy of the first one is refreshed so that both
  // agree in the snapshot.
  status_.session = status_.sessions.empty() ? std::nullopt : std::optional(status_.sessions.front());
  broadcast_locked(status_);
}

void AgentState::usb_changed(std::uint64_t id, std::vector<std::string> busids) {
  std::lock_guard lk(status_mu_);
  for (auto& row : status_.sessions)
    if (row.id == id) row.usb = busids;
  status_.session = status_.sessions.empty() ? std::nullopt : std::optional(status_.sessions.front());
  broadcast_locked(status_);
}

// Falls back to the single session when the list is empty, so callers can loop over one list in
// either case.
std::vector<SessionInfo> AgentState::listed_sessions(const StatusInfo& s) const {
  if (!s.sessions.empty()) return s.sessions;
  if (s.session) return {*s.session};
  return {};
}

}  // namespace mavu_agent::state
