#pragma once
// The end signal of one host session, shared by the agent state and the
// session: whoever ends the session calls end() with an optional reason; the
// session waits on wait() and reports reason() when it finishes.
#include <mutex>
#include <optional>

#include "mavu_rt/notify.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_host::session {

class EndSignal {
 public:
  EndSignal() = default;
  EndSignal(const EndSignal&) = delete;
  EndSignal& operator=(const EndSignal&) = delete;

  // Stores the reason when one is given (replacing an earlier one) and wakes
  // the session; the wake-up is kept when the session is not waiting yet.
  void end(std::optional<mavu_proto::text::Text> reason = std::nullopt);
  // Whether end() was called.
  bool ended() const;
  // The stored reason, if any.
  std::optional<mavu_proto::text::Text> reason() const;
  // Returns once end() has been called (at once when it already was).
  mavu_rt::awaitable<void> wait();

 private:
  mutable std::mutex mu_;
  bool ended_ = false;                            // guarded by mu_
  std::optional<mavu_proto::text::Text> reason_;  // guarded by mu_
  mavu_rt::Notify wake_;
};

}  // namespace mavu_host::session
