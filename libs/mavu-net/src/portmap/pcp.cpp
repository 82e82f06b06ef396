// PCP MAP and NAT-PMP with one gateway: the request-and-answer routine and
// the exchange with its fall-back (the wire formats are in pcp_wire.cpp).
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <sys/socket.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>

#include "mavu_base/log.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/portmap.hpp"

namespace mavu_net::portmap {

namespace asio = boost::asio;
using mavu_base::Error;
using mux::IoError;

namespace {

constexpr std::string_view kTarget = "mavu_net::portmap";

IoError os_error(const std::string& what, int err) { return IoError(what, std::error_code(err, std::generic_category())); }

// A cancelled receive leaves as Boost's own system_error, while real socket failures become an
// IoError; callers can tell the two apart.
mavu_rt::awaitable<size_t> receive_one(asio::ip::udp::socket& sock, std::span<uint8_t> buf) {
  boost::system::error_code ec;
  size_t n = co_await sock.async_receive(asio::buffer(buf.data(), buf.size()),
                                         asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec) throw os_error("receive", ec.value());
  co_return n;
}

}  // namespace

// Sends the request up to `sends` times and returns the first datagram that arrives, still to be
// decoded by the caller. The wait doubles after each send: with 3 sends and a first wait of 250 ms
// it waits 250, 500 and 1000 ms, then throws "no answer". The socket must already be connected, as
// send names no destination.
mavu_rt::awaitable<Bytes> transact(asio::ip::udp::socket& sock, std::span<const uint8_t> request,
                                         unsigned sends, const Timings& timings) {
  if (sends == 0) throw Error("no answer");
  std::chrono::steady_clock::duration wait = timings.first_wait;
  Bytes buf(kReceiveLimit);
  for (unsigned sent = 0;;) {
    for (;;) {
      if (::send(sock.native_handle(), request.data(), request.size(), MSG_DONTWAIT) >= 0) break;
      int err = errno;
      if (err == EINTR) continue;
      if (err != EAGAIN && err != EWOULDBLOCK) throw os_error("send", err);
      // Reached only when the send buffer is full; the send is then tried again and does not count
      // as a further attempt until it succeeds.
      co_await sock.async_wait(asio::socket_base::wait_write, asio::use_awaitable);
    }
    ++sent;
    std::optional<size_t> got;
    try {
      // buf lives in this frame, so the span given to the receive stays valid while it is awaited.
      got = co_await mavu_rt::timeout(wait, receive_one(sock, buf));
    } catch (const mavu_rt::TimedOut&) {
    }
    if (got) {
      buf.resize(*got);  // a longer datagram was cut to the buffer by the kernel
      co_return buf;
    }
    wait *= 2;
    if (sent >= sends) throw Error("no answer");
  }
}

// Creates a mapping, or with `previous` renews it; a lifetime of 0 asks for its removal. A new
// mapping tries PCP first and falls back to NAT-PMP, while an existing one stays with the protocol
// that made it. Failures are thrown.
mavu_rt::awaitable<Mapping> pcp_or_pmp(Ip4 gateway, uint16_t server_port, Ip4 local, uint16_t internal_port,
                                             std::chrono::seconds lifetime, std::optional<Mapping> previous,
                                             Timings timings) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::udp::socket sock(executor);
  boost::system::error_code ec;
  sock.open(asio::ip::udp::v4(), ec);
  if (ec) throw os_error("PCP socket", ec.value());
  // Binding to the local address makes the request leave from the address the mapping is for,
  // which PCP compares with the one inside the request. Port 0 lets the system choose.
  sock.bind({asio::ip::address_v4(local), 0}, ec);
  if (ec) throw os_error("PCP bind " + format_ip(local), ec.value());
  // Once connected, the kernel passes on only datagrams from this gateway and port.
  sock.connect({asio::ip::address_v4(gateway), server_port}, ec);
  if (ec) throw os_error("PCP connect " + format_ip(gateway), ec.value());
  sock.non_blocking(true, ec);

  Nonce nonce{};
  if (previous) {
    // PCP ties a mapping to its nonce, so a renewal or removal has to repeat the one it was
    // created with.
    nonce = previous->nonce;
  } else {
    Bytes fresh = mavu_crypto::random_bytes(nonce.size());
    std::memcpy(nonce.data(), fresh.data(), nonce.size());
  }
  // A renewal asks for the external port it already has; a new mapping suggests the internal one,
  // and the gateway may choose another.
  const uint16_t suggested = previous ? previous->external.port : internal_port;

  Mapping m;
  m.gateway = gateway;
  m.server = Endpoint4{gateway, server_port};
  m.internal = Endpoint4{local, internal_port};
  m.nonce = nonce;

  // A mapping made by NAT-PMP skips this block and goes straight to the exchange below.
  if (!previous || previous->proto == Proto::Pcp) {
    Bytes request = pcp_request(local, internal_port, suggested, lifetime, nonce);
    std::optional<Bytes> answer;
    try {
      // A cancellation is passed on by the first handler, so that it is not taken for a silent
      // gateway and answered with another protocol.
      answer = co_await transact(sock, request, kPcpSends, timings);
    } catch (const mavu_rt::TaskAborted&) {
      throw;
    } catch (const Error&) {
      // A fresh mapping goes on with NAT-PMP; a renewal or removal is PCP's alone.
      if (previous) throw;
    }
    if (answer) {
      try {
        PcpAnswer a = pcp_response(*answer, nonce);
        m.proto = Proto::Pcp;
        m.external = Endpoint4{a.external, a.port};
        // The lease is what the gateway granted, which may differ from the lifetime asked for.
        m.lease = std::chrono::seconds(a.lifetime);
        co_return m;
      } catch (const Error& e) {
        if (previous) throw;
        MAVU_DEBUG(kTarget, "PCP: " + e.to_string() + "; trying NAT-PMP", {{"gw", format_ip(gateway)}});
      }
    }
  }

  // Requests named before the co_await: g++ 12 mishandles class temporaries inside it.
  const Bytes address_request = pmp_address_request();
  // NAT-PMP needs two exchanges, because its mapping answer holds the external port but not the
  // external address.
  Bytes address_answer = co_await transact(sock, address_request, kPmpSends, timings);
  Ip4 external = pmp_address_response(address_answer);
  const Bytes mapping_request = pmp_mapping_request(internal_port, suggested, lifetime);
  Bytes mapping_answer = co_await transact(sock, mapping_request, kPmpSends, timings);
  PmpAnswer a = pmp_mapping_response(mapping_answer);
  m.proto = Proto::NatPmp;
  m.external = Endpoint4{external, a.port};
  m.lease = std::chrono::seconds(a.lifetime);
  co_return m;
}

}  // namespace mavu_net::portmap

MAVU_GCC_IGNORE_END
