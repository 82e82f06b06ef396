// The stop on SIGTERM (what the service manager sends, also while an update
// reloads the agent) and on SIGINT (Ctrl-C in a terminal, which would
// otherwise end the agent with its last log lines unwritten): the controllers
// are prepared for the agent's return, the signalling server is left when
// signed in, the logs are flushed and the process ends with 0.
#include <unistd.h>

#include <csignal>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mavu_agent/program.hpp"
#include "mavu_agent/update.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/all.hpp"

namespace mavu_agent {

namespace rt = mavu_rt;
namespace asio = boost::asio;

rt::awaitable<void> stop_now(std::shared_ptr<state::AgentState> st, std::function<void(int)> exit,
                             std::chrono::milliseconds linger) {
  MAVU_INFO("mavu_agent", "stopping: telling the controllers");
  auto prep = update::prepare_restart(st);
  co_await std::move(prep);
  if (st->status().online) {
    st->sign_off.notify_one();
    co_await rt::sleep(st->clock(), linger);
  }
  mavu_base::log::flush();
  exit(0);
}

rt::awaitable<void> stop_watch(std::shared_ptr<state::AgentState> st) {
  auto ex = co_await asio::this_coro::executor;
  std::optional<asio::signal_set> signals;
  try {
    signals.emplace(ex, SIGTERM, SIGINT);
  } catch (const std::exception&) {
    co_return;
  }
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await signals->async_wait(token);
  if (ec) co_return;
  // A second signal while stopping stays with the signal set, which is
  // never waited on again: it changes nothing.
  auto stop = stop_now(std::move(st), [](int status) { ::_exit(status); });
  co_await std::move(stop);
}

}  // namespace mavu_agent
