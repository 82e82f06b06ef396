/*
 * Keeps the awdl0 link down while it is being held, and up again afterwards. hold() and release()
 * count the holders, while watch() runs check() in a loop, which retries a failed restore and
 * takes the link down again when something else has raised it. The state in h_ is shared between
 * these threads under mu_, and a marker kept outside the process lets start() pick up a link that
 * an earlier run left down.
 */
#include "mavu_usbd/awdl.hpp"

#include "mavu_base/log.hpp"

namespace mavu_usbd::awdl {

constexpr const char* T = "mavu_usbd::awdl";

Keeper::Keeper(std::shared_ptr<Link> link, std::shared_ptr<const mavu_base::Clock> clock, Timings timings)
    : link_(std::move(link)), clock_(std::move(clock)), timings_(timings) {}

void Keeper::hold() {
  std::lock_guard lk(mu_);
  if (h_.holders >= MAX_HOLDERS) throw mavu_base::Error("too many holders");
  if (h_.down) {
    h_.holders += 1;
    return;
  }
  if (!link_->is_up()) {
    // Down already (someone else's doing): nothing is owed.
    h_.holders += 1;
    return;
  }
  // Marked before the link goes down: if the process dies between the two steps, start() still
  // finds the marker and the link is brought up.
  link_->mark(true);
  h_.revived = 0;
  h_.down = true;
  try {
    link_->set(false);
  } catch (const mavu_base::Error&) {
    restore();
    throw;
  }
  MAVU_INFO(T, "awdl0 down: this Mac is being controlled over Wi-Fi");
  h_.holders += 1;
}

void Keeper::release() {
  std::lock_guard lk(mu_);
  uint32_t old = h_.holders;
  if (h_.holders > 0) h_.holders -= 1;
  // With two holders the first release leaves the link down and the second restores it.
  if (old <= 1 && h_.down) {
    MAVU_INFO(T, "awdl0 up again", {{"revived", h_.revived}});
    restore();
  }
}

void Keeper::give_back() {
  std::lock_guard lk(mu_);
  if (h_.down) restore();
  h_.holders = 0;
}

bool Keeper::held() const {
  std::lock_guard lk(mu_);
  return h_.holders > 0 && h_.down;
}

Held Keeper::state() const {
  std::lock_guard lk(mu_);
  return h_;
}

// Call with mu_ held. h_.down is cleared last, so a failure at either step leaves it set and
// check() tries again.
void Keeper::restore() {
  try {
    link_->set(true);
    link_->mark(false);
    h_.down = false;
  } catch (const mavu_base::Error& e) {
    MAVU_WARN(T, "awdl0 not brought up, trying again: " + e.to_string());
  }
}

void Keeper::start() {
  if (link_->marked()) {
    MAVU_INFO(T, "awdl0 was left down by an earlier run: up");
    std::lock_guard lk(mu_);
    h_.down = true;
  }
}

void Keeper::check() {
  std::lock_guard lk(mu_);
  if (h_.holders == 0) {
    if (h_.down) restore();
    return;
  }
  if (!h_.down) return;
  const auto now = clock_->now();
  if (h_.left_alone_until && now < *h_.left_alone_until) return;
  bool up = false;
  try {
    up = link_->is_up();
  } catch (const mavu_base::Error& e) {
    MAVU_WARN(T, "awdl0: " + e.to_string());
    return;
  }
  if (!up) return;
  h_.revived += 1;
  std::erase_if(h_.times, [&](const auto& t) {
    return t <= now && std::chrono::duration_cast<std::chrono::seconds>(now - t) >= timings_.revival_window;
  });
  h_.times.push_back(now);
  // The list is emptied on giving up, so counting starts afresh once left_alone_until has passed.
  if (h_.times.size() > REVIVALS) {
    MAVU_WARN(T, "awdl0 keeps coming up: left alone for a minute");
    h_.times.clear();
    h_.left_alone_until = now + timings_.give_up;
    return;
  }
  try {
    link_->set(false);
  } catch (const mavu_base::Error& e) {
    MAVU_WARN(T, "awdl0: " + e.to_string());
  }
}

void watch(Keeper& k, std::stop_token stop) {
  k.start();
  while (!stop.stop_requested()) {
    k.check();
    k.link().wait();
  }
}

Keeper& keeper() {
  static Keeper* k = new Keeper(std::make_shared<Awdl0>(Context::process()), Context::process().clock,
                                Context::process().timings);
  return *k;
}

}  // namespace mavu_usbd::awdl
