/*
 * Keeps the picture on the signal server in step with the local wallpaper. The loop wakes on a
 * signal or after an interval, copies the settings, gets the picture on a blocking thread and
 * sends it only when its hash differs from the last one sent. That hash lives in memory, so a
 * restarted agent sends once more.
 */
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include "mavu_account/walls.hpp"
#include "mavu_agent/walls.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/all.hpp"

namespace mavu_agent::walls {

namespace rt = mavu_rt;
using namespace std::chrono_literals;

namespace {
// Takes its arguments by value, so they stay alive on the blocking thread.
std::optional<std::string> put_job(std::shared_ptr<const mavu_crypto::Identity> id, std::string base,
                                   std::vector<std::uint8_t> body) {
  return mavu_account::walls::put(*id, base, body);
}
}  // namespace

rt::awaitable<void> upload_loop(std::shared_ptr<state::AgentState> st, Sources sources) {
  const auto clock = st->clock();
  std::optional<std::string> last_hash;
  std::chrono::seconds interval = 20s;
  auto count = [&] {
    if (sources.rounds) sources.rounds->fetch_add(1);
  };
  for (;;) {
    co_await rt::select(rt::on::notified(st->wallpaper_wake), rt::on::sleep(clock, interval));
    // The first round comes after 20 seconds at the latest, later ones after 600; a failed upload
    // shortens this to 120.
    interval = 600s;
    config::Config settings;
    {
      std::lock_guard lk(st->config_mu);
      settings = st->config;
    }
    if (!settings.account) {
      // Forgotten without an account, so the next account gets the picture even if it is
      // unchanged.
      last_hash.reset();
      count();
      continue;
    }
    const auto base = sources.base_url ? sources.base_url(settings) : std::nullopt;
    if (!base) {
      count();
      continue;
    }
    const bool share = settings.share_wallpaper_on();
    std::vector<std::uint8_t> body;
    if (share && sources.picture) {
      try {
        auto job = rt::spawn_blocking(sources.picture);
        if (auto pic = co_await std::move(job)) body = std::move(*pic);
      } catch (...) {
      }
    }
    // No picture gives an empty hash, which still differs from an unset last_hash: the empty body
    // is sent once, for example after sharing was turned off.
    const std::string hash = body.empty() ? std::string() : mavu_crypto::to_hex(mavu_crypto::sha256(body));
    if (last_hash && *last_hash == hash) {
      count();
      continue;
    }
    try {
      auto job = rt::spawn_blocking(put_job, st->identity, *base, body);
      auto err = co_await std::move(job);
      if (!err) {
        MAVU_INFO("mavu_agent::walls", "wallpaper put on the signal server", {{"share", share}, {"none", body.empty()}});
        // Recorded only on success, so a failed upload is tried again.
        last_hash = hash;
      } else {
        MAVU_INFO("mavu_agent::walls", "wallpaper upload: " + *err);
        interval = 120s;
      }
    } catch (...) {
      interval = 120s;
    }
    count();
  }
}

}  // namespace mavu_agent::walls

MAVU_GCC_IGNORE_END
