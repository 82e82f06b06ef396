#pragma once
// The shared socket's state and what the mux's .cpp files share: the shared
// socket in mux.cpp, the side socket in aux_socket.cpp, the interface bypass
// in bypass.cpp.
#include <sys/socket.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "mux/mux_emu.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/route.hpp"

namespace mavu_net::mux {
namespace detail {

inline constexpr const char* kTarget = "mavu_net::mux";
inline constexpr int kSocketBuffer = 8 * 1024 * 1024;

inline std::error_code last_error() { return {errno, std::generic_category()}; }

inline bool is_ipv4_family(const SocketAddr& a) { return a.is_v4() || a.is_v4_mapped(); }

// A control message setting one datagram's TTL: IP_TTL for IPv4 and for
// IPv4-mapped destinations of a dual-stack socket (the kernel sends those
// on the IPv4 path), IPV6_HOPLIMIT for IPv6.
size_t put_hops(cmsghdr* c, const SocketAddr& wire, uint8_t hops);

}  // namespace detail

struct MuxSocket::Impl {
  boost::asio::ip::udp::socket sock;
  bool dual_stack = false;
  std::atomic<uint64_t> bound_if{0};
  size_t gso_segments = 1;
  bool gro = false;  // receive offload on (chosen once at bind)
  std::atomic<bool> gso_broken{false};
  int tos_base = 0;
  std::shared_ptr<RawReceiver::Chan> raw;

  mutable std::shared_mutex alias_mu;
  std::vector<Alias> aliases;
  std::atomic<bool> has_aliases{false};

  std::mutex inj_mu;
  std::deque<std::pair<SocketAddr, std::vector<uint8_t>>> injected;
  // Shared so the receive emulator's timer can still wake it while the socket goes.
  std::shared_ptr<mavu_rt::Notify> inj_ev = std::make_shared<mavu_rt::Notify>();

  std::atomic<uint32_t> next_virtual{1};
  std::atomic<uint8_t> opener_hops{2};
  std::atomic<bool> opener_hops_learnt{false};
  std::atomic<int64_t> last_err_log_ms{0};

  // Interface bypass.
  std::function<route::TunnelState()> tunnel_state;
  std::function<int(int, bool, uint32_t)> bind_interface;
  std::shared_ptr<mavu_base::Clock> clock;
  mutable std::mutex bypass_mu;
  std::optional<std::pair<uint64_t, mavu_base::Clock::Instant>> bypass_failure;  // guarded by bypass_mu
  std::atomic<bool> bypass_warned{false};
  // Binds to `index` (0 unbinds); 0 or errno. Never under bypass_mu.
  int bind_if(uint64_t index) {
    return bind_interface(fd(), dual_stack, static_cast<uint32_t>(index));
  }

  // The switches, read once at bind.
  std::optional<BlackholeWindow> blackhole;
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  bool ecn = false;
  std::optional<std::string> no_gso;
  std::shared_ptr<SendBlockedCounter> send_blocked;
  // Link emulation (tests); absent unless MAVU_EMU_DOWN / MAVU_EMU_UP say so.
  std::unique_ptr<EmuDown> emu_down;
  std::unique_ptr<EmuUp> emu_up;

  explicit Impl(boost::asio::any_io_executor ex) : sock(ex) {}
  int fd() { return sock.native_handle(); }

  // Waits until the socket has something to read; errors end it quietly (the
  // receive that follows reports them).
  boost::asio::awaitable<void> readable() {
    boost::system::error_code ec;
    co_await sock.async_wait(boost::asio::socket_base::wait_read,
                             boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }

  bool blackholed() const {
    if (!blackhole) return false;
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
    return t >= blackhole->start_s && t < blackhole->start_s + blackhole->length_s;
  }

  SocketAddr wire_dst(const SocketAddr& a) const {
    return (dual_stack && a.is_v4()) ? to_mapped(a) : a;
  }

  // Sends through the UDP layer: one nonblocking sendmsg (GSO when segmented).
  std::error_code udp_send(const SocketAddr& dst_in, std::span<const uint8_t> bytes,
                           std::optional<size_t> seg, std::optional<uint8_t> ecn, bool raw,
                           std::optional<uint8_t> hops = std::nullopt);
  void note_send_error(std::error_code ec);
  size_t segments_per_call(size_t seg, const SocketAddr& dst) const {
    return max_gso_segments(seg, !detail::is_ipv4_family(dst), gso_segments);
  }
};

}  // namespace mavu_net::mux
