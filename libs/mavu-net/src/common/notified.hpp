#pragma once
// The wait of every loop of the socket and the endpoint that takes something
// (a datagram, stream bytes, a connection) after a wake-up.
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "mavu_rt/notify.hpp"

namespace mavu_net::detail {

// Waits for `n`; a cancelled wait throws operation_aborted, and so does a wake
// that was already on its way when the cancellation came, so that a cancelled
// caller (the loser of a select) never takes an item that nobody receives.
inline mavu_rt::awaitable<void> notified_or_abort(mavu_rt::Notify& n) {
  co_await n.notified();
  auto cs = co_await boost::asio::this_coro::cancellation_state;
  if (cs.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace mavu_net::detail
