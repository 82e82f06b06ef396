#include "mavu_net/framing.hpp"

#include "mavu_base/rt/select.hpp"
#include "mavu_base/rt/time.hpp"

namespace mavu_net::framing {

FrameTooLarge::FrameTooLarge(uint64_t length)
    : mavu_base::Error("frame too large: " + std::to_string(length)), length_(length) {}

awaitable<void> send_frame(quic::SendStream& tx, std::span<const uint8_t> frame) {
  co_await tx.write_all(frame);
}

awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx) {
  uint8_t len[mavu_proto::kFrameHeader];
  size_t got = 0;
  while (got < sizeof len) {
    auto n = co_await rx.read(std::span<uint8_t>(len + got, sizeof len - got));
    if (!n) {
      if (got == 0) co_return std::nullopt;  // ended between frames
      throw quic::StreamError(quic::StreamError::Kind::FinishedEarly,
                              "stream finished early (" + std::to_string(got) + " bytes read)", 0, got);
    }
    got += *n;
  }
  uint32_t body_len = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
  // Checked before allocating, so a peer cannot make us allocate more than the cap.
  if (body_len > kMaxFrame) throw FrameTooLarge(body_len);
  Bytes body(body_len);
  if (body_len) co_await rx.read_exact(body);
  co_return body;
}

awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx, Deadline deadline) {
  namespace rt = mavu_base::rt;
  auto read = rt::on::task(recv_frame(rx));
  auto timer = rt::on::sleep_until(deadline);
  auto r = co_await rt::select_biased(std::move(read), std::move(timer));
  if (r.index() == 1) throw ReadTimedOut();
  co_return std::move(std::get<0>(r));
}

awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx, std::chrono::steady_clock::duration timeout) {
  return recv_frame(rx, std::chrono::steady_clock::now() + timeout);
}

}  // namespace mavu_net::framing
