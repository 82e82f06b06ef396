// The connect phase of a sign-in: planned attempts over routes and families,
// each racing up to three server addresses, the first WebSocket handshake
// wins and every other attempt is stopped.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <fmt/format.h>

#include <boost/asio/ip/tcp.hpp>

#include "mavu_base/log.hpp"
#include "mavu_base/panic.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/time.hpp"
#include "signal_impl.hpp"
#include "ws.hpp"

namespace mavu_net::signal {

namespace rt = mavu_rt;
using mavu_base::Error;
using rt::awaitable;
using tcp = boost::asio::ip::tcp;

namespace {

Instant now() { return rt::current_clock()->now(); }

// Drops the port but keeps the IPv6 scope, without which a link-local address cannot be reached.
// An address of neither family gives nullopt.
std::optional<IpAddr> ip_of(const SocketAddr& a) {
  if (a.is_v4()) return IpAddr(boost::asio::ip::address_v4(a.ip4()));
  if (a.is_v6()) return IpAddr(boost::asio::ip::address_v6(a.ip6(), a.scope_id()));
  return std::nullopt;
}

// run_address() fills exactly one of the two fields.
struct AddrResult {
  std::optional<std::pair<std::shared_ptr<WsCore>, Way>> ok;
  std::optional<Error> err;
};

// The outcome of one planned attempt; try_number travels along for the success log.
struct AttemptResult {
  uint32_t try_number = 0;
  std::optional<WsConnected> ok;
  std::optional<Error> err;
};

// Turns failures into a result, because attempt() counts one message per task. Arguments are taken
// by value so that they live in the coroutine frame and do not depend on the spawner.
awaitable<void> run_address(std::string url, route::Via via, bool ipv6, Way way, Duration delay,
                            SignalSettings settings, rt::mpsc::UnboundedSender<AddrResult> tx) {
  AddrResult r;
  try {
    auto work = connect_once(std::move(url), std::move(via), ipv6, std::move(way), delay, std::move(settings));
    r.ok = co_await std::move(work);
  } catch (const Error& e) {
    r.err = e;
  } catch (const mavu_base::Panic& p) {
    r.err = Error(p.message());
  } catch (const std::exception& e) {
    r.err = Error(e.what());
  }
  (void)tx.send(std::move(r));
}

// Races the chosen addresses of one route and family. The first success is returned; if all fail,
// the error that arrived last is thrown.
awaitable<WsConnected> attempt(std::string url, std::optional<Way> avoid, route::Via via, bool ipv6,
                               uint32_t try_index, SignalSettings settings) {
  auto [host, port] = host_port(url);
  auto listing = addresses(host, port, via, ipv6, settings);
  std::vector<Way> ways = co_await std::move(listing);
  auto chosen = choose_addresses(ways, try_index, avoid, settings, now());
  auto [tx, rx] = rt::mpsc::unbounded_channel<AddrResult>();
  std::vector<rt::TaskGuard> tasks;
  for (const auto& [index, delay] : chosen) {
    if (settings.trace)
      settings.trace(ConnectTrace{ConnectTrace::Kind::address, via, ipv6, try_index, 0, delay, ways[index]});
    tasks.emplace_back(rt::spawn(run_address(url, via, ipv6, ways[index], delay, settings, tx)));
  }
  // Drops the local sender, so the channel closes once the tasks' copies are gone and recv()
  // cannot wait for a result nobody will send.
  tx = {};
  std::optional<Error> last;
  size_t left = tasks.size();
  while (left > 0) {
    std::optional<AddrResult> r = co_await rx.recv();
    if (!r) break;
    --left;
    // Leaving the coroutine destroys the task guards, which stops the slower addresses.
    if (r->ok) co_return WsConnected{std::move(r->ok->first), via, ipv6, std::move(r->ok->second)};
    last = std::move(r->err);
  }
  if (last) throw *last;
  throw Error("no connection");
}

// Same contract as run_address(), one level up: connect_ws() counts running attempts down by these
// messages, so a failure must send one too.
awaitable<void> run_attempt(std::string url, std::optional<Way> avoid, route::Via via, bool ipv6, uint32_t try_index,
                            uint32_t try_number, SignalSettings settings, rt::mpsc::UnboundedSender<AttemptResult> tx) {
  AttemptResult r;
  r.try_number = try_number;
  try {
    auto work = attempt(std::move(url), std::move(avoid), std::move(via), ipv6, try_index, std::move(settings));
    r.ok = co_await std::move(work);
  } catch (const Error& e) {
    r.err = e;
  } catch (const mavu_base::Panic& p) {
    r.err = Error(p.message());
  } catch (const std::exception& e) {
    r.err = Error(e.what());
  }
  (void)tx.send(std::move(r));
}

}  // namespace

UrlParts split_url(std::string_view url) {
  UrlParts p;
  std::string_view rest;
  if (url.rfind("wss://", 0) == 0) {
    p.tls = true;
    rest = url.substr(6);
  } else {
    rest = url.substr(url.rfind("ws://", 0) == 0 ? 5 : 0);
  }
  const auto end = rest.find_first_of("/?");
  p.authority = std::string(rest.substr(0, end));
  p.target = end == std::string_view::npos ? std::string("/") : std::string(rest.substr(end));
  if (!p.target.empty() && p.target.front() == '?') p.target.insert(p.target.begin(), '/');
  return p;
}

awaitable<std::vector<Way>> addresses(std::string host, uint16_t port, route::Via via, bool ipv6,
                                      SignalSettings settings) {
  // The proxy resolves the name itself, so there is one Way without an address and connect_way()
  // passes the host name on.
  if (via.proxy()) co_return std::vector<Way>{Way{via.to_string(), std::nullopt}};
  // The job takes copies because it runs on a blocking thread, which may outlast this coroutine if
  // the attempt is stopped.
  auto job = [](std::string h, uint16_t p, bool v6, route::Via v, SignalSettings s) {
    if (s.resolve) return s.resolve(h, p, v6, v);
    return route::lookup_blocking(h, p, v6, v, s.route);
  };
  std::vector<SocketAddr> found;
  try {
    auto pending = rt::spawn_blocking(job, host, port, ipv6, via, settings);
    found = co_await std::move(pending);
  } catch (const mavu_base::Panic& p) {
    throw Error(p.message());
  }
  std::vector<Way> ways;
  const std::string route_text = via.to_string();
  for (const auto& a : found) {
    Way w{route_text, ip_of(a)};
    // A resolver may repeat an address; duplicates would waste places among the three that are
    // raced.
    if (std::find(ways.begin(), ways.end(), w) == ways.end()) ways.push_back(std::move(w));
  }
  if (ways.empty())
    throw route::IoError(route::IoKind::not_found, fmt::format("{}: no IPv{} address ({})", host, ipv6 ? 6 : 4, route_text));
  know_ways(ways);
  // The order set here decides which addresses choose_addresses() takes and which gets the
  // shortest stagger.
  WAYS.sort(ways, now());
  co_return ways;
}

// Returns indexes into ways with start delays. The first try of a route and family races up to
// three addresses; later tries use one address each and start at once.
std::vector<std::pair<size_t, std::chrono::milliseconds>> choose_addresses(const std::vector<Way>& ways,
                                                                           uint32_t try_index,
                                                                           const std::optional<Way>& avoid,
                                                                           const SignalSettings& settings,
                                                                           Instant at) {
  std::vector<std::pair<size_t, std::chrono::milliseconds>> out;
  if (ways.empty()) return out;
  if (try_index > 0) {
    // Rotates through the list: with 5 addresses, try 1 takes index 1 and try 6 takes index 1
    // again.
    out.emplace_back(try_index % ways.size(), std::chrono::milliseconds(0));
    return out;
  }
  const size_t n = std::min<size_t>(3, ways.size());
  for (size_t i = 0; i < n; ++i) {
    auto delay = settings.address_stagger * static_cast<int64_t>(i);
    // An address to avoid, or one with a poor record, is held back rather than dropped. With
    // stagger 100 ms, holdback 400 ms and index 0 avoided, the delays are 400, 100 and 200. A sole
    // address is not held back, as nothing else could win meanwhile.
    if (ways.size() > 1 && ((avoid && ways[i] == *avoid) || WAYS.way_late(ways[i], at) > 0.3f))
      delay += settings.holdback;
    out.emplace_back(i, delay);
  }
  return out;
}

awaitable<tcp::socket> connect_way(std::string url, route::Via via, bool ipv6, Way way, SignalSettings settings) {
  auto [host, port] = host_port(url);
  std::string dest = way.ip ? way.ip->to_string() : host;
  auto work = route::connect_tcp(std::move(dest), port, std::move(via), ipv6, settings.route);
  co_return co_await std::move(work);
}

// Makes one full connection: delay, TCP connect, optional TLS, then the WebSocket opening. The Way
// is handed back so the caller learns which address won.
awaitable<std::pair<std::shared_ptr<WsCore>, Way>> connect_once(std::string url, route::Via via, bool ipv6, Way way,
                                                                Duration delay, SignalSettings settings) {
  // The wait comes before any socket is opened, so a held-back address costs no connection if
  // another wins first.
  if (delay.count() > 0) {
    auto sleeping = rt::sleep(delay);
    co_await std::move(sleeping);
  }
  auto tcp_work = connect_way(url, via, ipv6, way, settings);
  tcp::socket sock = co_await std::move(tcp_work);
  boost::system::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);  // best effort
  auto tls = settings.tls();
  auto [host, port] = host_port(url);
  (void)port;
  UrlParts parts = split_url(url);
  // A null TLS context asks for a plain connection.
  auto opening = ws_open(std::move(sock), host, parts.authority, parts.target, parts.tls ? tls : nullptr);
  auto conn = co_await std::move(opening);
  co_return std::pair<std::shared_ptr<WsCore>, Way>(std::move(conn), std::move(way));
}

