/*
 * Wraps one congestion controller in another that judges loss over a sample of traffic, and adds a
 * simpler one whose window follows a fixed rate. LossAware passes events on to the inner
 * controller while it counts sent, acked and lost bytes. When on_end_acks closes a sample, it
 * compares the lost share with a threshold and then either reports the loss inward or moves a cap
 * on the window. window() combines the inner window, that cap and a floor of four packets.
 */
#include "mavu_net/cc.hpp"

#include <algorithm>

namespace mavu_net::cc {

std::unique_ptr<Controller> LossAwareConfig::build(Instant now, uint16_t current_mtu) const {
  return std::make_unique<LossAware>(inner->build(now, current_mtu), current_mtu, thresh, hide_losses);
}

LossAware::LossAware(std::unique_ptr<Controller> inner, uint64_t mtu, double thresh, bool hide_losses)
    : inner_(std::move(inner)), mtu_(mtu), thresh_(thresh), hide_losses_(hide_losses) {}

// The inner controller is held by unique_ptr, so a copy clones it to get its own. A new field must
// be listed here too, or clones lose its value.
LossAware::LossAware(const LossAware& o)
    : inner_(o.inner_->clone()),
      mtu_(o.mtu_),
      cap_(o.cap_),
      thresh_(o.thresh_),
      last_sent_pn_(o.last_sent_pn_),
      round_end_pn_(o.round_end_pn_),
      rounds_(o.rounds_),
      acked_(o.acked_),
      lost_(o.lost_),
      sent_(o.sent_),
      first_loss_sent_(o.first_loss_sent_),
      recovery_start_(o.recovery_start_),
      growth_steps_(o.growth_steps_),
      hide_losses_(o.hide_losses_) {}

void LossAware::on_sent(Instant now, uint64_t bytes, uint64_t last_packet_number) {
  last_sent_pn_ = last_packet_number;
  sent_ += bytes;
  inner_->on_sent(now, bytes, last_packet_number);
}

void LossAware::on_ack(Instant now, Instant sent, uint64_t bytes, bool app_limited, const RttEstimate& rtt) {
  acked_ += bytes;
  inner_->on_ack(now, sent, bytes, app_limited, rtt);
}

void LossAware::on_end_acks(Instant now, uint64_t in_flight, bool app_limited,
                            std::optional<uint64_t> largest_acked) {
  inner_->on_end_acks(now, in_flight, app_limited, largest_acked);

  uint64_t total = acked_ + lost_;
  double ftotal = static_cast<double>(total);
  // A heavy burst closes the sample before the round ends. With an mtu of 1200 and a thresh of
  // 0.02, that takes at least 19200 lost bytes which also exceed 6% of the total.
  bool heavy = lost_ >= 16 * mtu_ && static_cast<double>(lost_) > 3 * thresh_ * ftotal;
  bool round_ended = false;
  // A round ends when a packet sent after the last round's end is acked: if 50 was the last number
  // sent at that moment, the next round needs an ack above 50.
  if (largest_acked && *largest_acked > round_end_pn_) {
    round_end_pn_ = last_sent_pn_;
    rounds_ += 1;
    round_ended = true;
  }
  if (!(heavy || (round_ended && total >= 100 * mtu_))) return;

  // A heavy burst can arrive before any round has ended, so the divisor is at least 1.
  uint64_t r = std::max<uint64_t>(rounds_, 1);
  bool showed_loss = first_loss_sent_ && static_cast<double>(lost_) > thresh_ * ftotal;
  uint64_t per_round = showed_loss ? acked_ / r : sent_ / r;
  std::optional<Instant> loss_time = first_loss_sent_;
  uint64_t sample_lost = lost_;

  rounds_ = acked_ = lost_ = sent_ = 0;
  first_loss_sent_.reset();

  if (hide_losses_) {
    if (showed_loss) {
      inner_->on_congestion_event(now, *loss_time, false, sample_lost);
      recovery_start_ = now;
    }
    return;
  }
  uint64_t floor4 = 4 * mtu_;
  if (showed_loss) {
    // The cap falls to the bytes delivered per round but does not rise above the present window:
    // 60000 per round gives 60000 under a window of 80000, and 50000 under one of 50000.
    cap_ = std::min(std::max(per_round, floor4), std::max(std::min(inner_->window(), cap_), floor4));
    growth_steps_ = 0;
    recovery_start_ = now;
  } else if (cap_ != UINT64_MAX) {
    // The cap grows only when at least three quarters of it was used and it is what holds the
    // window down. Steps double from one mtu up to 256 and start over after a loss.
    if (4 * per_round >= 3 * cap_ && cap_ < inner_->window()) {
      cap_ += mtu_ << std::min<uint32_t>(growth_steps_, 8);
      growth_steps_ += 1;
    }
  }
}

void LossAware::on_congestion_event(Instant now, Instant sent, bool persistent, uint64_t lost_bytes) {
  if (recovery_start_ && sent <= *recovery_start_) return;  // a burst already reacted to
  lost_ += lost_bytes;
  first_loss_sent_ = first_loss_sent_ ? std::min(*first_loss_sent_, sent) : sent;
  if (persistent) {
    cap_ = UINT64_MAX;
    growth_steps_ = 0;
    inner_->on_congestion_event(now, sent, persistent, lost_bytes);
    return;
  }
  if (!hide_losses_) inner_->on_congestion_event(now, sent, persistent, lost_bytes);
}

void LossAware::on_mtu_update(uint16_t mtu) {
  mtu_ = mtu;
  inner_->on_mtu_update(mtu);
}

uint64_t LossAware::window() const { return std::max(std::min(inner_->window(), cap_), 4 * mtu_); }

Metrics LossAware::metrics() const {
  Metrics m = inner_->metrics();
  m.congestion_window = window();
  return m;
}

std::unique_ptr<Controller> LossAware::clone() const { return std::make_unique<LossAware>(*this); }

uint64_t LossAware::initial_window() const { return inner_->initial_window(); }

std::unique_ptr<Controller> FixedConfig::build(Instant, uint16_t current_mtu) const {
  return std::make_unique<Fixed>(rate, current_mtu);
}

Fixed::Fixed(uint64_t rate, uint64_t mtu) : rate_(rate), mtu_(mtu), window_(std::max(rate / 10, 4 * mtu)) {}

void Fixed::on_ack(Instant, Instant, uint64_t, bool, const RttEstimate& rtt) {
  Duration d = rtt.smoothed ? *rtt.smoothed : rtt.latest;
  double secs = std::chrono::duration<double>(d).count();
  // At a rate of 1250000 bytes per second and a round trip of 100 ms this gives 100000 bytes.
  double w = static_cast<double>(rate_) * secs / 1.25;
  window_ = std::max(static_cast<uint64_t>(w), 4 * mtu_);
}

uint64_t Fixed::initial_window() const { return std::max(rate_ / 10, 4 * mtu_); }

}  // namespace mavu_net::cc
