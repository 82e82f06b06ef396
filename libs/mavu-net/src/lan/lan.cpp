/*
 * Answers queries that arrive as UDP datagrams on a local port. One function opens the socket, and
 * a coroutine then loops on it: a datagram that parses goes to the responder, whose decision is to
 * repeat an earlier reply, to have a new one built, signed and sent, or to stay silent. The loop
 * carries nothing from one datagram to the next except its receive buffer, so memory of past
 * queries lies with the responder. Malformed datagrams are dropped without a reply, while a
 * receive error ends the loop with an exception.
 */
#include "mavu_net/lan.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mavu_base/log.hpp"
#include "mavu_net/mux.hpp"

namespace mavu_net::lan {

namespace asio = boost::asio;
using mavu_proto::Candidate;
using mux::IoError;

namespace {

constexpr std::string_view kTarget = "mavu_net::lan";

}  // namespace

asio::ip::udp::socket bind_listen(asio::any_io_executor executor, uint16_t port) {
  // Reads errno when called, so no other system call may come between the failing step and this
  // one.
  auto fail = [](const char* step) -> IoError {
    return IoError(step, std::error_code(errno, std::generic_category()));
  };
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw fail("LAN socket");
  try {
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) throw fail("SO_REUSEADDR");
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);  // optional
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw fail("non-blocking");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw fail("LAN bind");
    asio::ip::udp::socket sock(executor);
    boost::system::error_code ec;
    // On success the Asio socket owns fd. On failure it does not, so the throw below leaves the
    // close to the catch block.
    sock.assign(asio::ip::udp::v4(), fd, ec);
    if (ec) throw IoError("LAN socket registration", std::error_code(ec.value(), std::generic_category()));
    return sock;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

Reply make_reply(const Query& query, const Answer& answer, std::span<const Candidate> local,
                 const mavu_crypto::Identity& identity) {
  Reply r;
  r.n = query.n;
  r.s = answer.session;
  r.d = answer.device_id;
  r.name = answer.name;
  r.p = answer.platform;
  r.cands = lan_only(local);
  // transcript reads s, d and cands from the reply, so they must be set before signing.
  r.sig = identity.sign(transcript(query, r));
  return r;
}

mavu_rt::awaitable<void> serve_on(asio::ip::udp::socket& socket, Responder& responder) {
  std::vector<uint8_t> buf(kReceiveBuffer);
  for (;;) {
    asio::ip::udp::endpoint sender;
    boost::system::error_code ec;
    size_t n = co_await socket.async_receive_from(asio::buffer(buf), sender,
                                                  asio::redirect_error(asio::use_awaitable, ec));
    // Cancellation keeps its own exception type, so a caller can tell a stop from a broken socket.
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) throw IoError("LAN receive", std::error_code(ec.value(), std::generic_category()));
    auto query = parse_query(std::span<const uint8_t>(buf.data(), n));
    if (!query) continue;
    auto from = SocketAddr::from_sockaddr(sender.data(), static_cast<socklen_t>(sender.size()));
    if (!from) continue;
    Decision decision = responder.decide(*query, *from);
    if (auto* again = std::get_if<Resend>(&decision)) {
      socket.send_to(asio::buffer(again->datagram), sender, 0, ec);
      continue;
    }
    auto* answer = std::get_if<Answer>(&decision);
    if (!answer) continue;
    std::vector<Candidate> local = responder.local_candidates();
    Reply reply = make_reply(*query, *answer, local, responder.identity());
    MAVU_INFO(kTarget, "LAN request answered", {{"from", from->to_string()}, {"session", reply.s}});
    Bytes out = encode(reply);
    socket.send_to(asio::buffer(out), sender, 0, ec);  // a lost reply is asked for again
    // Runs even if the send failed, since ec is not checked after it.
    responder.answered(*query, out);
  }
}

}  // namespace mavu_net::lan
