// The signalling connection: the handle, the hedged connect and the
// supervisor that runs one link at a time and moves to replacements.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <fmt/format.h>

#include <cstring>

#include "mavu_base/log.hpp"
#include "mavu_base/panic.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/time.hpp"
#include "signal_impl.hpp"

namespace mavu_net::signal {

namespace rt = mavu_rt;
using mavu_base::Error;
using rt::awaitable;

// Opens the signalling connection and keeps it going across replacements. connect_with signs in,
// with a second attempt beside a slow first one, and start_supervisor hands the winner to a
// background task that owns the Io. The Signal handle reaches that task through a message queue
// and SignalShared. Io::run drives one link after another until an outcome allows no further move,
// and supervise then publishes the reason. HEDGE_OK holds the hedge flag from the last successful
// connect_with for the whole process; while it is false, connect_with makes no second attempt.
std::atomic<bool> HEDGE_OK{false};

namespace {

constexpr std::string_view kTarget = "mavu_net::signal";

uint64_t random_u64() {
  uint8_t b[8];
  mavu_crypto::random_fill(b);
  uint64_t v = 0;
  std::memcpy(&v, b, sizeof v);
  return v;
}

// Reports a sign-in through tx instead of throwing: success fills ok, a caught Error, Panic or
// standard exception fills err. The arguments are taken by value as the task may outlive its
// caller's locals.
awaitable<void> sign_in_task(std::string url, mavu_crypto::Identity identity, Hello hello, SignalTimings timings,
                             uint64_t hedge, std::optional<Way> avoid, SignalSettings settings,
                             rt::oneshot::Sender<std::shared_ptr<SignInResult>> tx) {
  auto out = std::make_shared<SignInResult>();
  try {
    auto work = sign_in(std::move(url), std::move(identity), std::move(hello), timings, hedge, std::move(avoid),
                        std::move(settings));
    out->ok = co_await std::move(work);
  } catch (const Error& e) {
    out->err = e;
  } catch (const mavu_base::Panic& p) {
    out->err = Error(p.message());
  } catch (const std::exception& e) {
    out->err = Error(e.what());
  }
  if (tx.valid()) (void)tx.send(std::move(out));
}

// Closes an old link's write half within the limit, then drops both halves.
awaitable<void> close_old(std::shared_ptr<WsSink> sink, std::shared_ptr<WsStream> stream, Duration limit) {
  // A failed or slow close is ignored since the link has already been replaced. stream is a
  // parameter so that the read half lives until the closing is over.
  try {
    auto closing = sink->close();
    auto limited = rt::timeout(limit, std::move(closing));
    co_await std::move(limited);
  } catch (...) {
  }
  (void)stream;
}

SignedIn without_halves(const SignedIn& s) {
  // The caller's welcome must not own the halves, or it would keep a connection alive after the
  // supervisor has left it.
  SignedIn w = s;
  w.sink.reset();
  w.stream.reset();
  return w;
}

awaitable<void> supervise(std::unique_ptr<Io> io, SignedIn first) {
  auto shared = io->shared;
  const Duration closer_limit = io->settings.closer_limit;
  std::string reason;
  try {
    auto running = io->run(std::move(first));
    reason = co_await std::move(running);
  } catch (const Error& e) {
    reason = e.to_string();
  }
  // The sink is taken out before io goes; destroying io drops its ends of both queues, so the
  // agent's side can see the end.
  std::shared_ptr<WsSink> last = std::move(io->last_sink);
  io.reset();
  MAVU_INFO(kTarget, fmt::format("signalling connection ended: {}", reason));
  {
    // The reason is stored before ended is set and the waiters wake, so whoever sees the end finds
    // the reason. The close comes last because it may take up to closer_limit.
    std::lock_guard lk(shared->reason_mu);
    shared->close_reason = reason;
  }
  shared->ended.store(true);
  shared->end.notify_waiters();
  if (last) {
    try {
      auto closing = last->close();
      auto limited = rt::timeout(closer_limit, std::move(closing));
      co_await std::move(limited);
    } catch (...) {
    }
  }
}

}  // namespace

std::pair<std::shared_ptr<void>, rt::oneshot::Receiver<std::shared_ptr<SignInResult>>> spawn_sign_in(
    std::string url, mavu_crypto::Identity identity, Hello hello, SignalTimings timings, uint64_t hedge,
    std::optional<Way> avoid, SignalSettings settings) {
  auto [tx, rx] = rt::oneshot::channel<std::shared_ptr<SignInResult>>();
  auto task = rt::spawn(sign_in_task(std::move(url), std::move(identity), std::move(hello), timings, hedge,
                                     std::move(avoid), std::move(settings), std::move(tx)));
  return {std::make_shared<rt::TaskGuard>(std::move(task)), std::move(rx)};
}

// ---------------------------------------------------------------------------

Attentive::~Attentive() {
  if (!shared_) return;
  std::lock_guard lk(shared_->attentive_mu);
  auto& list = shared_->attentive;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.first == id_; }), list.end());
}

