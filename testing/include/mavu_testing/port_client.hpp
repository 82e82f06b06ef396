#pragma once
// The controller's side of one port-forwarding stream: sends PortOpen, reads
// PortReply (with its Text tail), then raw bytes both ways.
//
//   auto pc = co_await PortClient::open(conn, "127.0.0.1:8080");
//   auto reply = co_await pc.reply();          // Connected, or Failed + Text
//   co_await pc.tx.write_all(bytes); pc.tx.finish();
//   auto back = co_await pc.rx.read_to_end(limit);
#include <optional>
#include <string>

#include "mavu_rt/common.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/ports.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_testing {

struct PortClient {
  template <class T>
  using awaitable = mavu_rt::awaitable<T>;

  struct Reply {
    mavu_proto::ports::PortReply msg;
    std::optional<mavu_proto::text::Text> text;  // the Failed frame's tail
    bool connected() const { return std::holds_alternative<mavu_proto::ports::Connected>(msg); }
  };

  // Opens a stream and sends PortOpen with `target`.
  static awaitable<PortClient> open(mavu_net::quic::Connection conn, std::string target);
  // The host's answer; nullopt when the stream ended (or was reset) first.
  awaitable<std::optional<Reply>> reply();

  mavu_net::quic::SendStream tx;
  mavu_net::quic::RecvStream rx;
};

}  // namespace mavu_testing
