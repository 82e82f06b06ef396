// The session loop's wait over its thirteen sources, and the pump tasks that
// turn the connection and the agent's signals into channels it can poll.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <limits>

#include "mavu_rt/select.hpp"
#include "mavu_host/delivery.hpp"
#include "mavu_host/session.hpp"

namespace mavu_host::session {

namespace quic = mavu_net::quic;

// ------------------------------------------------------------- Interval

Interval::Interval(std::shared_ptr<Clock> clock, Duration period, Missed missed)
    : clock_(std::move(clock)), period_(period), missed_(missed) {
  start_ = clock_->now();
  due_ = start_;
}

void Interval::take() {
  if (missed_ == Missed::CatchUp) {
    due_ += period_;
    return;
  }
  // The next point of the schedule strictly after now.
  const auto now = clock_->now();
  const auto k = (now - start_) / period_ + 1;
  due_ = start_ + k * period_;
}

// ------------------------------------------------------------- the link

LinkClosed link_closed(const quic::CloseReason& r) {
  using K = quic::CloseReason::Kind;
  const char* kind = "transport error";
  switch (r.kind) {
    case K::LocallyClosed: kind = "locally closed"; break;
    case K::ApplicationClosed: kind = "application closed"; break;
    case K::ConnectionClosed: kind = "connection closed"; break;
    case K::TimedOut: kind = "timed out"; break;
    case K::Reset: kind = "reset"; break;
    case K::TransportError: kind = "transport error"; break;
    case K::EndpointClosed: kind = "endpoint closed"; break;
  }
  std::string d = kind;
  if (r.kind == K::ApplicationClosed || r.kind == K::ConnectionClosed || r.code != 0)
    d += " (code " + std::to_string(r.code) + ")";
  if (!r.reason.empty()) d += ": " + r.reason;
  return LinkClosed{d, r.kind == K::ApplicationClosed || r.kind == K::LocallyClosed};
}

namespace {
class QuicLink final : public Link {
 public:
  explicit QuicLink(quic::Connection c) : c_(std::move(c)) {}
  rt::awaitable<Bytes> read_datagram() override { co_return co_await c_.read_datagram(); }
  rt::awaitable<StreamPair> accept_bi() override { co_return co_await c_.accept_bi(); }
  rt::awaitable<LinkClosed> closed() override {
    auto r = co_await c_.closed();
    co_return link_closed(r);
  }
  std::chrono::microseconds rtt() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(c_.stats().smoothed_rtt);
  }
  void close(std::uint64_t code, std::string_view reason) override { c_.close(code, reason); }
  std::shared_ptr<DeliveryConn> delivery() override { return delivery_conn(c_); }
  std::optional<PathKey> path_key() const override {
    auto key = c_.peer_pubkey();
    if (!key) return std::nullopt;
    const auto addr = c_.remote_address();
    PathKey k;
    k.key = *key;
    if (auto v4 = addr.as_ip4()) {
      k.ip.bytes = *v4;  // a mapped IPv4 address is the same path as the plain one
    } else {
      k.ip.bytes = addr.ip6();
    }
    return k;
  }
  std::optional<quic::Connection> connection() const override { return c_; }

 private:
  quic::Connection c_;
};

// The close as the link reports it, for a pump whose read failed.
rt::awaitable<LinkClosed> close_of(Link& link) { co_return co_await link.closed(); }
}  // namespace

std::shared_ptr<Link> quic_link(quic::Connection conn) { return std::make_shared<QuicLink>(std::move(conn)); }

// ------------------------------------------------------------- pumps

struct Pumps::Keep {
  rt::mpsc::Sender<DatagramItem> datagrams;
  rt::mpsc::UnboundedSender<StreamItem> streams;
  rt::mpsc::UnboundedSender<LinkClosed> closed;
  rt::mpsc::UnboundedSender<Fired> restart, disconnect, end;
};

namespace {
// Datagrams wait here for the loop; a full queue holds the reader back, so
// the transport's own buffer takes the rest.
constexpr std::size_t kDatagramQueue = 256;

rt::awaitable<void> pump_datagrams(std::shared_ptr<Link> link, rt::mpsc::Sender<DatagramItem> tx) {
  for (;;) {
    std::optional<DatagramItem> item;
    try {
      item.emplace(co_await link->read_datagram());
    } catch (const quic::ConnectionError& e) {
      item.emplace(link_closed(e.reason()));
    } catch (const quic::DatagramError&) {
      continue;  // one bad datagram is not the connection's end
    }
    const bool last = std::holds_alternative<LinkClosed>(*item);
    auto r = co_await tx.send(std::move(*item));
    if (!r.ok() || last) co_return;
  }
}

rt::awaitable<void> pump_streams(std::shared_ptr<Link> link, rt::mpsc::UnboundedSender<StreamItem> tx) {
  for (;;) {
    std::optional<StreamItem> item;
    try {
      item.emplace(co_await link->accept_bi());
    } catch (const quic::ConnectionError& e) {
      item.emplace(link_closed(e.reason()));
    }
    const bool last = std::holds_alternative<LinkClosed>(*item);
    if (!tx.send(std::move(*item)).ok() || last) co_return;
  }
}

rt::awaitable<void> pump_closed(std::shared_ptr<Link> link, rt::mpsc::UnboundedSender<LinkClosed> tx) {
  auto why = co_await close_of(*link);
  (void)tx.send(std::move(why));
}

// Every firing after the pump started is passed on once; a firing during a
// busy stretch of the loop is kept, never lost.
// `env` owns `s` and is held for as long as this runs.
rt::awaitable<void> pump_signal(std::shared_ptr<HostEnv> env, Signal* s, std::uint64_t seen,
                                rt::mpsc::UnboundedSender<Fired> tx) {
  const auto owner = std::move(env);
  for (;;) {
    co_await s->wait_after(seen);
    seen = s->epoch();
    if (!tx.send(Fired{}).ok()) co_return;
  }
}

rt::awaitable<void> pump_end(std::shared_ptr<EndSignal> end, rt::mpsc::UnboundedSender<Fired> tx) {
  co_await end->wait();
  (void)tx.send(Fired{});
}
}  // namespace

