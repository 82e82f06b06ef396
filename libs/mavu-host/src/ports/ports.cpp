// One port forward: the request, the target check, the connection and the
// copy in both directions.
#include <netdb.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <cstring>

#include "mavu_base/log.hpp"
#include "mavu_rt/oneshot.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_host/ports.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/ports.hpp"

namespace mavu_host::ports {

namespace rt = mavu_rt;
namespace asio = boost::asio;
namespace quic = mavu_net::quic;
namespace framing = mavu_net::framing;
using asio::ip::tcp;
using mavu_proto::text::Text;

// Carries one requested TCP forward from a peer's QUIC stream to a target and back. forward reads
// the request, splits and checks the target, connects, replies and then runs pipe until both
// directions have ended or one has failed. connect resolves the host first and passes the
// resulting addresses through filter_targets, so the rules judge the resolved address and not the
// name. A refusal reaches the peer as a message written by refuse, a failure during the copy as a
// stream reset. OWN_PORT is shared by the forwards and read at connect time; while it is 0 the
// own-port rule is off.
std::atomic<uint16_t> OWN_PORT{0};

namespace {

constexpr const char* kTarget = "mavu_host::ports";
constexpr size_t kTcpRead = 65536;
constexpr size_t kQuicRead = 1048576;
// Compared after clean_host has taken off blanks and brackets, and before a lookup starts.
constexpr size_t kMaxHost = 253;

tcp::endpoint endpoint_of(const SocketAddr& a) {
  tcp::endpoint ep;
  // The raw sockaddr is copied with its address family, so IPv4 and IPv6 need no separate paths.
  std::memcpy(ep.data(), a.sa(), a.len());
  ep.resize(a.len());
  return ep;
}

std::string trim(std::string_view s) {
  // A fixed set instead of std::isspace, whose answer depends on the locale and which is undefined
  // for negative char values.
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Takes off blanks, then brackets at both ends, paired or not: "[::1]" becomes "::1". "[]" becomes
// empty, which forward refuses.
std::string clean_host(std::string_view raw) {
  std::string h = trim(raw);
  size_t a = 0;
  while (a < h.size() && h[a] == '[') ++a;
  size_t b = h.size();
  while (b > a && h[b - 1] == ']') --b;
  return h.substr(a, b - a);
}

// An address literal as itself.
std::optional<SocketAddr> literal(const std::string& host, uint16_t port) {
  if (auto a = SocketAddr::parse(fmt::format("{}:{}", host, port))) return a;
  // Puts back the brackets that clean_host removed: ::1 with port 443 is tried as [::1]:443.
  if (auto a = SocketAddr::parse(fmt::format("[{}]:{}", host, port))) return a;
  return std::nullopt;
}

// A literal address returns at once without using the pool. Otherwise the result is a list with at
// least one address, or a Refused.
awaitable<std::vector<SocketAddr>> resolve(std::string host, uint16_t port, const Options& options) {
  if (auto a = literal(host, port)) co_return std::vector<SocketAddr>{*a};
  // The lookup cannot be stopped; it runs on the pool and reports through a
  // one-shot that the time limit abandons.
  auto [tx, rx] = rt::oneshot::channel<std::variant<std::vector<SocketAddr>, std::string>>();
  // The job owns what it uses, because it can still be running when the time limit has already
  // ended this coroutine and its references. The shared_ptr also lets the lambda's const call
  // operator use the sender.
  auto job = [resolver = options.resolver, host, port, tx = std::make_shared<decltype(tx)>(std::move(tx))]() {
    std::variant<std::vector<SocketAddr>, std::string> r;
    try {
      r = resolver(host, port);
    } catch (const std::exception& e) {
      // The exception becomes a value, so the outcome of the lookup crosses to the waiting
      // coroutine through the channel.
      r = std::string(e.what());
    }
    (void)tx->send(std::move(r));
  };
  auto& pool = rt::Runtime::current_or_global().blocking_pool();
  pool.submit(rt::detail::Job(std::move(job)));
  std::optional<std::variant<std::vector<SocketAddr>, std::string>> got;
  try {
    got = co_await rt::timeout(options.timings.resolve, rt::on::recv(rx));
  } catch (const rt::TimedOut&) {
    throw Refused(Text("ports-resolve-timeout").with("host", host));
  }
  // A missing answer, a resolver error and an empty list give the same refusal; the error's own
  // text stops here. The test for a missing answer comes first because the other two read the
  // value.
  if (!got || got->index() == 1 || std::get<0>(*got).empty())
    throw Refused(Text("ports-host-not-found").with("host", host));
  co_return std::get<0>(std::move(*got));
}

// Compares the port alone. The callers check that the address is loopback before they ask.
bool is_own_loopback(const SocketAddr& a, uint16_t own_port) { return own_port != 0 && a.port() == own_port; }

std::string english(const Text& t) { return mavu_proto::text::render(t, mavu_proto::text::Lang::Peer); }

}  // namespace

// getaddrinfo blocks, so the returned function belongs on a pool thread, where resolve runs it.
Resolver system_resolver() {
  return [](const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once per type, and connect
    // would try it repeatedly.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) throw mavu_base::Error(::gai_strerror(rc));
    std::vector<SocketAddr> out;
    for (addrinfo* p = res; p; p = p->ai_next)
      if (auto a = SocketAddr::from_sockaddr(p->ai_addr, p->ai_addrlen)) out.push_back(*a);
    ::freeaddrinfo(res);
    return out;
  };
}

std::vector<SocketAddr> filter_targets(const std::vector<SocketAddr>& addrs, uint16_t own_port) {
  std::vector<SocketAddr> kept;
  for (const auto& a : addrs) {
    // A mapped address reaches the same IPv4 host, so it meets the IPv4 rules.
    if (auto v4 = a.as_ip4()) {
      const auto& ip = *v4;
      if (ip == std::array<uint8_t, 4>{0, 0, 0, 0}) continue;
      // The multicast range, where a TCP connection has no meaning.
      if (ip[0] >= 224 && ip[0] <= 239) continue;
      if (ip == std::array<uint8_t, 4>{255, 255, 255, 255}) continue;
      if (ip[0] == 127 && is_own_loopback(a, own_port)) continue;
    } else {
      const auto ip = a.ip6();
      static constexpr std::array<uint8_t, 16> kAny{};
      static constexpr std::array<uint8_t, 16> kLoop{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      if (ip == kAny) continue;
      if (ip[0] == 0xff) continue;
      if (ip == kLoop && is_own_loopback(a, own_port)) continue;
    }
    kept.push_back(a);
  }
  return kept;
}

std::optional<std::pair<std::string, uint16_t>> split_target(std::string_view target) {
  // The last colon separates the port, so the colons of an IPv6 address stay with the host:
  // "[::1]:80" gives "[::1]" and 80.
  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string port_text = trim(target.substr(colon + 1));
  // Five digits make at most 99999, so the sum below cannot overflow.
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  // Must come before the narrowing cast, which would turn 65616 into port 80. Port 0 passes here
  // and gets its own refusal in forward.
  if (port > 65535) return std::nullopt;
  return std::pair{std::string(target.substr(0, colon)), static_cast<uint16_t>(port)};
}

// Tries the permitted addresses one after another and returns the first connection made. If none
// succeeds, the refusal names the last failure.
awaitable<Connected> connect(std::string host, uint16_t port, const Options& options) {
  auto found = co_await resolve(host, port, options);
  const uint16_t own = OWN_PORT.load();
  const auto targets = filter_targets(found, own);
  if (targets.empty()) throw Refused(Text("ports-target-not-allowed"));
  const auto ex = co_await asio::this_coro::executor;
  std::optional<Text> last;
  for (const auto& a : targets) {
    // A new socket per address; one left over from a failed attempt is closed when it goes out of
    // scope.
    tcp::socket sock(ex);
    // The coroutine reads its captures from the lambda object, so attempt must stay alive until
    // the wait below has ended.
    auto attempt = [&sock, ep = endpoint_of(a)]() -> awaitable<void> {
      co_await sock.async_connect(ep, asio::use_awaitable);
    };
    try {
      // The limit applies per address: three silent addresses at 5 s would take 15 s.
      co_await rt::timeout(options.timings.connect, attempt());
      co_return Connected{std::move(sock), a};
    } catch (const rt::TimedOut&) {
      last = Text("ports-connect-timeout").with("target", a.to_string());
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::connection_refused)
        last = Text("ports-nothing-listening").with("port", static_cast<int64_t>(port));
      else
        last = Text("ports-connect-failed").with("target", a.to_string()).with("error", e.code().message());
    }
  }
  // last has a value here: the list was not empty, and a pass through the loop that neither
  // returns nor throws sets it.
  throw Refused(*last);
}

// ------------------------------------------------------------ the pipe

namespace {

awaitable<void> from_target(tcp::socket& tcp, quic::SendStream& tx, const quic::Connection& conn,
                            Counters& counters, mavu_net::bulk::Gates& gates) {
  auto gate = mavu_net::bulk::gate_of(conn, gates);
  auto flow = gate->flow(conn);
  std::vector<uint8_t> buf(kTcpRead);
  for (;;) {
    boost::system::error_code ec;
    // The error code is redirected because the end of the stream is a normal outcome here, not an
    // exception.
    const size_t n = co_await tcp.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      // Ends this direction alone; to_target may still be copying.
      tx.finish();
      co_return;
    }
    if (ec) throw boost::system::system_error(ec, "read from the target");
    co_await flow.write_all(tx, std::span<const uint8_t>(buf.data(), n));
    // Counted after the write, so a chunk whose write failed is not included.
    counters.from_target += n;
  }
}

awaitable<void> to_target(tcp::socket& tcp, quic::RecvStream& rx, Counters& counters) {
  std::vector<uint8_t> buf(kQuicRead);
  for (;;) {
    auto n = co_await rx.read(buf);
    if (!n) {
      boost::system::error_code ignored;
      // Passes the peer's end of data on as a half-close: the target sees the end of its input but
      // can still answer through from_target.
      tcp.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    co_await asio::async_write(tcp, asio::buffer(buf.data(), *n), asio::use_awaitable);
    counters.to_target += *n;
  }
}

}  // namespace

// Runs both directions together and returns when both have ended. If one throws, the && operator
// cancels the other. The streams, socket and counters are borrowed and must outlive the call.
awaitable<void> pipe(tcp::socket& tcp, quic::SendStream& tx, quic::RecvStream& rx, const quic::Connection& conn,
                     Counters& counters, mavu_net::bulk::Gates& gates) {
  using namespace asio::experimental::awaitable_operators;
  // Calling these only creates the coroutines; they start when the combined wait below is awaited.
  auto a = from_target(tcp, tx, conn, counters, gates);
  auto b = to_target(tcp, rx, counters);
  try {
    co_await (std::move(a) && std::move(b));
  } catch (const asio::multiple_exceptions& e) {
    // The direction abandoned after the first failure fails too; the first is the one to report.
    std::rethrow_exception(e.first_exception());
  }
}

// ------------------------------------------------------------ forward

namespace {

// The peer gets one frame with the reason, then the end of the stream. Standard exceptions from
// either step are swallowed, so forward can return right after it.
awaitable<void> refuse(quic::SendStream& tx, const std::string& target, const std::string& peer, const Text& why) {
  MAVU_INFO(kTarget, "port forward refused", {{"target", target}, {"peer", peer}, {"why", english(why)}});
  try {
    auto body = mavu_proto::ports::encode_failed(why);
    co_await framing::send_frame(tx, body);
  } catch (const std::exception&) {
    // the stream is finished below either way
  }
  try {
    tx.finish();
  } catch (const std::exception&) {
  }
}

std::string error_chain(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const mavu_base::Error& err) {
    return err.to_string();
  } catch (const std::exception& err) {
    return err.what();
  }
}

}  // namespace

awaitable<void> forward(quic::Connection conn, quic::SendStream tx, quic::RecvStream rx, std::string peer,
                        Options options) {
  std::optional<mavu_proto::ports::PortOpen> open;
  try {
    open = co_await framing::recv_msg<mavu_proto::ports::PortOpen>(rx, options.timings.request);
  } catch (const rt::TaskAborted&) {
    // A task being stopped must not be mistaken for an unreadable request.
    throw;
  } catch (const std::exception&) {
    open.reset();
  }
  if (!open) {
    tx.reset(0);
    co_return;
  }
  // A request that names no host and port is refused like a bad host.
  const auto split = split_target(open->target);
  // Rebuilt from the parsed parts for the log, so "db: 080" appears as "db:80".
  const std::string target = split ? fmt::format("{}:{}", split->first, split->second) : open->target;
  const uint16_t port = split ? split->second : 0;
  const std::string host = split ? clean_host(split->first) : std::string();

  std::optional<Text> why;
  std::optional<Connected> link;
  if (!split) {
    why = Text("ports-bad-target");
  } else if (port == 0) {
    why = Text("ports-port-zero");
  } else if (host.empty() || host.size() > kMaxHost) {
    why = Text("ports-bad-target");
  } else {
    try {
      link.emplace(co_await connect(host, port, options));
    } catch (const Refused& r) {
      // The reason is only stored, since co_await is not allowed inside a catch handler; refuse is
      // awaited further down.
      why = r.text();
    }
  }
  if (why) {
    co_await refuse(tx, target, peer, *why);
    co_return;
  }

  // link has a value from here on, because the paths that leave it empty set why.
  auto& sock = link->socket;
  boost::system::error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  std::string to;
  {
    boost::system::error_code ec;
    auto ep = sock.remote_endpoint(ec);
    if (!ec)
      if (auto a = SocketAddr::from_sockaddr(ep.data(), static_cast<socklen_t>(ep.size()))) to = a->to_string();
  }
  MAVU_INFO(kTarget, "port forward opened", {{"target", target}, {"to", to}, {"peer", peer}});
  try {
    const mavu_proto::ports::PortReply reply{mavu_proto::ports::Connected{}};
    // The reply must leave before pipe starts, as from_target then writes raw bytes to the same
    // stream.
    co_await framing::send_msg(tx, reply);
  } catch (const rt::TaskAborted&) {
    throw;
  } catch (const std::exception&) {
    sock.close(ignored);
    co_return;
  }

  // Started after the reply, so secs leaves out the lookup and the connect.
  const auto clock = rt::current_clock();
  const auto started = clock->now();
  Counters counters;
  std::exception_ptr failed;
  try {
    co_await pipe(sock, tx, rx, conn, counters, options.gates ? *options.gates : mavu_net::bulk::Gates::process());
  } catch (const rt::TaskAborted&) {
    throw;
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    // A reset instead of a finish tells the peer that the data was cut short. Without a failure,
    // from_target has already finished tx.
    tx.reset(0);
    rx.stop(0);
  }
  sock.shutdown(tcp::socket::shutdown_send, ignored);
  sock.close(ignored);
  const float secs = std::chrono::duration<float>(clock->now() - started).count();
  if (failed) {
    MAVU_INFO(kTarget, "port forward closed",
              {{"target", target},
               {"to_target", counters.to_target},
               {"from_target", counters.from_target},
               {"secs", secs},
               {"error", error_chain(failed)}});
  } else {
    MAVU_INFO(kTarget, "port forward closed",
              {{"target", target},
               {"to_target", counters.to_target},
               {"from_target", counters.from_target},
               {"secs", secs}});
  }
}

}  // namespace mavu_host::ports
