#include "mavu_host/end_signal.hpp"

namespace mavu_host::session {

void EndSignal::end(std::optional<mavu_proto::text::Text> reason) {
  {
    std::lock_guard lk(mu_);
    if (reason) reason_ = std::move(reason);
    ended_ = true;
  }
  // notify_all keeps a permit when nobody waits, so a session that checks
  // ended() and then waits cannot miss this.
  wake_.notify_all();
}

bool EndSignal::ended() const {
  std::lock_guard lk(mu_);
  return ended_;
}

std::optional<mavu_proto::text::Text> EndSignal::reason() const {
  std::lock_guard lk(mu_);
  return reason_;
}

mavu_rt::awaitable<void> EndSignal::wait() {
  while (!ended()) co_await wake_.notified();
}

}  // namespace mavu_host::session
