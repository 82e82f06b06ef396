#include "mavu_testing/port_client.hpp"

#include "mavu_net/framing.hpp"

namespace mavu_testing {

namespace framing = mavu_net::framing;

PortClient::awaitable<PortClient> PortClient::open(mavu_net::quic::Connection conn, std::string target) {
  auto [tx, rx] = co_await conn.open_bi();
  PortClient c{std::move(tx), std::move(rx)};
  const mavu_proto::ports::PortOpen m{std::move(target)};
  co_await framing::send_msg(c.tx, m);
  co_return c;
}

PortClient::awaitable<std::optional<PortClient::Reply>> PortClient::reply() {
  std::optional<std::vector<uint8_t>> body;
  try {
    body = co_await framing::recv_frame(rx);
  } catch (const mavu_net::quic::StreamError&) {
    co_return std::nullopt;  // reset by the host
  }
  if (!body) co_return std::nullopt;
  auto d = mavu_proto::decode_tail<mavu_proto::ports::PortReply>(*body);
  co_return Reply{std::move(d.msg), d.tail.get<mavu_proto::text::Text>()};
}

}  // namespace mavu_testing
