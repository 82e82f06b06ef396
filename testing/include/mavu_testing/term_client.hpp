#pragma once
// The controller's side of a terminal connection: opens the terminal stream,
// sends ConsoleIn and reads ConsoleOut.
//
//   auto term = co_await TermClient::open(conn, 80, 24);
//   co_await term.type("echo hi; exit 3\n");
//   auto end = co_await term.read_to_end();   // end.output, end.exit
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mavu_rt/common.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/console.hpp"

namespace mavu_testing {

class TermClient {
 public:
  template <class T>
  using awaitable = mavu_rt::awaitable<T>;
  using ConsoleIn = mavu_proto::console::ConsoleIn;
  using ConsoleOut = mavu_proto::console::ConsoleOut;

  // Opens the terminal stream and sends Open with the size.
  static awaitable<TermClient> open(mavu_net::quic::Connection conn, uint16_t cols, uint16_t rows);
  // Opens the terminal stream and sends `first`, whatever it is.
  static awaitable<TermClient> open_with(mavu_net::quic::Connection conn, ConsoleIn first);

  awaitable<void> send(const ConsoleIn& msg);
  awaitable<void> type(std::string_view text);
  awaitable<void> resize(uint16_t cols, uint16_t rows);
  // The next message; nullopt at the end of the stream. Output is also
  // appended to output().
  awaitable<std::optional<ConsoleOut>> next();
  // Reads until the output holds `needle` (throws at the end of the stream).
  awaitable<void> read_until(std::string_view needle);

  struct End {
    std::optional<mavu_proto::console::Started> started;
    std::optional<mavu_proto::console::Exit> exit;
    bool output_after_exit = false;  // an Output that came after Exit
    bool connection_closed = false;  // ended by the connection's close, not the stream's end
  };
  // Everything up to the end of the stream or of the connection.
  awaitable<End> read_to_end();
  void finish() { tx_.finish(); }

  const std::string& output() const { return out_; }
  std::optional<mavu_proto::console::Started> started() const { return started_; }

 private:
  TermClient(mavu_net::quic::SendStream tx, mavu_net::quic::RecvStream rx) : tx_(std::move(tx)), rx_(std::move(rx)) {}
  mavu_net::quic::SendStream tx_;
  mavu_net::quic::RecvStream rx_;
  std::string out_;
  std::optional<mavu_proto::console::Started> started_;
};

}  // namespace mavu_testing
