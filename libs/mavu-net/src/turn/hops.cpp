// How many routers of ours stand in front of the public Internet, learnt the
// way a path tracer learns them: a Binding request to a STUN server with
// each TTL, and the address of the router whose time-exceeded error comes
// back. The openers of hole punching take that many hops, so that they pass
// every NAT of ours, also a NAT behind another, and no further.
#include <algorithm>
#include <array>

#include <boost/asio/this_coro.hpp>

#include "mavu_base/error.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/raw.hpp"
#include "mavu_net/turn.hpp"
#include "turn/fresh.hpp"

// g++ 12 pairs the coroutine frames' own operator delete with the wrong
// allocation function, and misreads the moved-from variant of a select's
// result as uninitialised; both are false positives of its coroutine lowering.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")
MAVU_GCC_IGNORE_BEGIN("-Wmaybe-uninitialized")

namespace mavu_net::turn {

namespace rt = mavu_rt;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "mavu_net::turn";
constexpr uint8_t kTimeExceeded = 11, kUnreachable = 3;
// A request that met nothing is sent once more after this long.
constexpr auto kResend = 300ms;

std::string_view hop_text(Hop h) {
  switch (h) {
    case Hop::Silent: return "?";
    case Hop::Ours: return "ours";
    case Hop::Public: return "public";
    case Hop::Reached: return "server";
  }
  return "?";
}

// What one TTL meets, from a socket of its own: the error then names the
// TTL by the socket it arrives on, whatever a router quotes of our datagram.
rt::awaitable<Hop> one_ttl(SocketAddr server, uint8_t ttl, uint64_t bypass, std::chrono::milliseconds limit) {
  auto sock = detail::fresh_socket(co_await boost::asio::this_coro::executor, bypass);
  if (!sock || !sock->report_errors()) co_return Hop::Silent;
  const auto req = stun::Message::make(stun::kBinding, stun::kRequest);
  const auto wire = req.encode();
  std::array<uint8_t, 1500> buf{};
  auto clock = rt::current_clock();
  const auto start = clock->now(), end = start + limit;
  int sends = 0;
  for (;;) {
    const auto t = clock->now();
    if (sends == 0 || (sends == 1 && t >= start + kResend)) {
      (void)sock->send_to(server, wire, ttl);
      ++sends;
    }
    while (auto e = sock->take_error(buf)) {
      if (e->icmp_type == kTimeExceeded) co_return hop_of(e->offender);
      // The server's host itself refused it: it got there.
      if (e->icmp_type == kUnreachable && e->offender.is_v4() && e->offender.ip4() == server.ip4())
        co_return Hop::Reached;
    }
    while (auto got = sock->try_recv_from(buf)) {
      auto m = stun::Message::decode(std::span<const uint8_t>(buf.data(), got->first));
      if (m && m->transaction_id == req.transaction_id) co_return Hop::Reached;
    }
    if (t >= end) co_return Hop::Silent;
    const auto wake = sends == 1 ? std::min(end, start + kResend) : end;
    co_await rt::select_biased(rt::on::task(sock->ready()), rt::on::sleep_until(clock, wake));
  }
}

rt::awaitable<std::optional<SocketAddr>> first_v4(std::shared_ptr<node::Node> node, std::vector<std::string> servers) {
  for (const auto& s : servers) {
    auto url = stun::parse_url(s);
    if (!url) continue;
    try {
      auto a = mux::canonical(co_await resolve(node, url->host, url->port));
      if (a.is_v4()) co_return a;
    } catch (const mavu_base::Error&) {
    }
  }
  co_return std::nullopt;
}

}  // namespace

Hop hop_of(const SocketAddr& router) {
  const SocketAddr a = mux::canonical(router);
  if (a.is_v6()) {
    const auto ip = a.ip6();
    const bool link_local = ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80;
    const bool unique_local = (ip[0] & 0xfe) == 0xfc;
    return link_local || unique_local ? Hop::Ours : Hop::Public;
  }
  const auto ip = a.ip4();
  const bool ours = ip[0] == 10 || ip[0] == 127 || (ip[0] == 172 && (ip[1] & 0xf0) == 16) ||
                    (ip[0] == 192 && ip[1] == 168) || (ip[0] == 169 && ip[1] == 254) ||
                    (ip[0] == 100 && (ip[1] & 0xc0) == 64);
  return ours ? Hop::Ours : Hop::Public;
}

std::optional<uint8_t> opener_hops_from(std::span<const Hop> by_ttl) {
  // A silent router before the first public one may be anybody's: it only
  // ever makes the opener one hop longer, where the Internet is.
  for (size_t i = 0; i < by_ttl.size() && i < raw::kMaxOpenerHops; ++i)
    if (by_ttl[i] == Hop::Public || by_ttl[i] == Hop::Reached) return static_cast<uint8_t>(i + 1);
  return std::nullopt;
}

rt::awaitable<std::optional<uint8_t>> learn_opener_hops(std::shared_ptr<node::Node> node,
                                                        std::vector<std::string> servers,
                                                        std::chrono::milliseconds limit) {
  std::optional<SocketAddr> server;
  try {
    auto finding = rt::timeout(limit, first_v4(node, std::move(servers)));
    server = co_await std::move(finding);
  } catch (const rt::TimedOut&) {
  }
  if (!server) co_return std::nullopt;
  const uint64_t bypass = node->mux()->bound_if();
  std::vector<Hop> by_ttl(raw::kMaxOpenerHops, Hop::Silent);
  {
    rt::JoinSet<std::pair<uint8_t, Hop>> set;
    for (uint8_t ttl = 1; ttl <= raw::kMaxOpenerHops; ++ttl) {
      auto one = [](SocketAddr s, uint8_t t, uint64_t b, std::chrono::milliseconds l)
          -> rt::awaitable<std::pair<uint8_t, Hop>> {
        auto meeting = one_ttl(s, t, b, l);
        const Hop hop = co_await std::move(meeting);
        co_return std::pair{t, hop};
      };
      set.spawn(one(*server, ttl, bypass, limit));
    }
    while (auto h = co_await set.join_next()) {
      auto [ttl, hop] = h->result();
      by_ttl[ttl - 1] = hop;
    }
  }
  const auto hops = opener_hops_from(by_ttl);
  std::string path;
  for (Hop h : by_ttl) path += (path.empty() ? "" : " ") + std::string(hop_text(h));
  MAVU_INFO(kTarget, "NATs in front of us",
            {{"opener_hops", hops ? std::to_string(*hops) : std::string("unknown")},
             {"server", server->to_string()},
             {"path", path}});
  if (hops) node->mux()->set_opener_hops(*hops);
  co_return hops;
}

}  // namespace mavu_net::turn

MAVU_GCC_IGNORE_END
MAVU_GCC_IGNORE_END
