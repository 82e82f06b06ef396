// The front end of router port mapping: every route raced at once, renewal
// and removal.
#include <memory>

#include "mavu_base/log.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/portmap_upnp.hpp"

// Awaitables whose calls build values of class type are named before they
// are awaited: g++ 12 may destroy temporaries of a co_await expression twice.

namespace mavu_net::portmap {
namespace {

namespace rt = mavu_rt;
using mavu_base::Error;

constexpr const char* kTarget = "mavu_net::portmap";

using Set = rt::JoinSet<Mapping>;

// Keeps the racer (and whatever its lambda holds) alive while it runs.
rt::awaitable<Mapping> run_racer(Racer racer) {
  auto running = racer();
  co_return co_await std::move(running);
}

// Waits for the tasks left after the race; a mapping one of them still
// obtained goes to `late`, so that it does not stay on its router.
rt::awaitable<void> drain(std::shared_ptr<Set> set, LateMapping late) {
  for (;;) {
    std::optional<rt::JoinHandle<Mapping>> h = co_await set->join_next();
    if (!h) break;
    std::optional<Mapping> m;
    try {
      m = h->result();
    } catch (...) {
    }
    if (m && late) {
      auto handing = late(std::move(*m));
      co_await std::move(handing);
    }
  }
}

void hand_over(std::shared_ptr<Set> set, LateMapping late) {
  set->abort_all();
  rt::spawn(drain(std::move(set), std::move(late)));
}

rt::awaitable<void> remove_exchange(Mapping m, PortmapTimings timings) {
  if (m.proto == Proto::Upnp) {
    auto deleting = upnp_delete(std::move(m), timings.upnp);
    co_await std::move(deleting);
  } else {
    Mapping previous = m;
    auto removing = pcp_or_pmp(m.server.ip, m.server.port, m.internal.ip, m.internal.port, std::chrono::seconds(0),
                               std::move(previous), timings.pcp);
    co_await std::move(removing);
  }
}

std::vector<LocalNetwork> system_networks() { return local_networks(); }

}  // namespace

rt::awaitable<std::optional<Mapping>> race(std::vector<Racer> racers, LateMapping late) {
  auto set = std::make_shared<Set>();
  for (Racer& r : racers) set->spawn(run_racer(std::move(r)));
  std::optional<Mapping> won;
  try {
    for (;;) {
      std::optional<rt::JoinHandle<Mapping>> h = co_await set->join_next();
      if (!h) break;
      try {
        won = h->result();
        break;
      } catch (const rt::TaskAborted&) {
      } catch (const Error& e) {
        MAVU_DEBUG(kTarget, "port mapping: " + e.to_string());
      } catch (const std::exception& e) {
        MAVU_DEBUG(kTarget, std::string("port mapping: ") + e.what());
      } catch (...) {
        // A racer that panicked ends alone.
      }
    }
  } catch (...) {
    // The caller gave up: nothing awaits the racers any more.
    hand_over(std::move(set), std::move(late));
    throw;
  }
  if (won) {
    MAVU_INFO(kTarget, "port mapped on the router",
              {{"proto", name(won->proto)},
               {"gateway", format_ip(won->gateway)},
               {"external", won->external.to_string()},
               {"lease_s", won->lease.count()}});
  }
  hand_over(std::move(set), std::move(late));
  co_return won;
}

rt::awaitable<std::optional<Mapping>> map_with(std::vector<LocalNetwork> networks, uint16_t internal_port,
                                               std::chrono::seconds lease, PortmapTimings timings) {
  std::vector<Racer> racers;
  for (const LocalNetwork& net : networks) {
    Ip4 local = net.address;
    for (const Ip4& gw : net.gateways) {
      racers.push_back([gw, local, internal_port, lease, timings] {
        return pcp_or_pmp(gw, kServerPort, local, internal_port, lease, std::nullopt, timings.pcp);
      });
    }
    racers.push_back(
        [local, internal_port, lease, timings] { return upnp_map(local, internal_port, lease, timings.upnp); });
  }
  if (racers.empty()) co_return std::nullopt;
  LateMapping late = [timings](Mapping m) { return remove(std::move(m), timings); };
  auto racing = race(std::move(racers), std::move(late));
  co_return co_await std::move(racing);
}

rt::awaitable<std::optional<Mapping>> map(uint16_t internal_port, PortmapTimings timings) {
  auto listing = rt::spawn_blocking(system_networks);
  std::vector<LocalNetwork> networks = co_await std::move(listing);
  auto mapping = map_with(std::move(networks), internal_port, kLease, timings);
  co_return co_await std::move(mapping);
}

rt::awaitable<Mapping> renew(Mapping mapping, PortmapTimings timings) {
  if (mapping.proto == Proto::Upnp) {
    if (!mapping.upnp) throw Error("no control URL");
    auto adding = upnp_add(mapping.upnp->control_url, mapping.upnp->service, mapping.internal.ip,
                           mapping.internal.port, mapping.external.port, kLease, timings.upnp);
    std::chrono::seconds granted = co_await std::move(adding);
    Mapping renewed = mapping;
    renewed.lease = granted;
    co_return renewed;
  }
  Mapping previous = mapping;
  auto renewing = pcp_or_pmp(mapping.server.ip, mapping.server.port, mapping.internal.ip, mapping.internal.port,
                             kLease, std::move(previous), timings.pcp);
  co_return co_await std::move(renewing);
}

rt::awaitable<void> remove(Mapping mapping, PortmapTimings timings) {
  bool ok = false;
  try {
    auto removing = rt::timeout(timings.remove_limit, remove_exchange(mapping, timings));
    co_await std::move(removing);
    ok = true;
  } catch (const std::exception&) {
    // Errors and the time limit show only as ok false.
  }
  MAVU_INFO(kTarget, "port mapping removed",
            {{"proto", name(mapping.proto)}, {"external", mapping.external.to_string()}, {"ok", ok}});
}

}  // namespace mavu_net::portmap
