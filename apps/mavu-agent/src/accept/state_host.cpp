/*
 * Connects the accept code to the agent's state. StateHost answers each AcceptHost question by
 * passing it to the shared AgentState, converting types where the two sides differ. The
 * two-argument-state form of serve builds an AcceptContext from the node, the state and the
 * pending requests, then runs the accept loop on it until that ends.
 */
#include "mavu_agent/accept.hpp"
#include "mavu_agent/peer.hpp"
#include "mavu_agent/state.hpp"

namespace mavu_agent {

namespace {

class StateHost final : public AcceptHost {
 public:
  explicit StateHost(std::shared_ptr<state::AgentState> st) : st_(std::move(st)) {}

  mavu_core::auth::Secrets secrets() override {
    auto s = st_->secrets();
    mavu_core::auth::Secrets out;
    // An empty temporary password leaves the field unset, so callers see "none" rather than an
    // empty password.
    if (!s.temp_password.empty()) out.temp_password = std::move(s.temp_password);
    out.fixed = s.fixed;
    return out;
  }
  mavu_core::auth::Lockout& lockout() override { return st_->lockout; }
  std::optional<Hold> held(const Key32& key) override {
    auto h = st_->held(key);
    if (!h) return std::nullopt;
    // Only the reason crosses over; nullopt means the key is not held.
    return Hold{h->reason};
  }
  awaitable<bool> request_approval(mavu_core::auth::ApprovalRequest r) override {
    auto ask = st_->request_approval(std::move(r.name), std::move(r.code), r.device_id, r.kind);
    co_return co_await std::move(ask);
  }
  std::optional<std::string> use_ticket(const Token32& t, const Key32& key) override {
    return st_->use_ticket(t, key);
  }
  void release_ticket(const Token32& t) override { st_->release_ticket(t); }
  std::optional<bool> take_resume(const Token32& t, const Key32& key) override { return st_->take_resume(t, key); }

 private:
  std::shared_ptr<state::AgentState> st_;
};

}  // namespace

std::shared_ptr<AcceptHost> state_host(std::shared_ptr<state::AgentState> st) {
  return std::make_shared<StateHost>(std::move(st));
}

awaitable<void> serve(std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> st,
                      PendingMap pending) {
  auto cx = std::make_shared<AcceptContext>();
  // Must come before the moves below, which leave `node` and `st` empty.
  cx->hooks.hand_over = peer::hand_over_hook(st, peer::agent_parts(node, st));
  cx->node = std::move(node);
  cx->host = state_host(std::move(st));
  cx->pending = std::move(pending);
  // The context is filled completely before it becomes const, and this pointer type selects the
  // other serve overload.
  std::shared_ptr<const AcceptContext> ccx = cx;
  auto run = serve(ccx);
  co_await std::move(run);
}

}  // namespace mavu_agent
