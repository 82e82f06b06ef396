// One control connection: the reader and command loop, the ordered answer
// queue with its writer task (which closes a client that takes nothing while
// its queue is full), and the subscription forwarders.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "ipc/commands.hpp"
#include "ipc/wire.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/broadcast.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/task.hpp"

namespace mavu_agent::ipc {

namespace asio = boost::asio;
namespace rt = mavu_rt;
namespace ev = mavu_proto::ipc::event;
using asio::local::stream_protocol;
using Socket = std::shared_ptr<stream_protocol::socket>;
using Queue = rt::mpsc::Sender<IpcEvent>;

namespace {

// Set by the writer when it closes a client that takes no answers, so the
// command loop stops there instead of running what that client still sent.
struct Cut {
  bool done = false;  // on the connection's strand
};

rt::awaitable<boost::system::error_code> write_line(Socket sock, std::string buf) {
  boost::system::error_code ec;
  co_await asio::async_write(*sock, asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

// Waits for the write of one line. A client that has not taken a line for
// the stall limit while its queue is full is closed: the bound on what waits
// for it would otherwise keep its place, and its share of the agent, for
// ever. A client that reads slowly, or has less queued, is waited for.
rt::awaitable<bool> line_written(Socket sock, rt::JoinHandle<boost::system::error_code> write,
                                 const rt::mpsc::Receiver<IpcEvent>& rx, Cut& cut) {
  const auto clock = rt::current_clock();
  auto check_at = clock->now() + wire::kStallLimit;
  rt::TaskGuard guard(write);
  for (;;) {
    auto done = guard.finished();  // named: see the g++ 12 rule
    auto got = co_await rt::select_biased(rt::on::task(std::move(done)), rt::on::sleep_until(clock, check_at));
    if (got.index() == 0) co_return !write.result();
    if (rx.size() >= wire::kAnswerQueue) break;
    check_at = clock->now() + wire::kStallCheck;
  }
  MAVU_WARN("mavu_agent::ipc", "control client closed: it takes none of its answers",
            {{"queued", static_cast<int64_t>(rx.size())}});
  cut.done = true;
  boost::system::error_code ignored;
  sock->close(ignored);
  co_return false;
}

// Writes the queued events in order until the queue is closed and empty or
// a write fails (the client is gone); then later answers are dropped.
rt::awaitable<void> writer(Socket sock, rt::mpsc::Receiver<IpcEvent> rx, std::shared_ptr<Cut> cut) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    std::optional<IpcEvent> event = co_await rx.recv();
    if (!event) co_return;
    std::string buf;
    buf.reserve(128);
    try {
      buf = mavu_proto::ipc::write_event(*event);
    } catch (const std::exception&) {
      buf = "\n";  // an event that cannot be encoded still takes its place in the order
    }
    // On this strand too, so the socket is never touched from two threads.
    auto write = rt::spawn_on(ex, write_line(sock, std::move(buf)));
    auto written = line_written(sock, std::move(write), rx, *cut);  // named: see the g++ 12 rule
    if (!co_await std::move(written)) co_return;
  }
}

// Copies the broadcast into one connection's queue. A receiver that fell
// behind, or whose client let the queue fill up, stops here, silently: its
// connection keeps being answered, and it no longer counts as a subscribed
// interface.
rt::awaitable<void> forwarder(rt::broadcast::Receiver<IpcEvent> rx, Queue tx) {
  for (;;) {
    auto got = co_await rx.recv();
    if (got.index() != 0) co_return;  // lagged or closed
    if (!tx.try_send(std::move(std::get<0>(got)))) co_return;  // full or gone
  }
}

// Queues an answer, waiting while the queue is full: the client's requests
// are then no longer read. A gone writer is no reason to stop reading.
rt::awaitable<void> queue_answer(Queue& tx, IpcEvent answer) {
  auto queued = tx.try_send(std::move(answer));
  if (queued || queued.error() != rt::SendError::full) co_return;
  MAVU_DEBUG("mavu_agent::ipc", "control client's answers fill its queue: its requests wait");
  auto sending = tx.send(std::move(queued).value());  // named: see the g++ 12 rule
  (void)co_await std::move(sending);
}

struct Read {
  boost::system::error_code ec;
  std::size_t n = 0;
};

rt::awaitable<Read> read_some(std::shared_ptr<stream_protocol::socket> sock, asio::mutable_buffer buf) {
  Read r;
  r.n = co_await sock->async_read_some(buf, asio::redirect_error(asio::use_awaitable, r.ec));
  co_return r;
}

}  // namespace

namespace detail {

rt::awaitable<void> handle_socket(std::shared_ptr<stream_protocol::socket> sock, AgentPtr st, Hooks hooks) {
  auto ex = co_await asio::this_coro::executor;
  auto channel = rt::mpsc::channel<IpcEvent>(wire::kAnswerQueue);
  std::optional<Queue> tx(std::move(channel.first));
  auto cut = std::make_shared<Cut>();
  // On this task's strand, so the socket is never touched from two threads.
  auto writing = rt::spawn_on(ex, writer(sock, std::move(channel.second), cut));

  // The subscriptions' forwarders: they end with the connection, whatever
  // ends it, so a client that left stops counting as a listening interface
  // at once rather than at the next event.
  std::vector<rt::TaskGuard> forwarders;

  wire::Intake intake;
  std::array<char, wire::kReadBuffer> buf;
  std::optional<std::string> failure;
  bool at_end = false;
  bool idle = false;
  // Counted from the connection's start and from each answer queued: the
  // loop reads only when no command of this client is running.
  const auto clock = rt::current_clock();
  auto idle_at = clock->now() + wire::kIdleLimit;
  for (;;) {
    if (cut->done) break;
    std::optional<wire::Step> step = at_end ? intake.finish() : intake.next();
    if (!step) {
      if (at_end) break;
      Read r;
      if (forwarders.empty()) {  // never subscribed: the idle limit applies
        auto got = co_await rt::select_biased(rt::on::task(read_some(sock, asio::buffer(buf))),
                                              rt::on::sleep_until(clock, idle_at));
        if (got.index() == 1) {
          idle = true;
          break;
        }
        r = std::get<0>(std::move(got));
      } else {
        auto reading = read_some(sock, asio::buffer(buf));
        r = co_await std::move(reading);
      }
      if (r.ec == asio::error::eof) {
        at_end = true;
      } else if (cut->done) {
        break;  // the writer closed the socket under the read
      } else if (r.ec) {
        failure = r.ec.message();
        break;
      } else {
        intake.feed(std::string_view(buf.data(), r.n));
      }
      continue;
    }
    idle_at = clock->now() + wire::kIdleLimit;
    if (step->kind == wire::Step::Kind::read_error) {
      failure = std::move(step->text);
      break;
    }
    if (step->kind == wire::Step::Kind::answer_error) {
      auto queueing = queue_answer(*tx, ev::Error{std::move(step->text)});  // named: see the g++ 12 rule
      co_await std::move(queueing);
      continue;
    }
    if (std::holds_alternative<cmd::Subscribe>(*step->request)) {
      // Subscribed before the snapshot, so no change falls between the two.
      // Requests that wait for the local user follow the snapshot, oldest
      // first, so an interface that comes late (a panel restarted) can
      // still answer them.
      auto sub = st->subscribe();
      auto rx = std::move(sub.events);
      auto queued = tx->try_send(ev::Status{st->status()});
      bool room = static_cast<bool>(queued);
      for (auto& w : sub.waiting)
        if (room) room = static_cast<bool>(tx->try_send(std::move(w)));
      if (room) {
        std::erase_if(forwarders, [](const rt::TaskGuard& f) { return f.is_finished(); });
        forwarders.emplace_back(rt::spawn(forwarder(std::move(rx), *tx)));
      } else if (queued) {
        rx = {};  // at the cap on the way: answered, without events
      } else if (queued.error() == rt::SendError::full) {
        // Already at the cap: answered, but without events, as a forwarder
        // that reached it; the waiting must not count as a subscriber.
        rx = {};
        auto sending = tx->send(std::move(queued).value());
        (void)co_await std::move(sending);
      }
      continue;
    }
    IpcEvent answer = co_await detail::run_command(*step->request, st, hooks);
    auto queueing = queue_answer(*tx, std::move(answer));  // named: see the g++ 12 rule
    co_await std::move(queueing);
    idle_at = clock->now() + wire::kIdleLimit;
  }
  // End of input or a read error: the client is gone or has said all it
  // will. The forwarders end here, with their broadcast receivers and their
  // hold on the queue, before the writer is left to drain it.
  for (auto& f : forwarders) f.abort();
  for (auto& f : forwarders) co_await f.finished();
  forwarders.clear();
  tx.reset();
  if (idle) {
    // Whatever is still queued has waited as long: the client is not reading.
    MAVU_DEBUG("mavu_agent::ipc", "idle control client closed");
    boost::system::error_code ignored;
    sock->close(ignored);
  }
  if (failure) {
    // The writer runs on by itself and still writes what is queued.
    throw mavu_base::Error(std::move(*failure));
  }
  co_await writing.join();
}

}  // namespace detail

namespace {
std::shared_ptr<stream_protocol::socket> adopt(const asio::any_io_executor& ex, int fd) {
  auto sock = std::make_shared<stream_protocol::socket>(ex);
  boost::system::error_code ec;
  sock->assign(stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    throw mavu_base::Error(ec.message());
  }
  return sock;
}
}  // namespace

rt::awaitable<void> handle(int fd, AgentPtr st, Hooks hooks) {
  auto ex = co_await asio::this_coro::executor;
  auto sock = adopt(ex, fd);
  auto work = detail::handle_socket(std::move(sock), std::move(st), std::move(hooks));
  co_await std::move(work);
}

rt::awaitable<void> serve(int fd, AgentPtr st, Hooks hooks) {
  try {
    auto work = handle(fd, std::move(st), std::move(hooks));
    co_await std::move(work);
  } catch (const mavu_base::Error& e) {
    MAVU_DEBUG("mavu_agent::ipc", "ipc client: " + e.to_string());
  }
}

}  // namespace mavu_agent::ipc

MAVU_GCC_IGNORE_END
