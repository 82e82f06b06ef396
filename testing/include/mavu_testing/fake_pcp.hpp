#pragma once
// A fake home router for PCP and NAT-PMP on UDP (port 5351 by default): it
// records every request's bytes and sender and answers each request with the
// next step of its script (silence once the script is used up). Made inside
// a network namespace scope (mavu_testing::netns::Namespace), its socket
// lives there; it serves on a thread of its own until destroyed.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace mavu_testing {

class FakePcpRouter {
 public:
  using Bytes = std::vector<uint8_t>;
  using Ip4 = std::array<uint8_t, 4>;
  // What to send back for one request; nullopt stays silent.
  using Step = std::function<std::optional<Bytes>(std::span<const uint8_t> request)>;

  struct Request {
    Bytes bytes;
    std::string from;  // "192.168.77.2:40000"
  };

  // Binds `address`:`port` in the calling thread's namespace; throws
  // std::runtime_error when it cannot.
  explicit FakePcpRouter(const std::string& address = "0.0.0.0", uint16_t port = 5351);
  ~FakePcpRouter();
  FakePcpRouter(const FakePcpRouter&) = delete;
  FakePcpRouter& operator=(const FakePcpRouter&) = delete;

  // Appends steps; each request takes the next one.
  void script(std::vector<Step> steps);
  std::vector<Request> requests() const;
  // Waits until at least `n` requests arrived; false when `limit` ran out.
  bool wait_requests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // PCP MAP answers built from the request (its nonce and internal port
  // echoed): success; another nonce; an IPv6 external address; success with
  // `extra` option bytes after the 60; a non-zero result code.
  static Step pcp_success(Ip4 external, uint16_t port, uint32_t lifetime);
  static Step pcp_other_nonce(Ip4 external, uint16_t port, uint32_t lifetime);
  static Step pcp_ipv6_external(uint16_t port, uint32_t lifetime);
  static Step pcp_with_options(Ip4 external, uint16_t port, uint32_t lifetime, size_t extra);
  static Step pcp_result(uint8_t code);
  // The 8-byte NAT-PMP answer "unsupported version" (result 1) to any request.
  static Step pmp_unsupported_version();
  // NAT-PMP answers: external address, UDP mapping (internal port echoed).
  static Step pmp_address(Ip4 external, uint16_t result = 0);
  static Step pmp_mapping(uint16_t external_port, uint32_t lifetime, uint16_t result = 0);
  // Any fixed bytes, and no answer.
  static Step raw(Bytes bytes);
  static Step silence();

 private:
  void serve();

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Step> steps_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace mavu_testing
