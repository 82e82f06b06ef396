// The loop's two waits, each one fair select over its sources.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include "mavu_agent/rendezvous.hpp"
#include "mavu_rt/select.hpp"

namespace mavu_agent {

namespace {

// A branch that is skipped while it holds nothing.
template <class B>
class Maybe {
 public:
  using result_type = typename B::result_type;
  Maybe() = default;
  explicit Maybe(B b) : b_(std::in_place, std::move(b)) {}
  Maybe(Maybe&& o) noexcept {
    if (o.b_) b_.emplace(std::move(*o.b_));
  }
  Maybe& operator=(Maybe&&) = delete;
  std::optional<result_type> poll(rt::detail::PollCx& cx) {
    // An empty result reads as not ready, so an empty branch can never win the select.
    if (!b_) return std::nullopt;
    return b_->poll(cx);
  }

 private:
  std::optional<B> b_;
};

}  // namespace

// Waits until one source fires and turns it into one event. The regather timer and the gathering's
// result exclude each other: while a gathering runs only its result is awaited, otherwise only the
// timer, so no second gathering falls due during the first.
rt::awaitable<RendezvousEvent> wait_event(EventSources& src) {
  using SleepB = rt::detail::SleepBranch;
  using DoneB = decltype(rt::on::recv(std::declval<rt::oneshot::Receiver<std::optional<Candidates>>&>()));
  const bool running = src.running->has_value();
  Maybe<SleepB> regather_tick =
      running ? Maybe<SleepB>() : Maybe<SleepB>(rt::on::sleep_until(src.regather->clock(), src.regather->due()));
  Maybe<DoneB> regather_done = running ? Maybe<DoneB>(rt::on::recv((*src.running)->done)) : Maybe<DoneB>();
  // The position of a branch here is its case number in the switch below, and the type behind
  // std::get. A new branch put in the middle shifts every later case.
  auto waiting = rt::select(rt::on::recv(*src.messages), rt::on::notified(*src.sign_off), rt::on::changed(*src.hosting),
                            rt::on::sleep_until(src.server_check->clock(), src.server_check->due()),
                            rt::on::notified(*src.mapping_changed), std::move(regather_tick),
                            std::move(regather_done));
  auto r = co_await std::move(waiting);
  RendezvousEvent ev;
  using K = RendezvousEvent::Kind;
  switch (r.index()) {
    case 0: {
      // An empty message means that the queue is closed, which is reported as its own event.
      auto& m = std::get<0>(r);
      ev.kind = m ? K::Server : K::QueueClosed;
      if (m) ev.msg = std::move(*m);
      break;
    }
    case 1:
      ev.kind = K::SignOff;
      break;
    case 2:
      ev.kind = K::HostingChanged;
      break;
    case 3:
      ev.kind = K::ServerCheck;
      // Read before ticked(), so that the event carries the instant that fired.
      ev.tick = src.server_check->due();
      src.server_check->ticked();
      break;
    case 4:
      ev.kind = K::MappingChanged;
      break;
    case 5:
      ev.kind = K::Regather;
      ev.tick = src.regather->due();
      src.regather->ticked();
      break;
    default: {
      ev.kind = K::Gathered;
      auto& got = std::get<6>(r);
      // Without a result the event is still sent, with gathered left as it was constructed.
      if (got) ev.gathered = std::move(*got);
      // Clears the finished gathering after its result has been moved out; the next call then arms
      // the regather timer again.
      src.running->reset();
      break;
    }
  }
  co_return ev;
}

// Tells the caller why the wait ended, which next_base needs: only Reconnect puts the base back to
// one second. hosting and reconnect are references and must outlive the coroutine, while the clock
// is kept alive by its shared pointer.
rt::awaitable<BackoffWake> wait_backoff(std::shared_ptr<mavu_base::Clock> clock, std::chrono::nanoseconds wait,
                                        rt::watch::Receiver<uint64_t>& hosting, rt::Notify& reconnect) {
  const auto deadline = clock->now() + wait;
  auto waiting = rt::select(rt::on::sleep_until(clock, deadline), rt::on::changed(hosting), rt::on::notified(reconnect));
  auto r = co_await std::move(waiting);
  switch (r.index()) {
    case 0:
      co_return BackoffWake::Elapsed;
    case 1:
      co_return BackoffWake::HostingChanged;
    default:
      co_return BackoffWake::Reconnect;
  }
}

}  // namespace mavu_agent

MAVU_GCC_IGNORE_END
