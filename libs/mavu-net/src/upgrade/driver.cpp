// The path upgrade's driver: keying, the upgrade streams and their Hellos,
// then the event loop that feeds the Engine; and the tasks beside it.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "mavu_base/log.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/side.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_net/upgrade.hpp"

namespace mavu_net::upgrade {

namespace {

constexpr const char* kTarget = "mavu_net::upgrade";
namespace rt = mavu_rt;
using namespace std::chrono_literals;
using FreshItem = std::pair<uint32_t, std::optional<uint16_t>>;

std::string opt_text(const std::optional<bool>& b) {
  return b ? (*b ? "Some(true)" : "Some(false)") : "None";
}
std::string opt_text(const std::optional<SocketAddr>& a) { return a ? "Some(" + a->to_string() + ")" : "None"; }

// The Engine's world on a real node.
class NodeNet final : public Net {
 public:
  NodeNet(std::shared_ptr<node::Node> node, rt::mpsc::UnboundedSender<Msg> msg_tx,
          rt::mpsc::UnboundedSender<SideDatagram> side_tx, rt::mpsc::UnboundedSender<FreshItem> fresh_tx,
          std::vector<std::string> stun, const DriverOptions& options)
      : node_(std::move(node)),
        msg_tx_(std::move(msg_tx)),
        side_tx_(std::move(side_tx)),
        fresh_tx_(std::move(fresh_tx)),
        stun_(std::move(stun)),
        fresh_(options.fresh_reflexive),
        clock_(options.clock) {}

  // A failed send is treated like a datagram lost on the way: the Engine hears nothing of it.
  void send_raw(const SocketAddr& to, std::span<const uint8_t> bytes, std::optional<uint8_t> hops) override {
    try {
      node_->mux()->send_raw(to, bytes, hops);
    } catch (const std::exception&) {
    }
  }
  void send_side(const Side& side, const SocketAddr& to, std::span<const uint8_t> bytes,
                 std::optional<uint8_t> hops) override {
    if (side.aux) side.aux->send_to(to, bytes, hops);
  }
  void set_alias(const SocketAddr& peer, const Side* side, const SocketAddr& target) override {
    node_->mux()->set_alias(peer, side ? side->aux : nullptr, target);
  }
  void clear_alias(const SocketAddr& peer) override { node_->mux()->clear_alias(peer); }
  bool alias_taken(const SocketAddr& addr, const SocketAddr& peer) const override {
    return node_->mux()->alias_taken(addr, peer);
  }
  void send_msg(Msg m) override { (void)msg_tx_.send(std::move(m)); }  // a closed stream drops it
  // The reader's guard moves into the Side, so the task that reads the socket lives no longer than
  // the Side does. side_socket throws for a peer that is not IPv4, and that exception passes on to
  // the caller.
  Side open_side(const SocketAddr& peer, uint16_t id) override {
    auto aux = side_socket(node_, peer, id);
    rt::TaskGuard g(rt::spawn(reader(aux, side_tx_, node_)));
    return Side(id, aux, std::move(g), &side::OPEN);
  }
  void start_prober(ProbeQueueRx rx, std::shared_ptr<std::atomic<uint64_t>> queued) override {
    // Not guarded: once the Engine drops the queue the sender sends what is
    // left and ends.
    rt::spawn(paced_sender(std::move(rx), node_, std::move(queued)));
  }
  // Returns at once; the result comes back later through the fresh channel, together with
  // `attempt`, which tells the receiver which request it belongs to.
  void start_port_counter(uint32_t attempt) override {
    rt::spawn(port_counter(node_, stun_, fresh_tx_, attempt, fresh_, clock_));
  }
  uint8_t opener_hops() const override { return node_->mux()->opener_hops(); }

