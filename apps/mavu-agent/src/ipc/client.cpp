// The one-shot client of the control socket, for the agent's subcommands.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "ipc/wire.hpp"
#include "mavu_agent/ipc.hpp"
#include "mavu_rt/time.hpp"

namespace mavu_agent::ipc {

namespace asio = boost::asio;
namespace rt = mavu_rt;
namespace pipc = mavu_proto::ipc;
using asio::local::stream_protocol;

namespace {

// Flushes after each line, so that a reader on a pipe sees it at once. False, for instance when
// the output is closed, makes exchange() stop.
bool to_stdout(std::string_view line) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return false;
  if (std::fputc('\n', stdout) == EOF) return false;
  return std::fflush(stdout) == 0;
}

// The message of an `error` answer line.
std::optional<std::string> error_of(std::string_view line) {
  // A line that cannot be parsed is not an error here; exchange() has already passed it on as it
  // came.
  try {
    auto e = pipc::read_event(line);
    if (auto* err = std::get_if<pipc::event::Error>(&e)) return err->message;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Sends one request and passes the answer lines to out. The arguments are taken by value because
// the coroutine needs them after it has been suspended.
rt::awaitable<ClientOutcome> exchange(IpcRequest request, ClientOptions options) {
  auto out = options.out ? std::move(options.out) : std::function<bool(std::string_view)>(to_stdout);
  const auto path = socket_path(options.env);
  auto ex = co_await asio::this_coro::executor;
  stream_protocol::socket sock(ex);
  boost::system::error_code ec;
  stream_protocol::endpoint at;
  try {
    // The constructor throws when the path is too long for a socket address; callers get that as
    // an Error like other failures.
    at = stream_protocol::endpoint(path.string());
  } catch (const boost::system::system_error& e) {
    throw mavu_base::Error(e.code().message());
  }
  co_await sock.async_connect(at, asio::redirect_error(asio::use_awaitable, ec));
  // These codes mean that nobody listens at the path. The separate type lets a caller tell a
  // missing agent from a broken connection.
  if (ec == asio::error::connection_refused || ec == asio::error::not_found ||
      ec == boost::system::errc::no_such_file_or_directory)
    throw NoAgent(ec.message());
  if (ec) throw mavu_base::Error(ec.message());

  std::string buf;
  buf.reserve(128);
  buf = pipc::write_request(request);
  co_await asio::async_write(sock, asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw mavu_base::Error(ec.message());

  const bool watch = std::holds_alternative<cmd::Subscribe>(request);
  ClientOutcome outcome;
  // The largest size_t as the limit: an answer line may have any length.
  pipc::LineSplitter lines(std::numeric_limits<std::size_t>::max());
  std::array<char, wire::kReadBuffer> chunk;
  bool at_end = false;
  for (;;) {
    // After the end of the stream, finish() hands out a last line that lacks its newline.
    std::optional<pipc::Line> line = at_end ? lines.finish() : lines.next();
    if (!line) {
      if (at_end) co_return outcome;
      const std::size_t n =
          co_await sock.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
      // The end of the stream is no failure. If no line came at all, the outcome simply has lines
      // at 0.
      if (ec == asio::error::eof) {
        at_end = true;
      } else if (ec) {
        throw mavu_base::Error(ec.message());
      } else {
        lines.feed(std::string_view(chunk.data(), n));
      }
      continue;
    }
    if (line->kind == pipc::Line::Kind::not_utf8) throw mavu_base::Error(std::string(pipc::kNotUtf8));
    // A line that out refuses is not counted, and reading ends without an error.
    if (!out(line->text)) co_return outcome;
    ++outcome.lines;
    // While watching, a later error line replaces an earlier one.
    if (auto err = error_of(line->text)) outcome.error = std::move(err);
    // Other requests are done after their first line; a subscription reads on until the stream
    // ends or out refuses.
    if (!watch) co_return outcome;
  }
}

// Whole seconds are given as such: 5000 ms gives "5 s", 1500 ms gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

rt::awaitable<ClientOutcome> client(IpcRequest request, ClientOptions options) {
  // A subscription may stay silent for as long as nothing changes, so it gets no time limit.
  if (std::holds_alternative<cmd::Subscribe>(request)) {
    auto work = exchange(std::move(request), std::move(options));
    co_return co_await std::move(work);
  }
  // A hung agent must not hang the subcommand that asked it.
  const auto limit = options.answer_limit;
  bool late = false;
  ClientOutcome outcome;
  try {
    auto work = rt::timeout(limit, exchange(std::move(request), std::move(options)));
    outcome = co_await std::move(work);
  } catch (const rt::TimedOut&) {
    late = true;
  }
  if (late) throw mavu_base::Error("the agent did not answer within " + seconds_text(limit));
  co_return outcome;
}

}  // namespace mavu_agent::ipc

MAVU_GCC_IGNORE_END
