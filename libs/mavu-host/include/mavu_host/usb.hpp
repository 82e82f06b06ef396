#pragma once
// USB redirection streams: this host never takes over a controller's
// device, so every such stream ends with a refusal.
#include "mavu_rt/common.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_host::usb {

template <class T>
using awaitable = boost::asio::awaitable<T>;

// Checks the bus id, waits up to `prefetch_wait` for the controller's
// prefetch and refuses (view-only sessions at once).
awaitable<void> serve(mavu_net::quic::SendStream& tx, mavu_net::quic::RecvStream& rx, std::string busid,
                      bool view_only,
                      std::chrono::steady_clock::duration prefetch_wait = std::chrono::seconds(15));

// Writes the refusal with its Text as tail and finishes the stream; never fails.
awaitable<void> refuse(mavu_net::quic::SendStream& tx, const mavu_proto::text::Text& why);

// 1 to 31 ASCII letters, digits, "-", ".", "_" or ":".
bool valid_busid(std::string_view busid);

}  // namespace mavu_host::usb
