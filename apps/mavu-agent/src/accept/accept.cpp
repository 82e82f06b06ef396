#include "mavu_agent/accept.hpp"

#include "mavu_agent/manage.hpp"
#include "mavu_base/error.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/peer.hpp"
#include "mavu_proto/device_id.hpp"
#include "mavu_proto/session.hpp"

namespace mavu_agent {

namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
namespace framing = mavu_net::framing;
namespace auth = mavu_core::auth;
using mavu_base::Error;
using mavu_proto::AuthMode;
using mavu_proto::AuthMsg;
using mavu_proto::SessionKind;
using mavu_proto::text::Text;

namespace {
constexpr std::string_view kTarget = "mavu_agent::accept";

// The control stream as authentication sees it: one AuthMsg per frame.
class FramedChannel final : public auth::AuthChannel {
 public:
  FramedChannel(quic::SendStream& tx, quic::RecvStream& rx) : tx_(tx), rx_(rx) {}
  awaitable<std::optional<AuthMsg>> recv() override {
    auto read = framing::recv_msg<AuthMsg>(rx_);
    co_return co_await std::move(read);
  }
  awaitable<void> send(const AuthMsg& m, const Text* tail) override {
    if (tail) {
      auto s = framing::send_text(tx_, m, *tail);
      co_await std::move(s);
    } else {
      auto s = framing::send_msg(tx_, m);
      co_await std::move(s);
    }
  }

 private:
  quic::SendStream& tx_;
  quic::RecvStream& rx_;
};

// The agent's answers to authentication's questions; remembers what the
// hand-over needs (a taken ticket, the resume token's account flag).
class Hooks final : public auth::AuthHooks {
 public:
  Hooks(const AcceptContext& cx, SessionKind kind) : cx_(cx), kind_(kind) {}

  awaitable<bool> approve(auth::ApprovalRequest r) override {
    auto ask = cx_.host->request_approval(std::move(r));
    co_return co_await std::move(ask);
  }
  awaitable<bool> check_token(Token32 token, auth::PeerKey key) override {
    if (kind_ == SessionKind::Files) {
      auto method = cx_.host->use_ticket(token, key);
      if (!method) co_return false;
      ticket = std::pair(token, *method);
      co_return true;
    }
    auto same = cx_.host->take_resume(token, key);
    if (!same) co_return false;
    resume_same_account = *same;
    co_return true;
  }
  awaitable<std::optional<mavu_proto::AccountReject>> check_account(mavu_proto::Bytes cert,
                                                                     auth::PeerKey key) override {
    if (!cx_.hooks.check_account) co_return mavu_proto::AccountReject::NotBound;
    auto check = cx_.hooks.check_account(std::move(cert), key, kind_);
    co_return co_await std::move(check);
  }

  std::optional<std::pair<Token32, std::string>> ticket;
  bool resume_same_account = false;

