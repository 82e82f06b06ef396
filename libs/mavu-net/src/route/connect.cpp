// Connectors over one route and the race over all planned attempts.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "mavu_base/log.hpp"
#include "mavu_base/panic.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/route.hpp"

namespace mavu_net::route {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view log_target = "mavu_net::route";

timeval to_timeval(std::chrono::microseconds us) {
  // Splits into whole seconds and the rest: 1500000 us becomes 1 s and 500000 us.
  return timeval{static_cast<time_t>(us.count() / 1000000), static_cast<suseconds_t>(us.count() % 1000000)};
}

// The limit holds for each single read or write, not for a whole exchange. Zero removes it, as the
// socket options define.
void set_io_limits(int fd, std::chrono::microseconds us) {
  timeval tv = to_timeval(us);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    throw IoError::from_errno(errno);
}

// The failure `e` with "`where`: " in front, keeping its kind.
IoError prefixed(const std::string& where, const std::exception& e) {
  // Tried first because the two fallbacks below can only report the kind as `other`.
  if (auto* io = dynamic_cast<const IoError*>(&e)) {
    IoError out = *io;
    out.context(where);
    return out;
  }
  if (auto* err = dynamic_cast<const mavu_base::Error*>(&e)) {
    IoError out(IoKind::other, err->to_string());
    out.context(where);
    return out;
  }
  IoError out(IoKind::other, e.what());
  out.context(where);
  return out;
}

IoError no_address(std::string_view host, bool ipv6, const Via& via) {
  return IoError(IoKind::not_found,
                 std::string(host) + ": no IPv" + (ipv6 ? "6" : "4") + " address (" + via.to_string() + ")");
}

std::string where(const SocketAddr& addr, const Via& via) { return addr.to_string() + " (" + via.to_string() + ")"; }

// What the attempt threads report to the racing caller.
struct Outcome {
  std::shared_ptr<void> conn;  // null on failure
  Via via;
  // Set whenever `conn` is null; the caller reads it without checking.
  std::optional<IoError> error;
};

// Shared by the racing caller and its detached threads, which may outlive the call, so it is held
// by shared_ptr. `mu` guards both the queue and `closed`.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Outcome> queue;
  bool closed = false;  // the caller has returned

  void send(Outcome o) {
    std::unique_lock lk(mu);
    // Tested under the mutex that close() takes, so an outcome is either queued before the queue
    // is emptied or dropped here. No late connection can linger in the queue.
    if (closed) {
      lk.unlock();
      return;  // dropping `o` closes its connection
    }
    queue.push_back(std::move(o));
    cv.notify_one();
  }
  void close() {
    // Declared outside the locked block so that the unused connections are destroyed after the
    // mutex is released.
    std::deque<Outcome> drop;
    {
      std::lock_guard lk(mu);
      closed = true;
      drop.swap(queue);
    }
  }
};

// Body of one detached attempt thread. It owns or shares everything it uses, because the caller
// may return while it still runs. Addresses are tried in order until one both connects and passes
// `finish`, and a single outcome is sent at the end.
void run_attempt(std::shared_ptr<Channel> ch, std::shared_ptr<const RouteSettings> s,
                 Finish<std::shared_ptr<void>> finish, std::string host, uint16_t port, Attempt at,
                 Deadline deadline) {
  // This error survives only if the lookup succeeds with an empty list; otherwise a later step
  // replaces or clears it.
  Outcome out{nullptr, at.via, no_address(host, at.ipv6, at.via)};
  try {
    auto addrs = lookup_blocking(host, port, at.ipv6, at.via, *s);
    for (const auto& addr : addrs) {
      try {
        auto stream = connect_addr_blocking(host, port, addr, at.via, deadline, *s);
        // A failure in `finish` counts like a failed connect: the stream is given up and the next
        // address is tried with what remains of the same deadline.
        out.conn = (*finish)(std::move(stream), deadline);
        out.error.reset();
        break;
      } catch (const std::exception& e) {
        // Each failure overwrites the one before, so the last address tried is the one reported.
        out.error = prefixed(where(addr, at.via), e);
      }
    }
  } catch (const IoError& e) {
    out.error = e;
  } catch (const mavu_base::Error& e) {
    out.error = IoError(IoKind::other, e.to_string());
  } catch (const std::exception& e) {
    out.error = IoError(IoKind::other, e.what());
  }
  ch->send(std::move(out));
}

}  // namespace