 private:
  // Static, with every argument taken by value: the task is not guarded and may still run after
  // the NodeNet that started it is gone.
  static rt::awaitable<void> port_counter(
      std::shared_ptr<node::Node> node, std::vector<std::string> stun, rt::mpsc::UnboundedSender<FreshItem> tx,
      uint32_t attempt, decltype(DriverOptions::fresh_reflexive) fresh, std::shared_ptr<mavu_base::Clock> clock) {
    if (!clock) clock = rt::current_clock();
    co_await rt::sleep(clock, 220ms);
    // Stays empty when the question fails or times out. The item is sent all the same, so the
    // event loop learns that the attempt is over.
    std::optional<uint16_t> port;
    try {
      const uint64_t bound = node->mux()->bound_if();
      // A function from the options takes the place of the real probe. The timeout below applies
      // to both, so such a function needs no limit of its own.
      auto ask = fresh ? fresh(node, stun, bound) : turn::fresh_reflexive(node, stun, 1500ms);
      auto got = co_await rt::timeout(clock, 1500ms, std::move(ask));
      if (got) port = got->port();
    } catch (const std::exception&) {
    }
    (void)tx.send(FreshItem{attempt, port});
  }

  std::shared_ptr<node::Node> node_;
  rt::mpsc::UnboundedSender<Msg> msg_tx_;
  rt::mpsc::UnboundedSender<SideDatagram> side_tx_;
  rt::mpsc::UnboundedSender<FreshItem> fresh_tx_;
  std::vector<std::string> stun_;
  decltype(DriverOptions::fresh_reflexive) fresh_;
  std::shared_ptr<mavu_base::Clock> clock_;
};

// Gives the first message, or throws: ReadTimedOut after `limit`, an Error when the stream ends
// before a frame. `rx` is taken by reference and has to outlive the call, since the stream is read
// on afterwards.
rt::awaitable<Msg> read_first(quic::RecvStream& rx, std::chrono::milliseconds limit,
                              std::shared_ptr<mavu_base::Clock> clock) {
  // Runs beside the peer's authentication, before anyone knows who it is.
  auto read = rt::on::task(framing::recv_frame(rx, framing::unauthenticated()));
  auto r = co_await rt::select_biased(std::move(read), rt::on::sleep(std::move(clock), limit));
  if (r.index() == 1) throw framing::ReadTimedOut();
  auto body = std::move(std::get<0>(r));
  if (!body) throw mavu_base::Error("upgrade stream ended");
  co_return decode_msg(*body);
}

// When this task ends, its sender goes with it and the channel closes. The event loop in run()
// sees that as the end of the upgrade, so a broken stream needs no message of its own.
rt::awaitable<void> stream_reader(quic::RecvStream rx, rt::mpsc::UnboundedSender<Msg> tx) {
  try {
    for (;;) {
      auto body = co_await framing::recv_frame(rx);
      if (!body) co_return;
      Msg m = decode_msg(*body);
      if (!tx.send(std::move(m))) co_return;
    }
  } catch (const std::exception&) {
    // Read errors, oversized frames and undecodable bodies end the upgrade quietly.
  }
}

// Ends when the channel closes or a write fails. After a failed write NodeNet::send_msg finds the
// channel closed and drops its messages.
rt::awaitable<void> stream_writer(quic::SendStream tx, rt::mpsc::Receiver<Msg> rx) {
  try {
    while (auto m = co_await rx.recv()) co_await framing::send_msg(tx, *m);
  } catch (const std::exception&) {
  }
}

}  // namespace

std::shared_ptr<mux::AuxSocket> side_socket(const std::shared_ptr<node::Node>& node, const SocketAddr& peer_in,
                                            uint16_t id) {
  auto ex = rt::Runtime::current_or_global().executor();
  // An IPv4 address in its IPv6-mapped form becomes plain IPv4 here and so passes the check below;
  // any real IPv6 peer is refused.
  const SocketAddr peer = mux::canonical(peer_in);
  if (!peer.is_v4())
    throw mux::IoError("side socket", std::make_error_code(std::errc::address_family_not_supported));
  const uint64_t bound = node->mux()->bound_if();
  // The node's socket is bound to an interface, so the side socket is tied to the same one and can
  // leave its local address open. The routing table is not asked, as it may point into the tunnel.
  if (bound != 0) return mux::AuxSocket::open_at(ex, id, SocketAddr::v4({0, 0, 0, 0}, 0), uint32_t(bound));
  // The local address the routing table picks for the peer.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw mux::IoError("side socket route", {errno, std::generic_category()});
  SocketAddr any = SocketAddr::v4({0, 0, 0, 0}, 0);
  std::optional<SocketAddr> local;
  // Connecting a UDP socket sends no packet. It only makes the kernel choose a route and a local
  // address for the peer, which getsockname then reads.
  if (::bind(fd, any.sa(), any.len()) == 0 && ::connect(fd, peer.sa(), peer.len()) == 0) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
      local = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  }
  // Saved before close(), which may overwrite it; the exception below needs the error of the step
  // that failed.
  int err = errno;
  ::close(fd);
  if (!local) throw mux::IoError("side socket route", {err, std::generic_category()});
  // The port belonged to the helper socket just closed. Zero lets the kernel pick a free one for
  // the side socket.
  local->set_port(0);
  return mux::AuxSocket::open_at(ex, id, *local, 0);
}

