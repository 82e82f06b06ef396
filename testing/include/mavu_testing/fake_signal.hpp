#pragma once
// A fake signalling server for tests: WebSocket at /v1/signal (any path is
// accepted and recorded), plain or TLS, on one or more addresses sharing one
// port. Each accepted connection follows a script: it may hang at the TCP,
// TLS or WebSocket stage, send texts first, challenge with a chosen nonce,
// verify the hello's signature and answer Welcome or Error, answer "ping"
// and Ping probes (or not, or late). The test then pushes server messages,
// closes or drops connections, and reads what the host sent.
//
//   FakeSignal server({});
//   auto signed_in = sign_in(server.url(), ...);
//   server.wait_signed_in(1);
//   server.send(0, mavu_proto::server_msg::Incoming{...});
//   auto msgs = server.messages(0);       // every ClientMsg the host wrote
//
// Connections are numbered from 0 in the order they were accepted. Serves on
// a thread of its own until destroyed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavu_proto/signal.hpp"
#include "mavu_testing/test_ca.hpp"

namespace mavu_testing {

enum class SignalHang {
  none,
  tcp,        // accept, then never read
  tls,        // accept, never start TLS (a plain server: as tcp)
  websocket,  // read the upgrade request, never answer it
};

enum class SignalAnswer {
  welcome,  // the script's Welcome
  error,    // the script's Error
  none,     // no answer to the hello
  custom,   // the script's custom text
  held,     // the Welcome, once the test calls release_welcome
};

struct SignalScript {
  SignalHang hang = SignalHang::none;
  std::vector<std::string> before_challenge;  // texts sent before the challenge
  bool ws_ping_before_challenge = false;      // a protocol ping frame first
  bool challenge = true;
  std::string nonce = "0123456789abcdef";  // sent as is
  SignalAnswer answer = SignalAnswer::welcome;
  mavu_proto::server_msg::Welcome welcome{42, "127.0.0.1", {"stun:127.0.0.1:3478"}, true, false, true};
  mavu_proto::server_msg::Error error{"refused", std::nullopt, std::nullopt, std::nullopt};
  std::string custom;
  // A hello whose signature does not verify is answered with
  // Error{"bad signature", "bad_signature"} instead.
  bool verify = true;
  // "ping" text frames and Ping probes after the sign-in.
  bool answer_ping = true;
  std::chrono::milliseconds ping_delay{0};
  bool answer_probe = true;
  std::chrono::milliseconds probe_delay{0};
};

struct FakeSignalOptions {
  std::vector<std::string> listen = {"127.0.0.1"};  // all on one port
  uint16_t port = 0;                                // 0: one the system picks
  std::optional<IssuedCert> cert;                   // TLS when set
  SignalScript script;                              // for connections without a pushed script
};

struct SignalConnection {
  std::string local;   // the address the host connected to, "127.0.0.1"
  std::string target;  // the upgrade request's target
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as received
  std::vector<std::string> texts;                            // every text frame from the host
  std::vector<std::optional<mavu_proto::ClientMsg>> messages;  // texts parsed (nullopt: not a ClientMsg)
  bool upgraded = false;
  bool signed_in = false;       // a Welcome was sent
  bool hello_verified = false;  // the hello's signature held
  bool closed = false;          // the connection has ended
};

class FakeSignal {
 public:
  explicit FakeSignal(FakeSignalOptions options = {});
  ~FakeSignal();
  FakeSignal(const FakeSignal&) = delete;
  FakeSignal& operator=(const FakeSignal&) = delete;

  uint16_t port() const;
  // "ws://host:port/v1/signal" ("wss" with TLS), IPv6 hosts bracketed.
  std::string url(const std::string& host = "127.0.0.1", const std::string& path = "/v1/signal") const;

  // The script of the next connection not yet accepted (in order).
  void push_script(SignalScript script);
  void set_default(SignalScript script);

  size_t connections() const;
  SignalConnection connection(size_t index) const;
  // Client messages (parsed texts) of one connection.
  std::vector<mavu_proto::ClientMsg> messages(size_t index) const;
  // Waits (real time) until `done` holds for the recorded state.
  bool wait(const std::function<bool(const std::vector<SignalConnection>&)>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_connections(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_signed_in(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The newest connection that signed in and is still open. A client that
  // races its connect attempts may leave a loser's connection before it.
  std::optional<size_t> signed_in_index() const;

  // Actions on connection `index`, in order with its other writes.
  void send(size_t index, const mavu_proto::ServerMsg& msg);
  void send_text(size_t index, std::string text);
  // Pushes a connect request to the host (an Incoming message).
  void push_incoming(size_t index, const mavu_proto::server_msg::Incoming& incoming) { send(index, incoming); }
  void close(size_t index, uint16_t code, std::string reason);
  void close_without_payload(size_t index);
  void drop(size_t index);  // the TCP connection, without a close frame
  // Sends the held Welcome of connection `index` (SignalAnswer::held).
  void release_welcome(size_t index);
  // Changes how connection `index` answers keep-alives from now on.
  void set_answers(size_t index, bool answer_ping, bool answer_probe);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mavu_testing
