// Local approval of incoming connections.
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

// Ends one request however its wait ends (answer, timeout, or the caller's
// task aborted and its frame destroyed): the entry goes and the interfaces
// are told once.
class ApprovalGuard {
 public:
  ApprovalGuard(std::mutex& mu, std::map<std::uint64_t, rt::oneshot::Sender<bool>>& map,
                rt::broadcast::Sender<IpcEvent>& events, std::uint64_t id)
      : mu_(mu), map_(map), events_(events), id_(id) {}
  ApprovalGuard(const ApprovalGuard&) = delete;
  ApprovalGuard& operator=(const ApprovalGuard&) = delete;
  ~ApprovalGuard() {
    rt::oneshot::Sender<bool> gone;  // dropped after the lock
    {
      std::lock_guard lk(mu_);
      if (auto it = map_.find(id_); it != map_.end()) {
        gone = std::move(it->second);
        map_.erase(it);
      }
    }
    (void)events_.send(IpcEvent(ev::ApprovalClosed{id_}));
  }

 private:
  std::mutex& mu_;
  std::map<std::uint64_t, rt::oneshot::Sender<bool>>& map_;
  rt::broadcast::Sender<IpcEvent>& events_;
  std::uint64_t id_;
};

std::uint64_t random_id() {
  std::uint64_t id = 0;
  mavu_crypto::random_fill(std::span(reinterpret_cast<std::uint8_t*>(&id), sizeof id));
  return id;
}

}  // namespace

rt::awaitable<bool> AgentState::request_approval(std::string name, std::string code, std::uint64_t device_id,
                                                 mavu_proto::SessionKind kind) {
  if (events.receiver_count() == 0) {
    MAVU_INFO("mavu_agent::state", "approval requested but no UI is running: denied");
    co_return false;
  }
  const std::uint64_t id = random_id();
  auto [tx, rx] = rt::oneshot::channel<bool>();
  {
    rt::oneshot::Sender<bool> replaced;  // an older waiter of the same id is released without answer
    std::lock_guard lk(approvals_mu_);
    auto& slot = approvals_[id];
    replaced = std::move(slot);
    slot = std::move(tx);
  }
  ApprovalGuard guard(approvals_mu_, approvals_, events, id);

  const mavu_proto::text::Text label = mavu_proto::label(kind);
  std::string what = mavu_i18n::tr(label.key, label.args);
  (void)events.send(IpcEvent(ev::ApprovalRequest{id, std::move(name), mavu_proto::format_device_id(device_id),
                                                 std::move(code), std::move(what)}));

  auto r = co_await rt::select_biased(rt::on::recv(rx), rt::on::sleep(options_.clock, options_.timings.approval_wait));
  if (r.index() == 0) {
    const std::optional<bool>& answer = std::get<0>(r);
    co_return answer.value_or(false);
  }
  co_return false;
}

bool AgentState::answer_approval(std::uint64_t request, bool allow) {
  rt::oneshot::Sender<bool> tx;
  {
    std::lock_guard lk(approvals_mu_);
    auto it = approvals_.find(request);
    if (it == approvals_.end()) return false;
    tx = std::move(it->second);
    approvals_.erase(it);
  }
  return tx.send(allow).ok();
}

std::size_t AgentState::pending_approvals() const {
  std::lock_guard lk(approvals_mu_);
  return approvals_.size();
}

}  // namespace mavu_agent::state
