// The interface bypass: with a local proxy or VPN tunnel, the shared socket
// is bound to the physical interface past it, and back to the default route
// when that interface gets no answers.
#include "mux/mux_impl.hpp"
#include "mavu_base/log.hpp"

namespace mavu_net::mux {

using detail::kTarget;

// Works out the interface index wanted, where 0 means no binding, and rebinds only if it differs
// from the current one. With a failure noted for interface 3, a bypass through 3 gives 0; if the
// bypass moves to 5, the note is cleared and 5 is bound.
void MuxSocket::update_bypass() {
  auto ts = impl_->tunnel_state();
  uint64_t want = 0;
  std::optional<std::string> name;
  if (std::holds_alternative<route::NoTunnel>(ts)) {
    impl_->bypass_warned = false;
    std::lock_guard lk(impl_->bypass_mu);
    // Without a tunnel the old failure is forgotten, so the same interface gets a new try when a
    // tunnel next appears.
    impl_->bypass_failure.reset();
  } else if (auto* b = std::get_if<route::Bypass>(&ts)) {
    impl_->bypass_warned = false;
    std::lock_guard lk(impl_->bypass_mu);
    if (impl_->bypass_failure && impl_->bypass_failure->first == b->interface.index) {
      // That interface is known not to work: stay on the tunnel.
      want = 0;
    } else {
      impl_->bypass_failure.reset();
      want = b->interface.index;
      name = b->interface.name;
    }
  } else if (!impl_->bypass_warned.exchange(true)) {
    // The exchange lets this through once; the flag is cleared when either of the other two states
    // is seen.
    MAVU_WARN(kTarget, "local proxy/VPN tunnel without a physical route past it: peer traffic follows the tunnel");
  }
  if (want == impl_->bound_if.load(std::memory_order_relaxed)) return;
  // bound_if changes only after a successful bind, so after a failure the next update tries again.
  if (int err = impl_->bind_if(want)) {
    MAVU_WARN(kTarget, "binding the peer socket: " + std::error_code(err, std::generic_category()).message(),
              {{"index", want}});
    return;
  }
  impl_->bound_if.store(want, std::memory_order_relaxed);
  if (name)
    MAVU_INFO(kTarget, "peer socket interface binding changed", {{"interface", *name}, {"index", want}});
  else
    MAVU_INFO(kTarget, "peer socket interface binding changed", {{"index", want}});
}

void MuxSocket::resume_bypass(uint64_t index) {
  {
    std::lock_guard lk(impl_->bypass_mu);
    // Cleared even if the socket is already bound to index; otherwise update_bypass would go back
    // to the default route.
    impl_->bypass_failure.reset();
  }
  if (impl_->bound_if.load(std::memory_order_relaxed) == index) return;
  if (int err = impl_->bind_if(index)) {
    MAVU_WARN(kTarget, "binding the peer socket: " + std::error_code(err, std::generic_category()).message(),
              {{"index", index}});
    return;
  }
  impl_->bound_if.store(index, std::memory_order_relaxed);
  MAVU_INFO(kTarget, "physical interface answers again: peer traffic bound to it", {{"index", index}});
}

void MuxSocket::give_up_bypass() {
  uint64_t bound = impl_->bound_if.load(std::memory_order_relaxed);
  if (bound == 0) return;
  MAVU_WARN(kTarget,
            "physical interface gets no STUN answer: peer traffic follows the default route (local proxy/VPN)",
            {{"index", bound}});
  // Noted before unbinding, so that update_bypass does not choose this interface again.
  note_bypass_failed(bound);
  if (impl_->bind_if(0) == 0) impl_->bound_if.store(0, std::memory_order_relaxed);
}

bool MuxSocket::bypass_given_up() const {
  std::lock_guard lk(impl_->bypass_mu);
  return impl_->bypass_failure.has_value();
}

void MuxSocket::note_bypass_failed(uint64_t value) {
  auto now = impl_->clock->now();
  std::lock_guard lk(impl_->bypass_mu);
  impl_->bypass_failure = std::pair{value, now};
}

// Returns the failed interface once its failure is at least d old: with d of 60 seconds, nothing
// at 45 and the index at 60.
std::optional<uint64_t> MuxSocket::bypass_failed_before(std::chrono::steady_clock::duration d) const {
  auto now = impl_->clock->now();
  std::lock_guard lk(impl_->bypass_mu);
  if (!impl_->bypass_failure) return std::nullopt;
  auto at = impl_->bypass_failure->second;
  // The clock is read before the lock, so another thread may note a later failure in between; its
  // age then counts as zero.
  auto elapsed = now > at ? now - at : std::chrono::steady_clock::duration::zero();
  if (elapsed < d) return std::nullopt;
  return impl_->bypass_failure->first;
}

}  // namespace mavu_net::mux
