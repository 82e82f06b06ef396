/*
 * Opens a batch of extra UDP sockets towards one IPv4 peer and punches from them until the peer's
 * traffic gets through. open() reserves slots in a shared counter and flows in a budget, then
 * spawns run() with the number granted. run() opens the sockets in small batches, starts a reader
 * for each, repeats the punches for up to ten seconds and then closes the sockets that carried no
 * QUIC traffic. The readers classify datagrams through on_datagram() and report back through
 * atomics in One and Stats, which run() polls. Each slot must go back to the counter exactly once,
 * whether its socket was refused, failed to open or was closed.
 */
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include "mavu_net/side.hpp"

#include <algorithm>
#include <vector>

#include "mavu_base/log.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/upgrade.hpp"

namespace mavu_net::side {

// The default slot counter, shared by sessions that bring no counter of their own in Options.
std::atomic<uint32_t> OPEN{0};

namespace {

constexpr const char* kTarget = "mavu_net::side";
namespace rt = mavu_rt;
using namespace std::chrono_literals;
using Instant = mavu_base::Clock::Instant;

// Gives 0 when the clock reads at or before start, so the cast to unsigned cannot produce a huge
// value.
uint64_t ms_since(const mavu_base::Clock& c, Instant start) {
  auto now = c.now();
  if (now <= start) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// Compares family and address and leaves the port out, as accepts_punch() needs.
bool same_ip(const SocketAddr& a, const SocketAddr& b) {
  if (a.is_v4() != b.is_v4()) return false;
  return a.is_v4() ? a.ip4() == b.ip4() : a.ip6() == b.ip6();
}

struct Open {
  std::shared_ptr<One> one;
  rt::TaskGuard reader;
};

}  // namespace

// An unset variable compares unequal to "0", so the feature is on by default and just the exact
// value "0" turns it off.
bool enabled(const mavu_base::Env& env) { return env.get("MAVU_BIRTHDAY") != "0"; }

// The source port is not checked because address translation may change it. Session and role must
// fit instead.
bool accepts_punch(std::span<const uint8_t> d, const SocketAddr& source, const SocketAddr& peer, uint64_t session,
                   raw::Role own) {
  auto p = raw::read_punch(d);
  if (!p || !raw::peer_role_ok(p->role, own) || p->session != session) return false;
  return same_ip(mux::canonical(source), mux::canonical(peer));
}

uint32_t open(std::shared_ptr<node::Node> node, uint64_t session, const SocketAddr& peer_in, raw::Role role,
              std::shared_ptr<std::atomic<bool>> stop, Hooks hooks, Options options) {
  SocketAddr peer = mux::canonical(peer_in);
  if (!peer.is_v4()) return 0;
  auto* counter = options.open ? options.open : &OPEN;
  auto* budget = options.budget ? options.budget : &pace::process();
  uint32_t count = upgrade::reserve_sides(*counter);
  uint32_t granted = count ? budget->take_flows(count) : 0;
  // Gives back the slots the budget did not cover: with 256 reserved and 100 granted, 156 return
  // here and run() answers for the other 100.
  if (granted < count) counter->fetch_sub(count - granted);
  if (granted == 0) {
    MAVU_INFO(kTarget, "side sockets: limit reached, none opened", {{"session", session}, {"open", counter->load()}});
    return 0;
  }
  RunArgs args{std::move(node), session, peer, role, granted, std::move(stop), std::move(hooks), options};
  rt::spawn(run(std::move(args)));
  // This is the number granted; run() may open fewer if a socket fails.
  return granted;
}

rt::awaitable<void> run(RunArgs a) {
  auto clock = a.options.clock ? a.options.clock : rt::current_clock();
  auto* counter = a.options.open ? a.options.open : &OPEN;
  const Instant start = clock->now();
  const auto punch = raw::encode(raw::PunchPacket{a.session, static_cast<uint8_t>(a.role)});
  auto stats = std::make_shared<Stats>();
  auto& mux = a.node->mux();
  // Rounds up so the work falls into at most 16 batches: 100 sockets give 7 per batch, 256 give
  // 16.
  const uint32_t per_batch = (a.count + 15) / 16;
  // The flag ends opening and punching. Sockets already open stay until the grace wait or the
  // quiet check below closes them.
  auto stopped = [&] { return a.stop && a.stop->load(); };

  std::vector<Open> socks;
  for (uint32_t u = 0; u < a.count && !stopped(); ++u) {
    std::shared_ptr<mux::AuxSocket> aux;
    try {
      aux = upgrade::side_socket(a.node, a.peer, static_cast<uint16_t>(1000 + u));
    } catch (const std::exception& e) {
      MAVU_WARN(kTarget, std::string("side socket: ") + e.what(), {{"k", u}});
      // A failure ends the opening, but the sockets opened so far go on punching.
      break;
    }
    auto one = std::make_shared<One>();
    one->virtual_addr = mux->next_virtual();
    one->aux = aux;
    mux->set_alias(one->virtual_addr, aux, a.peer);
    // Openers until the controller's probing has found this socket: a full
    // punch that reaches a plain masquerade in front of the controller first
    // leaves an entry there that moves the controller's mapping for exactly
    // this socket, and the controller's probe then arrives from another port.
    aux->send_to(a.peer, punch, mux->opener_hops());
    stats->sent += 1;
    ReaderArgs ra{one, stats, a.node, a.session, a.peer, a.role, a.hooks.hits, clock, start};
    socks.push_back({one, rt::TaskGuard(rt::spawn(reader(std::move(ra))))});
    if ((u + 1) % per_batch == 0) co_await rt::sleep(clock, 20ms);
  }
  // Returns the slots of sockets that were not opened: 100 granted and 60 opened gives back 40.
  // The rest return one by one in close().
  counter->fetch_sub(a.count - static_cast<uint32_t>(socks.size()));
  MAVU_INFO(kTarget, "side sockets open, punching",
            {{"session", a.session}, {"opened", socks.size()}, {"cone", a.peer.to_string()},
             {"ms", ms_since(*clock, start)}});
  if (a.hooks.opened) (void)a.hooks.opened->send(std::monostate{});  // nobody waiting is fine
  // Drops this coroutine's senders, so of the copies made here just the readers' hits senders
  // remain.
  a.hooks = Hooks{};

  // Deadlines advance by fixed steps from the start, so time spent sending does not add up as
  // drift.
  Instant deadline = start + 200ms;
  for (;;) {
    if (clock->now() - start >= 10s || stats->quic || stopped()) break;
    co_await rt::sleep_until(clock, deadline);
    const bool after3 = clock->now() - start >= 3s;
    const auto interval = after3 ? std::chrono::nanoseconds(1s) : std::chrono::nanoseconds(200ms);
    // The pauses spread a pass over about half its interval: 16 pauses of 6.25 ms are 100 of 200
    // ms, and 16 of 31.25 ms are 500 ms of a second.
    const auto pause = after3 ? std::chrono::nanoseconds(31'250'000) : std::chrono::nanoseconds(6'250'000);
    for (size_t i = 0; i < socks.size(); ++i) {
      if (stats->quic || stopped()) break;
      // A socket that has been answered no longer needs openers, so its punch goes out without the
      // hop limit.
      const bool found = socks[i].one->reply_ms.load() != 0;
      socks[i].one->aux->send_to(a.peer, punch, found ? std::nullopt : std::optional<uint8_t>(mux->opener_hops()));
      stats->sent += 1;
      if ((i + 1) % per_batch == 0) co_await rt::sleep(clock, pause);
    }
    deadline += interval;
  }
  size_t carrying = 0;
  for (auto& s : socks) carrying += s.one->quic_ms != 0;
  const uint64_t first = stats->first_hit_ms;
  if (first)
    MAVU_INFO(kTarget, "side sockets: punching over",
              {{"session", a.session}, {"side_packets", stats->sent.load()}, {"hits", stats->hits.load()},
               {"hit_ms", first}, {"carrying", carrying}});
  else
    MAVU_INFO(kTarget, "side sockets: punching over",
              {{"session", a.session}, {"side_packets", stats->sent.load()}, {"hits", stats->hits.load()},
               {"hit_ms", "None"}, {"carrying", carrying}});
  const auto t = clock->now() - start;
  // Leaves the readers time for late traffic: punching that ends at 2 s waits until 10 s, and
  // punching that ends at 10 s waits until 15 s.
  co_await rt::sleep_until(clock, start + std::max<std::chrono::nanoseconds>(10s, t + 5s));
  auto close = [&](Open& s) {
    mux->clear_alias(s.one->virtual_addr);
    s.reader.abort();
    counter->fetch_sub(1);
  };
  std::erase_if(socks, [&](Open& s) {
    if (s.one->quic_ms != 0) return false;
    close(s);
    return true;
  });
  while (!socks.empty()) {
    co_await rt::sleep(clock, 5s);
    const uint64_t now_ms = ms_since(*clock, start);
    std::erase_if(socks, [&](Open& s) {
      // Checked about every 5 s, so a socket closes roughly 30 to 35 s after its last QUIC
      // datagram.
      if (now_ms - s.one->quic_ms <= 30'000) return false;
      uint16_t port = 0;
      try {
        // The port is for the log alone, so a failed lookup leaves it at 0 and the close goes
        // ahead.
        port = s.one->aux->local_addr().port();
      } catch (...) {
      }
      MAVU_INFO(kTarget, "side socket closed (quiet)",
                {{"session", a.session}, {"port", port}, {"quic_in", s.one->quic_in.load()}});
      close(s);
      return true;
    });
  }
}

Action on_datagram(One& one, Stats& stats, std::span<const uint8_t> d, const SocketAddr& src, const SocketAddr& peer,
                   uint64_t session, raw::Role own, uint64_t now_ms, bool& new_hit, bool& first_hit) {
  new_hit = first_hit = false;
  if (raw::type_of(d)) {
    if (!accepts_punch(d, src, peer, session, own)) return Action::Ignore;
    const uint64_t reply = one.reply_ms;
    // An answer is itself a punch, so two ends answering at once would bounce packets without
    // pause. After an answer at 1000 ms, a punch at 1049 is dropped and one at 1050 is answered.
    if (reply != 0 && now_ms - reply < 50) return Action::Ignore;
    if (reply == 0) {
      stats.hits += 1;
      uint64_t zero = 0;
      // Hits count sockets, not packets. The exchange succeeds for one reader alone, so first_hit
      // is reported once per run.
      first_hit = stats.first_hit_ms.compare_exchange_strong(zero, now_ms);
      new_hit = true;
    }
    one.reply_ms = now_ms;
    stats.sent += 1;
    return Action::Answer;
  }
  // Traffic that is not a punch must match the peer's port as well as its address.
  if (src != peer) return Action::Ignore;
  one.quic_ms = now_ms;
  one.quic_in += 1;
  // Makes run() stop punching on all sockets.
  stats.quic = true;
  return Action::Inject;
}

rt::awaitable<void> reader(ReaderArgs a) {
  const auto answer = raw::encode(raw::PunchPacket{a.session, static_cast<uint8_t>(a.role)});
  std::vector<uint8_t> buf(2048);
  auto& one = *a.one;
  for (;;) {
    std::pair<size_t, SocketAddr> got;
    bool failed = false;
    try {
      got = co_await one.aux->recv_from(buf);
    } catch (const mux::IoError&) {
      failed = true;
    }
    // co_await is not allowed inside a catch handler, so the pause happens here. It keeps a
    // lasting error from spinning the loop, which ends when the task is aborted.
    if (failed) {
      co_await rt::sleep(a.clock, 5ms);
      continue;
    }
    const auto [n, src_raw] = got;
    const SocketAddr src = mux::canonical(src_raw);
    // Zero means "not yet" in reply_ms, quic_ms and first_hit_ms, so a datagram in the first
    // millisecond is recorded as 1.
    const uint64_t now_ms = std::max<uint64_t>(1, ms_since(*a.clock, a.start));
    std::span<const uint8_t> d(buf.data(), n);
    bool new_hit = false, first_hit = false;
    switch (on_datagram(one, *a.stats, d, src, a.peer, a.session, a.role, now_ms, new_hit, first_hit)) {
      case Action::Ignore:
        break;
      case Action::Answer:
        if (first_hit) {
          uint16_t local = 0;
          try {
            local = one.aux->local_addr().port();
          } catch (...) {
          }
          MAVU_INFO(kTarget, "side socket hit: answering",
                    {{"session", a.session}, {"from", src.to_string()}, {"local", local}, {"ms", now_ms}});
        }
        if (new_hit && a.hits) (void)a.hits->send(one.virtual_addr);
        // Answers the port the punch came from, which may differ from the peer's known port.
        one.aux->send_to(src, answer);
        break;
      case Action::Inject:
        a.node->mux()->inject_from(one.aux.get(), src, d);
        break;
    }
  }
}

}  // namespace mavu_net::side

MAVU_GCC_IGNORE_END
