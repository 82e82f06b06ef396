#pragma once
// The agent's router port mapping for the UDP port of its QUIC socket: the
// task that creates, renews, replaces and gives up the mapping, the
// process-wide store of the current mapping, and the public address it lets
// the agent offer.
//
//   rt::spawn(mavu_agent::portmap::run(st, node));             // at start-up, once
//   if (auto a = mavu_agent::portmap::public_address()) ...     // a host candidate
//   co_await rt::select(..., rt::on::notified(mavu_agent::portmap::CHANGED));
//   mavu_agent::portmap::SETTING.notify_one();                 // IPC `set_port_mapping`, after saving
//   co_await mavu_agent::portmap::release();                   // before an update restart
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "mavu_agent/state.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_net/portmap_upnp.hpp"
#include "mavu_proto/signal_addr.hpp"

namespace mavu_net::node {
class Node;
}

namespace mavu_agent::portmap {

using mavu_net::portmap::Ip4;
using mavu_net::portmap::Mapping;

// The store: one optional mapping behind a short-held lock.
class Store {
 public:
  std::optional<Mapping> get() const;
  // Puts `m` in and returns what was there.
  std::optional<Mapping> swap(std::optional<Mapping> m);

 private:
  mutable std::mutex mu_;
  std::optional<Mapping> mapping_;
};

extern Store CURRENT;
// Raised (notify_one) when the offered public address changes.
extern mavu_rt::Notify CHANGED;
// Raised (notify_one) when the local user changes the port-mapping setting.
extern mavu_rt::Notify SETTING;

// Public unless 0.0.0.0 or in 10/8, 127/8, 172.16/12, 192.168/16,
// 169.254/16 or 100.64/10.
bool is_public(const Ip4& ip);

// The stored mapping's external address and port when that address is
// public; otherwise none. (The name `public` is a C++ keyword.)
std::optional<mavu_proto::SocketAddr> public_address();

// Replaces the store's content (the router is not told) and raises CHANGED
// when public_address() differs before and after.
void set(std::optional<Mapping> mapping);

// Empties the store without raising CHANGED and removes a mapping it held
// from its router (at most about 2 s; the outcome is only logged).
mavu_rt::awaitable<void> release();

struct Timings {
  std::chrono::seconds failed_wait{600};  // after a mapping attempt found nothing
  std::chrono::seconds off_wait{30};      // re-check while switched off
  std::chrono::seconds zero_lease_wait{1200};
  std::chrono::seconds min_wait{30};
};

// When to renew a mapping granted `lease`: half of it, at least min_wait;
// zero_lease_wait for a lease of 0.
std::chrono::milliseconds renew_wait(std::chrono::seconds lease, const Timings& timings = {});

// The router exchanges; empty members use mavu_net::portmap (map, renew,
// remove with `exchange` timings).
struct Net {
  std::function<mavu_rt::awaitable<std::optional<Mapping>>(std::uint16_t port)> map;
  std::function<mavu_rt::awaitable<Mapping>(Mapping)> renew;
  std::function<mavu_rt::awaitable<void>(Mapping)> remove;
  mavu_net::portmap::PortmapTimings exchange{};
};

struct Options {
  Timings timings{};
  Net net{};
  // This computer's IPv4 host candidate addresses; null: the node's.
  std::function<std::vector<Ip4>()> local_addresses;
  // The mapped port; none: the node's socket port.
  std::optional<std::uint16_t> port;
  // Counts finished passes, after the next wait is decided (tests).
  std::shared_ptr<std::atomic<std::uint64_t>> passes;
};

// Never returns. Mapping is on while `hosting` and `port_mapping` are not
// explicitly false and MAVU_PORTMAP (of the state's environment) is not "0".
mavu_rt::awaitable<void> run(std::shared_ptr<state::AgentState> st, std::shared_ptr<mavu_net::node::Node> node);
mavu_rt::awaitable<void> run(std::shared_ptr<state::AgentState> st, std::shared_ptr<mavu_net::node::Node> node,
                                   Options options);

}  // namespace mavu_agent::portmap
