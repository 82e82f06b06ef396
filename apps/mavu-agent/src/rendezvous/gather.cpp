// Candidate gathering and the per-cycle NAT probe.
#include <algorithm>

#include "mavu_agent/rendezvous.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/rt/time.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/turn.hpp"

namespace mavu_agent {

namespace {

constexpr std::string_view kTarget = "mavu_agent";

void add_reflexive(Candidates& list, const mavu_net::SocketAddr& addr) {
  const auto proto = mavu_net::node::to_proto(addr);
  const bool known = std::any_of(list.begin(), list.end(), [&](const mavu_proto::Candidate& c) { return c.addr == proto; });
  if (!known) list.push_back({proto, mavu_proto::CandidateKind::ServerReflexive});
}

rt::awaitable<Candidates> gather_inner(std::shared_ptr<mavu_net::node::Node> node, std::vector<std::string> stun,
                                       std::chrono::milliseconds per_server,
                                       std::function<std::optional<mavu_net::SocketAddr>()> mapped) {
  auto asking = mavu_net::turn::reflexive(node, stun, per_server);
  const std::optional<mavu_net::SocketAddr> own = co_await std::move(asking);
  Candidates list = node->local_candidates();
  if (own) add_reflexive(list, *own);
  if (mapped) {
    if (auto pub = mapped()) add_reflexive(list, *pub);
  }
  co_return list;
}

}  // namespace

rt::awaitable<std::optional<Candidates>> gather(std::shared_ptr<mavu_net::node::Node> node,
                                                std::vector<std::string> stun, const RendezvousOptions& options) {
  auto clock = options.clock ? options.clock : rt::current_clock();
  try {
    auto inner = gather_inner(node, std::move(stun), options.stun_per_server, options.portmap.public_addr);
    auto limited = rt::timeout(clock, options.gather_limit, std::move(inner));
    Candidates list = co_await std::move(limited);
    co_return list;
  } catch (const rt::TimedOut&) {
    MAVU_WARN(kTarget, "candidate gathering timed out");
    co_return std::nullopt;
  }
}

rt::awaitable<void> nat_probe(std::shared_ptr<mavu_net::node::Node> node, std::vector<std::string> stun,
                              std::shared_ptr<std::mutex> nat_mu, std::shared_ptr<std::optional<bool>> nat,
                              std::chrono::milliseconds limit, std::chrono::milliseconds every) {
  for (;;) {
    auto probing = mavu_net::turn::probe_mapping(node, stun, limit);
    const std::optional<bool> verdict = co_await std::move(probing);
    if (verdict)
      MAVU_DEBUG(kTarget, "NAT mapping probe", {{"symmetric", *verdict}});
    else
      MAVU_DEBUG(kTarget, "NAT mapping probe", {{"symmetric", "unknown"}});
    {
      std::lock_guard lk(*nat_mu);
      *nat = verdict;
    }
    set_host_net([&](HostNet& h) { h.symmetric = verdict; });
    co_await rt::sleep(every);
  }
}

}  // namespace mavu_agent
