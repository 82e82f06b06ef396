// Local approval of incoming connections.
#include <algorithm>

#include "mavu_agent/state.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_proto/device_id.hpp"

namespace mavu_agent::state {

namespace rt = mavu_rt;
namespace ev = mavu_proto::ipc::event;

namespace {

// Asks the running interfaces whether an incoming connection may go on, and brings the answer back
// to the waiting coroutine. request_approval files a one-shot sender under a random id, announces
// the request and waits; answer_approval takes that sender out and sends the decision through it.
// Filing and announcing happen under one hold of approvals_mu_, which subscribe takes too, so a
// new interface gets an open request either in its list or as an event, not both.
std::uint64_t random_id() {
  std::uint64_t id = 0;
  mavu_crypto::random_fill(std::span(reinterpret_cast<std::uint8_t*>(&id), sizeof id));
  return id;
}

}  // namespace

void AgentState::close_approval(std::uint64_t id) {
  rt::oneshot::Sender<bool> gone;  // dropped after the lock
  std::lock_guard lk(approvals_mu_);
  // The entry is already gone if answer_approval took it; the closed event is sent all the same.
  if (auto it = approvals_.find(id); it != approvals_.end()) {
    gone = std::move(it->second.answer);
    approvals_.erase(it);
  }
  (void)events.send(IpcEvent(ev::ApprovalClosed{id}));
}

rt::awaitable<bool> AgentState::request_approval(std::string name, std::string code, std::uint64_t device_id,
                                                 mavu_proto::SessionKind kind) {
  // With no interface subscribed nobody could answer, so the request is denied at once instead of
  // after the full wait.
  if (events.receiver_count() == 0) {
    MAVU_INFO("mavu_agent::state", "approval requested but no UI is running: denied");
    co_return false;
  }
  const std::uint64_t id = random_id();
  const mavu_proto::text::Text label = mavu_proto::label(kind);
  IpcEvent shown(ev::ApprovalRequest{id, std::move(name), mavu_proto::format_device_id(device_id), std::move(code),
                                     mavu_i18n::tr(label.key, label.args)});
  auto [tx, rx] = rt::oneshot::channel<bool>();
  {
    rt::oneshot::Sender<bool> replaced;  // an older waiter of the same id is released without answer
    std::lock_guard lk(approvals_mu_);
    auto& slot = approvals_[id];
    replaced = std::move(slot.answer);
    // The entry keeps a copy of the event for interfaces that subscribe later. The counter records
    // the order of arrival, which random ids can't give.
    slot = Waiting{std::move(tx), shown, ++approvals_made_};
    (void)events.send(std::move(shown));
  }
  // However the wait ends (answer, timeout, or this task aborted and its
  // frame destroyed), the entry goes and the interfaces are told once.
  struct Close {
    AgentState& st;
    std::uint64_t id;
    ~Close() { st.close_approval(id); }
  } close{*this, id};

  // The answer comes first in a biased select, so it wins over a timeout that is ready at the same
  // moment.
  auto r = co_await rt::select_biased(rt::on::recv(rx), rt::on::sleep(options_.clock, options_.timings.approval_wait));
  if (r.index() == 0) {
    // Empty if the sender was dropped without an answer, which counts as a denial.
    const std::optional<bool>& answer = std::get<0>(r);
    co_return answer.value_or(false);
  }
  co_return false;
}

// Taking the sender out under the lock lets only the first answer through; a second one for the
// same id finds no entry and returns false.
bool AgentState::answer_approval(std::uint64_t request, bool allow) {
  rt::oneshot::Sender<bool> tx;
  {
    std::lock_guard lk(approvals_mu_);
    auto it = approvals_.find(request);
    if (it == approvals_.end()) return false;
    tx = std::move(it->second.answer);
    approvals_.erase(it);
  }
  return tx.send(allow).ok();
}

std::size_t AgentState::pending_approvals() const {
  std::lock_guard lk(approvals_mu_);
  return approvals_.size();
}

AgentState::Subscription AgentState::subscribe() {
  Subscription out;
  // These point into approvals_, so the lock has to be held until the events are copied.
  std::vector<const Waiting*> waiting;
  std::lock_guard lk(approvals_mu_);
  out.events = events.subscribe();
  for (const auto& [id, w] : approvals_) waiting.push_back(&w);
  std::sort(waiting.begin(), waiting.end(), [](const Waiting* a, const Waiting* b) { return a->order < b->order; });
  for (const Waiting* w : waiting) out.waiting.push_back(w->shown);
  return out;
}

}  // namespace mavu_agent::state