// Sorts what arrives on a side socket: raw datagrams go to the Engine, everything else goes into
// the node's mux together with the socket it came on, so that QUIC can run over this path too.
// Ends when the Engine's side of the channel is gone.
rt::awaitable<void> reader(std::shared_ptr<mux::AuxSocket> aux, rt::mpsc::UnboundedSender<SideDatagram> tx,
                           std::shared_ptr<node::Node> node) {
  std::vector<uint8_t> buf(2048);
  for (;;) {
    std::pair<size_t, SocketAddr> got;
    // A co_await is not allowed inside a catch handler, so the handler only sets this flag and the
    // pause comes after it.
    bool failed = false;
    try {
      got = co_await aux->recv_from(buf);
    } catch (const mux::IoError&) {
      failed = true;
    }
    if (failed) {
      // Without the pause an error that comes back at every call would keep this loop spinning.
      co_await rt::sleep(5ms);
      continue;
    }
    auto [n, src] = got;
    src = mux::canonical(src);
    std::span<const uint8_t> d(buf.data(), n);
    // The one classifier sorts here too: QUIC may clear its fixed bit.
    if (n > 0 && mux::is_raw(d)) {
      // The bytes are copied because `buf` is used again for the next datagram while this one
      // waits in the channel.
      if (!tx.send(SideDatagram{aux->id(), src, Bytes(d.begin(), d.end())})) co_return;
    } else {
      node->mux()->inject_from(aux.get(), src, d);
    }
  }
}

// Sends the queued probes one at a time, each after a slot from the budget. Without a budget of
// its own it shares the process-wide one, so several upgrades running at once are paced together.
rt::awaitable<void> paced_sender(ProbeQueueRx rx, std::shared_ptr<node::Node> node,
                                 std::shared_ptr<std::atomic<uint64_t>> queued, pace::Budget* budget) {
  if (!budget) budget = &pace::process();
  while (auto item = co_await rx.recv()) {
    co_await budget->probe_slot();
    try {
      node->mux()->send_raw(item->first, item->second);
    } catch (const std::exception&) {
    }
    // Counted down after a failed send as well; otherwise the number would stay above what is
    // really waiting.
    queued->fetch_sub(1);
  }
}

