#include "mavu_agent/awake.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <optional>
#include <utility>

#include "mavu_base/log.hpp"
#include "mavu_rt/all.hpp"

namespace mavu_agent::awake {
namespace {

namespace rt = mavu_rt;
namespace asio = boost::asio;
constexpr const char* kTarget = "mavu_agent::awake";

// The waits before taking a lost lock again.
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{60000};

// What one attempt to take the lock gave.
struct Created {
  int r = 0;
  int fd = -1;      // the holder's watch, when taken
  std::string why;  // the failure, naming the tool
};

// Ends when the holder behind `d` has gone; false when it cannot be watched.
rt::awaitable<bool> gone(asio::posix::stream_descriptor& d) {
  boost::system::error_code ec;
  co_await d.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

}  // namespace

rt::awaitable<void> keep_awake_loop(std::shared_ptr<state::AgentState> st) {
  auto loop = keep_awake_loop(std::move(st), Options{});
  co_await std::move(loop);
}

rt::awaitable<void> keep_awake_loop(std::shared_ptr<state::AgentState> st, Options options) {
  std::shared_ptr<Power> power = options.power ? options.power : linux_power();
  const auto clock = st->clock();
  const auto ex = co_await asio::this_coro::executor;
  bool held = false;
  std::optional<asio::posix::stream_descriptor> holder;  // readable once the lock went away by itself
  mavu_base::Clock::Instant held_since{};
  // After a lost lock: when it may be taken again, and the wait that led there.
  std::optional<mavu_base::Clock::Instant> retry_at;
  std::chrono::milliseconds backoff{0};
  // What was said last: a failure that repeats at every retry, and a state
  // that did not change, are not logged again.
  std::optional<std::string> failed_with;
  std::optional<std::array<bool, 4>> shown;
  for (;;) {
    bool setting = true, hosting = true;
    {
      std::lock_guard lk(st->config_mu);
      setting = st->config.keep_awake_on();
      hosting = st->config.hosting_on();
    }
    auto battery_of = [power] { return power->on_battery(); };
    const bool battery = co_await rt::spawn_blocking(battery_of);
    if (held) {
      auto check = [power] { return power->held(); };
      const bool still = co_await rt::spawn_blocking(check);
      if (!still) {
        held = false;
        holder.reset();
        // A lock that lasted is retaken soon; one lost again soon after waits longer each time.
        const bool lasted = clock->now() - held_since >= kLongestRetry;
        backoff = backoff.count() == 0 || lasted ? kFirstRetry : std::min(backoff * 2, kLongestRetry);
        retry_at = clock->now() + backoff;
        MAVU_WARN(kTarget, "keep awake lock lost", {{"retry_ms", static_cast<int64_t>(backoff.count())}});
        st->update([](state::StatusInfo& s) { s.awake_held = false; });
        shown.reset();
      }
    }
    const bool wanted = setting && hosting && !battery;
    if (!wanted) {
      retry_at.reset();
      backoff = std::chrono::milliseconds(0);
    }
    bool acted = false;
    if (wanted && !held && (!retry_at || clock->now() >= *retry_at)) {
      acted = true;
      auto create = [power] {
        Created c;
        c.r = power->create();
        if (c.r == 0) {
          c.fd = power->watch_fd();
        } else {
          c.why = power->failure();
          if (c.why.empty()) c.why = "code " + std::to_string(c.r);
        }
        return c;
      };
      const Created created = co_await rt::spawn_blocking(create);
      if (created.r == 0) {
        held = true;
        held_since = clock->now();
        retry_at.reset();
        failed_with.reset();
        if (created.fd >= 0) holder.emplace(ex, created.fd);
      } else {
        // Once per change: it is tried again at every pass all the same.
        if (created.why != failed_with)
          MAVU_WARN(kTarget, "cannot keep the computer awake", {{"error", created.why}, {"r", created.r}});
        failed_with = created.why;
        if (retry_at) {
          backoff = std::min(backoff * 2, kLongestRetry);
          retry_at = clock->now() + backoff;
        }
      }
    } else if (!wanted && held) {
      acted = true;
      holder.reset();
      auto release = [power] { power->release(); };
      co_await rt::spawn_blocking(release);
      held = false;
    }
    const std::array<bool, 4> now_shown{held, setting, hosting, battery};
    if (acted && shown != now_shown) {
      MAVU_INFO(kTarget, "keep awake", {{"held", held}, {"setting", setting}, {"hosting", hosting}, {"battery", battery}});
      st->update([held](state::StatusInfo& s) { s.awake_held = held; });
      shown = now_shown;
    }
    std::chrono::steady_clock::duration wait = options.recheck;
    if (wanted && !held && retry_at) wait = std::clamp(*retry_at - clock->now(), decltype(wait)::zero(), wait);
    if (holder) {
      auto waiting =
          rt::select(rt::on::notified(st->awake_wake), rt::on::sleep(clock, wait), rt::on::task(gone(*holder)));
      auto woken = co_await std::move(waiting);
      // Gone or not watchable: the next pass asks the backend, and the rechecks go on.
      if (woken.index() == 2) holder.reset();
    } else {
      auto waiting = rt::select(rt::on::notified(st->awake_wake), rt::on::sleep(clock, wait));
      co_await std::move(waiting);
    }
  }
}

void set(state::AgentState& st, bool on) {
  {
    std::lock_guard lk(st.config_mu);
    st.config = config::Config::load(st.options().env);
    st.config.keep_awake = on;
    st.config.save(st.options().env);
  }
  MAVU_INFO(kTarget, "keep awake changed by the local user", {{"on", on}});
  st.update([on](state::StatusInfo& s) { s.keep_awake = on; });
  st.awake_wake.notify_one();
}

}  // namespace mavu_agent::awake
