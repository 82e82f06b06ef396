/*
 * Asks STUN servers how the outside sees us, both through the node and from fresh sockets, and
 * derives the NAT's behaviour from the answers. probe_mapping compares the answers of a few
 * servers; only when they differ does it go on to symmetric_details, which measures the mapping
 * rule and the pace of port allocation. The result lands in the DetailsRecord it was given. The
 * keepalive loop stands apart and shares no state with the probes. Failures of single servers are
 * swallowed, so that the others can still answer.
 */
#include <algorithm>
#include <array>

#include <boost/asio/this_coro.hpp>

#include "mavu_base/error.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/route.hpp"
#include "mavu_net/turn.hpp"
#include "turn/fresh.hpp"

// g++ 12 pairs the coroutine frames' own operator delete with the wrong
// allocation function, and misreads the moved-from variant of a select's
// result as uninitialised; both are false positives of its coroutine lowering.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")
MAVU_GCC_IGNORE_BEGIN("-Wmaybe-uninitialized")

namespace mavu_net::turn {

namespace rt = mavu_rt;
using mavu_base::Error;

namespace {

constexpr std::string_view kTarget = "mavu_net::turn";

// Tasks in a JoinSet finish in any order, so each result carries the index of its server. An empty
// `addr` stands for a failure of any kind.
struct Outcome {
  size_t index = 0;
  std::optional<SocketAddr> addr;
};

// One binding under a limit; failures are logged and give nothing.
rt::awaitable<Outcome> bounded_binding(std::shared_ptr<node::Node> node, std::string server, size_t index,
                                       std::chrono::milliseconds limit) {
  try {
    auto a = co_await rt::timeout(limit, stun_binding(node, server));
    co_return Outcome{index, a};
  } catch (const rt::TimedOut&) {
    MAVU_DEBUG(kTarget, "STUN timeout", {{"server", server}});
  } catch (const Error& e) {
    MAVU_DEBUG(kTarget, "STUN failed: " + e.to_string(), {{"server", server}});
  }
  co_return Outcome{index, std::nullopt};
}

rt::awaitable<Outcome> resolve_one(std::shared_ptr<node::Node> node, std::string server, size_t index) {
  auto url = stun::parse_url(server);
  if (!url) co_return Outcome{index, std::nullopt};
  try {
    co_return Outcome{index, mux::canonical(co_await resolve(node, url->host, url->port))};
  } catch (const Error&) {
    co_return Outcome{index, std::nullopt};
  }
}

// Has no end of its own: it returns with the first mapped address, and otherwise sends again every
// 250 ms until the limit in fresh_reflexive cancels it. When no server has an IPv4 address it
// sends nothing and waits for that limit.
rt::awaitable<std::optional<SocketAddr>> fresh_body(std::shared_ptr<node::Node> node, std::vector<std::string> servers,
                                                    uint64_t bypass) {
  auto sock = detail::fresh_socket(co_await boost::asio::this_coro::executor, bypass);
  if (!sock) co_return std::nullopt;

  // Puts the lookups back into the order of the server list, so that requests go out in that order
  // whichever name resolved first.
  std::vector<std::optional<SocketAddr>> by_index(servers.size());
  {
    rt::JoinSet<Outcome> lookups;
    for (size_t i = 0; i < servers.size(); ++i) lookups.spawn(resolve_one(node, servers[i], i));
    while (auto h = co_await lookups.join_next()) {
      auto o = h->result();
      by_index[o.index] = o.addr;
    }
  }
  std::vector<SocketAddr> targets;
  for (const auto& a : by_index)
    if (a && a->is_v4()) targets.push_back(*a);

  // The request is made once, outside the loop, so an answer that takes longer than one 250 ms
  // round still matches its transaction id.
  auto req = stun::Message::make(stun::kBinding, stun::kRequest);
  auto wire = req.encode();
  std::array<uint8_t, 1500> buf{};
  auto clock = rt::current_clock();
  for (;;) {
    for (const auto& t : targets) (void)sock->send_to(t, wire);
    auto deadline = clock->now() + std::chrono::milliseconds(250);
    for (;;) {
      std::optional<std::pair<size_t, SocketAddr>> got;
      try {
        auto r = co_await rt::select_biased(rt::on::task(sock->recv_from(buf)), rt::on::sleep_until(clock, deadline));
        if (r.index() == 1) break;
        got = std::get<0>(r);
      } catch (const Error&) {
        continue;  // receive errors are ignored
      }
      auto m = stun::Message::decode(std::span<const uint8_t>(buf.data(), got->first));
      if (!m || (m->cls != stun::kSuccess && m->cls != stun::kErrorResponse)) continue;
      if (m->transaction_id != req.transaction_id) continue;
      // An error response is that server's failure, never our address.
      if (m->cls == stun::kErrorResponse) continue;
      // A success without a mapped address does not end the wait; the next datagram may bring one.
      if (auto a = m->mapped_addr()) co_return mux::canonical(*a);
    }
  }
}

}  // namespace

std::shared_ptr<mux::AuxSocket> detail::fresh_socket(boost::asio::any_io_executor ex, uint64_t bypass) {
  std::shared_ptr<mux::AuxSocket> sock;
  try {
    sock = mux::AuxSocket::open(ex, 0);
  } catch (const std::exception&) {
    return nullptr;
  }
  // Zero means that no interface is to be bound. If the binding fails there is no socket at all,
  // since an unbound one would leave by another way than the node's and report a misleading
  // address.
  if (bypass && route::bind_to_interface(sock->native_handle(), false, static_cast<uint32_t>(bypass)) != 0)
    return nullptr;
  return sock;
}

// Asks all servers at once and takes the first address that comes. As the limits run side by side,
// four silent servers with a limit of 3 s each cost about 3 s, not 12.
rt::awaitable<std::optional<SocketAddr>> reflexive(std::shared_ptr<node::Node> node, std::vector<std::string> servers,
                                                   std::chrono::milliseconds per_server) {
  rt::JoinSet<Outcome> set;
  for (size_t i = 0; i < servers.size(); ++i) set.spawn(bounded_binding(node, servers[i], i, per_server));
  std::optional<SocketAddr> found;
  while (auto h = co_await set.join_next()) {
    auto o = h->result();
    if (!o.addr) continue;
    found = mux::canonical(*o.addr);
    MAVU_DEBUG(kTarget, "STUN answer", {{"server", servers[o.index]}, {"addr", found->to_string()}});
    break;
  }
  // The slower bindings are of no use after the first answer, and are ended before the caller goes
  // on.
  co_await set.shutdown();
  co_return found;
}

rt::awaitable<std::optional<SocketAddr>> fresh_reflexive(std::shared_ptr<node::Node> node,
                                                         std::vector<std::string> servers,
                                                         std::chrono::milliseconds limit) {
  // Read now so that the fresh socket takes the same way out as the node's socket does at this
  // moment. The limit below covers the name lookups as well as the requests.
  uint64_t bypass = node->mux()->bound_if();
  try {
    co_return co_await rt::timeout(limit, fresh_body(node, std::move(servers), bypass));
  } catch (const rt::TimedOut&) {
    co_return std::nullopt;
  }
}

// Compares the IP only, as another socket normally gets another port. Returns true only for a
// proven difference; with no known address there is nothing to compare, so the result is false.
bool check_fresh_ip(const SocketAddr& fresh, const std::optional<SocketAddr>& known) {
  if (!known) return false;
  auto f = mux::canonical(fresh);
  auto k = mux::canonical(*known);
  bool same = f.is_v4() == k.is_v4() && (f.is_v4() ? f.ip4() == k.ip4() : f.ip6() == k.ip6());
  if (same) return false;
  auto ip_text = [](const SocketAddr& a) {
    auto t = a.to_string();
    // Cuts at the last colon, which is the one before the port, so the colons inside an IPv6
    // address stay.
    return t.substr(0, t.rfind(':'));
  };
  MAVU_ERROR(kTarget, "a punching socket leaves another way than the peer socket (proxy/VPN?)",
             {{"fresh", f.to_string()}, {"known", ip_text(k)}});
  return true;
}

// Two measurements in turn. The first asks one server on two neighbouring ports, to tell whether
// the mapping depends on the port; the second opens two fresh sockets some time apart, to see how
// far the NAT's port counter moved. Either may fail without spoiling the other, because
// details_from fills each part on its own.
rt::awaitable<NatDetails> symmetric_details(std::shared_ptr<node::Node> node, std::vector<std::string> servers,
                                            std::optional<SocketAddr> known_ip, ProbeTimings timings) {
  std::optional<SocketAddr> first, next;
  if (!servers.empty()) {
    if (auto second = next_port_server(servers.front())) {
      rt::JoinSet<Outcome> set;
      set.spawn(bounded_binding(node, servers.front(), 0, timings.mapping_limit));
      set.spawn(bounded_binding(node, *second, 1, timings.mapping_limit));
      while (auto h = co_await set.join_next()) {
        auto o = h->result();
        (o.index == 0 ? first : next) = o.addr;
      }
    }
  }
  std::optional<SocketAddr> fresh1, fresh2;
  auto clock = rt::current_clock();
  auto t0 = clock->now();
  fresh1 = co_await fresh_reflexive(node, servers, timings.fresh_limit);
  double elapsed = 0;
  if (fresh1) {
    check_fresh_ip(*fresh1, known_ip);
    // The gap counts from the start of the first probe, not from its end. With a gap of 500 ms and
    // a first answer after 700 ms there is nothing left to wait for, and `elapsed` becomes about
    // 0.7 s: the rate is worked out from the measured time, not from the planned one.
    co_await rt::sleep_until(clock, t0 + timings.fresh_gap);
    auto t1 = clock->now();
    elapsed = std::chrono::duration<double>(t1 - t0).count();
    fresh2 = co_await fresh_reflexive(node, servers, timings.fresh_limit);
  }
  co_return details_from(first, next, fresh1, fresh2, elapsed);
}

rt::awaitable<std::optional<bool>> probe_mapping(std::shared_ptr<node::Node> node, std::vector<std::string> servers,
                                                 std::chrono::milliseconds limit, DetailsRecord& record,
                                                 ProbeTimings timings) {
  std::vector<SocketAddr> answers;
  {
    rt::JoinSet<Outcome> set;
    // Two answers already decide the question; asking up to three leaves room for one to fail.
    size_t n = std::min<size_t>(servers.size(), 3);
    for (size_t i = 0; i < n; ++i) set.spawn(bounded_binding(node, servers[i], i, limit));
    auto clock = rt::current_clock();
    auto deadline = clock->now() + limit;
    for (;;) {
      auto r = co_await rt::select_biased(rt::on::task(set.join_next()), rt::on::sleep_until(clock, deadline));
      if (r.index() == 1) break;
      auto& h = std::get<0>(r);
      // An empty result means that every task has been joined, so the loop ends before the
      // deadline.
      if (!h) break;
      auto o = h->result();
      if (o.addr) answers.push_back(mux::canonical(*o.addr));
    }
    co_await set.shutdown();
  }
  auto symmetric = symmetric_from(answers);
  // Fewer than two answers leave the question open. The record is then not touched, and what an
  // earlier probe stored stays in force.
  if (!symmetric) co_return std::nullopt;
  NatDetails d;
  if (*symmetric) {
    // There is a front: symmetric_from gives a value only for two answers or more.
    auto known = answers.front();
    d = co_await symmetric_details(node, servers, known, timings);
  } else {
    d.mapping = mavu_proto::NatMapping::Cone;
  }
  MAVU_INFO(kTarget, "NAT mapping probe",
            {{"symmetric", *symmetric},
             {"mapping", d.mapping ? std::string(mavu_proto::json_name(*d.mapping)) : std::string("none")},
             {"in_order", d.in_order ? std::string(*d.in_order ? "true" : "false") : std::string("none")},
             {"port_rate", d.port_rate ? std::to_string(*d.port_rate) : std::string("none")}});
  record.store(d);
  co_return symmetric;
}

// Runs until its task is cancelled. It sends indications, to which STUN servers do not reply, so
// the traffic goes one way and no answer has to be handled.
rt::awaitable<void> nat_keepalive(std::vector<std::string> servers, std::shared_ptr<node::Node> node,
                                  KeepaliveTimings timings) {
  // The same bytes for the life of the task.
  const auto wire = stun::Message::make(stun::kBinding, stun::kIndication).encode();
  auto clock = rt::current_clock();
  std::vector<SocketAddr> targets;
  std::optional<mavu_base::Clock::Instant> resolved_at;
  auto next_tick = clock->now();
  for (;;) {
    co_await rt::sleep_until(clock, next_tick);
    // Counted from the planned time, not from now, so the time spent sending does not stretch the
    // interval. The first tick is due at once.
    next_tick += timings.tick;
    if (targets.empty() || !resolved_at || clock->now() - *resolved_at > timings.refresh) {
      std::vector<SocketAddr> fresh;
      for (const auto& s : servers) {
        if (fresh.size() >= 2) break;
        auto url = stun::parse_url(s);
        if (!url) continue;
        try {
          auto a = mux::canonical(co_await rt::timeout(timings.resolve_limit, resolve(node, url->host, url->port)));
          if (a.is_v4() && std::find(fresh.begin(), fresh.end(), a) == fresh.end()) fresh.push_back(a);
        } catch (const Error&) {
        }
      }
      // When no name resolves, the old targets stay in use. `resolved_at` stays old too, so the
      // next tick tries the lookup again instead of waiting for another refresh period.
      if (!fresh.empty()) {
        targets = std::move(fresh);
        resolved_at = clock->now();
      }
    }
    for (const auto& t : targets) {
      try {
        node->mux()->send_raw(t, wire);
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace mavu_net::turn

MAVU_GCC_IGNORE_END
MAVU_GCC_IGNORE_END