// Carries one upgrade from the key to its end. It throws when the setup fails, and returns
// normally when the raw datagrams stop or the peer's stream ends. The order matters: key, Hellos
// and targets have to be there before the Engine is built, and from then on the loop at the end is
// the one place that calls it.
rt::awaitable<void> run(std::shared_ptr<node::Node> node, quic::Connection conn, Params params,
                        rt::watch::Sender<State> state_tx, DriverOptions options) {
  auto clock = options.clock ? options.clock : rt::current_clock();
  // Our openers must pass every NAT in front of us: learnt beside the
  // Hellos, unless the node knows already.
  rt::TaskGuard hops;
  if (!node->mux()->opener_hops_learnt() && !params.stun_servers.empty())
    hops = rt::TaskGuard(rt::spawn(turn::learn_opener_hops(node, params.stun_servers, options.timings.hops_limit)));
  // 1. The key.
  Key key{};
  try {
    // Both ends export the same bytes from their TLS session under the same label, so the key
    // never travels over the stream. The length is checked before the copy, and either failure
    // leaves as the same error.
    auto k = conn.exporter(kKeyLabel, {}, 32);
    if (k.size() != 32) throw mavu_base::Error("short");
    std::copy(k.begin(), k.end(), key.begin());
  } catch (const mavu_base::Error&) {
    throw mavu_base::Error("no keying material");
  }
  // 2. The streams and the Hellos.
  auto hello_of = [&] {
    // Built when called, not when defined, so that the Hello carries the `me_symmetric` that the
    // probe below may only just have found.
    Hello h;
    h.v = 1;
    h.symmetric = params.me_symmetric;
    if (params.public_addr) h.public_addr = to_wire(*params.public_addr);
    return Msg{h};
  };
  std::optional<quic::SendStream> own;
  std::optional<quic::RecvStream> theirs;
  Msg first;
  // The host listens first and answers; the other side speaks first and then waits. If both
  // waited, neither Hello would ever go out.
  if (params.role == Role::Host) {
    theirs.emplace(co_await conn.accept_uni());
    first = co_await read_first(*theirs, options.timings.first_message, clock);
    // The peer learns of a new QUIC stream only when something arrives on it, so the Hello follows
    // at once.
    own.emplace(co_await conn.open_uni());
    Msg h = hello_of();
    co_await framing::send_msg(*own, h);
  } else {
    // An answer the caller already has saves the probe, which would hold back our Hello until it
    // is done.
    if (!params.me_symmetric) {
      auto probe = options.probe_mapping ? options.probe_mapping(node, params.stun_servers)
                                         : turn::probe_mapping(node, params.stun_servers, 1500ms);
      params.me_symmetric = co_await std::move(probe);
    }
    own.emplace(co_await conn.open_uni());
    Msg h = hello_of();
    co_await framing::send_msg(*own, h);
    try {
      auto accept = conn.accept_uni();
      // Only the wait for the host's stream is read as a host that does not upgrade. Once the
      // stream is there, a missing Hello is reported by read_first as a timeout of its own.
      theirs.emplace(co_await rt::timeout(options.timings.host_stream, std::move(accept)));
    } catch (const rt::TimedOut&) {
      throw mavu_base::Error("host does not upgrade paths");
    }
    first = co_await read_first(*theirs, options.timings.first_message, clock);
  }
  // Points into `first`, which therefore has to stay unchanged until the Engine's settings are
  // filled in below.
  auto* hello = std::get_if<Hello>(&first);
  if (!hello) throw mavu_base::Error("expected hello");
  // 3. The peer's public address and the targets.
  std::optional<SocketAddr> hello_public;
  if (hello->public_addr) hello_public = from_wire(*hello->public_addr);
  auto peer_public = resolve_peer_public(hello_public, params.peer_addrs);
  auto targets = punch_targets(params.peer_addrs, peer_public, node::no_ipv6(options.env), options.env);
  MAVU_INFO(kTarget, "path upgrade: peers met",
            {{"v", hello->v},
             {"role", raw::role_text(params.role)},
             {"me_symmetric", opt_text(params.me_symmetric)},
             {"peer_symmetric", opt_text(hello->symmetric)},
             {"peer_public", opt_text(peer_public)}});
  // The first openers go out as the Engine starts: they take the hops learnt.
  if (hops.valid()) co_await hops.finished();
  // 4. Stream tasks and channels.
  auto [in_tx, in_rx] = rt::mpsc::unbounded_channel<Msg>();
  // The names are seen from the event loop: `in` carries the peer's messages to it, `out` carries
  // the Engine's messages to the writer.
  auto [out_tx, out_rx] = rt::mpsc::unbounded_channel<Msg>();
  auto [side_tx, side_rx] = rt::mpsc::unbounded_channel<SideDatagram>();
  auto [fresh_tx, fresh_rx] = rt::mpsc::unbounded_channel<FreshItem>();
  // The guards end both tasks also when something below throws, not only on the orderly way out.
  rt::TaskGuard reader_task(rt::spawn(stream_reader(std::move(*theirs), std::move(in_tx))));
  rt::TaskGuard writer_task(rt::spawn(stream_writer(std::move(*own), std::move(out_rx))));
  // 5. The Engine.
  NodeNet net(node, std::move(out_tx), std::move(side_tx), std::move(fresh_tx), params.stun_servers, options);
  EngineInit init;
  init.role = params.role;
  init.stun_servers = params.stun_servers;
  init.targets = std::move(targets);
  init.initial_addr = conn.remote_address();
  init.relays = params.relays;
  // The host takes a new virtual address from the mux as the key of its alias, while the other
  // side uses the address the connection already has. `initial_addr` has to be set before this
  // line.
  init.alias_key = params.role == Role::Host ? node->mux()->next_virtual() : init.initial_addr;
  init.peer_public = peer_public;
  init.key = key;
  init.me_symmetric = params.me_symmetric;
  init.peer_symmetric = hello->symmetric;
  init.clock = clock;
  init.env = options.env;
  // The Engine works through `net`, which is declared before it and so is still alive while the
  // Engine is destroyed, even when an exception unwinds this function.
  auto engine = std::make_unique<Engine>(std::move(init), net, std::move(state_tx));
  // 6. Raw datagrams and the tick.
  auto raw_rx = node->subscribe_raw();
  auto next_tick = clock->now();
  // 7. The loop.
  for (;;) {
    auto ev = co_await rt::select(rt::on::recv(raw_rx), rt::on::recv(side_rx), rt::on::recv(in_rx),
                                  rt::on::recv(fresh_rx), rt::on::sleep_until(clock, next_tick));
    switch (ev.index()) {
      case 0: {
        auto& r = std::get<0>(ev);
        // A break would leave only the switch, not the loop around it.
        if (std::holds_alternative<rt::broadcast::Closed>(r)) goto done;
        // The shared socket has id 0, while datagrams from side sockets come with the id of their
        // socket. Results that are neither a datagram nor the closing are skipped.
        if (auto* d = std::get_if<0>(&r)) engine->on_raw(0, d->from, d->bytes);
        break;
      }
      case 1: {
        auto& r = std::get<1>(ev);
        // `net` holds a sender of this channel and of the fresh one, so both stay open for as long
        // as the loop runs, and an empty result needs no handling.
        if (r) engine->on_raw(std::get<0>(*r), std::get<1>(*r), std::get<2>(*r));
        break;
      }
      case 2: {
        auto& r = std::get<2>(ev);
        // The peer ended its stream or sent something unreadable, so the upgrade is over.
        if (!r) goto done;
        engine->on_msg(*r);
        break;
      }
      case 3: {
        auto& r = std::get<3>(ev);
        if (r) engine->on_fresh(r->first, r->second, true);
        break;
      }
      case 4: {
        engine->on_tick();
        // Missed ticks are skipped, not caught up.
        next_tick += options.timings.tick;
        // With a tick of 100 ms, one due at 1000 and handled at 1350 would next be due at 1100,
        // which has passed; the next is set to 1450 instead.
        if (auto now = clock->now(); next_tick <= now) next_tick = now + options.timings.tick;
        break;
      }
    }
  }
done:
  // 8. The Engine's guard clears the alias; its side sockets close.
  engine.reset();
  reader_task.abort();
  writer_task.abort();
}

