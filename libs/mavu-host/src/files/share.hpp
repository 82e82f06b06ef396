#pragma once
// A stream's share of the blocking pool, and waits for its jobs that end
// when nobody is left to answer.
#include <cstdint>
#include <optional>
#include <utility>

#include "mavu_base/error.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_rt/all.hpp"

namespace mavu_host::files::detail {

// The share of the session `session` when it is not 0, else of the
// connection, else a new one for this stream alone.
mavu_rt::BlockingShare share_for(uint64_t session, const std::optional<mavu_net::quic::Connection>& conn);

// Nobody is left to answer: the controller stopped the stream, or its
// connection is gone.
class StreamGone : public mavu_base::Error {
 public:
  StreamGone() : mavu_base::Error("the controller stopped the stream or left") {}
};

// The result of `work`, or StreamGone once the controller has stopped the
// stream or its connection is gone: nobody waits for the answer any more, so
// a job still queued is withdrawn and one that hangs is left behind.
template <class T>
boost::asio::awaitable<T> unless_stopped(mavu_net::quic::SendStream& tx, boost::asio::awaitable<T> work) {
  auto stopped = tx.stopped();
  auto first = mavu_rt::select_biased(mavu_rt::on::task(std::move(work)), mavu_rt::on::task(std::move(stopped)));
  auto r = co_await std::move(first);
  if (r.index() == 1) throw StreamGone();
  co_return std::move(std::get<0>(r));
}

}  // namespace mavu_host::files::detail