// Connects to one address with the deadline enforced by poll, does the proxy handshake if the
// route has one, and returns a blocking socket without I/O timeouts.
TcpStream connect_addr_blocking(std::string_view host, uint16_t port, const SocketAddr& addr, const Via& via,
                                Deadline deadline, const RouteSettings& s) {
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(deadline - s.clock->now());
  };
  if (left().count() <= 0) throw IoError(IoKind::timed_out, "timeout");
  Socket sock = tcp_socket(addr.is_v6(), via);
  int flags = ::fcntl(sock.fd(), F_GETFL);
  // Non-blocking only for the connect, as a blocking one could not be cut off at the deadline.
  if (flags < 0 || ::fcntl(sock.fd(), F_SETFL, flags | O_NONBLOCK) != 0) throw IoError::from_errno(errno);
  if (::connect(sock.fd(), addr.sa(), addr.len()) != 0) {
    if (errno != EINPROGRESS) throw IoError::from_errno(errno);
    for (;;) {
      auto l = left();
      if (l.count() <= 0) throw IoError(IoKind::timed_out, "connection timed out");
      pollfd p{sock.fd(), POLLOUT, 0};
      // Rounds up to whole milliseconds, so 1 us left waits 1 ms; rounding down would give 0 and
      // make the loop spin. The cap keeps the value within int.
      int ms = static_cast<int>(std::min<int64_t>((l.count() + 999) / 1000, 1 << 30));
      int rc = ::poll(&p, 1, ms);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) throw IoError::from_errno(errno);
      if (rc == 0) continue;  // the loop's head decides whether time is left
      // Writable means only that the connect has ended. SO_ERROR tells whether it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) throw IoError::from_errno(errno);
      if (err != 0) throw IoError::from_errno(err);
      break;
    }
  }
  // The handshake and the later users of the stream expect blocking calls.
  if (::fcntl(sock.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw IoError::from_errno(errno);
  if (via.proxy()) {
    // The floor of 1 ms matters: a zero timeout would mean waiting without limit, and a negative
    // one is not valid.
    set_io_limits(sock.fd(), std::max(left(), std::chrono::microseconds(1000)));
    proxy_handshake(sock, host, port);
    set_io_limits(sock.fd(), std::chrono::microseconds(0));
  }
  return sock;
}

RaceSchedule::RaceSchedule(std::vector<Attempt> attempts, Deadline start, Deadline deadline)
    : attempts_(std::move(attempts)), start_(start), deadline_(deadline) {}

std::vector<size_t> RaceSchedule::start_due(Deadline now) {
  std::vector<size_t> out;
  // An attempt starts when its offset is reached, or at once if nothing is running. With offsets
  // 0, 300 and 600 ms and the first failing at 100 ms, the second starts at 100 ms; that makes
  // `running_` 1, so the third still waits for 600 ms. The loop stops at the first attempt not yet
  // due, so offsets are expected in ascending order.
  while (next_ < attempts_.size() && (running_ == 0 || start_ + attempts_[next_].offset <= now)) {
    out.push_back(next_++);
    ++running_;
  }
  return out;
}

void RaceSchedule::failed() {
  // The guard keeps the unsigned count from wrapping below zero.
  if (running_ > 0) --running_;
}

Deadline RaceSchedule::wake_at() const {
  // With no attempt left to start, only the deadline can end the wait.
  if (next_ == attempts_.size()) return deadline_;
  return std::min(deadline_, start_ + attempts_[next_].offset);
}

// Races the planned attempts, each on its own thread, and returns the first connection that
// `finish` accepts. Each turn starts what is due, waits for an outcome or the next start time, and
// handles at most one outcome. Losing threads are not stopped; their results are dropped once the
// channel closes.
std::pair<std::shared_ptr<void>, Via> connect_any_blocking_erased(std::string host, uint16_t port, bool ipv4_only,
                                                                  std::chrono::milliseconds limit,
                                                                  Finish<std::shared_ptr<void>> finish,
                                                                  const RouteSettings& settings) {
  // A shared copy, since the caller's reference may be gone while attempt threads still run.
  auto s = std::make_shared<const RouteSettings>(settings);
  const auto start = s->clock->now();
  const auto deadline = start + limit;
  auto routes = vias_for(host, *s);
  auto attempts = plan(routes, 1, std::chrono::milliseconds(0), s->timings.offsets);
  if (ipv4_only)
    attempts.erase(std::remove_if(attempts.begin(), attempts.end(), [](const Attempt& a) { return a.ipv6; }),
                   attempts.end());
  // Thrown if no attempt reports before the deadline; otherwise replaced by the latest failure.
  IoError error(IoKind::timed_out, host + ": connect timeout");
  RaceSchedule race(std::move(attempts), start, deadline);
  auto ch = std::make_shared<Channel>();
  // Closes the channel on return and on every throw, so that late winners are released.
  struct CloseOnExit {
    Channel& ch;
    ~CloseOnExit() { ch.close(); }
  } close_on_exit{*ch};

  for (;;) {
    for (size_t i : race.start_due(s->clock->now())) {
      try {
        std::thread(run_attempt, ch, s, finish, host, port, race.attempts()[i], deadline).detach();
      } catch (const std::system_error&) {
        mavu_base::panic("failed to spawn thread");
      }
    }
    // Asked after start_due, which has just had its chance to replace a failed attempt.
    if (race.exhausted()) throw error;
    std::optional<Outcome> got;
    {
      std::unique_lock lk(ch->mu);
      // Waited as a span on the steady clock, measured on the settings' clock.
      auto span = race.wake_at() - s->clock->now();
      // The predicate covers outcomes sent before the wait began as well as spurious wake-ups. A
      // span that is already over skips the wait, but the queue is still looked at.
      if (span > decltype(span)::zero()) ch->cv.wait_for(lk, span, [&] { return !ch->queue.empty(); });
      if (!ch->queue.empty()) {
        got.emplace(std::move(ch->queue.front()));
        ch->queue.pop_front();
      }
    }
    if (got) {
      if (got->conn) {
        if (routes.size() > 1) {
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s->clock->now() - start).count();
          MAVU_INFO(log_target, "connected in " + std::to_string(ms) + " ms",
                    {{"host", host}, {"via", got->via.to_string()}});
        }
        return {std::move(got->conn), std::move(got->via)};
      }
      MAVU_DEBUG(log_target, got->error->to_string());
      // Must come before the next turn: once nothing is running, start_due launches the next
      // attempt without waiting for its offset.
      race.failed();
      // An attempt that ran out of time with the race has not failed on its
      // own: the race timed out, whichever of the two noticed first.
      if (got->error->kind() == IoKind::timed_out && race.deadline_passed(s->clock->now())) throw error;
      error = std::move(*got->error);
      continue;
    }
    // Reached only with an empty queue, so a connection that arrives just at the deadline still
    // wins.
    if (race.deadline_passed(s->clock->now())) throw error;
  }
}

