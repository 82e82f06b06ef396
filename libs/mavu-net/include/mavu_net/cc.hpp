#pragma once
// Congestion controllers of our own, behind the controller interface a QUIC
// transport asks how many bytes may be in flight.
//
// ngtcp2 (our transport) cannot host a controller of its own kind, so these
// run as tested logic only: the node maps the kinds that name them onto
// ngtcp2's built-in controllers and says so in its log.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace mavu_net::cc {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// What the transport knows of the round-trip time when it reports an ack.
struct RttEstimate {
  std::optional<Duration> smoothed;
  Duration latest{0};
};

struct Metrics {
  uint64_t congestion_window = 0;
  std::optional<uint64_t> ssthresh;
  std::optional<uint64_t> pacing_rate;
};

class Controller {
 public:
  virtual ~Controller() = default;
  virtual void on_sent(Instant now, uint64_t bytes, uint64_t last_packet_number) = 0;
  virtual void on_ack(Instant now, Instant sent, uint64_t bytes, bool app_limited, const RttEstimate& rtt) = 0;
  virtual void on_end_acks(Instant now, uint64_t in_flight, bool app_limited,
                           std::optional<uint64_t> largest_acked) = 0;
  virtual void on_congestion_event(Instant now, Instant sent, bool persistent, uint64_t lost_bytes) = 0;
  virtual void on_mtu_update(uint16_t mtu) = 0;
  virtual uint64_t window() const = 0;
  virtual Metrics metrics() const = 0;
  virtual std::unique_ptr<Controller> clone() const = 0;
  virtual uint64_t initial_window() const = 0;
};

class ControllerFactory {
 public:
  virtual ~ControllerFactory() = default;
  virtual std::unique_ptr<Controller> build(Instant now, uint16_t current_mtu) const = 0;
};

// Reacts to loss only when the share of lost bytes over a sample exceeds
// `thresh`, so random loss on a video path does not shrink the window.
struct LossAwareConfig final : ControllerFactory {
  std::shared_ptr<const ControllerFactory> inner;
  double thresh = 0.08;
  bool hide_losses = false;  // true for the CUBIC variant
  LossAwareConfig(std::shared_ptr<const ControllerFactory> inner_factory, double threshold, bool hide)
      : inner(std::move(inner_factory)), thresh(threshold), hide_losses(hide) {}
  std::unique_ptr<Controller> build(Instant now, uint16_t current_mtu) const override;
};

class LossAware final : public Controller {
 public:
  LossAware(std::unique_ptr<Controller> inner, uint64_t mtu, double thresh, bool hide_losses);
  LossAware(const LossAware& o);

  void on_sent(Instant now, uint64_t bytes, uint64_t last_packet_number) override;
  void on_ack(Instant now, Instant sent, uint64_t bytes, bool app_limited, const RttEstimate& rtt) override;
  void on_end_acks(Instant now, uint64_t in_flight, bool app_limited, std::optional<uint64_t> largest_acked) override;
  void on_congestion_event(Instant now, Instant sent, bool persistent, uint64_t lost_bytes) override;
  void on_mtu_update(uint16_t mtu) override;
  uint64_t window() const override;
  Metrics metrics() const override;
  std::unique_ptr<Controller> clone() const override;
  uint64_t initial_window() const override;

  const Controller& inner() const { return *inner_; }
  uint64_t cap() const { return cap_; }
  std::optional<Instant> recovery_start() const { return recovery_start_; }

 private:
  std::unique_ptr<Controller> inner_;
  uint64_t mtu_;
  uint64_t cap_ = UINT64_MAX;
  double thresh_;
  uint64_t last_sent_pn_ = 0;
  uint64_t round_end_pn_ = 0;
  uint64_t rounds_ = 0;
  uint64_t acked_ = 0;
  uint64_t lost_ = 0;
  uint64_t sent_ = 0;
  std::optional<Instant> first_loss_sent_;
  std::optional<Instant> recovery_start_;
  uint32_t growth_steps_ = 0;
  bool hide_losses_;
};

// Ignores loss and keeps the window at 80 % of rate x round-trip time.
struct FixedConfig final : ControllerFactory {
  uint64_t rate = 2'000'000;  // bytes per second
  explicit FixedConfig(uint64_t r = 2'000'000) : rate(r) {}
  std::unique_ptr<Controller> build(Instant now, uint16_t current_mtu) const override;
};

class Fixed final : public Controller {
 public:
  Fixed(uint64_t rate, uint64_t mtu);

  void on_sent(Instant, uint64_t, uint64_t) override {}
  void on_ack(Instant now, Instant sent, uint64_t bytes, bool app_limited, const RttEstimate& rtt) override;
  void on_end_acks(Instant, uint64_t, bool, std::optional<uint64_t>) override {}
  void on_congestion_event(Instant, Instant, bool, uint64_t) override {}
  void on_mtu_update(uint16_t mtu) override { mtu_ = mtu; }
  uint64_t window() const override { return window_; }
  Metrics metrics() const override { return Metrics{window_, std::nullopt, std::nullopt}; }
  std::unique_ptr<Controller> clone() const override { return std::make_unique<Fixed>(*this); }
  uint64_t initial_window() const override;

 private:
  uint64_t rate_;
  uint64_t mtu_;
  uint64_t window_;
};

}  // namespace mavu_net::cc