 private:
  const AcceptContext& cx_;
  SessionKind kind_;
};

std::shared_ptr<mavu_base::Clock> clock_of(const AcceptContext& cx) {
  return cx.clock ? cx.clock : mavu_base::Clock::system();
}

bool relayed_for_log(const AcceptContext& cx, const mavu_net::SocketAddr& remote) {
  if (is_relay_address(remote)) return true;
  // The agent sets no hook: the pending requests know their relays.
  if (cx.hooks.turn_peer) return cx.hooks.turn_peer(remote);
  return cx.pending && cx.pending->turn_peer(remote);
}

// The kinds a mode admits before authentication: Console, Ports and Manage
// are for the same account only.
bool kind_passes(AuthMode mode, SessionKind kind) {
  switch (mode) {
    case AuthMode::Account:
      return true;
    case AuthMode::Resume:
      return kind != SessionKind::Manage;
    case AuthMode::Password:
    case AuthMode::Approval:
      return kind == SessionKind::Control || kind == SessionKind::View || kind == SessionKind::Files;
  }
  return false;
}

Error session_error(uint64_t session, std::string_view what) {
  return Error("session " + std::to_string(session) + ": " + std::string(what));
}

// Until the verdict, what the controller's frames may hold is its source's
// share of the unauthenticated budget (the path upgrade reads under it too).
void preauth_frames(quic::Connection& conn) {
  if (!conn.frame_budget()) conn.set_frame_budget(framing::unauthenticated_for(conn.remote_address()));
}

ControllerSlots& slots_of(const AcceptContext& cx) {
  return cx.slots ? *cx.slots : *ControllerSlots::process();
}

}  // namespace

// g++ 12 pairs the coroutine frames' operator delete with the wrong
// allocation function (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

namespace {
// A refusal after the verdict: the session's Close with the text in English
// and the text as tail, then delivery.
awaitable<void> refuse_after_verdict(quic::SendStream& tx, Text t, std::chrono::milliseconds delivery) {
  mavu_proto::SessionMsg close = mavu_proto::session::Close{mavu_proto::text::render(t, mavu_proto::text::Lang::Peer)};
  auto send = framing::send_text(tx, close, t);
  co_await std::move(send);
  co_await manage::delivered(tx, delivery);
}

}  // namespace

bool is_relay_address(const mavu_net::SocketAddr& a) {
  if (!a.is_v6() || a.is_v4_mapped()) return false;
  auto ip = a.ip6();
  return ip[0] == 0x01 && ip[1] == 0x00;
}

std::string_view kind_name(SessionKind kind) {
  switch (kind) {
    case SessionKind::Control: return "Control";
    case SessionKind::View: return "View";
    case SessionKind::Files: return "Files";
    case SessionKind::Console: return "Console";
    case SessionKind::Ports: return "Ports";
    case SessionKind::Manage: return "Manage";
  }
  return "Unknown";
}

awaitable<void> reject(quic::SendStream& tx, const Text& text, std::chrono::milliseconds delivery) {
  AuthMsg refusal = mavu_proto::auth::AuthResult{false, mavu_proto::text::render(text, mavu_proto::text::Lang::Peer)};
  auto send = framing::send_text(tx, refusal, text);
  co_await std::move(send);
  co_await manage::delivered(tx, delivery);
}

awaitable<void> handle_peer(const AcceptContext& cx, quic::Connection conn) {
  auto clock = clock_of(cx);
  const auto deadline = clock->now() + cx.timings.auth_deadline;
  const auto remote = mavu_net::mux::canonical(conn.remote_address());

  preauth_frames(conn);
  // 1. The controller's key from its certificate.
  auto key = mavu_net::peer_pubkey(conn);
  if (!key) throw Error("peer without identity");

  // 2. The control stream.
  quic::SendStream tx;
  quic::RecvStream rx;
  try {
    auto accept = conn.accept_bi();
    auto limited = rt::timeout(clock, cx.timings.stream_wait, std::move(accept));
    auto pair = co_await std::move(limited);
    tx = std::move(pair.first);
    rx = std::move(pair.second);
  } catch (const rt::TimedOut&) {
    throw Error("no control stream");
  }

  // 3. The hello, within the deadline for the controller's messages.
  std::optional<mavu_proto::Decoded<AuthMsg>> first;
  try {
    auto left = deadline - clock->now();
    if (left <= std::chrono::steady_clock::duration::zero()) throw rt::TimedOut();
    auto read = framing::recv_msg_tail<AuthMsg>(rx);
    auto limited = rt::timeout(clock, left, std::move(read));
    first = co_await std::move(limited);
  } catch (const rt::TimedOut&) {
    conn.close(0, "auth timeout");
    throw auth::AuthTimedOut();
  }
  std::optional<mavu_proto::auth::HelloInfo> hello;
  if (first) hello = mavu_proto::auth::hello(first->msg);
  if (!hello) throw Error("expected hello");
  const bool user_initiated = mavu_proto::auth::reconnect_flag(first->tail);
  const uint64_t session = hello->session;

  // 4. The request: removed for good, whatever happens next.
  auto entry = cx.pending->take(session);
  if (!entry) {
    Text t("agent-session-invalid");
    co_await reject(tx, t, cx.timings.delivery);
    throw Error("unknown session " + std::to_string(session));
  }
  if (entry->peer.pubkey != *key || entry->mode != hello->mode) {
    Text t("agent-session-mismatch");
    co_await reject(tx, t, cx.timings.delivery);
    throw session_error(session, "identity or mode mismatch");
  }

  // 5. The connection log's deny list.
  if (cx.hooks.denied && cx.hooks.denied(*key)) {
    Text t("agent-connection-refused");
    co_await reject(tx, t, cx.timings.delivery);
    throw session_error(session, "controller disowned by the account");
  }

  // 6. The owner's hold, which only a click to connect with the account passes.
  if (auto hold = cx.host->held(*key)) {
    if (!(user_initiated && hello->mode == AuthMode::Account)) {
      auto away = manage::turn_away(conn, tx, hold->by, session, cx.timings.delivery);
      auto err = co_await std::move(away);
      throw err;
    }
  }

  // 7. The kind gate.
  if (!kind_passes(hello->mode, hello->kind)) {
    Text t("agent-same-account-only");
    co_await reject(tx, t, cx.timings.delivery);
    throw Error(std::string(kind_name(hello->kind)) + " without account");
  }

  // 8. Whether the connection comes through the request's relay.
  const bool relayed = relayed_via(entry->peer, remote);
  const std::string device_id = mavu_proto::format_device_id(entry->peer.device_id);

  // 9. Authentication.
  FramedChannel channel(tx, rx);
  mavu_net::ConnectionTls tls(conn);
  Hooks hooks(cx, hello->kind);
  auth::AuthInput in{.tls = tls,
                     .channel = channel,
                     .session = session,
                     .mode = hello->mode,
                     .kind = hello->kind,
                     .name = hello->name,
                     .device_id = entry->peer.device_id,
                     .peer_key = *key,
                     .secrets = cx.host->secrets(),
                     .lockout = cx.host->lockout(),
                     .hooks = hooks,
                     .clock = clock,
                     .deadline = deadline,
                     .timings = cx.timings.auth,
                     .gate = cx.gate};
  std::optional<auth::Outcome> outcome;
  std::exception_ptr failure;
  bool timed_out = false;
  try {
    auto run = auth::host_authenticate(in);
    outcome = co_await std::move(run);
  } catch (const auth::AuthTimedOut&) {
    timed_out = true;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }

  // Authentication has ended: the request's punching stops.
  entry->punch = HostPunch::none();
  if (failure) {
    if (hooks.ticket) cx.host->release_ticket(hooks.ticket->first);
    if (timed_out) conn.close(0, "auth timeout");
    std::rethrow_exception(failure);
  }
  if (auto* refused = std::get_if<auth::Refused>(&*outcome)) {
    MAVU_INFO(kTarget, "session denied: " + refused->reason, {{"peer", device_id}});
    co_await manage::delivered(tx, cx.timings.delivery);
    co_return;
  }

  auto& accepted = std::get<auth::Accepted>(*outcome);
  // From here the peer is known: the endpoint's pre-authentication bounds
  // end, and its frames are held within a budget of the connection's own.
  conn.mark_authenticated();
  conn.set_frame_budget(framing::authenticated_for(*key));
  Admitted adm;
  adm.conn = conn;
  adm.hello = *hello;
  adm.user_initiated = user_initiated;
  adm.relayed = relayed;
  adm.device_id = device_id;
  adm.peer = entry->peer;
  adm.peer_key = *key;
  adm.method = accepted.method;
  adm.same_account = accepted.method == "account" || (accepted.method == "resume" && hooks.resume_same_account);
  adm.ticket = hooks.ticket;

  // Same-account kinds that came in by a resume token of another account.
  const auto kind = hello->kind;
  if ((kind == SessionKind::Console || kind == SessionKind::Ports || kind == SessionKind::Manage) &&
      !adm.same_account) {
    if (adm.ticket) cx.host->release_ticket(adm.ticket->first);
    auto refusing = refuse_after_verdict(tx, Text("agent-same-account-only"), cx.timings.delivery);
    co_await std::move(refusing);
    throw Error(std::string(kind_name(kind)) + " without account");
  }

  // One controller key may hold only so many connections at once.
  auto slot = slots_of(cx).take(*key);
  if (!slot) {
    if (adm.ticket) cx.host->release_ticket(adm.ticket->first);
    auto refusing = refuse_after_verdict(tx, Text("connect-rate-limited"), cx.timings.delivery);
    co_await std::move(refusing);
    throw session_error(session, "too many connections of this controller (" +
                                     std::to_string(slots_of(cx).cap()) + " open)");
  }

  adm.tx = std::move(tx);
  adm.rx = std::move(rx);
  if (cx.hooks.hand_over) {
    auto serve_it = cx.hooks.hand_over(adm);
    co_await std::move(serve_it);
    co_return;
  }
  // No session is served yet: the verdict reaches the controller, then the
  // connection ends.
  if (adm.ticket) cx.host->release_ticket(adm.ticket->first);
  co_await manage::delivered(adm.tx, cx.timings.delivery);
  conn.close(0, "bye");
}

awaitable<void> connection_task(std::shared_ptr<const AcceptContext> cx, quic::Connection conn) {
  const auto remote = mavu_net::mux::canonical(conn.remote_address());
  // The handshake watch marked the address already; a connection that it
  // did not see (another endpoint's) is marked here.
  cx->pending->mark_address(remote);
  if (auto key = mavu_net::peer_pubkey(conn)) cx->pending->mark_key(*key);
  preauth_frames(conn);
  std::optional<rt::TaskGuard> upgrade;
  if (cx->hooks.host_upgrade) upgrade = cx->hooks.host_upgrade(conn);
  try {
    auto run = handle_peer(*cx, conn);
    co_await std::move(run);
  } catch (const Error& e) {
    MAVU_WARN(kTarget, "peer session error: " + e.to_string(), {{"remote", remote.to_string()}});
  } catch (const std::exception& e) {
    MAVU_WARN(kTarget, std::string("peer session error: ") + e.what(), {{"remote", remote.to_string()}});
  }
  if (upgrade) upgrade->abort();
  upgrade.reset();
  // Nothing serves the connection any more (a no-op when already closed).
  conn.close(0, "");
}

ControllerSlots::Slot& ControllerSlots::Slot::operator=(Slot&& o) noexcept {
  if (this != &o) {
    if (owner_) owner_->give_back(key_);
    owner_ = std::exchange(o.owner_, nullptr);
    key_ = o.key_;
  }
  return *this;
}

ControllerSlots::Slot::~Slot() {
  if (owner_) owner_->give_back(key_);
}

ControllerSlots::Slot ControllerSlots::take(const Key32& key) {
  std::lock_guard lk(mu_);
  auto& n = held_[key];
  if (n >= cap_) {
    if (n == 0) held_.erase(key);
    return {};
  }
  ++n;
  return Slot(this, key);
}

size_t ControllerSlots::held(const Key32& key) const {
  std::lock_guard lk(mu_);
  auto it = held_.find(key);
  return it == held_.end() ? 0 : it->second;
}

void ControllerSlots::give_back(const Key32& key) {
  std::lock_guard lk(mu_);
  auto it = held_.find(key);
  if (it != held_.end() && --it->second == 0) held_.erase(it);
}

const std::shared_ptr<ControllerSlots>& ControllerSlots::process() {
  static const auto slots = std::make_shared<ControllerSlots>();
  return slots;
}

HandshakeFailureLog::Verdict HandshakeFailureLog::note(mavu_base::Clock::Instant now) {
  std::lock_guard lk(mu_);
  Verdict v;
  if (!started_ || now - window_start_ >= window_) {
    v.held_back = held_;
    v.window = now - window_start_;
    started_ = true;
    window_start_ = now;
    shown_ = 0;
    held_ = 0;
  }
  if (shown_ < per_window_) {
    ++shown_;
    v.show = true;
  } else {
    ++held_;
  }
  return v;
}

awaitable<void> serve(std::shared_ptr<const AcceptContext> cx) {
  auto endpoint = cx->node->endpoint();
  const uint16_t local_port = cx->node->port();
  std::weak_ptr<const AcceptContext> weak = cx;
  auto failures = std::make_shared<HandshakeFailureLog>(cx->timings.handshake_log_lines,
                                                        cx->timings.handshake_log_window);
  quic::HandshakeWatch watch;
  watch.started = [weak](const mavu_net::SocketAddr& remote) {
    if (auto c = weak.lock()) c->pending->mark_address(mavu_net::mux::canonical(remote));
  };
  watch.failed = [weak, local_port, failures](const mavu_net::SocketAddr& remote, const quic::CloseReason& why) {
    auto c = weak.lock();
    if (!c) return;
    // A flood of failed handshakes must not grow the log with it: the first
    // lines of each window, then one count of the rest.
    auto v = failures->note(clock_of(*c)->now());
    if (v.held_back > 0)
      MAVU_INFO(kTarget, "peer handshake failed: " + std::to_string(v.held_back) + " more not shown",
                {{"seconds", std::chrono::duration_cast<std::chrono::seconds>(v.window).count()},
                 {"local_port", local_port}});
    if (!v.show) return;
    auto canonical = mavu_net::mux::canonical(remote);
    MAVU_INFO(kTarget, "peer handshake failed: " + why.to_string(),
              {{"remote", canonical.to_string()}, {"relayed", relayed_for_log(*c, canonical)},
               {"local_port", local_port}});
  };
  endpoint->watch_handshakes(std::move(watch));
  for (;;) {
    auto next = endpoint->accept();
    auto conn = co_await std::move(next);
    if (!conn) break;
    rt::spawn(connection_task(cx, std::move(*conn)));
  }
  endpoint->watch_handshakes({});
}

MAVU_GCC_IGNORE_END

}  // namespace mavu_agent
