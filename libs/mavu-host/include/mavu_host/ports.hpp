#pragma once
// TCP port forwarding: each bidirectional stream of a ports connection asks
// for one TCP connection to a target seen from this computer; the host
// connects and copies bytes both ways. Bytes towards the controller pass the
// peer's bulk gate, so they yield to the video of the same peer.
//
//   spawn(ports::forward(conn, std::move(tx), std::move(rx), peer_label));
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mavu_rt/common.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/bulk.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_host::ports {

template <class T>
using awaitable = mavu_rt::awaitable<T>;
using Duration = std::chrono::steady_clock::duration;
using mavu_net::SocketAddr;

// The agent's own UDP port; 0 until the agent's start sets it.
extern std::atomic<uint16_t> OWN_PORT;

struct Timings {
  Duration request = std::chrono::seconds(10);  // reading PortOpen
  Duration resolve = std::chrono::seconds(10);  // a name lookup
  Duration connect = std::chrono::seconds(10);  // each connection attempt
};

// Looks a host name up (blocking, run on the pool); throws when the name
// cannot be resolved. The addresses come back in resolver order with `port`.
using Resolver = std::function<std::vector<SocketAddr>(const std::string& host, uint16_t port)>;
Resolver system_resolver();

struct Options {
  Timings timings;
  Resolver resolver = system_resolver();
  mavu_net::bulk::Gates* gates = nullptr;  // the process's registry when null
};

// The addresses a forward may connect to, order kept. IPv4-mapped IPv6
// addresses are judged as the IPv4 address they hold.
std::vector<SocketAddr> filter_targets(const std::vector<SocketAddr>& addrs, uint16_t own_port);

// A refusal, with the Text the controller is answered with.
class Refused : public mavu_proto::text::TextError {
 public:
  using TextError::TextError;
};

struct Connected {
  boost::asio::ip::tcp::socket socket;
  SocketAddr to;
};
// Resolves host:port, filters the addresses (reading OWN_PORT once) and
// tries them in order; throws Refused.
awaitable<Connected> connect(std::string host, uint16_t port, const Options& options);

struct Counters {
  uint64_t from_target = 0;  // read from TCP, written to the controller
  uint64_t to_target = 0;    // received from the controller, written to TCP
};
// Copies both ways until both directions ended cleanly; throws the first
// error, abandoning the other direction.
awaitable<void> pipe(boost::asio::ip::tcp::socket& tcp, mavu_net::quic::SendStream& tx,
                     mavu_net::quic::RecvStream& rx, const mavu_net::quic::Connection& conn, Counters& counters,
                     mavu_net::bulk::Gates& gates);

// "host:port" split into a host cleaned of white space and brackets and a
// port; nullopt when there is no numeric port.
std::optional<std::pair<std::string, uint16_t>> split_target(std::string_view target);

// Serves one forwarding stream from the request to the end of the copy;
// every outcome is logged, and answered where the controller can hear it.
awaitable<void> forward(mavu_net::quic::Connection conn, mavu_net::quic::SendStream tx,
                        mavu_net::quic::RecvStream rx, std::string peer, Options options = {});

}  // namespace mavu_host::ports