void Signal::send(mavu_proto::ClientMsg msg) const { (void)tx_->send(Out::plain(std::move(msg))); }

// The link sends a numbered probe right behind such a message, so its arrival is checked.
void Signal::send_confirmed(mavu_proto::ClientMsg msg) const { (void)tx_->send(Out::confirmed(std::move(msg))); }

std::optional<std::string> Signal::close_reason() const {
  std::lock_guard lk(shared_->reason_mu);
  return shared_->close_reason;
}

Attentive Signal::attentive(Duration d) const {
  const uint64_t id = random_u64();
  {
    std::lock_guard lk(shared_->attentive_mu);
    // The entry counts until the handle goes or the time is up: for 10 s from second 100 it counts
    // at 109 and no longer at 110.
    shared_->attentive.emplace_back(id, shared_->clock->now() + d);
  }
  return Attentive(shared_, id);
}

SignalPath Signal::path() const {
  std::lock_guard lk(shared_->path_mu);
  return shared_->path;
}

awaitable<Signal::Connected> Signal::connect_with(std::string url, Hello hello, mavu_crypto::Secret32 secret,
                                                  SignalTimings timings, SignalSettings settings) {
  // Dropping 11 of 64 bits leaves 53, so the number is below 2^53 and a JSON reader that works
  // with doubles keeps it exact. Both attempts and later replacements carry the same value.
  const uint64_t hedge = random_u64() >> 11;
  mavu_crypto::Identity identity = mavu_crypto::Identity::from_secret(secret);
  auto [guard_a, rx_a] = spawn_sign_in(url, identity, hello, timings, hedge, std::nullopt, settings);
  std::shared_ptr<SignInResult> won;
  if (!HEDGE_OK.load()) {
    won = co_await rx_a.recv();
  } else {
    // If the pause ends first, guard_a and rx_a stay in scope and the first attempt goes on beside
    // the second.
    auto selecting = rt::select_biased(rt::on::recv(rx_a), rt::on::sleep(settings.hedge_after));
    auto first = co_await std::move(selecting);
    if (first.index() == 0) {
      auto r = std::move(std::get<0>(first));
      if (!r) throw Error("sign-in ended");
      won = std::move(*r);
    } else {
      MAVU_INFO(kTarget, "signalling sign-in slow: a second one in parallel");
      auto [guard_b, rx_b] = spawn_sign_in(url, identity, hello, timings, hedge, std::nullopt, settings);
      auto racing = rt::select(rt::on::recv(rx_a), rt::on::recv(rx_b));
      auto both = co_await std::move(racing);
      std::shared_ptr<SignInResult> done =
          both.index() == 0 ? std::get<0>(both).value_or(nullptr) : std::get<1>(both).value_or(nullptr);
      if (!done) throw Error("sign-in ended");
      if (done->ok) {
        won = std::move(done);
      } else {
        // The first to finish failed: the other decides.
        auto& rest = both.index() == 0 ? rx_b : rx_a;
        auto waiting = rest.recv();
        std::shared_ptr<SignInResult> other = co_await std::move(waiting);
        if (other->ok) {
          won = std::move(other);
        } else {
          Error e = *other->err;
          // With both failed, the error thrown is that of the later finisher, with the earlier
          // one's text as context.
          e.context(done->err->to_string());
          throw e;
        }
      }
    }
  }
  if (!won->ok) throw *won->err;
  HEDGE_OK.store(won->ok->hedge);
  co_return start_supervisor(std::move(*won->ok), std::move(url), std::move(identity), std::move(hello), hedge,
                             timings, std::move(settings));
}

Signal::Connected start_supervisor(SignedIn first, std::string url, mavu_crypto::Identity identity, Hello hello,
                                   uint64_t hedge, SignalTimings timings, SignalSettings settings) {
  auto shared = std::make_shared<SignalShared>();
  shared->clock = rt::current_clock();
  shared->path = first.path;
  auto [tx, rx] = rt::mpsc::unbounded_channel<Out>();
  auto [mtx, mrx] = rt::mpsc::unbounded_channel<mavu_proto::ServerMsg>();
  auto io = std::make_unique<Io>(std::move(url), std::move(identity), std::move(hello), hedge, timings,
                                 std::move(settings));
  io->rx = std::move(rx);
  io->to_agent = std::move(mtx);
  io->shared = shared;
  SignedIn welcome = without_halves(first);
  rt::spawn(supervise(std::move(io), std::move(first)));
  // Copies of the handle share the queue's sender; when the last is gone, rx ends and the link
  // closes as final.
  return Signal::Connected{Signal(shared, std::make_shared<rt::mpsc::UnboundedSender<Out>>(std::move(tx))),
                           std::move(mrx), std::move(welcome)};
}