// Coroutine counterpart for a single route: tries its addresses one after another and returns the
// first socket that is ready for use. The time limit applies to each address, so the total can
// grow with their number.
mavu_rt::awaitable<tcp::socket> connect_tcp(std::string host, uint16_t port, Via via, bool ipv6,
                                                  RouteSettings s) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<SocketAddr> addrs;
  auto from_endpoints = [](const tcp::resolver::results_type& results) {
    std::vector<SocketAddr> out;
    for (const auto& r : results) {
      auto ep = r.endpoint();
      if (auto a = SocketAddr::from_sockaddr(ep.data(), static_cast<socklen_t>(ep.size()))) out.push_back(*a);
    }
    return out;
  };
  if (via.direct()) {
    // The direct lookup blocks in recvfrom, so it runs through spawn_blocking instead of holding
    // up the executor.
    auto job = [](std::string h, uint16_t p, Via v, RouteSettings settings) {
      return lookup_blocking(h, p, false, v, settings);
    };
    auto job6 = [](std::string h, uint16_t p, Via v, RouteSettings settings) {
      return lookup_blocking(h, p, true, v, settings);
    };
    try {
      // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
      auto pending = ipv6 ? mavu_rt::spawn_blocking(job6, host, port, via, s)
                          : mavu_rt::spawn_blocking(job, host, port, via, s);
      addrs = co_await std::move(pending);
    } catch (const mavu_base::Panic& p) {
      throw IoError(IoKind::other, "direct name resolution failed: " + p.message());
    }
  } else {
    tcp::resolver resolver(ex);
    // With a proxy, the proxy's own name is resolved here; the target's name travels in the
    // CONNECT request.
    std::string name = via.proxy() ? via.proxy()->host : std::string(bare(host));
    uint16_t p = via.proxy() ? via.proxy()->port : port;
    tcp::resolver::results_type results;
    try {
      const std::string service = std::to_string(p);
      auto resolving = resolver.async_resolve(name, service, asio::use_awaitable);
      results = co_await std::move(resolving);
    } catch (const boost::system::system_error& e) {
      bool missing = e.code() == asio::error::host_not_found || e.code() == asio::error::host_not_found_try_again ||
                     e.code() == asio::error::no_data;
      throw IoError(missing ? IoKind::not_found : IoKind::other, e.code().message());
    }
    addrs = from_endpoints(results);
    // `ipv6` describes the target, so a proxy may be reached over either family.
    if (!via.proxy())
      addrs.erase(std::remove_if(addrs.begin(), addrs.end(), [&](const SocketAddr& a) { return a.is_v6() != ipv6; }),
                  addrs.end());
  }

  IoError error = no_address(host, ipv6, via);
  for (const auto& addr : addrs) {
    auto attempt = [](asio::any_io_executor ex, std::string host, uint16_t port, SocketAddr addr,
                      Via via) -> mavu_rt::awaitable<tcp::socket> {
      Socket fd = tcp_socket(addr.is_v6(), via);
      // release() hands the descriptor to the Asio socket, which closes it from then on. Without
      // it both objects would close the same descriptor.
      tcp::socket sock(ex, addr.is_v6() ? tcp::v6() : tcp::v4(), fd.release());
      tcp::endpoint ep;
      std::memcpy(ep.data(), addr.sa(), addr.len());
      ep.resize(addr.len());
      try {
        co_await sock.async_connect(ep, asio::use_awaitable);
        if (via.proxy()) {
          std::string req = connect_request(host, port);
          co_await asio::async_write(sock, asio::buffer(req), asio::use_awaitable);
          ProxyHeader header;
          // Reads byte by byte so as to stop exactly at the header's end. Anything read beyond it
          // would belong to the tunnelled stream and be lost, as only the socket is returned.
          for (;;) {
            char c = 0;
            boost::system::error_code ec;
            size_t n = co_await asio::async_read(sock, asio::buffer(&c, 1),
                                                 asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::eof || (!ec && n == 0)) throw IoError(IoKind::unexpected_eof, "proxy closed");
            if (ec) throw boost::system::system_error(ec);
            auto st = header.push(c);
            if (st == ProxyHeader::Status::done) break;
            if (st == ProxyHeader::Status::too_long) throw IoError(IoKind::unexpected_eof, "proxy closed");
          }
          connect_reply(header.bytes());
        }
      } catch (const boost::system::system_error& e) {
        // Codes in the system category are errno values and can keep their meaning; others keep
        // only their text.
        if (e.code().category() == boost::system::system_category()) throw IoError::from_errno(e.code().value());
        throw IoError(IoKind::other, e.code().message());
      }
      co_return sock;
    };
    try {
      auto work = attempt(ex, host, port, addr, via);
      // One limit covers both the connect and the proxy exchange.
      auto limited = mavu_rt::timeout(s.timings.per_address, std::move(work));
      co_return co_await std::move(limited);
    } catch (const mavu_rt::TimedOut&) {
      error = IoError(IoKind::timed_out, where(addr, via) + ": timeout");
    } catch (const std::exception& e) {
      error = prefixed(where(addr, via), e);
    }
    MAVU_DEBUG(log_target, error.to_string());
  }
  throw error;
}

}  // namespace mavu_net::route

MAVU_GCC_IGNORE_END
