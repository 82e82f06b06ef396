#pragma once
// The seam between the signalling client and its WebSocket implementation
// (ws_beast.cpp, the one file that includes Beast).
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

#include "mavu_rt/common.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_net/signal_frames.hpp"
#include "mavu_net/tls_config.hpp"

namespace mavu_net::signal {

struct WsImpl;

// One WebSocket connection. Destroying the last reference closes the socket.
class WsCore {
 public:
  explicit WsCore(std::shared_ptr<WsImpl> impl) : impl_(std::move(impl)) {}
  ~WsCore();
  WsCore(const WsCore&) = delete;
  WsCore& operator=(const WsCore&) = delete;
  mavu_rt::awaitable<void> write_text(std::string text);
  mavu_rt::awaitable<void> close();
  // Starts the reader once; frames go to the returned queue.
  mavu_rt::mpsc::Receiver<WsFrame> start_reading();

 private:
  std::shared_ptr<WsImpl> impl_;
};

// The opening handshake on a connected TCP stream: TLS first when `tls` is
// set (server name and certificate check from `host`), then a GET of
// `target` with Host `authority`.
mavu_rt::awaitable<std::shared_ptr<WsCore>> ws_open(boost::asio::ip::tcp::socket sock, std::string host,
                                                         std::string authority, std::string target,
                                                         std::shared_ptr<const http::TlsConfig> tls);

}  // namespace mavu_net::signal
