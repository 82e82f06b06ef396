#include "mavu_testing/quic_flood.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <stdexcept>
#include <thread>

#include "mavu_base/clock.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_testing/quic_initial.hpp"

namespace mavu_testing::quic_flood {

namespace qi = quic_initial;
namespace quic = mavu_net::quic;
using mavu_net::SocketAddr;

SocketAddr source(uint8_t block, size_t i) {
  if (i >= 65000) throw std::invalid_argument("quic_flood::source: index out of range");
  return SocketAddr::v4({127, block, static_cast<uint8_t>(i / 250), static_cast<uint8_t>(1 + i % 250)}, 0);
}

std::vector<SocketAddr> sources(uint8_t block, size_t n) {
  std::vector<SocketAddr> out;
  for (size_t i = 0; i < n; ++i) out.push_back(source(block, i));
  return out;
}

// ---------------------------------------------------------------- RetryAnswerers

struct RetryAnswerers::Peer {
  int fd = -1;
  // The DCIDs of the Initials sent, by their SCID (a Retry's DCID): needed to
  // check its integrity tag. The oldest are forgotten.
  std::deque<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> sent;
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
};

RetryAnswerers::RetryAnswerers(SocketAddr target, const std::vector<SocketAddr>& from) : target_(target) {
  for (const auto& a : from) {
    auto p = std::make_unique<Peer>();
    p->fd = ::socket(a.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (p->fd < 0 || ::bind(p->fd, a.sa(), a.len()) != 0)
      throw std::runtime_error("quic_flood: cannot bind " + a.to_string());
    peers_.push_back(std::move(p));
  }
  if (peers_.empty()) throw std::invalid_argument("quic_flood: no source addresses");
}

RetryAnswerers::~RetryAnswerers() = default;

void RetryAnswerers::send_initial() {
  auto& p = *peers_[next_++ % peers_.size()];
  auto init = qi::make_client_initial();
  if (::sendto(p.fd, init.packet.data(), init.packet.size(), 0, target_.sa(), target_.len()) ==
      static_cast<ssize_t>(init.packet.size()))
    ++sent_;
  p.sent.emplace_back(init.scid, init.dcid);
  if (p.sent.size() > 256) p.sent.pop_front();
}

size_t RetryAnswerers::answer_retries(std::chrono::milliseconds wait) {
  size_t answered = 0;
  std::vector<pollfd> fds;
  for (auto& p : peers_) fds.push_back({p->fd, POLLIN, 0});
  int timeout = static_cast<int>(wait.count());
  std::vector<uint8_t> buf(2048);
  for (;;) {
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n <= 0) return answered;
    timeout = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      auto& p = *peers_[i];
      for (;;) {
        ssize_t got = ::recv(p.fd, buf.data(), buf.size(), 0);
        if (got <= 0) break;
        std::span<const uint8_t> d(buf.data(), static_cast<size_t>(got));
        for (auto it = p.sent.begin(); it != p.sent.end(); ++it) {
          auto r = qi::parse_retry(d, it->second);
          if (!r || r->dcid != it->first) continue;
          qi::Options o;
          o.token = r->token;
          o.dcid = r->scid;
          o.scid = it->first;
          auto again = qi::make_client_initial(o);
          ::sendto(p.fd, again.packet.data(), again.packet.size(), 0, target_.sa(), target_.len());
          p.sent.erase(it);
          ++answered;
          ++answered_;
          break;
        }
      }
    }
  }
}

void RetryAnswerers::run(size_t n, double rate, const std::atomic<bool>* stop) {
  const auto clock = mavu_base::Clock::system();
  const auto t0 = clock->now();
  for (size_t i = 0; i < n && !(stop && *stop); ++i) {
    send_initial();
    const auto due = t0 + std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::duration<double>(static_cast<double>(i + 1) / rate));
    // Answering is the wait between two Initials.
    do {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - clock->now());
      answer_retries(std::max(std::chrono::milliseconds(0), std::min(left, std::chrono::milliseconds(20))));
    } while (clock->now() < due && !(stop && *stop));
  }
  answer_retries(std::chrono::milliseconds(200));
}

// ---------------------------------------------------------------- Holders

// g++ 12 pairs the coroutine frames' operator delete with the wrong
// allocation function (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

Holders::Holders(SocketAddr host, std::vector<std::string> alpn)
    : host_(host), alpn_(std::move(alpn)), id_(mavu_crypto::Identity::generate()) {}

Holders::~Holders() {
  std::lock_guard lk(mu_);
  for (auto& f : from_) f.endpoint->close();
}

awaitable<size_t> Holders::open(SocketAddr from, size_t n, std::vector<uint8_t> first,
                                std::chrono::milliseconds limit) {
  std::shared_ptr<quic::Endpoint> ep;
  {
    std::lock_guard lk(mu_);
    for (auto& f : from_)
      if (f.ip == from) ep = f.endpoint;
  }
  if (!ep) {
    mavu_net::mux::SocketOptions so;
    so.env = mavu_base::Env::table({});
    so.local_ip = from;
    auto ex = mavu_rt::Runtime::current_or_global().executor();
    auto [mux, raw] = mavu_net::mux::MuxSocket::bind(ex, 0, so);
    (void)raw;  // nothing but QUIC is read here
    quic::EndpointConfig cfg;
    cfg.env = mavu_base::Env::table({});
    ep = quic::Endpoint::create(ex, mux, cfg);
    std::lock_guard lk(mu_);
    from_.push_back({from, ep});
  }
  std::vector<mavu_crypto::Bytes> alpn;
  for (auto& a : alpn_) alpn.emplace_back(a.begin(), a.end());
  auto tls = mavu_crypto::client_tls(id_, std::move(alpn));
  size_t opened = 0;
  for (size_t i = 0; i < n; ++i) {
    Held h;
    try {
      auto connecting = ep->connect(host_, tls);
      auto limited = mavu_rt::timeout(limit, std::move(connecting));
      h.conn = co_await std::move(limited);
      auto streams = h.conn.open_bi();
      auto pair = co_await std::move(streams);
      h.tx = std::move(pair.first);
      h.rx = std::move(pair.second);
      if (!first.empty()) {
        auto write = h.tx.write_all(first);
        auto w = mavu_rt::timeout(limit, std::move(write));
        co_await std::move(w);
      }
    } catch (const std::exception&) {
      // Refused, closed at once or timed out: still held if it connected.
    }
    if (h.conn) {
      ++opened;
      std::lock_guard lk(mu_);
      held_.push_back(std::move(h));
    }
  }
  co_return opened;
}

size_t Holders::held() const {
  std::lock_guard lk(mu_);
  return held_.size();
}

size_t Holders::closed() const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (auto& h : held_) n += h.conn.close_reason().has_value();
  return n;
}

std::optional<quic::CloseReason> Holders::first_close() const {
  std::lock_guard lk(mu_);
  for (auto& h : held_)
    if (auto r = h.conn.close_reason()) return r;
  return std::nullopt;
}

awaitable<void> Holders::shutdown() {
  std::vector<From> from;
  {
    std::lock_guard lk(mu_);
    for (auto& h : held_) h.conn.close(0, "bye");
    held_.clear();
    from.swap(from_);
  }
  for (auto& f : from) co_await f.endpoint->shutdown();
}

MAVU_GCC_IGNORE_END

}  // namespace mavu_testing::quic_flood
