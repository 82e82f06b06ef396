// Candidate gathering and the per-cycle NAT probe.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include "mavu_agent/rendezvous.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/turn.hpp"

namespace mavu_agent {

namespace {

constexpr std::string_view kTarget = "mavu_agent";

}  // namespace

rt::awaitable<std::optional<Candidates>> gather(std::shared_ptr<mavu_net::node::Node> node,
                                                std::vector<std::string> stun, const RendezvousOptions& options) {
  auto clock = options.clock ? options.clock : rt::current_clock();
  try {
    auto settings = options.turn ? *options.turn : mavu_net::turn::turn_settings();
    auto inner = mavu_net::turn::gather_candidates(node, std::move(stun), options.portmap.public_addr, std::move(settings));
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
    // Beside it, how many NATs stand in front of us, for the openers.
    rt::TaskGuard hops(rt::spawn(mavu_net::turn::learn_opener_hops(node, stun, limit)));
    auto probing = mavu_net::turn::probe_mapping(node, stun, limit);
    const std::optional<bool> verdict = co_await std::move(probing);
    co_await hops.finished();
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

MAVU_GCC_IGNORE_END