// Starts the planned attempts as they fall due and returns the first that connects. If all fail,
// the error received last is thrown.
awaitable<WsConnected> connect_ws(std::string url, std::optional<Way> avoid, SignalSettings settings) {
  // Taken before the routes are worked out, so time spent probing for a tunnel counts against the
  // attempt offsets.
  const Instant start = now();
  auto [host, port] = host_port(url);
  (void)port;
  auto routes = route::vias_for(host, settings.route);
  auto planned = route::plan(routes, settings.rounds, settings.round_spacing, settings.route.timings.offsets);
  // Counts tries per route and family. The first gets index 0 and races several addresses; the
  // next round gets index 1 and moves on to another address.
  std::vector<std::pair<std::pair<route::Via, bool>, uint32_t>> counters;
  // Named references, not a structured binding: clang 14 (the fuzz build's)
  // cannot capture those in the lambda below.
  auto channel = rt::mpsc::unbounded_channel<AttemptResult>();
  auto& tx = channel.first;
  auto& rx = channel.second;
  std::vector<rt::TaskGuard> tasks;
  size_t next = 0;
  size_t running = 0;
  std::optional<Error> last;

  auto start_next = [&] {
    const route::Attempt& a = planned[next++];
    uint32_t try_index = 0;
    auto key = std::make_pair(a.via, a.ipv6);
    auto it = std::find_if(counters.begin(), counters.end(), [&](const auto& c) { return c.first == key; });
    if (it == counters.end()) {
      counters.emplace_back(key, 1);
    } else {
      try_index = it->second++;
    }
    // A label for the trace and the log: offset 0 gives try 1, and 1400 ms gives try 2.
    const auto try_number = static_cast<uint32_t>(a.offset.count() / 1200 + 1);
    if (settings.trace)
      settings.trace(ConnectTrace{ConnectTrace::Kind::attempt, a.via, a.ipv6, try_index, try_number, a.offset, {}});
    tasks.emplace_back(rt::spawn(run_attempt(url, avoid, a.via, a.ipv6, try_index, try_number, settings, tx)));
    ++running;
  };

  for (;;) {
    while (next < planned.size()) {
      // With nothing running there is no reason to wait: if the attempts at 0 ms fail after 50 ms,
      // one planned for 200 ms starts right away.
      if (running == 0 || now() >= start + planned[next].offset)
        start_next();
      else
        break;
    }
    std::optional<AttemptResult> r;
    if (next < planned.size()) {
      auto selecting = rt::select(rt::on::recv(rx), rt::on::sleep_until(start + planned[next].offset));
      auto fired = co_await std::move(selecting);
      // Index 1 is the timer: the next attempt is due and the loop above starts it.
      if (fired.index() == 1) continue;
      r = std::move(std::get<0>(fired));
    } else {
      // tx stays alive here for later attempts, so the channel does not close by itself; this
      // check is what ends the loop once all attempts have failed.
      if (running == 0) break;
      r = co_await rx.recv();
    }
    if (!r) break;
    --running;
    if (r->err) {
      last = std::move(r->err);
      continue;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count();
    MAVU_INFO("mavu_net::signal", fmt::format("signalling connected in {} ms (try {})", ms, r->try_number),
              {{"via", r->ok->via.to_string()}, {"edge", r->ok->way.ip_debug()}});
    // Returning destroys the guards in tasks, which stops the attempts still running.
    co_return std::move(*r->ok);
  }
  if (last) throw *last;
  throw Error("no connection");
}

}  // namespace mavu_net::signal

MAVU_GCC_IGNORE_END
