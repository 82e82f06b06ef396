// The server list in force, the physical interface's re-check past a local
// tunnel, the discovery that decides the peer socket's bypass, and the
// gathering of the host's candidates.
#include "mavu_base/gcc_warnings.hpp"
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")
MAVU_GCC_IGNORE_BEGIN("-Wmaybe-uninitialized")

#include <algorithm>
#include <array>
#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/turn.hpp"

namespace mavu_net::turn {

namespace rt = mavu_rt;
using mavu_base::Error;

namespace {

constexpr std::string_view kTarget = "mavu_net::turn";

// Guards settings_slot(), which hands out a plain reference: callers hold this lock for as long as
// they use that reference, and so pass settings in and out by value.
std::mutex settings_mu;
TurnSettings& settings_slot() {
  static TurnSettings s;
  return s;
}

std::string error_text(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->to_string();
  return e.what();
}

// The first IPv4 address of a server by our own DNS over `interface`.
rt::awaitable<std::optional<SocketAddr>> direct_one(std::string server, uint32_t interface, route::RouteSettings route) {
  // A server that cannot be parsed, fails to resolve or has no IPv4 address gives nullopt instead
  // of an exception, so one bad entry does not end the lookups of the others.
  auto url = stun::parse_url(server);
  if (!url) co_return std::nullopt;
  try {
    auto addrs = co_await route::resolve_direct(url->host, interface, route);
    for (auto a : addrs) {
      if (!a.is_v4()) continue;
      // DNS gives only the host's address, so the port has to come from the server's URL.
      a.set_port(url->port);
      co_return a;
    }
  } catch (const std::exception& e) {
    MAVU_DEBUG(kTarget, "direct DNS lookup: " + error_text(e), {{"host", url->host}});
  }
  co_return std::nullopt;
}

// Tells whether any server answers through `interface`. Every failure on the way, from opening the
// socket to binding it, counts as no answer. After the lookups it takes at most about
// physical_rounds times physical_wait: 3 rounds of 400 ms would be 1.2 s. probe_physical puts a
// limit on the whole, lookups included.
rt::awaitable<bool> physical_body(uint32_t interface, std::vector<std::string> servers, TurnSettings settings) {
  auto ex = co_await boost::asio::this_coro::executor;
  std::shared_ptr<mux::AuxSocket> sock;
  try {
    sock = mux::AuxSocket::open_at(ex, 0, SocketAddr::v4({0, 0, 0, 0}, 0), interface);
  } catch (const std::exception&) {
    co_return false;
  }
  // Bound to the device as well, so that only answers through it count.
  if (route::bind_to_device(sock->native_handle(), interface) != 0) co_return false;

  std::vector<SocketAddr> targets;
  {
    // The lookups run side by side, but all of them end before the first request goes out. Targets
    // stand in the order the lookups finished, which does not matter here, as each round sends to
    // every one.
    rt::JoinSet<std::optional<SocketAddr>> lookups;
    for (const auto& s : servers) lookups.spawn(direct_one(s, interface, settings.route));
    while (auto h = co_await lookups.join_next()) {
      if (auto a = h->result()) targets.push_back(*a);
    }
  }

  // One request serves all servers and rounds. The transaction id stays the same, so a late answer
  // to an earlier round still counts.
  auto req = stun::Message::make(stun::kBinding, stun::kRequest);
  auto wire = req.encode();
  std::array<uint8_t, 1500> buf{};
  auto clock = rt::current_clock();
  for (int round = 0; round < settings.physical_rounds; ++round) {
    for (const auto& t : targets) (void)sock->send_to(t, wire);
    const auto deadline = clock->now() + settings.physical_wait;
    for (;;) {
      std::optional<std::pair<size_t, SocketAddr>> got;
      try {
        auto r = co_await rt::select_biased(rt::on::task(sock->recv_from(buf)), rt::on::sleep_until(clock, deadline));
        // Index 1 is the sleep: this round's wait is over, and the next round sends again.
        if (r.index() == 1) break;
        got = std::get<0>(r);
      } catch (const Error&) {
        continue;
      }
      auto m = stun::Message::decode(std::span<const uint8_t>(buf.data(), got->first));
      // An error response is enough here, unlike in a search for our address: it too shows that
      // packets go out and come back through the interface.
      if (!m || (m->cls != stun::kSuccess && m->cls != stun::kErrorResponse)) continue;
      if (m->transaction_id == req.transaction_id) co_return true;
    }
  }
  co_return false;
}

}  // namespace

// The first entry is a numeric address, so it needs no DNS lookup.
std::vector<std::string> default_stun_servers() {
  return {"74.125.250.129:3478", "stun.cloudflare.com:3478", "stun.l.google.com:19302",
          "global.stun.twilio.com:3478"};
}

TurnSettings turn_settings() {
  std::lock_guard lk(settings_mu);
  return settings_slot();
}

void set_turn_settings(TurnSettings settings) {
  std::lock_guard lk(settings_mu);
  settings_slot() = std::move(settings);
}

std::vector<std::string> stun_or_default(const std::vector<std::string>& servers) {
  return stun_or_default(servers, turn_settings());
}

// A list of the caller's own replaces the built-in servers and is not merged with them.
std::vector<std::string> stun_or_default(const std::vector<std::string>& servers, const TurnSettings& settings) {
  return servers.empty() ? settings.builtin_servers : servers;
}

rt::awaitable<bool> probe_physical(uint32_t interface, std::vector<std::string> servers, TurnSettings settings) {
  bool ok = false;
  // Copied before the call below, which moves `settings` away in the same argument list, where the
  // order of evaluation is not fixed.
  const auto limit = settings.physical_limit;
  try {
    ok = co_await rt::timeout(limit, physical_body(interface, std::move(servers), std::move(settings)));
  } catch (const rt::TimedOut&) {
    ok = false;
  }
  MAVU_INFO(kTarget, "checked the physical interface again", {{"index", interface}, {"ok", ok}});
  co_return ok;
}

// Finds our reflexive address and settles on the way whether the socket keeps its bypass. A bypass
// given up earlier is looked at first, then the servers are asked, and if nobody answers a bound
// socket they are asked once more without the binding. With no servers it returns before it
// touches the bypass, since silence would then prove nothing.
rt::awaitable<std::optional<SocketAddr>> discover_on(mux::MuxSocket& socket, bool no_servers, DiscoverSteps steps) {
  if (no_servers) co_return std::nullopt;
  socket.update_bypass();
  if (auto given_up = socket.bypass_failed_before(steps.recheck)) {
    const auto index = static_cast<uint32_t>(*given_up);
    const auto state = steps.tunnel_state();
    const auto* bypass = std::get_if<route::Bypass>(&state);
    // The probe is worth its time only while the tunnel state still names the same interface as
    // the one given up. Otherwise the failure is noted again without a probe.
    if (bypass && bypass->interface.index == index) {
      auto probe = steps.probe_physical(index);
      const bool ok = co_await std::move(probe);
      if (ok) {
        socket.resume_bypass(index);
      } else {
        socket.note_bypass_failed(index);
      }
    } else {
      socket.note_bypass_failed(index);
    }
  }
  auto first = steps.reflexive();
  auto r = co_await std::move(first);
  if (!r) {
    // bound_if() is 0 when the socket is bound to no interface. A second round would then take the
    // same way as the first, so it is left out.
    if (const uint64_t index = socket.bound_if()) {
      socket.give_up_bypass();
      auto again = steps.reflexive();
      r = co_await std::move(again);
      if (!r) {
        MAVU_INFO(kTarget, "no STUN answer through the tunnel either: peer traffic stays on the physical interface",
                  {{"index", index}});
        // Both ways stayed silent, so the silence says nothing against the physical interface, and
        // the bypass given up above is put back.
        socket.resume_bypass(index);
      }
    }
  }
  co_return r;
}

rt::awaitable<std::optional<SocketAddr>> discover_reflexive(std::shared_ptr<node::Node> node,
                                                            std::vector<std::string> servers, TurnSettings settings) {
  DiscoverSteps steps;
  const auto per_server = settings.per_server;
  // The steps own copies of what they use, because they are called after discover_on has
  // suspended, not while this function sets them up.
  steps.reflexive = [node, servers, per_server]() { return reflexive(node, servers, per_server); };
  steps.probe_physical = [servers, settings](uint32_t interface) {
    return probe_physical(interface, servers, settings);
  };
  steps.tunnel_state = [route = settings.route] { return route.tunnel_state(); };
  steps.recheck = settings.recheck;
  co_return co_await discover_on(*node->mux(), servers.empty(), std::move(steps));
}

std::vector<mavu_proto::Candidate> gathered(std::vector<mavu_proto::Candidate> host,
                                            const std::optional<SocketAddr>& srflx,
                                            const std::optional<SocketAddr>& mapped) {
  // The reflexive address goes in before the mapped one, and an equal candidate is added once: if
  // both hold the same address, the list grows by one entry, not two.
  for (const auto* a : {&srflx, &mapped}) {
    if (!*a) continue;
    mavu_proto::Candidate c{node::to_proto(**a), mavu_proto::CandidateKind::ServerReflexive};
    if (std::find(host.begin(), host.end(), c) == host.end()) host.push_back(c);
  }
  return host;
}

rt::awaitable<std::vector<mavu_proto::Candidate>> gather_candidates(std::shared_ptr<node::Node> node,
                                                                    std::vector<std::string> servers,
                                                                    std::function<std::optional<SocketAddr>()> mapped,
                                                                    TurnSettings settings) {
  auto srflx = co_await discover_reflexive(node, std::move(servers), std::move(settings));
  // Read after the discovery, which may have changed the socket's bypass while it ran. `mapped` is
  // also asked only now, and an empty function counts as no mapping, since calling it would throw.
  auto host = node->local_candidates();
  co_return gathered(std::move(host), srflx, mapped ? mapped() : std::nullopt);
}

}  // namespace mavu_net::turn

MAVU_GCC_IGNORE_END
MAVU_GCC_IGNORE_END
