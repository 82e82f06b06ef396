// One signalling link: writes the queued messages, keeps the two keep-alives
// going, measures the server's lateness, routes replies and decides when a
// replacement sign-in goes beside it.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <fmt/format.h>

#include <algorithm>
#include <cassert>

#include "mavu_base/log.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "signal_impl.hpp"

namespace mavu_net::signal {

namespace rt = mavu_rt;
using mavu_base::Error;
using rt::awaitable;

namespace {

// Drives one signed-in connection as a single loop: each turn works out the current deadlines,
// waits for the first of ten events and handles it before the next turn. Writes are awaited inside
// the loop, so frames leave strictly one after another. Text pings and numbered probes measure how
// late the server is; send_item records what may have to be sent again, and repeat() queues it
// when the next link starts. The loop ends with a LinkOutcome that run() acts on, while Io members
// such as slot, connects and confirmed outlive the link.
constexpr std::string_view kTarget = "mavu_net::signal";

// A branch that takes part only when enabled this turn.
template <class B>
struct When {
  using result_type = typename B::result_type;
  // Left empty for a disabled branch: poll() then answers nullopt without touching cx, so the arm
  // can neither win nor wake the wait. It still takes up its place, which keeps the indexes of the
  // later arms fixed.
  std::optional<B> b;
  When() = default;
  explicit When(B branch) { b.emplace(std::move(branch)); }
  When(When&& o) noexcept {
    if (o.b) b.emplace(std::move(*o.b));
  }
  std::optional<result_type> poll(rt::detail::PollCx& cx) {
    if (!b) return std::nullopt;
    return b->poll(cx);
  }
};

struct Ready {
  using result_type = std::monostate;
  std::optional<std::monostate> poll(rt::detail::PollCx&) { return std::monostate{}; }
};

// A probe written but not yet answered. sent is taken after the write returns, so time spent in a
// blocked send does not count as server lateness.
struct Waiting {
  Instant sent;
  uint64_t id = 0;
  bool urgent = false;
};

// run() treats the two kinds differently: after lost it may still wait for a sign-in under way in
// slot, after final_ it drops slot and ends.
LinkOutcome lost(std::string why) { return LinkOutcome{LinkOutcome::Kind::lost, std::move(why), std::nullopt}; }
LinkOutcome final_(std::string why) { return LinkOutcome{LinkOutcome::Kind::final_, std::move(why), std::nullopt}; }

Instant later_of(Instant a, Instant b) { return a < b ? b : a; }

}  // namespace

// Returns only when the link is over. The caller keeps ownership of link, whose two halves it
// still has to close or hand on; the locals below start anew for each link.
awaitable<LinkOutcome> Io::run_link(SignedIn& link) {
  using namespace mavu_proto;
  const auto clk = shared->clock;
  const SignalTimings& t = timings;
  assert(t.ping_interval.count() > 0 && t.probe_interval.count() > 0 && "a zero timer period");
  const Instant link_start = clk->now();
  Instant last_received = link_start;
  // The text ping carries no id, so one time stands for all that are open. With pings at 10 s and
  // 20 s it stays at 10 s, and a pong at 21 s counts as an answer after 11 s and clears it.
  std::optional<Instant> oldest_unanswered_ping;
  Instant last_ping_sent = link_start;
  uint64_t last_probe_id = 0;
  std::deque<Waiting> waiting;
  Instant next_ping = link_start + t.ping_interval;
  Instant next_probe = link_start;
  const Way way = link.way;

  repeat();

  // Ids follow the milliseconds since link_start but strictly increase: two calls in millisecond 0
  // give 1 and 2, a call at 1500 ms gives 1501. The pong handler relies on this order when it
  // clears every id up to the answered one.
  auto new_probe_id = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clk->now() - link_start).count();
    last_probe_id = std::max<uint64_t>(last_probe_id + 1, static_cast<uint64_t>(std::max<int64_t>(ms, 0)) + 1);
    return last_probe_id;
  };

  // Writes one frame within send_limit; an outcome when the link must end.
  auto write = [](std::shared_ptr<WsSink> sink, std::string text, Duration limit) -> awaitable<std::optional<LinkOutcome>> {
    std::optional<LinkOutcome> out;
    try {
      auto writing = sink->write_text(std::move(text));
      auto limited = rt::timeout(limit, std::move(writing));
      co_await std::move(limited);
    } catch (const rt::TimedOut&) {
      out = lost(fmt::format("send stalled for {}", seconds_text(limit)));
    } catch (const Error& e) {
      out = lost(fmt::format("send failed: {}", e.to_string()));
    }
    co_return out;
  };

  auto send_probe = [&](bool urgent) -> awaitable<std::optional<LinkOutcome>> {
    const uint64_t id = new_probe_id();
    std::string text = write_client_msg(ClientMsg(client_msg::Ping{id}));
    auto writing = write(link.sink, std::move(text), t.send_limit);
    auto out = co_await std::move(writing);
    if (!out) waiting.push_back(Waiting{clk->now(), id, urgent});
    co_return out;
  };

  // Messages that may need repeating are noted before the write, so one that fails halfway is
  // still there for repeat() on the next link. The branches are exclusive: a confirmed Connect
  // goes to connects, which a ConnectReply clears, and not to confirmed, which a pong clears.
  auto send_item = [&](Out item) -> awaitable<std::optional<LinkOutcome>> {
    std::string text = write_client_msg(item.msg);
    const bool confirmed_item = item.kind == Out::Kind::confirmed;
    uint64_t pid = 0;
    if (confirmed_item) pid = new_probe_id();
    if (auto* u = std::get_if<client_msg::UpdateCandidates>(&item.msg)) {
      // Later sign-ins send hello, so a replacement connection offers the newest candidates.
      hello.candidates = u->candidates;
    } else if (auto* c = std::get_if<client_msg::Connect>(&item.msg)) {
      connects.emplace_back(c->req_id, *c);
    } else if (auto* tr = std::get_if<client_msg::Trickle>(&item.msg)) {
      last_trickle.emplace(*tr, clk->now());
    } else if (auto* w = std::get_if<client_msg::Watch>(&item.msg)) {
      last_watch = *w;
    } else if (confirmed_item) {
      confirmed.emplace_back(pid, item.msg);
    }
    auto writing = write(link.sink, std::move(text), t.send_limit);
    auto out = co_await std::move(writing);
    if (out || !confirmed_item) co_return out;
    // The probe goes out behind the message on the same ordered stream, so its pong tells that the
    // server has read past the message.
    std::string probe = write_client_msg(ClientMsg(client_msg::Ping{pid}));
    auto probing = write(link.sink, std::move(probe), t.send_limit);
    out = co_await std::move(probing);
    if (!out) waiting.push_back(Waiting{clk->now(), pid, true});
    co_return out;
  };

  for (;;) {
    const Instant now = clk->now();
    const bool att = attentive();
    bool connect_waiters = false;
    {
      std::lock_guard lk(shared->connect_mu);
      connect_waiters = !shared->connect_waiters.empty();
    }
    // Earliest time by which one of the open probes must be answered. With limits of, say, 4 s for
    // urgent and 10 s for other probes, a plain one sent at 0 s and an urgent one at 3 s give 10
    // and 7, so 7.
    std::optional<Instant> reply;
    bool urgent_waiting = false;
    for (const auto& w : waiting) {
      const Instant d = w.sent + (w.urgent ? t.urgent_deadline : t.probe_deadline);
      if (!reply || d < *reply) reply = d;
      urgent_waiting |= w.urgent;
    }
    const Instant silence = last_received + t.silence_limit;
    const Instant main_deadline = reply && *reply < silence ? *reply : silence;
    std::optional<Instant> stall;
    if (link.hedge && !slot) {
      if (oldest_unanswered_ping) stall = *oldest_unanswered_ping + (att ? t.stall_attentive : t.stall_normal);
      for (const auto& w : waiting) {
        const Instant d = w.sent + (w.urgent ? t.stall_attentive : t.stall_normal);
        if (!stall || d < *stall) stall = d;
      }
      // Spaces the attempts: a stall due at 12 s after an attempt at 10 s with 30 s spacing waits
      // until 40 s. last_stall belongs to Io, so the spacing holds across a move to another link.
      if (stall && last_stall)
        stall = later_of(*stall, *last_stall + ((att || urgent_waiting) ? settings.stall_spacing_attentive
                                                                         : settings.stall_spacing));
    }

    rt::oneshot::Receiver<std::shared_ptr<SignInResult>>* repl = slot ? &slot->result : nullptr;
    using SleepB = rt::detail::SleepBranch;
    // The index of the fired arm picks the case below, so arms and cases must stay in the same
    // order. Arms 1 and 2 exclude each other: new messages stay in rx until resend is drained. Arm
    // 5 counts from now, so any other event starts its wait again. Arms 0, 3 and 9 are always on,
    // so the wait has an end even with the others disabled.
    auto selecting = rt::select(
        rt::on::recv(link.stream->frames()),                                                          // 0
        resend.empty() ? When<Ready>() : When<Ready>(Ready{}),                                        // 1
        resend.empty() ? When<decltype(rt::on::recv(rx))>(rt::on::recv(rx))
                       : When<decltype(rt::on::recv(rx))>(),                                          // 2
        rt::on::sleep_until(clk, next_ping),                                                          // 3
        att && !oldest_unanswered_ping ? When<SleepB>(rt::on::sleep_until(clk, last_ping_sent + t.ping_attentive))
                                       : When<SleepB>(),                                              // 4
        waiting.empty() && connect_waiters ? When<SleepB>(rt::on::sleep_until(clk, now + t.urgent_deadline))
                                           : When<SleepB>(),                                          // 5
        waiting.empty() ? When<SleepB>(rt::on::sleep_until(clk, next_probe)) : When<SleepB>(),       // 6
        repl ? When<decltype(rt::on::recv(*repl))>(rt::on::recv(*repl))
             : When<decltype(rt::on::recv(*repl))>(),                                                 // 7
        stall ? When<SleepB>(rt::on::sleep_until(clk, *stall)) : When<SleepB>(),                      // 8
        rt::on::sleep_until(clk, main_deadline));                                                     // 9
    auto fired = co_await std::move(selecting);
    const Instant at = clk->now();
    std::optional<LinkOutcome> end;
    switch (fired.index()) {
      case 0: {
        std::optional<WsFrame> f = std::move(std::get<0>(fired));
        if (!f) co_return lost("connection closed");
        switch (f->kind) {
          case WsFrame::Kind::end:
            if (f->data.rfind(kReadErrorMark, 0) == 0)
              co_return lost(fmt::format("read failed: {}", f->data.substr(kReadErrorMark.size())));
            co_return lost("connection closed");
          case WsFrame::Kind::close:
            if (!f->close) co_return lost("server closed");
            // Code 4000 is final: run() then gives up even if a replacement is being signed in.
            if (f->close->code == 4000) co_return final_(fmt::format("server closed (4000 {})", f->close->reason));
            co_return lost(fmt::format("server closed ({} {})", f->close->code, f->close->reason));
          case WsFrame::Kind::binary:
          case WsFrame::Kind::ping:
          case WsFrame::Kind::pong:
            last_received = at;
            break;
          case WsFrame::Kind::text: {
            // Set before parsing, so even an unreadable message pushes the silence deadline back.
            last_received = at;
            if (f->data == "pong") {
              if (oldest_unanswered_ping) {
                const bool late = at - *oldest_unanswered_ping > settings.late_answer;
                oldest_unanswered_ping.reset();
                note_way(way, late);
              }
              break;
            }
            ServerMsg msg;
            try {
              msg = read_server_msg(f->data);
            } catch (const Error& e) {
              MAVU_DEBUG(kTarget, fmt::format("bad server message: {}", e.to_string()));
              break;
            }
            if (auto* ice = std::get_if<server_msg::Ice>(&msg)) {
              std::vector<rt::oneshot::Sender<std::vector<IceServer>>> waiters;
              {
                std::lock_guard lk(shared->ice_mu);
                // One reply serves all waiters at once. They are swapped out under the lock and
                // answered after it is released, so a woken receiver can take ice_mu.
                waiters.swap(shared->ice_waiters);
              }
              for (auto& w : waiters) (void)w.send(ice->servers);
            } else if (auto* r = std::get_if<server_msg::ConnectReply>(&msg)) {
              std::erase_if(connects, [&](const auto& c) { return c.first == r->req_id; });
              std::optional<rt::oneshot::Sender<ConnectResult>> waiter;
              {
                std::lock_guard lk(shared->connect_mu);
                auto it = shared->connect_waiters.find(r->req_id);
                if (it != shared->connect_waiters.end()) {
                  waiter.emplace(std::move(it->second));
                  shared->connect_waiters.erase(it);
                }
              }
              if (waiter) (void)waiter->send(r->result);
            } else if (auto* p = std::get_if<server_msg::Pong>(&msg)) {
              // Only an exact match gives a round-trip time; the erasures below also cover older
              // ids. With 1, 501 and 1501 open, a pong for 501 leaves 1501.
              auto it = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.id == p->t; });
              if (it != waiting.end()) {
                const auto rtt = at - it->sent;
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(rtt).count();
                const bool late = rtt > settings.late_answer;
                if (!late)
                  MAVU_TRACE(kTarget, "hub pong", {{"ms", ms}});
                else
                  MAVU_INFO(kTarget, "hub answered a ping late", {{"ms", ms}, {"edge", way.ip_debug()}});
                note_way(way, late);
              }
              std::erase_if(waiting, [&](const Waiting& w) { return w.id <= p->t; });
              std::erase_if(confirmed, [&](const auto& c) { return c.first <= p->t; });
              // The spacing counts from the start of the last attempt, not from its success, since
              // last_switch is set here before the sign-in has a result.
              if (link.hedge && !slot && at - last_switch > settings.switch_spacing && better_way(way)) {
                last_switch = at;
                MAVU_INFO(kTarget, "signalling answers keep coming late: trying another address",
                          {{"edge", way.ip_debug()}});
                slot.emplace(replacement(way));
              }
            } else {
              auto sent = to_agent.send(std::move(msg));
              if (!sent) co_return final_("receiver dropped");
            }
            break;
          }
        }
        break;
      }
      case 1: {
        Out item = std::move(resend.front());
        resend.pop_front();
        auto sending = send_item(std::move(item));
        end = co_await std::move(sending);
        break;
      }
      case 2: {
        std::optional<Out> item = std::move(std::get<2>(fired));
        if (!item) co_return final_("closed by us");
        auto sending = send_item(std::move(*item));
        end = co_await std::move(sending);
        break;
      }
      case 3: {
        // Counts from the later of due time and now, so missed ticks are not made up: due at 20 s
        // but handled at 23 s, with a 10 s interval, the next is at 33 s.
        next_ping = later_of(next_ping, at) + t.ping_interval;
        auto writing = write(link.sink, "ping", t.send_limit);
        end = co_await std::move(writing);
        if (!end) {
          last_ping_sent = clk->now();
          if (!oldest_unanswered_ping) oldest_unanswered_ping = last_ping_sent;
        }
        break;
      }
      case 4: {
        auto writing = write(link.sink, "ping", t.send_limit);
        end = co_await std::move(writing);
        if (!end) {
          last_ping_sent = clk->now();
          oldest_unanswered_ping = last_ping_sent;
        }
        break;
      }
      case 5: {
        auto probing = send_probe(true);
        end = co_await std::move(probing);
        break;
      }
      case 6: {
        next_probe = later_of(next_probe, at) + t.probe_interval;
        auto probing = send_probe(false);
        end = co_await std::move(probing);
        break;
      }
      case 7: {
        // A null result means that no outcome was delivered; like an error it leaves the present
        // link running.
        std::shared_ptr<SignInResult> res = std::get<7>(fired).value_or(nullptr);
        slot.reset();
        if (res && res->ok) co_return LinkOutcome{LinkOutcome::Kind::switch_, {}, std::move(*res->ok)};
        const std::string why = res && res->err ? res->err->to_string() : std::string("sign-in ended");
        MAVU_INFO(kTarget, fmt::format("second signalling connection failed: {}", why));
        break;
      }
      case 8: {
        MAVU_INFO(kTarget, "signalling stalled: a second connection in parallel", {{"edge", way.ip_debug()}});
        // The present link keeps working meanwhile. A late answer on it does not cancel the
        // sign-in, and a success in arm 7 moves the connection over anyway.
        last_stall = at;
        slot.reset();
        slot.emplace(replacement(way));
        break;
      }
      case 9: {
        note_way(way, true);
        if (reply && *reply <= silence) co_return lost("server did not answer ping in time");
        co_return lost(fmt::format("nothing received for {}", seconds_text(t.silence_limit)));
      }
    }
    // Set only by a failed write; any replacement in slot stays there for run() to wait on.
    if (end) co_return std::move(*end);
  }
}

}  // namespace mavu_net::signal

MAVU_GCC_IGNORE_END
