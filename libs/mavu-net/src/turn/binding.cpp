// g++ 12 pairs the coroutine frames' own operator delete with the wrong
// allocation function, and misreads the moved-from variant of a select's
// result (inlined from the headers) as uninitialised; both are false
// positives of its coroutine lowering, so the region starts before the includes.
#include "mavu_base/gcc_warnings.hpp"
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")
MAVU_GCC_IGNORE_BEGIN("-Wmaybe-uninitialized")

#include <netdb.h>

#include <algorithm>
#include <vector>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/broadcast.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/route_wire.hpp"
#include "mavu_net/turn.hpp"

namespace mavu_net::turn {

namespace rt = mavu_rt;
using mavu_base::Error;

namespace {

constexpr std::string_view kTarget = "mavu_net::turn";

std::vector<SocketAddr> system_lookup(std::string host, uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) throw Error(::gai_strerror(rc)).context("resolve " + host);
  std::vector<SocketAddr> out;
  for (addrinfo* i = res; i; i = i->ai_next)
    if (auto a = SocketAddr::from_sockaddr(i->ai_addr, i->ai_addrlen)) out.push_back(*a);
  ::freeaddrinfo(res);
  return out;
}

// The answer a received item holds, if it is one; throws when the stream closed.
std::optional<stun::Message> answer_in(const rt::broadcast::RecvResult<mux::RawDatagram>& got, const SocketAddr& server,
                                       const stun::TransactionId& tid) {
  if (got.index() == 2) throw Error("non-STUN datagram stream closed");
  if (got.index() == 1) return std::nullopt;  // fell behind: keep waiting
  const auto& d = std::get<0>(got);
  if (d.from != server) return std::nullopt;
  auto m = stun::Message::decode(d.bytes);
  if (!m || (m->cls != stun::kSuccess && m->cls != stun::kErrorResponse)) return std::nullopt;
  if (m->transaction_id != tid) return std::nullopt;
  return m;
}

}  // namespace

rt::awaitable<SocketAddr> resolve(std::string host, uint16_t port) {
  // Named first: g++ 12 destroys a temporary inside a co_await twice.
  TurnSettings plain;
  auto op = resolve_past(std::move(host), port, 0, std::move(plain));
  co_return co_await std::move(op);
}

rt::awaitable<SocketAddr> resolve(std::shared_ptr<node::Node> node, std::string host, uint16_t port) {
  const auto bypass = static_cast<uint32_t>(node->mux()->bound_if());
  auto settings = turn_settings();
  auto op = resolve_past(std::move(host), port, bypass, std::move(settings));
  co_return co_await std::move(op);
}

rt::awaitable<SocketAddr> resolve_past(std::string host, uint16_t port, uint32_t bypass, TurnSettings settings) {
  std::vector<SocketAddr> addrs;
  if (settings.system_lookup) {
    try {
      addrs = settings.system_lookup(host, port);
    } catch (const Error& e) {
      throw Error(e.to_string()).context("resolve " + host);
    }
  } else {
    addrs = co_await rt::spawn_blocking(system_lookup, host, port);
  }
  const bool all_fake = !addrs.empty() && std::all_of(addrs.begin(), addrs.end(), [](const SocketAddr& a) {
    return route::is_fake_ip(a);
  });
  if (bypass != 0 && all_fake) {
    // A local proxy answers names with addresses of its own; past it we ask
    // a public resolver over the physical interface.
    std::vector<SocketAddr> direct;
    bool failed = false;
    try {
      direct = co_await route::resolve_direct(host, bypass, settings.route);
    } catch (const std::exception& e) {
      failed = true;
      const auto* err = dynamic_cast<const Error*>(&e);
      MAVU_DEBUG(kTarget, "direct DNS lookup: " + (err ? err->to_string() : std::string(e.what())),
                 {{"host", host}});
    }
    if (!failed && !direct.empty()) {
      SocketAddr a = direct.front();
      a.set_port(port);
      MAVU_DEBUG(kTarget, "resolved past the proxy's fake-ip DNS", {{"host", host}, {"addr", a.to_string()}});
      co_return a;
    }
  }
  for (const auto& a : addrs)
    if (a.is_v4()) co_return a;
  if (addrs.empty()) throw Error(host + ": no address");
  co_return addrs.front();
}

std::vector<std::chrono::milliseconds> transact_waits(const TransactTimings& t) {
  std::vector<std::chrono::milliseconds> out;
  auto w = t.first_wait;
  for (int i = 0; i < t.sends; ++i) {
    out.push_back(w);
    w = std::min(w * 2, t.max_wait);
  }
  return out;
}

rt::awaitable<stun::Message> transact(std::shared_ptr<node::Node> node, SocketAddr server, stun::Message request,
                                      TransactTimings timings) {
  // Subscribed before the first send, so that no answer can slip past.
  auto rx = node->subscribe_raw();
  auto clock = rt::current_clock();
  auto wire = request.encode();
  for (auto wait : transact_waits(timings)) {
    auto deadline = clock->now() + wait;
    node->mux()->send_raw(server, wire);
    for (;;) {
      auto r = co_await rt::select_biased(rt::on::recv(rx), rt::on::sleep_until(clock, deadline));
      if (r.index() == 1) break;
      if (auto m = answer_in(std::get<0>(r), server, request.transaction_id)) co_return std::move(*m);
    }
  }
  throw Error(server.to_string() + ": no STUN response");
}

rt::awaitable<SocketAddr> stun_binding(std::shared_ptr<node::Node> node, std::string server) {
  auto url = stun::parse_url(server);
  if (!url) throw Error("bad STUN server " + server);
  auto addr = mux::canonical(co_await resolve(node, url->host, url->port));
  auto request = stun::Message::make(stun::kBinding, stun::kRequest);
  auto answer = co_await transact(node, addr, std::move(request));
  if (answer.cls == stun::kErrorResponse) throw Error("STUN error response from " + addr.to_string());
  auto mapped = answer.mapped_addr();
  if (!mapped) throw Error("STUN response without address");
  co_return *mapped;
}

}  // namespace mavu_net::turn

MAVU_GCC_IGNORE_END
MAVU_GCC_IGNORE_END