Pumps::Pumps(std::shared_ptr<Link> link, std::shared_ptr<HostEnv> env, std::shared_ptr<EndSignal> end_sig)
    : keep_(std::make_unique<Keep>()) {
  Signal& disconnect_sig = env->disconnect_signal();
  Signal* restart_sig = env->restart_signal();
  auto [dtx, drx] = rt::mpsc::channel<DatagramItem>(kDatagramQueue);
  auto [stx, srx] = rt::mpsc::unbounded_channel<StreamItem>();
  auto [ctx, crx] = rt::mpsc::unbounded_channel<LinkClosed>();
  auto [rtx, rrx] = rt::mpsc::unbounded_channel<Fired>();
  auto [xtx, xrx] = rt::mpsc::unbounded_channel<Fired>();
  auto [etx, erx] = rt::mpsc::unbounded_channel<Fired>();
  datagrams = std::move(drx);
  streams = std::move(srx);
  closed = std::move(crx);
  restart = std::move(rrx);
  disconnect = std::move(xrx);
  end = std::move(erx);
  keep_->datagrams = dtx;
  keep_->streams = stx;
  keep_->closed = ctx;
  keep_->restart = rtx;
  keep_->disconnect = xtx;
  keep_->end = etx;
  // The epochs are taken now, so a signal fired from here on is seen.
  const auto disc_seen = disconnect_sig.epoch();
  tasks_.emplace_back(rt::spawn(pump_datagrams(link, std::move(dtx))));
  tasks_.emplace_back(rt::spawn(pump_streams(link, std::move(stx))));
  tasks_.emplace_back(rt::spawn(pump_closed(link, std::move(ctx))));
  tasks_.emplace_back(rt::spawn(pump_signal(env, &disconnect_sig, disc_seen, std::move(xtx))));
  if (restart_sig) {
    const auto seen = restart_sig->epoch();
    tasks_.emplace_back(rt::spawn(pump_signal(env, restart_sig, seen, std::move(rtx))));
  }
  if (end_sig) tasks_.emplace_back(rt::spawn(pump_end(std::move(end_sig), std::move(etx))));
}

Pumps::~Pumps() {
  tasks_.clear();  // aborts the pumps before their channels go
}

// ------------------------------------------------------------- the wait

rt::awaitable<SessionEvent> next_event(Sources& s, bool pace_wanted) {
  namespace on = rt::on;
  // A receiver that never changes stands in for a missing or closed watch.
  static const rt::watch::Sender<ViewSwitch> quiet_tx{ViewSwitch{0, false}};
  for (;;) {
    rt::watch::Receiver<ViewSwitch> quiet = quiet_tx.subscribe();
    rt::watch::Receiver<ViewSwitch>& view = s.view ? *s.view : quiet;
    auto clock = s.rate->clock();
    const auto never = clock->now() + std::chrono::hours(24);
    auto r = co_await rt::select(on::recv(*s.hub), on::recv(*s.controller),
                                 on::sleep_until(clock, pace_wanted ? s.pace->due() : never),
                                 on::sleep_until(clock, s.rate->due()), on::sleep_until(clock, s.stats->due()),
                                 on::recv(*s.answers), on::changed(view), on::recv(s.pumps->datagrams),
                                 on::recv(s.pumps->streams), on::recv(s.pumps->restart), on::recv(s.pumps->end),
                                 on::recv(s.pumps->disconnect), on::recv(s.pumps->closed));
    switch (r.index()) {
      case 0:
        co_return ev::Hub{std::move(std::get<0>(r))};
      case 1:
        co_return ev::Controller{std::move(std::get<1>(r))};
      case 2:
        s.pace->take();
        co_return ev::PaceTick{};
      case 3:
        s.rate->take();
        co_return ev::RateTick{};
      case 4:
        s.stats->take();
        co_return ev::StatsTick{};
      case 5:
        if (auto& a = std::get<5>(r)) co_return ev::LocalAnswer{*a};
        continue;  // cannot happen while the session holds a sender
      case 6:
        if (std::get<6>(r)) co_return ev::LocalSwitch{};
        s.view = nullptr;  // the watch is gone: silent from now on
        continue;
      case 7:
        if (auto& d = std::get<7>(r)) co_return ev::Datagram{std::move(*d)};
        continue;
      case 8:
        if (auto& st = std::get<8>(r)) co_return ev::IncomingStream{std::move(*st)};
        continue;
      case 9:
        co_return ev::Restart{};
      case 10: {
        auto why = s.end ? s.end->reason() : std::nullopt;
        co_return ev::EndRequested{why ? std::move(*why) : Text("host-ended")};
      }
      case 11:
        co_return ev::Disconnect{};
      default:
        if (auto& c = std::get<12>(r)) co_return ev::ConnectionLost{std::move(*c)};
        continue;
    }
  }
}

}  // namespace mavu_host::session

MAVU_GCC_IGNORE_END
