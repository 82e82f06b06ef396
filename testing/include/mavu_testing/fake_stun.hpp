#pragma once
// A scripted STUN server for tests: UDP sockets on loopback (or any local
// address, for instance inside a test's namespace), one per port asked for,
// served by one thread. It answers Binding requests with the source it saw in
// XOR-MAPPED-ADDRESS, or as each port's behaviour says, and records every
// STUN request and indication with its source.
//
// The STUN encoding here is written independently of the product's codec, so
// that a fault in one shows against the other.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mavu_testing {

struct UdpEndpoint {
  std::string ip;  // "127.0.0.1", "::1"
  uint16_t port = 0;
  std::string to_string() const;  // "127.0.0.1:5", "[::1]:5"
  friend bool operator==(const UdpEndpoint&, const UdpEndpoint&) = default;
};

// How one port answers. The default answers every Binding request at once
// with a success response holding XOR-MAPPED-ADDRESS of the source.
struct StunBehaviour {
  enum class Attrs { XorMapped, MappedOnly, Both, None };
  enum class Class { Success, Error };

  // The address to report instead of the source.
  std::optional<UdpEndpoint> mapped;
  // Ports reported for successive answers (the last one repeats), replacing
  // the reported address's port.
  std::vector<uint16_t> port_sequence;
  Attrs attrs = Attrs::XorMapped;
  Class cls = Class::Success;  // an error response carries ERROR-CODE 400 too
  // Answer with a transaction id that is not the request's.
  bool other_transaction = false;
  // Answer from the socket of this port index instead of the one asked.
  std::optional<size_t> reply_from;
  std::chrono::milliseconds delay{0};
  // Requests on this port left unanswered before answering starts.
  size_t drop_first = 0;
  // Never answer.
  bool silent = false;
};

// One STUN datagram the server received.
struct StunSeen {
  UdpEndpoint from;
  size_t port_index = 0;  // which of the server's ports it arrived on
  uint16_t type = 0;      // message type: 0x0001 Binding request, 0x0011 Binding indication
  std::array<uint8_t, 12> transaction_id{};
  std::vector<uint8_t> bytes;
  std::chrono::steady_clock::time_point at;
  bool request() const { return (type & 0x0110) == 0x0000; }
  bool indication() const { return (type & 0x0110) == 0x0010; }
};

class FakeStunServer {
 public:
  // `ports` sockets on `ip` with ports chosen by the system. Throws
  // std::runtime_error when a socket cannot be made.
  // With `consecutive`, the ports are p, p + 1, ... (a free run is searched).
  explicit FakeStunServer(size_t ports = 1, std::string ip = "127.0.0.1", bool consecutive = false);
  ~FakeStunServer();
  FakeStunServer(const FakeStunServer&) = delete;
  FakeStunServer& operator=(const FakeStunServer&) = delete;

  uint16_t port(size_t index = 0) const { return ports_.at(index); }
  UdpEndpoint endpoint(size_t index = 0) const { return {ip_, port(index)}; }
  size_t size() const { return ports_.size(); }

  // Takes effect for datagrams that arrive afterwards; resets the port's
  // drop and sequence counters.
  void set_behaviour(size_t index, StunBehaviour b);
  // Every behaviour at once.
  void set_behaviour_all(const StunBehaviour& b);

  // Copies of what was received so far, in arrival order.
  std::vector<StunSeen> seen() const;
  std::vector<StunSeen> seen_on(size_t index) const;
  // Waits until at least `count` datagrams were recorded (all ports).
  bool wait_seen(size_t count, std::chrono::milliseconds limit) const;
  size_t answers_sent() const;

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    size_t socket;
    UdpEndpoint to;
    std::vector<uint8_t> bytes;
  };
  struct PortState {
    StunBehaviour behaviour;
    size_t requests = 0;
    size_t answers = 0;
  };
  void run();
  bool bind_all(size_t ports, uint16_t base);
  void handle(size_t index, const UdpEndpoint& from, const uint8_t* data, size_t len);
  void send(size_t socket, const UdpEndpoint& to, const std::vector<uint8_t>& bytes);

  std::string ip_;
  bool v6_ = false;
  std::vector<int> fds_;
  std::vector<uint16_t> ports_;
  int wake_[2] = {-1, -1};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<PortState> state_;
  std::vector<StunSeen> seen_;
  std::vector<Pending> pending_;
  size_t answers_sent_ = 0;
  std::thread thread_;
};

// The bytes of a STUN response as this server writes them (exposed for tests
// of the server itself): `cls` 0x0100 or 0x0110, the transaction id, and
// the address attributes asked for.
std::vector<uint8_t> stun_response(uint16_t cls, const std::array<uint8_t, 12>& tid,
                                   const std::optional<UdpEndpoint>& mapped, StunBehaviour::Attrs attrs);

}  // namespace mavu_testing
