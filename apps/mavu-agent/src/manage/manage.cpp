#include "mavu_agent/manage.hpp"

#include "mavu_base/gcc_warnings.hpp"
#include "mavu_base/rt/time.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/manage.hpp"

namespace mavu_agent::manage {

namespace rt = mavu_base::rt;

// g++ 12 pairs the coroutine frames' operator delete with the wrong
// allocation function (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

rt::awaitable<void> delivered(mavu_net::quic::SendStream& tx, std::chrono::milliseconds limit) {
  tx.finish();
  try {
    auto stopped = tx.stopped();
    auto limited = rt::timeout(limit, std::move(stopped));
    co_await std::move(limited);
  } catch (const mavu_base::Error&) {
    // Late or lost: the caller closes either way.
  }
}

rt::awaitable<mavu_base::Error> turn_away(mavu_net::quic::Connection conn, mavu_net::quic::SendStream& tx,
                                          std::optional<std::string> by, uint64_t session,
                                          std::chrono::milliseconds limit) {
  mavu_proto::text::Text text("agent-held");
  if (by) text.with("device", *by);
  mavu_proto::AuthMsg refusal =
      mavu_proto::auth::AuthResult{false, mavu_proto::text::render(text, mavu_proto::text::Lang::Peer)};
  auto send = mavu_net::framing::send_text(tx, refusal, text);
  co_await std::move(send);
  co_await delivered(tx, limit);
  std::optional<std::string_view> name;
  if (by) name = *by;
  conn.close(3, mavu_proto::manage::close_reason(name));
  co_return mavu_base::Error("session " + std::to_string(session) +
                             ": the owner disconnected this device, and nobody clicked to connect since");
}

MAVU_GCC_IGNORE_END

}  // namespace mavu_agent::manage
