#pragma once
// A fake HTTPS service for tests: HTTP/1.1 over TLS (OpenSSL) on a given
// address (loopback by default, or any address inside a network namespace
// the test made), answering with scripted responses and recording every
// request. Connections are kept alive unless a response says otherwise, and
// the test can close every kept-alive connection on demand.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mavu_testing/test_ca.hpp"

namespace mavu_testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ScriptedResponse {
  int status = 200;
  std::string reason = "OK";
  HeaderList headers;  // Content-Length is added unless given
  std::string body = "ok";
  bool close = false;                  // "Connection: close", then close
  std::chrono::milliseconds delay{0};  // wait before answering (ended early by the server's end)
};

struct RecordedRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;
  uint64_t connection = 0;  // 1 for the first accepted connection, and so on
  std::optional<std::string> header(const std::string& name) const;  // compared without case
};

class HttpsServer {
 public:
  // Listens at once on bind_ip:port (port 0: one the system picks).
  explicit HttpsServer(const IssuedCert& cert, const std::string& bind_ip = "127.0.0.1", uint16_t port = 0);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  uint16_t port() const { return port_; }
  // "https://<host>:<port><path>", the host bracketed when it is IPv6.
  std::string url(const std::string& host, const std::string& path = "/") const;

  // Responses given in order; when none is queued, the default answers.
  void push(ScriptedResponse response);
  void set_default(ScriptedResponse response);
  // Consulted when no pushed response is queued, before the default; runs
  // under the server's lock, so it must not call back into the server.
  using Handler = std::function<std::optional<ScriptedResponse>(const RecordedRequest&)>;
  void set_handler(Handler handler);

  std::vector<RecordedRequest> requests() const;
  uint64_t connections() const;  // TCP connections accepted
  uint64_t handshakes() const;   // TLS handshakes completed
  uint64_t failed_handshakes() const;

  // Closes every open connection (TLS close_notify, then the socket) and
  // returns once all are closed.
  void close_connections();

  struct Shared;

 private:
  void accept_loop();
  std::shared_ptr<Shared> shared_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
};

// A service where TLS fails after the TCP connect: a captive portal that
// answers in plain HTTP, a middlebox that hangs up, or one that stays silent.
// Each connection waits for the client's first bytes, then behaves so; a
// garbage or silent one stays open until the client leaves or the server ends.
enum class BrokenTls { garbage, hang_up, silent };

class BrokenTlsServer {
 public:
  explicit BrokenTlsServer(BrokenTls mode, const std::string& bind_ip = "127.0.0.1");
  ~BrokenTlsServer();
  BrokenTlsServer(const BrokenTlsServer&) = delete;
  BrokenTlsServer& operator=(const BrokenTlsServer&) = delete;
  uint16_t port() const { return port_; }
  // Clients that sent their first bytes so far.
  uint64_t hellos() const;
  // Waits until `n` clients sent their first bytes; false after `limit`.
  bool wait_hellos(uint64_t n, std::chrono::milliseconds limit) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
};

}  // namespace mavu_testing
