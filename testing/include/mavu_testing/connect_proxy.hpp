#pragma once
// An HTTP CONNECT proxy for tests and a plain TCP server that greets. Each
// serves on threads of its own until destroyed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mavu_testing {

enum class ProxyBehaviour {
  tunnel,          // "HTTP/1.1 200 Connection established", then relays to `upstream`
  refuse,          // "HTTP/1.1 407 Proxy Authentication Required", then closes
  endless_header,  // header bytes without a blank line, and the connection kept open
};

struct ConnectProxyOptions {
  std::string listen = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  ProxyBehaviour behaviour = ProxyBehaviour::tunnel;
  // Where a tunnel goes, whatever was asked ("203.0.113.80:80").
  std::string upstream;
};

class ConnectProxy {
 public:
  explicit ConnectProxy(ConnectProxyOptions options);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;
  uint16_t port() const;
  // The request heads received, in order.
  std::vector<std::string> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Accepts TCP connections, writes `greeting` to each and closes it.
class GreetingServer {
 public:
  GreetingServer(std::string listen, uint16_t port, std::string greeting);
  ~GreetingServer();
  GreetingServer(const GreetingServer&) = delete;
  GreetingServer& operator=(const GreetingServer&) = delete;
  uint16_t port() const;
  size_t accepted() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mavu_testing
