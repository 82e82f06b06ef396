/*
 * Keeps a connection to the helper's control socket open while Steady handles are on and the Wi-Fi
 * is worth protecting. Steady::set counts holders through Hold::change, which starts a detached
 * thread when none is marked running. That thread runs Hold::keep, which requests the hold, sends
 * keep-alives and publishes whether awdl0 is down. HOLD_STATE's mutex guards the counters, and its
 * condition variable wakes both the thread and the destructor. A Hold must outlive the handles
 * that point to it.
 */
#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <system_error>
#include <thread>
#include <utility>

#include "mavu_base/log.hpp"
#include "mavu_core/wifi.hpp"
#include "wifi/helper_client.hpp"

namespace mavu_core::wifi {

std::atomic<bool> ACTIVE{false};

// A hold built this way reports into its own flag and so leaves ACTIVE alone.
Hold::Hold(Config config) : Hold(std::move(config), own_active_, ProcessTag{}) {}

Hold::Hold(Config config, std::atomic<bool>& active, ProcessTag)
    : config_(std::move(config)),
      clock_(config_.clock ? config_.clock : mavu_base::Clock::system()),
      active_(active) {}

Hold::~Hold() {
  std::unique_lock lk(HOLD_STATE.mu);
  HOLD_STATE.closing = true;
  HOLD_STATE.changed.notify_all();
  // Waits for the thread count, not for running: a finishing thread clears running before it has
  // closed its connection.
  HOLD_STATE.changed.wait(lk, [&] { return HOLD_STATE.threads == 0; });
}

Hold& Hold::process() {
  // Never destroyed: the detached thread may outlive static destruction.
  static Hold* hold = new Hold(Config{}, ACTIVE, ProcessTag{});
  return *hold;
}

uint32_t Hold::holders() const {
  std::lock_guard lk(HOLD_STATE.mu);
  return HOLD_STATE.holders;
}

bool Hold::running() const {
  std::lock_guard lk(HOLD_STATE.mu);
  return HOLD_STATE.running;
}

std::optional<std::string> Hold::wifi_name() {
  // The lookup result is kept even when it is nullopt, so a Wi-Fi that was not found is not looked
  // up again.
  std::call_once(wifi_once_, [this] { wifi_name_ = lookup_wifi(); });
  return wifi_name_;
}

Interfaces Hold::list() const { return config_.list_interfaces ? config_.list_interfaces() : interfaces(); }

void Hold::change(bool on) {
  std::lock_guard lk(HOLD_STATE.mu);
  if (on) {
    HOLD_STATE.holders += 1;
    if (!HOLD_STATE.running) {
      try {
        // The new thread blocks on the mutex held here, so it cannot see the state before running
        // and threads are set.
        std::thread(&Hold::keep, this).detach();
        HOLD_STATE.running = true;
        HOLD_STATE.threads += 1;
      } catch (const std::system_error&) {
        // Left not running: the next handle turned on tries again.
      }
    }
  } else {
    assert(HOLD_STATE.holders > 0);
    HOLD_STATE.holders -= 1;
  }
  HOLD_STATE.changed.notify_all();
}

void Hold::keep() {
  ::pthread_setname_np(::pthread_self(), std::string(THREAD_NAME).c_str());
  const Timings& t = config_.timings;
  auto next_keep_alive = clock_->now();
  detail::HelperConnection conn;
  bool failure_logged = false;
  bool first = true;

  std::unique_lock lk(HOLD_STATE.mu, std::defer_lock);
  auto finished = [&] { return HOLD_STATE.holders == 0 || HOLD_STATE.closing; };
  for (;;) {
    lk.lock();
    bool done = finished();
    if (!done) {
      // Any notify or a timeout ends the wait. An early wake does no harm, since the keep-alive
      // time is checked again below. The first pass skips the wait so that the hold is requested
      // at once.
      if (!first) HOLD_STATE.changed.wait_for(lk, t.wake);
      first = false;
      done = finished();
    }
    if (done) {
      active_.store(false, std::memory_order_relaxed);
      // Cleared under the lock before the slow close, so a handle turned on meanwhile starts a new
      // thread. For a moment threads can then be 2.
      HOLD_STATE.running = false;
      lk.unlock();
      // Closing the connection is what releases the helper's hold.
      conn.close();
      lk.lock();
      HOLD_STATE.threads -= 1;
      HOLD_STATE.changed.notify_all();
      lk.unlock();
      return;  // nothing of `this` may be touched from here on
    }
    // The lookup and socket work below runs unlocked, so turning a handle on or off does not wait
    // for it.
    lk.unlock();

    if (clock_->now() < next_keep_alive) {
      if (!conn.is_open()) {
        active_.store(false, std::memory_order_relaxed);
      } else {
        active_.store(list().awdl0 == AwdlState::Down, std::memory_order_relaxed);
      }
      continue;
    }

    // Set before the attempt, so a refused request is repeated after keep_alive and not on the
    // next wake.
    next_keep_alive = clock_->now() + t.keep_alive;
    if (conn.is_open() && !conn.keep_alive()) conn.close();

    // Wanted only while the Wi-Fi interface alone carries IPv4: with a wired
    // interface up as well, traffic may not go over the Wi-Fi at all.
    std::optional<std::string> wifi = wifi_name();
    Interfaces ifs = list();
    // With Wi-Fi en0, the names {en0, utun3} want the hold, while {en0, en5} do not.
    bool wanted = wifi && std::find(ifs.names.begin(), ifs.names.end(), *wifi) != ifs.names.end() &&
                  std::none_of(ifs.names.begin(), ifs.names.end(), [&](const std::string& n) {
                    return n.size() >= 2 && n.starts_with("en") && n != *wifi;
                  });
    if (!wanted) {
      conn.close();
      active_.store(false, std::memory_order_relaxed);
      continue;
    }

    if (!conn.is_open()) {
      detail::HoldAttempt attempt = detail::request_hold(config_.root.path(CONTROL_SOCKET), t);
      if (!attempt.connection.is_open()) {
        if (!failure_logged) {
          failure_logged = true;
          MAVU_INFO("mavu_core::wifi", "AWDL stays on (the Wi-Fi may stall twice a second): " + attempt.error);
        }
        continue;
      }
      conn = std::move(attempt.connection);
      MAVU_INFO("mavu_core::wifi", "Wi-Fi kept on its channel during remote control (AWDL off)");
    }
    active_.store(ifs.awdl0 == AwdlState::Down, std::memory_order_relaxed);
  }
}

Steady::Steady() : Steady(Hold::process()) {}

Steady::Steady(Hold& hold) : hold_(&hold) {}

Steady::~Steady() { set(false); }

// The holder count moves along with on_: the source is left off, so its destructor does not
// release the hold.
Steady::Steady(Steady&& other) noexcept : hold_(other.hold_), on_(std::exchange(other.on_, false)) {}

Steady& Steady::operator=(Steady&& other) noexcept {
  // The handle's old holder is given back before hold_ changes, or it would be subtracted from the
  // wrong Hold.
  if (this != &other) {
    set(false);
    hold_ = other.hold_;
    on_ = std::exchange(other.on_, false);
  }
  return *this;
}

void Steady::set(bool on) {
  // Repeated calls change nothing, so one handle counts as at most one holder.
  if (on_ == on) return;
  on_ = on;
  hold_->change(on);
}

}  // namespace mavu_core::wifi
