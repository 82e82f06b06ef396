/*
 * Turns the addresses that STUN servers report into a description of our NAT, and keeps the latest
 * one in a process-wide record behind a mutex. Apart from that record the functions are pure: they
 * do no network work and leave a field empty when an answer is missing.
 */
#include <algorithm>
#include <cmath>

#include "mavu_net/mux.hpp"
#include "mavu_net/stun.hpp"
#include "mavu_net/turn.hpp"

namespace mavu_net::turn {

NatDetails DetailsRecord::get() const { return stored().value_or(NatDetails{}); }

std::optional<NatDetails> DetailsRecord::stored() const {
  std::lock_guard lk(mu_);
  return value_;
}

void DetailsRecord::store(const NatDetails& d) {
  std::lock_guard lk(mu_);
  value_ = d;
}

DetailsRecord& DETAILS() {
  static DetailsRecord record;
  return record;
}

NatDetails nat_details() { return DETAILS().get(); }

// One answer proves nothing, so at least two are needed; a single one that differs from the first
// makes the NAT symmetric.
std::optional<bool> symmetric_from(std::span<const SocketAddr> answers) {
  if (answers.size() < 2) return std::nullopt;
  auto first = mux::canonical(answers[0]);
  return !std::all_of(answers.begin(), answers.end(),
                      [&](const SocketAddr& a) { return mux::canonical(a) == first; });
}

std::optional<std::string> next_port_server(std::string_view first) {
  auto url = stun::parse_url(first);
  if (!url) return std::nullopt;
  return url->host + ":" + std::to_string(static_cast<uint16_t>(url->port + 1));
}

mavu_proto::NatMapping mapping_from(const SocketAddr& first, const SocketAddr& next_port) {
  return mux::canonical(first) == mux::canonical(next_port) ? mavu_proto::NatMapping::Address
                                                            : mavu_proto::NatMapping::Port;
}

PortAllocation port_allocation(uint16_t first, uint16_t second, double elapsed_s) {
  // The subtraction wraps at 16 bits, so 65530 followed by 4 is a step of 10, while a step
  // backwards becomes a huge one and is refused.
  uint16_t delta = static_cast<uint16_t>(second - first);
  if (delta < 1 || delta > 3000) return {};
  // One port of the step is the second probe's own. Ports 40000 and 40021 taken 0.5 s apart give
  // 20 / 0.5 = 40 ports a second.
  double rate = std::round((delta - 1) / std::max(elapsed_s, 0.05));  // std::round: halves away from zero
  return {true, static_cast<uint32_t>(rate)};
}

NatDetails details_from(const std::optional<SocketAddr>& mapping_first,
                        const std::optional<SocketAddr>& mapping_next,
                        const std::optional<SocketAddr>& fresh_first,
                        const std::optional<SocketAddr>& fresh_second, double elapsed_s) {
  NatDetails d;
  if (mapping_first && mapping_next) d.mapping = mapping_from(*mapping_first, *mapping_next);
  if (fresh_first && fresh_second) {
    auto p = port_allocation(fresh_first->port(), fresh_second->port(), elapsed_s);
    d.in_order = p.in_order;
    d.port_rate = p.port_rate;
  }
  return d;
}

}  // namespace mavu_net::turn
