/*
 * Keeps one router port mapping alive for the agent's port: a loop maps it, renews it and drops it
 * as the settings and the local addresses change. The held mapping sits in CURRENT, which the
 * loop, the release path and the public address query share; CHANGED is notified when storing a
 * mapping alters the public address. A pass ends in a wait that SETTING can cut short, except
 * after a lost mapping, when the next pass follows at once. The loop also publishes its removal
 * function, so that a release from elsewhere goes through the same one.
 */
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include "mavu_agent/portmap.hpp"

#include <algorithm>

#include "mavu_base/log.hpp"
#include "mavu_base/panic.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_net/node.hpp"

namespace mavu_agent::portmap {
namespace {

namespace rt = mavu_rt;
namespace pm = mavu_net::portmap;
constexpr const char* kTarget = "mavu_agent::portmap";

// The removal `release` uses: the running task's, so that a test's stand-in
// routers are the only ones asked.
std::mutex g_remove_mu;
std::function<rt::awaitable<void>(Mapping)> g_remove;  // guarded by g_remove_mu

// Hands out a copy, so the caller can await the removal without holding the mutex. Until a task
// has set one, the library's removal with its default timings is used.
std::function<rt::awaitable<void>(Mapping)> remover() {
  std::lock_guard lk(g_remove_mu);
  if (g_remove) return g_remove;
  return [](Mapping m) { return pm::remove(std::move(m)); };
}

// Fills only the functions left empty. The timings are captured by value, so the results do not
// depend on the argument's lifetime.
Net with_defaults(Net net) {
  const pm::PortmapTimings t = net.exchange;
  if (!net.map) net.map = [t](std::uint16_t port) { return pm::map(port, t); };
  if (!net.renew) net.renew = [t](Mapping m) { return pm::renew(std::move(m), t); };
  if (!net.remove) net.remove = [t](Mapping m) { return pm::remove(std::move(m), t); };
  return net;
}

std::vector<Ip4> node_addresses(const std::shared_ptr<mavu_net::node::Node>& node) {
  std::vector<Ip4> out;
  if (!node) return out;
  for (const auto& c : node->local_candidates())
    if (c.addr.is_v4()) out.push_back(c.addr.ip4());
  return out;
}

bool mapping_on(state::AgentState& st) {
  bool on = false;
  {
    std::lock_guard lk(st.config_mu);
    on = st.config.hosting_on() && st.config.port_mapping_on();
  }
  const std::optional<std::string> env = st.options().env.get("MAVU_PORTMAP");
  // The variable can only switch mapping off: exactly "0" does so, any other value leaves the
  // configuration to decide.
  return on && !(env && *env == "0");
}

// No mapping and a mapping with a non-public address give the same empty result, so going from one
// to the other is no change for set().
std::optional<mavu_proto::SocketAddr> public_of(const std::optional<Mapping>& m) {
  if (!m || !is_public(m->external.ip)) return std::nullopt;
  return mavu_proto::SocketAddr::v4(m->external.ip, m->external.port);
}

std::string error_chain(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const mavu_base::Error& x) {
    return x.to_string();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

Store CURRENT;
rt::Notify CHANGED;
rt::Notify SETTING;

std::optional<Mapping> Store::get() const {
  std::lock_guard lk(mu_);
  return mapping_;
}

std::optional<Mapping> Store::swap(std::optional<Mapping> m) {
  std::lock_guard lk(mu_);
  // After the exchange the parameter holds the previous mapping. Taking and replacing under one
  // lock means two concurrent takers cannot both get it.
  std::swap(mapping_, m);
  return m;
}

bool is_public(const Ip4& ip) {
  const auto a = ip[0], b = ip[1];
  if (ip == Ip4{0, 0, 0, 0}) return false;
  if (a == 10 || a == 127) return false;
  if (a == 172 && (b & 0xf0) == 16) return false;
  if (a == 192 && b == 168) return false;
  if (a == 169 && b == 254) return false;
  if (a == 100 && (b & 0xc0) == 64) return false;
  return true;
}

std::optional<mavu_proto::SocketAddr> public_address() { return public_of(CURRENT.get()); }

void set(std::optional<Mapping> mapping) {
  const auto before = public_address();
  CURRENT.swap(std::move(mapping));
  const auto after = public_address();
  if (before != after) CHANGED.notify_one();
}

rt::awaitable<void> release() {
  // Taken out before the removal is awaited, so a second call meanwhile finds nothing and returns.
  std::optional<Mapping> m = CURRENT.swap(std::nullopt);
  if (!m) co_return;
  auto remove = remover();
  auto removing = remove(std::move(*m));
  co_await std::move(removing);
}

std::chrono::milliseconds renew_wait(std::chrono::seconds lease, const Timings& timings) {
  if (lease.count() <= 0) return timings.zero_lease_wait;
  // Converted before halving, so odd leases keep their half second: 5 s gives 2500 ms. Short
  // leases are raised to min_wait.
  const std::chrono::milliseconds half = std::chrono::duration_cast<std::chrono::milliseconds>(lease) / 2;
  return std::max<std::chrono::milliseconds>(half, timings.min_wait);
}

rt::awaitable<void> run(std::shared_ptr<state::AgentState> st, std::shared_ptr<mavu_net::node::Node> node) {
  auto running = run(std::move(st), std::move(node), Options{});
  co_await std::move(running);
}

rt::awaitable<void> run(std::shared_ptr<state::AgentState> st, std::shared_ptr<mavu_net::node::Node> node,
                        Options options) {
  const Net net = with_defaults(options.net);
  {
    std::lock_guard lk(g_remove_mu);
    g_remove = net.remove;
  }
  const std::uint16_t port = options.port ? *options.port : (node ? node->port() : 0);
  const auto clock = st->clock();
  const Timings& t = options.timings;
  auto addresses = options.local_addresses ? options.local_addresses : [node] { return node_addresses(node); };

  for (;;) {
    // How long to wait for SETTING before the next pass; none: at once.
    std::optional<std::chrono::milliseconds> wait;
    if (!mapping_on(*st)) {
      auto releasing = release();
      co_await std::move(releasing);
      wait = t.off_wait;
    } else if (std::optional<Mapping> held = CURRENT.get(); !held) {
      std::optional<Mapping> m;
      try {
        auto mapping = net.map(port);
        m = co_await std::move(mapping);
      } catch (const mavu_base::Panic&) {
        throw;
      } catch (...) {
        m.reset();
      }
      if (!m) {
        MAVU_INFO(kTarget, "no router port mapping (no UPnP / NAT-PMP / PCP answer)");
        wait = t.failed_wait;
      } else {
        // Read before set() moves the mapping away.
        wait = renew_wait(m->lease, t);
        // Such a mapping is still stored, so it is renewed and later removed like any other; only
        // public_address() withholds it.
        if (!is_public(m->external.ip)) {
          MAVU_INFO(kTarget, "router mapped the port, but its address is not public (double NAT): not offered",
                    {{"external", pm::format_ip(m->external.ip)}});
        }
        set(std::move(m));
      }
    } else {
      auto list_addresses = addresses;
      const std::vector<Ip4> local = co_await rt::spawn_blocking(list_addresses);
      // The mapping points at an address this machine no longer lists. An empty list counts as
      // that too.
      if (std::find(local.begin(), local.end(), held->internal.ip) == local.end()) {
        MAVU_INFO(kTarget, "network changed: mapping again", {{"internal", pm::format_ip(held->internal.ip)}});
        // Best effort: except for a panic, a failed removal is ignored and the mapping forgotten.
        auto removing = net.remove(*held);
        try {
          co_await std::move(removing);
        } catch (const mavu_base::Panic&) {
          throw;
        } catch (...) {
        }
        set(std::nullopt);
      } else {
        std::optional<Mapping> renewed;
        std::exception_ptr failure;
        try {
          auto renewing = net.renew(*held);
          renewed = co_await std::move(renewing);
        } catch (const mavu_base::Panic&) {
          throw;
        } catch (...) {
          failure = std::current_exception();
        }
        // The mapping is dropped without asking the router to remove it, and no wait is set, so
        // the next pass maps afresh.
        if (!renewed) {
          MAVU_INFO(kTarget, "port mapping renewal failed: " + error_chain(failure) + "; mapping again");
          set(std::nullopt);
        } else {
          wait = renew_wait(renewed->lease, t);
          set(std::move(renewed));
        }
      }
    }
    if (options.passes) options.passes->fetch_add(1);
    // No busy loop: the pass after a dropped mapping finds none held, and both mapping and
    // switching off set a wait.
    if (wait) {
      auto waiting = rt::select(rt::on::notified(SETTING), rt::on::sleep(clock, *wait));
      co_await std::move(waiting);
    }
  }
}

}  // namespace mavu_agent::portmap

// Coroutines added to this file belong above this line to stay covered.
MAVU_GCC_IGNORE_END