namespace {

// Runs the upgrade against the closing of the connection, and whichever ends first ends the task.
// That also frees a host still waiting for the peer's stream, a wait for which run() sets no
// limit.
rt::awaitable<void> upgrade_task(std::shared_ptr<node::Node> node, quic::Connection conn, Params params,
                                 rt::watch::Sender<State> tx, DriverOptions options) {
  auto closed = conn.closed();
  auto work = run(node, conn, std::move(params), std::move(tx), std::move(options));
  try {
    co_await rt::select(rt::on::task(std::move(closed)), rt::on::task(std::move(work)));
  } catch (const rt::TaskAborted&) {
    // An abort has to reach whoever joins the task as an abort, so it is passed on before the
    // handler below could take it for an ordinary failure.
    throw;
  } catch (const mavu_base::Error& e) {
    // A connection that closed ends the upgrade silently, whichever branch
    // noticed first.
    if (!conn.close_reason()) MAVU_DEBUG(kTarget, "path upgrade ended: " + e.to_string());
  }
}

}  // namespace

// Returns at once with the upgrade running as its own task. The receiver starts with a default
// State and follows what the Engine publishes; a failed setup is not reported through the handle
// but only logged.
std::pair<rt::watch::Receiver<State>, rt::JoinHandle<void>> spawn(std::shared_ptr<node::Node> node,
                                                                  quic::Connection conn, Params params,
                                                                  DriverOptions options) {
  auto [tx, rx] = rt::watch::channel(State{});
  auto h = rt::spawn(upgrade_task(std::move(node), std::move(conn), std::move(params), std::move(tx),
                                  std::move(options)));
  return {std::move(rx), std::move(h)};
}

}  // namespace mavu_net::upgrade

MAVU_GCC_IGNORE_END
