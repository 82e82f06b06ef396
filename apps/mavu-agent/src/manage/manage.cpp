/*
 * Answers one management request from another device of the account: end one peer's connections,
 * end those of the other connected peers, or fetch the wallpaper picture. serve reads the request
 * under a time limit, builds the answer from the shared AgentState and sends it. turn_away is the
 * separate refusal path for a device on hold. Both go through delivered between the send and the
 * close, because closing a QUIC connection abandons stream data still in flight.
 */
#include "mavu_agent/manage.hpp"

#include "mavu_agent/state.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_crypto/bytes.hpp"
#include "mavu_host/wallpaper.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/manage.hpp"

namespace mavu_agent::manage {

namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
namespace framing = mavu_net::framing;
namespace msg = mavu_proto::manage;
using mavu_base::Error;

namespace {
constexpr std::string_view kTarget = "mavu_agent::manage";

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

Picture host_picture() { return mavu_host::wallpaper::picture(); }

Picture take_picture(std::function<Picture()> source) { return source(); }
}  // namespace

// Invalid UTF-8 is replaced first, then control characters are dropped and the rest is cut at 64
// code points, not bytes. Dropped characters do not count towards the 64: "Tab\nlet" becomes
// "Tablet".
std::string label(std::string_view name) {
  const std::string text = mavu_base::utf8::lossy(name);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < 64;) {
    char32_t cp = 0;
    std::size_t n = mavu_base::utf8::decode(text, i, cp);
    if (n == 0) n = 1;  // cannot happen after lossy; never loop forever
    if (!is_control(cp)) {
      out.append(text, i, n);
      ++kept;
    }
    i += n;
  }
  return out;
}

std::uint32_t end(state::AgentState& st, const Key32& key, const std::string& by) {
  // Looked up before anything is ended, so the log line does not depend on the peer still being
  // known afterwards; a peer without a name is logged by its key in hex.
  const auto name = st.peer_name(key);
  const std::uint32_t count = st.end_by_owner(key, by);
  MAVU_INFO(kTarget, "connection ended from another device of the account",
            {{"peer", name ? *name : mavu_crypto::to_hex(mavu_crypto::ByteView(key.data(), key.size()))},
             {"by", by},
             {"ended", count}});
  return count;
}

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

// Returns the error for the caller to raise or log instead of throwing it, though a failed send
// still throws. Without `by`, neither the refusal text nor the close reason names a device.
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

// tx and rx are references, so the caller must keep both streams alive until this coroutine has
// finished.
rt::awaitable<void> serve(std::shared_ptr<state::AgentState> st, quic::Connection conn, quic::SendStream& tx,
                          quic::RecvStream& rx, Key32 requester, std::string name, Options options) {
  const std::string by = label(name);

  // 1. Exactly one request, within the wait.
  std::optional<msg::ManageMsg> request;
  try {
    auto read = framing::recv_msg<msg::ManageMsg>(rx);
    auto limited = rt::timeout(st->clock(), options.timings.request_wait, std::move(read));
    request = co_await std::move(limited);
  } catch (const rt::TimedOut&) {
    conn.close(0, "no request");
    throw Error("manage: no request from " + by);
  }
  if (!request) throw Error("manage: closed without a request");

  // 2. The answer.
  msg::ManageMsg answer;
  if (auto* e = std::get_if<msg::End>(&*request)) {
    answer = msg::Ended{end(*st, e->peer, by)};
  } else if (std::holds_alternative<msg::EndOthers>(*request)) {
    std::uint32_t count = 0;
    // The requester's own key is skipped, so it does not cut itself off. If A asks while A, B and
    // C are connected, and B has two connections ended and C one, the answer is 3.
    for (const auto& key : st->connected_peers())
      if (key != requester) count += end(*st, key, by);
    answer = msg::Ended{count};
  } else if (auto* w = std::get_if<msg::Wallpaper>(&*request)) {
    bool share = false;
    {
      // The block releases the mutex before the co_await below; it must not be held while the
      // coroutine is suspended.
      std::lock_guard lk(st->config_mu);
      share = st->config.share_wallpaper_on();
    }
    msg::Picture pic;  // id 0, no bytes: sharing off, no picture, or the capture failed
    if (share) {
      Picture taken;
      try {
        auto source = options.picture ? options.picture : std::function<Picture()>(host_picture);
        auto job = rt::spawn_blocking(take_picture, std::move(source));
        taken = co_await std::move(job);
      } catch (const std::exception& ex) {
        MAVU_INFO(kTarget, std::string("wallpaper picture failed: ") + ex.what());
      }
      if (taken) {
        pic.id = taken->first;
        // A picture the requester already has is answered by its id alone: with known_id 7, a
        // taken id of 7 sends no bytes, while 9 sends the id and the JPEG.
        if (taken->first != w->known_id) pic.jpeg = std::move(taken->second);
      }
    }
    answer = std::move(pic);
  } else {
    throw Error("manage: not a request");
  }

  // 3. Sent, delivered, closed.
  auto send = framing::send_msg(tx, answer);
  co_await std::move(send);
  co_await delivered(tx, options.timings.delivery);
  conn.close(0, "done");
}

MAVU_GCC_IGNORE_END

}  // namespace mavu_agent::manage
