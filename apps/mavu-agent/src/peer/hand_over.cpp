// The hand-over of an authenticated controller and the clean-up after it.
#include <cxxabi.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "mavu_agent/account.hpp"
#include "mavu_agent/manage.hpp"
#include "mavu_agent/peer.hpp"
#include "mavu_agent/session_env.hpp"
#include "mavu_base/heap.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/panic.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/p2p.hpp"
#include "mavu_net/peer.hpp"
#include "mavu_proto/manage.hpp"

namespace mavu_agent::peer {

namespace rt = mavu_rt;
namespace ps = mavu_proto::session;
namespace txt = mavu_proto::text;
namespace hs = mavu_host::session;
using mavu_base::Error;
using mavu_proto::SessionKind;
using mavu_proto::SessionMsg;
using Text = mavu_proto::text::Text;

namespace {
constexpr const char* kLog = "mavu_agent";

awaitable<void> send_on(const Parts& parts, Admitted& adm, SessionMsg msg, std::optional<Text> tail) {
  if (parts.send) {
    co_await parts.send(adm, std::move(msg), std::move(tail));
  } else if (tail) {
    co_await mavu_net::framing::send_text(adm.tx, msg, *tail);
  } else {
    co_await mavu_net::framing::send_msg(adm.tx, msg);
  }
}

awaitable<void> send_close(const Parts& parts, Admitted& adm, Text t) {
  SessionMsg close = ps::Close{txt::render(t, txt::Lang::English)};
  co_await send_on(parts, adm, std::move(close), std::move(t));
}

std::string path_of(const Parts& parts, const Admitted& adm) {
  if (parts.path) return parts.path(adm);
  return adm.relayed ? "route-relay" : "route-punched";
}

std::uint32_t version_of(const Parts& parts, const Admitted& adm) {
  if (parts.version) return parts.version(adm);
  return adm.conn ? mavu_net::peer_version(adm.conn) : 1;
}

// The method shown and logged: a ticket's own method replaces "resume".
std::string shown_method(const Admitted& adm) {
  if (adm.ticket) return adm.ticket->second;
  return adm.method;
}

// The row is shown by the local interfaces, so its labels are in the
// interface language (the peer-facing texts stay English).
state::SessionInfo row_of(const state::AgentState& st, const Admitted& adm, const std::string& path) {
  state::SessionInfo row;
  row.peer_name = adm.hello.name;
  row.peer_id = adm.device_id;
  row.path = txt::render(Text(path), txt::Lang::Ui);
  row.since_unix = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(st.clock()->wall_now().time_since_epoch()).count());
  row.via = adm.same_account ? "account" : shown_method(adm);
  row.view_only = adm.hello.kind == SessionKind::View;
  if (adm.hello.kind != SessionKind::Control && adm.hello.kind != SessionKind::View)
    row.what = txt::render(mavu_proto::label(adm.hello.kind), txt::Lang::Ui);
  return row;
}

awaitable<bool> default_session(Admitted& adm, std::shared_ptr<mavu_host::HostEnv> env, hs::SessionOptions o) {
  const auto v = mavu_net::peer_version(adm.conn);
  auto link = hs::quic_link(adm.conn);
  auto running = hs::run(link, hs::frames_in(std::move(adm.rx)), hs::frames_out(std::move(adm.tx)), std::move(env),
                         std::move(o), v);
  co_return co_await std::move(running);
}

awaitable<void> default_extra(const Parts& parts, Admitted& adm, std::shared_ptr<mavu_host::HostEnv> env,
                              SessionKind kind) {
  auto serving = mavu_host::extra::run(std::move(env), adm.conn, std::move(adm.tx), std::move(adm.rx), kind,
                                       parts.extra_parts);
  co_await std::move(serving);
}

using Rec = std::optional<connlog::Record>;

// The type of the exception being handled, demangled where it can be.
std::string current_type_name() {
  const std::type_info* t = abi::__cxa_current_exception_type();
  if (!t) return "unknown";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(t->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(t->name());
}

// Logs what a session ended with when it is neither this system's error nor
// an abort nor a panic (those are reported where they are handled): the
// callers above may not know its type at all. Called after the clean-up;
// never throws.
void log_foreign(const std::exception_ptr& e, std::string_view what, const Admitted& adm) noexcept {
  if (!e || mavu_base::is_panic(e)) return;
  try {
    try {
      std::rethrow_exception(e);
    } catch (const Error&) {
    } catch (const std::exception& x) {
      MAVU_WARN(kLog, std::string(what) + " ended by " + current_type_name() + ": " + x.what(),
                {{"peer", adm.device_id}});
    } catch (...) {
      MAVU_WARN(kLog, std::string(what) + " ended by " + current_type_name(), {{"peer", adm.device_id}});
    }
  } catch (...) {
    // Out of memory while logging: the clean-up is done, the caller gets the exception.
  }
}

// Nobody is connected any more: what the sessions' pictures, encoders and
// streams freed goes back to the system.
void trim_when_idle(const state::AgentState& st, const Parts& parts) {
  const auto s = st.status();
  if (!s.sessions.empty() || !s.extra.empty()) return;
  (parts.trimmer ? *parts.trimmer : mavu_base::heap::Trimmer::process()).request();
}

std::string remote_of(const Admitted& adm) {
  return adm.conn ? mavu_net::mux::canonical(adm.conn.remote_address()).to_string() : std::string();
}

awaitable<void> picture(std::shared_ptr<state::AgentState> st, const Parts& parts, Admitted& adm,
                        const std::string& path, std::shared_ptr<mavu_base::Clock> clock, Rec& rec) {
  // 1. Earlier sessions of the same device end first.
  auto stale = st->stale_pictures(adm.device_id);
  if (!stale.empty()) {
    for (auto id : stale) st->end_session_why(id, std::nullopt);
    for (int i = 0; i < parts.stale_polls && !st->stale_pictures(adm.device_id).empty(); ++i)
      co_await rt::sleep(clock, parts.stale_poll);
    if (!st->stale_pictures(adm.device_id).empty()) {
      if (adm.ticket) st->release_ticket(adm.ticket->first);
      co_await send_close(parts, adm, Text("agent-previous-still-open"));
      throw Error("busy after resume");
    }
  }
  // 2-3. Resume token; a files ticket for controllers that cannot resume by account.
  const auto token = st->issue_resume(adm.peer_key, adm.same_account);
  // Whatever ends the session from here on, including exceptions of types
  // this code does not know, the clean-up below runs.
  std::optional<std::uint64_t> row_id;
  std::optional<std::uint64_t> tracked;
  std::exception_ptr failed;
  bool interrupted = false;
  try {
    co_await send_on(parts, adm, SessionMsg{ps::ResumeToken{token}}, std::nullopt);
    if (adm.hello.kind == SessionKind::Control && !adm.same_account && version_of(parts, adm) >= 9) {
      const auto ticket = st->issue_ticket(adm.peer_key, shown_method(adm));
      try {
        co_await send_on(parts, adm, SessionMsg{ps::FilesTicket{ticket}}, std::nullopt);
      } catch (...) {
        st->release_ticket(ticket);
        throw;
      }
    }
    MAVU_INFO(kLog, "session accepted",
              {{"peer", adm.device_id}, {"name", adm.hello.name}, {"via", adm.ticket ? std::string("resume") : adm.method},
               {"path", path}, {"remote", remote_of(adm)}});

    // 5. Register.
    auto row = row_of(*st, adm, path);
    auto end = st->add_session(row);
    row_id = row.id;
    tracked = st->track_peer(adm.device_id, adm.peer_key, adm.same_account);
    if (rec) rec->set_killer(connlog::Killer{connlog::Killer::Session{row.id}});

    // 6. Run.
    hs::SessionOptions o;
    {
      std::lock_guard lk(st->config_mu);
      o = session_options(st->config);
    }
    o.peer_name = adm.hello.name;
    o.end = end;
    o.peer_device_id = adm.peer.device_id;
    o.session_id = row.id;
    o.view_only = adm.hello.kind == SessionKind::View;
    o.same_account = adm.same_account;
    auto env = session_env::make(st);
    if (parts.session) {
      auto running = parts.session(adm, env, o);
      interrupted = co_await std::move(running);
    } else {
      auto running = default_session(adm, env, o);
      interrupted = co_await std::move(running);
    }
  } catch (...) {
    failed = std::current_exception();
  }

  // 7. Clean up, in order.
  const bool registered = row_id.has_value();
  if (row_id) st->remove_session(*row_id);
  if (tracked) st->untrack_peer(*tracked);
  if (adm.ticket) st->release_ticket(adm.ticket->first);
  // Before registration the record ends as it is dropped.
  if (rec && registered) connlog::end(*parts.connlog, rec->ref(), failed || interrupted);
  if (failed || interrupted) {
    st->end_resume(token);  // kept for a later resumption
  } else {
    (void)st->take_resume(token, adm.peer_key);  // consumed
  }
  // Also when the token could not be sent: whoever saw the temporary
  // password may have been let in by it.
  st->rotate_temp_password();
  if (registered) trim_when_idle(*st, parts);
  if (failed) {
    log_foreign(failed, "session", adm);
    std::rethrow_exception(failed);
  }
}

awaitable<void> extra(std::shared_ptr<state::AgentState> st, const Parts& parts, Admitted& adm,
                      const std::string& path, Rec& rec) {
  const auto kind = adm.hello.kind;
  MAVU_INFO(kLog, "connection accepted",
            {{"peer", adm.device_id}, {"name", adm.hello.name}, {"via", adm.ticket ? std::string("resume") : adm.method},
             {"kind", std::string(kind_name(kind))}, {"path", path}, {"remote", remote_of(adm)}});
  auto row = row_of(*st, adm, path);
  st->add_extra(kind, row);
  std::optional<std::uint64_t> tracked;
  std::exception_ptr failed;
  // Whatever ends the connection, of whatever type, the clean-up below runs.
  try {
    tracked = st->track_peer(adm.device_id, adm.peer_key, adm.same_account,
                             adm.conn ? std::optional(adm.conn) : std::nullopt);
    if (rec && adm.conn) rec->set_killer(connlog::Killer{connlog::Killer::Connection{adm.conn}});
    auto env = session_env::make(st);
    if (parts.extra) {
      auto serving = parts.extra(adm, env, kind);
      co_await std::move(serving);
    } else {
      auto serving = default_extra(parts, adm, env, kind);
      co_await std::move(serving);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  st->remove_extra(kind, row);
  if (tracked) st->untrack_peer(*tracked);
  if (adm.ticket) st->release_ticket(adm.ticket->first);
  if (rec) connlog::end(*parts.connlog, rec->ref(), false);
  if (adm.method == "temporary password") st->rotate_temp_password();
  trim_when_idle(*st, parts);
  if (failed) {
    log_foreign(failed, std::string(kind_name(kind)) + " connection", adm);
    std::rethrow_exception(failed);
  }
}

Rec open_record(const state::AgentState& st, const Parts& parts, const Admitted& adm) {
  if (!parts.connlog) return std::nullopt;
  connlog::Details d;
  if (adm.conn) d.addr = mavu_net::mux::canonical(adm.conn.remote_address());
  d.method = shown_method(adm);
  d.name = adm.hello.name;
  d.key = adm.peer_key;
  d.device_id = adm.peer.device_id;
  d.same_account = adm.same_account;
  d.relayed = adm.relayed;
  d.kind = adm.hello.kind;
  return connlog::start(parts.connlog, st, d);
}

}  // namespace

std::function<std::string(const Admitted&)> node_path(std::shared_ptr<mavu_net::node::Node> node) {
  return [node = std::move(node)](const Admitted& adm) -> std::string {
    const auto remote = mavu_net::mux::canonical(adm.conn.remote_address());
    auto [proxy, kind] = node && node->mux() ? mavu_net::p2p::PathKind::of_incoming(*node->mux(), remote, adm.relayed)
                                             : std::pair<bool, mavu_net::p2p::PathKind>{false, mavu_net::p2p::PathKind::Punched};
    return mavu_net::p2p::PathKind::label(proxy, kind).key;
  };
}

Parts agent_parts(std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> st) {
  Parts parts;
  parts.path = node_path(std::move(node));
  // A weak reference: the parts live in the accept context beside the state.
  parts.recheck = [w = std::weak_ptr<state::AgentState>(st)] {
    if (auto s = w.lock()) account::recheck(std::move(s));
  };
  parts.connlog = connlog::log();
  return parts;
}

hs::SessionOptions session_options(const config::Config& c) {
  hs::SessionOptions o;
  o.fps = c.fps.value_or(60);
  if (c.bitrate_kbps) {
    const std::uint64_t bps = static_cast<std::uint64_t>(*c.bitrate_kbps) * 1000;
    o.max_bitrate = static_cast<std::uint32_t>(std::min<std::uint64_t>(bps, std::numeric_limits<std::uint32_t>::max()));
  } else {
    o.max_bitrate = 50'000'000;
  }
  return o;
}

awaitable<void> hand_over(std::shared_ptr<state::AgentState> st, const Parts& parts, Admitted& adm) {
  auto clock = parts.clock ? parts.clock : rt::current_clock();
  if (adm.same_account && parts.recheck) parts.recheck();
  // A manage connection answers one request and keeps no record.
  if (adm.hello.kind == SessionKind::Manage) {
    if (adm.ticket) st->release_ticket(adm.ticket->first);
    if (!adm.same_account) throw Error(std::string(kind_name(adm.hello.kind)) + " without account");
    if (parts.manage) {
      auto serving = parts.manage(adm);
      co_await std::move(serving);
    } else {
      auto serving = manage::serve(st, adm.conn, adm.tx, adm.rx, adm.peer_key, adm.hello.name);
      co_await std::move(serving);
    }
    co_return;
  }
  // The owner may have held this controller off while it authenticated.
  if (auto hold = st->held(adm.peer_key)) {
    if (!(adm.user_initiated && adm.hello.mode == mavu_proto::AuthMode::Account)) {
      if (adm.ticket) st->release_ticket(adm.ticket->first);
      if (adm.conn) adm.conn.close(3, mavu_proto::manage::close_reason(hold->reason));
      throw Error("session " + std::to_string(adm.hello.session) +
                  ": the owner disconnected this device meanwhile");
    }
    st->release_held(adm.peer_key);
  }
  const auto path = path_of(parts, adm);
  // The connection log's record; dropping it on an early exit ends it.
  Rec rec = open_record(*st, parts, adm);
  switch (adm.hello.kind) {
    case SessionKind::Control:
    case SessionKind::View: {
      auto serving = picture(st, parts, adm, path, clock, rec);
      co_await std::move(serving);
      co_return;
    }
    case SessionKind::Files:
    case SessionKind::Console:
    case SessionKind::Ports: {
      auto serving = extra(st, parts, adm, path, rec);
      co_await std::move(serving);
      co_return;
    }
    case SessionKind::Manage:
      break;
  }
  if (adm.ticket) st->release_ticket(adm.ticket->first);
  throw Error(std::string(kind_name(adm.hello.kind)) + " is not served here");
}

namespace {
awaitable<void> hand_over_kept(std::shared_ptr<state::AgentState> st, std::shared_ptr<const Parts> parts,
                               Admitted& adm) {
  co_await hand_over(std::move(st), *parts, adm);
}
}  // namespace

std::function<awaitable<void>(Admitted&)> hand_over_hook(std::shared_ptr<state::AgentState> st, Parts parts) {
  auto shared = std::make_shared<const Parts>(std::move(parts));
  // Not a coroutine itself: the coroutine gets its own copies of the state
  // and the parts, whatever becomes of the hook.
  return [st = std::move(st), shared](Admitted& adm) { return hand_over_kept(st, shared, adm); };
}

}  // namespace mavu_agent::peer
