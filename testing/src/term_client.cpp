/*
 * Drives a console stream for tests: opening it sends a first message, and later calls send input
 * or sizes and read what comes back. Reads go through `next`, which gathers the output text and
 * the start message on the way, so the higher-level readers build on what earlier reads left.
 */
#include "mavu_testing/term_client.hpp"

#include "mavu_base/error.hpp"
#include "mavu_net/framing.hpp"

namespace mavu_testing {

namespace framing = mavu_net::framing;
namespace console = mavu_proto::console;

TermClient::awaitable<TermClient> TermClient::open(mavu_net::quic::Connection conn, uint16_t cols, uint16_t rows) {
  const ConsoleIn first{console::Open{cols, rows}};
  co_return co_await open_with(std::move(conn), first);
}

// Lets a test choose the first message, even one other than an open request.
TermClient::awaitable<TermClient> TermClient::open_with(mavu_net::quic::Connection conn, ConsoleIn first) {
  auto [tx, rx] = co_await conn.open_bi();
  TermClient c(std::move(tx), std::move(rx));
  co_await c.send(first);
  co_return c;
}

TermClient::awaitable<void> TermClient::send(const ConsoleIn& msg) { co_await framing::send_msg(tx_, msg); }

TermClient::awaitable<void> TermClient::type(std::string_view text) {
  const ConsoleIn m{console::Input{mavu_proto::Bytes(text.begin(), text.end())}};
  co_await send(m);
}

TermClient::awaitable<void> TermClient::resize(uint16_t cols, uint16_t rows) {
  const ConsoleIn m{console::Resize{cols, rows}};
  co_await send(m);
}

// Empty once the stream has ended.
TermClient::awaitable<std::optional<TermClient::ConsoleOut>> TermClient::next() {
  auto m = co_await framing::recv_msg<ConsoleOut>(rx_);
  if (m) {
    if (auto* o = std::get_if<console::Output>(&*m)) out_.append(o->data.begin(), o->data.end());
    if (auto* s = std::get_if<console::Started>(&*m)) started_ = *s;
  }
  co_return m;
}

TermClient::awaitable<void> TermClient::read_until(std::string_view needle) {
  // Searches all output gathered so far, so text that came earlier matches at once, and so does
  // text split over two messages.
  while (out_.find(needle) == std::string::npos) {
    auto m = co_await next();
    if (!m) throw mavu_base::Error("terminal stream ended before \"" + std::string(needle) + "\"; got: " + out_);
  }
}

// Reads until the stream ends. A lost connection counts as an end too and is noted in the result;
// other stream errors are passed on.
TermClient::awaitable<TermClient::End> TermClient::read_to_end() {
  End end;
  for (;;) {
    std::optional<ConsoleOut> m;
    try {
      m = co_await next();
    } catch (const mavu_net::quic::ConnectionError&) {
      end.connection_closed = true;  // the host closed the connection
      break;
    } catch (const mavu_net::quic::StreamError& e) {
      if (e.kind() != mavu_net::quic::StreamError::Kind::ConnectionLost) throw;
      end.connection_closed = true;
      break;
    }
    if (!m) break;
    if (auto* e = std::get_if<console::Exit>(&*m)) end.exit = *e;
    // The exit is recorded first, so only output that arrives after it sets the flag.
    if (std::holds_alternative<console::Output>(*m) && end.exit) end.output_after_exit = true;
  }
  // The start message may have been read by an earlier call, so it is taken from the member.
  end.started = started_;
  co_return end;
}

}  // namespace mavu_testing
