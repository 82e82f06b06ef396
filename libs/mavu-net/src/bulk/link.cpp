// The bulk gate's view of a real QUIC connection.
#include "mavu_rt/select.hpp"
#include "mavu_net/bulk.hpp"

namespace mavu_net::bulk {

namespace {

class QuicLink final : public Link {
 public:
  explicit QuicLink(quic::Connection c) : c_(std::move(c)) {}
  uint64_t identity() const override { return c_.id(); }
  uint64_t udp_tx_bytes() const override { return c_.stats().udp_tx_bytes; }
  std::optional<quic::CloseReason> close_reason() const override { return c_.close_reason(); }

  // The close wait is cancelled when the timer wins.
  awaitable<void> pause(Duration d) override {
    namespace rt = mavu_rt;
    if (c_.close_reason()) co_return;
    co_await rt::select(rt::on::sleep(d), rt::on::task(c_.closed()));
  }

 private:
  quic::Connection c_;
};

}  // namespace

std::shared_ptr<Link> link_of(quic::Connection conn) { return std::make_shared<QuicLink>(std::move(conn)); }

}  // namespace mavu_net::bulk