// ---------------------------------------------------------------------------

Io::Io(std::string u, mavu_crypto::Identity id, Hello h, uint64_t hg, SignalTimings t, SignalSettings s)
    : url(std::move(u)), identity(std::move(id)), hello(std::move(h)), hedge(hg), timings(t), settings(std::move(s)) {}

bool Io::attentive() const {
  const Instant now = shared->clock->now();
  std::lock_guard lk(shared->attentive_mu);
  for (const auto& [id, deadline] : shared->attentive)
    if (deadline > now) return true;
  return false;
}

// Builds the queue for a new link from what the old one left unanswered. The lists are emptied
// because send_item() records each message again, with a probe id that counts on the new link.
// Messages still in resend were not written on the last link, so they go last.
void Io::repeat() {
  using namespace mavu_proto;
  std::deque<Out> q;
  if (last_watch) {
    q.push_back(Out::plain(ClientMsg(std::move(*last_watch))));
    last_watch.reset();
  }
  bool ice = false;
  {
    std::lock_guard lk(shared->ice_mu);
    ice = !shared->ice_waiters.empty();
  }
  if (ice) q.push_back(Out::plain(ClientMsg(client_msg::GetIce{})));
  {
    std::lock_guard lk(shared->connect_mu);
    // A connect request whose waiter has gone is not repeated.
    std::erase_if(connects, [&](const auto& c) { return !shared->connect_waiters.contains(c.first); });
  }
  for (auto& [id, msg] : connects) q.push_back(Out::confirmed(ClientMsg(std::move(msg))));
  connects.clear();
  for (auto& [id, msg] : confirmed) q.push_back(Out::confirmed(std::move(msg)));
  confirmed.clear();
  if (last_trickle) {
    const Instant now = shared->clock->now();
    const Instant at = last_trickle->second;
    // A trickle is repeated if recorded less than 3 s ago: at 2 s yes, at exactly 3 s no. A time
    // in the future counts as fresh.
    if (now < at || now - at < std::chrono::seconds(3))
      q.push_back(Out::confirmed(ClientMsg(std::move(last_trickle->first))));
    last_trickle.reset();
  }
  for (auto& o : resend) q.push_back(std::move(o));
  resend = std::move(q);
}

Io::Replacement Io::replacement(const Way& avoid) {
  // Uses the current hello, with the candidates last sent, and the same hedge value as the first
  // sign-in.
  auto [guard, rx] = spawn_sign_in(url, identity, hello, timings, hedge, avoid, settings);
  return Replacement{std::move(guard), std::move(rx)};
}

awaitable<std::string> Io::run(SignedIn first) {
  started = shared->clock->now();
  // Set once for the whole run, not for each link, so the spacing between attempts holds across
  // moves.
  last_switch = started;
  last_stall.reset();
  slot.reset();
  SignedIn link = std::move(first);
  std::string reason;
  auto switch_to = [&](SignedIn next) {
    {
      std::lock_guard lk(shared->path_mu);
      shared->path = next.path;
    }
    MAVU_INFO(kTarget, "signalling moved to a new connection",
              {{"from", link.way.ip_debug()}, {"to", next.way.ip_debug()}});
    // Closing runs in its own task, so the new link need not wait for the old one. The halves are
    // moved out before link is overwritten.
    rt::spawn(close_old(std::move(link.sink), std::move(link.stream), settings.closer_limit));
    link = std::move(next);
  };
  for (;;) {
    auto running = run_link(link);
    LinkOutcome out = co_await std::move(running);
    if (out.kind == LinkOutcome::Kind::switch_) {
      slot.reset();
      switch_to(std::move(*out.next));
      continue;
    }
    if (out.kind == LinkOutcome::Kind::lost && slot) {
      MAVU_INFO(kTarget, fmt::format("signalling connection lost ({}), its replacement is on the way", out.reason));
      // Takes the smaller limit: 15 s and 10 s give 10 s. The attempt is then moved out of slot so
      // the next link starts without one, and r keeps its guard alive during the wait.
      const Duration wait = std::min(timings.replacement_wait, settings.loss_wait_cap);
      Replacement r = std::move(*slot);
      slot.reset();
      auto waiting = rt::select_biased(rt::on::recv(r.result), rt::on::sleep(wait));
      auto got = co_await std::move(waiting);
      std::shared_ptr<SignInResult> res;
      if (got.index() == 0) res = std::get<0>(got).value_or(nullptr);
      if (res && res->ok) {
        switch_to(std::move(*res->ok));
        continue;
      }
      // The loss of the link is reported, not the failure of the replacement.
      reason = std::move(out.reason);
      break;
    }
    slot.reset();
    reason = std::move(out.reason);
    break;
  }
  // Left for supervise(), which closes it after the reason is published.
  last_sink = std::move(link.sink);
  co_return reason;
}

}  // namespace mavu_net::signal

MAVU_GCC_IGNORE_END
