/*
 * Keeps the panel connected to the agent over a Unix stream socket. ipc_loop connects, reports the
 * state through the proxy and hands the connection to serve, which subscribes and then relays both
 * ways: queued requests go out as lines, and incoming lines become posted events. fill and serve
 * share one Conn, where a finished line waits between them. A lost connection leads to a new
 * attempt after timings.retry, while a closed request queue ends the loop for good.
 */
#include "mavu_ui/ipc_client.hpp"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <limits>

#include "mavu_base/gcc_warnings.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"

namespace mavu_ui {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using mavu_rt::awaitable;
namespace ipc = mavu_proto::ipc;

std::filesystem::path socket_path(const mavu_base::Env& env) {
  if (auto data = env.get("MAVU_AGENT_DATA")) return std::filesystem::path(*data) / "agent.sock";
  // Without HOME the path turns out relative: "Library/Application Support/Mavu Host/agent.sock".
  std::filesystem::path home = env.get("HOME").value_or("");
  return home / "Library/Application Support/Mavu Host" / "agent.sock";
}

bool usable_socket_path(std::string_view path) {
  // 103 bytes pass, 104 do not. ipc_loop treats a refused path as a failed attempt, so the
  // endpoint constructor, which throws on a path too long for a socket address, never sees it.
  return path.size() < 104 && path.find('\0') == std::string_view::npos;
}

std::optional<ipc::IpcEvent> decode_line(std::string_view line) {
  // The newline has to go first: "x\r\n" then becomes "x", whereas testing for the carriage return
  // first would leave it in place.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  try {
    return ipc::read_event(line);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// g++ 12 pairs the coroutine frames' sized delete with the wrong allocation
// function: a false positive of its coroutine lowering.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

namespace {

// One connection's read side: bytes cut into lines, the next line kept here
// until it is served so that a read that loses a select loses nothing.
struct Conn {
  explicit Conn(stream_protocol::socket s) : sock(std::move(s)) {}
  stream_protocol::socket sock;
  ipc::LineSplitter lines{std::numeric_limits<std::size_t>::max()};
  std::optional<ipc::Line> ready;
  bool ended = false;  // end of stream or read error, after `ready`
  std::array<char, 8192> buf{};
};

// Returns once a line (or the end) is waiting in the connection.
awaitable<void> fill(Conn& c) {
  while (!c.ready && !c.ended) {
    // One read can bring several lines, so those already buffered are handed out before the socket
    // is read again.
    if ((c.ready = c.lines.next())) break;
    boost::system::error_code ec;
    std::size_t n = co_await c.sock.async_read_some(asio::buffer(c.buf), asio::redirect_error(asio::use_awaitable, ec));
    // A cancelled read is not the end of the connection: ended stays false, and the next fill
    // reads on from the same socket and splitter.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec || n == 0) {
      c.ready = c.lines.finish();
      c.ended = true;
      break;
    }
    c.lines.feed(std::string_view(c.buf.data(), n));
  }
}

awaitable<bool> write_all(stream_protocol::socket& s, const std::string& bytes) {
  boost::system::error_code ec;
  co_await asio::async_write(s, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

enum class End { lost, queue_closed };

awaitable<End> serve(Conn& c, const EventProxy& proxy, RequestRx& requests) {
  if (!co_await write_all(c.sock, ipc::write_request(ipc::cmd::Subscribe{}))) co_return End::lost;
  for (;;) {
    auto r = co_await mavu_rt::select(mavu_rt::on::recv(requests), mavu_rt::on::task(fill(c)));
    if (r.index() == 0) {
      auto& req = std::get<0>(r);
      if (!req) co_return End::queue_closed;
      std::string line;
      line.reserve(128);
      line = ipc::write_request(*req);
      if (!co_await write_all(c.sock, line)) co_return End::lost;
      continue;
    }
    // Tested before ended, so that a last line delivered together with the end of the stream is
    // still served; the next round then finds ended set.
    if (c.ready) {
      ipc::Line l = std::move(*c.ready);
      c.ready.reset();
      if (l.kind != ipc::Line::Kind::text) co_return End::lost;  // not UTF-8: a read error
      // A line that does not decode is skipped and the connection stays up.
      if (auto ev = decode_line(l.text)) proxy.post({UserEv::Agent{std::move(*ev)}});
      continue;
    }
    if (c.ended) co_return End::lost;
  }
}

}  // namespace

awaitable<void> ipc_loop(EventProxy proxy, RequestRx requests, mavu_base::Env env, IpcTimings timings) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    const std::string path = socket_path(env).string();
    std::optional<stream_protocol::socket> sock;
    if (usable_socket_path(path)) {
      stream_protocol::socket s(ex);
      boost::system::error_code ec;
      co_await s.async_connect(stream_protocol::endpoint(path), asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) sock.emplace(std::move(s));
    }
    if (!sock) {
      // Requests that piled up while no agent could be reached are thrown away, so a later
      // connection does not send them.
      while (requests.try_recv()) {
      }
      if (timings.failed_attempt) timings.failed_attempt();
      co_await mavu_rt::sleep(timings.retry);
      continue;
    }
    proxy.post({UserEv::Connected{true}});
    Conn c(std::move(*sock));
    End end = co_await serve(c, proxy, requests);
    boost::system::error_code ignored;
    c.sock.close(ignored);
    if (end == End::queue_closed) co_return;
    proxy.post({UserEv::Connected{false}});
    co_await mavu_rt::sleep(timings.retry);
  }
}

MAVU_GCC_IGNORE_END

}  // namespace mavu_ui
