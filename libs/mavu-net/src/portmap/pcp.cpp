// PCP MAP and NAT-PMP with one gateway: the wire formats, the
// request-and-answer routine and the exchange with its fall-back.
#include <sys/socket.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>

#include "mavu_base/log.hpp"
#include "mavu_base/rt/time.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/portmap.hpp"

namespace mavu_net::portmap {

namespace asio = boost::asio;
using mavu_base::Error;
using mux::IoError;

namespace {

constexpr std::string_view kTarget = "mavu_net::portmap";

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint16_t get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
uint32_t get32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
uint32_t seconds32(std::chrono::seconds s) { return static_cast<uint32_t>(static_cast<uint64_t>(s.count())); }

IoError os_error(const std::string& what, int err) { return IoError(what, std::error_code(err, std::generic_category())); }

mavu_base::rt::awaitable<size_t> receive_one(asio::ip::udp::socket& sock, std::span<uint8_t> buf) {
  boost::system::error_code ec;
  size_t n = co_await sock.async_receive(asio::buffer(buf.data(), buf.size()),
                                         asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec) throw os_error("receive", ec.value());
  co_return n;
}

}  // namespace

Bytes pcp_request(const Ip4& local, uint16_t internal_port, uint16_t suggested_port, std::chrono::seconds lifetime,
                  const Nonce& nonce) {
  Bytes b(60, 0);
  b[0] = 2;
  b[1] = 1;
  put32(b, 4, seconds32(lifetime));
  b[18] = 0xFF;
  b[19] = 0xFF;
  std::memcpy(&b[20], local.data(), 4);
  std::memcpy(&b[24], nonce.data(), nonce.size());
  b[36] = 17;
  put16(b, 40, internal_port);
  put16(b, 42, suggested_port);
  b[54] = 0xFF;
  b[55] = 0xFF;
  return b;
}

PcpAnswer pcp_response(std::span<const uint8_t> a, const Nonce& nonce) {
  if (a.size() < 60 || a[1] != 0x81) throw Error("PCP: not a MAP answer");
  if (a[0] != 2) throw Error("PCP: version " + std::to_string(a[0]));
  if (a[3] != 0) throw Error("PCP: result " + std::to_string(a[3]));
  if (std::memcmp(&a[24], nonce.data(), nonce.size()) != 0) throw Error("PCP: nonce mismatch");
  bool mapped = a[54] == 0xFF && a[55] == 0xFF;
  for (size_t i = 44; i < 54; ++i) mapped = mapped && a[i] == 0;
  if (!mapped) throw Error("PCP: IPv6 external address");
  PcpAnswer out;
  std::memcpy(out.external.data(), &a[56], 4);
  out.port = get16(a, 42);
  out.lifetime = get32(a, 4);
  return out;
}

Bytes pmp_address_request() { return Bytes{0, 0}; }

Bytes pmp_mapping_request(uint16_t internal_port, uint16_t suggested_port, std::chrono::seconds lifetime) {
  Bytes b(12, 0);
  b[1] = 1;
  put16(b, 4, internal_port);
  put16(b, 6, suggested_port);
  put32(b, 8, seconds32(lifetime));
  return b;
}

Ip4 pmp_address_response(std::span<const uint8_t> a) {
  if (a.size() < 12 || a[0] != 0 || a[1] != 128 || get16(a, 2) != 0) {
    std::string list = "[";
    for (size_t i = 0; i < a.size() && i < 4; ++i) {
      if (i) list += ", ";
      list += std::to_string(a[i]);
    }
    throw Error("NAT-PMP: bad address answer " + list + "]");
  }
  return Ip4{a[8], a[9], a[10], a[11]};
}

PmpAnswer pmp_mapping_response(std::span<const uint8_t> a) {
  if (a.size() < 16 || a[0] != 0 || a[1] != 129) throw Error("NAT-PMP: bad mapping answer");
  if (uint16_t code = get16(a, 2); code != 0) throw Error("NAT-PMP: result " + std::to_string(code));
  return PmpAnswer{get16(a, 10), get32(a, 12)};
}

mavu_base::rt::awaitable<Bytes> transact(asio::ip::udp::socket& sock, std::span<const uint8_t> request,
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
      co_await sock.async_wait(asio::socket_base::wait_write, asio::use_awaitable);
    }
    ++sent;
    std::optional<size_t> got;
    try {
      got = co_await mavu_base::rt::timeout(wait, receive_one(sock, buf));
    } catch (const mavu_base::rt::TimedOut&) {
    }
    if (got) {
      buf.resize(*got);  // a longer datagram was cut to the buffer by the kernel
      co_return buf;
    }
    wait *= 2;
    if (sent >= sends) throw Error("no answer");
  }
}

mavu_base::rt::awaitable<Mapping> pcp_or_pmp(Ip4 gateway, uint16_t server_port, Ip4 local, uint16_t internal_port,
                                             std::chrono::seconds lifetime, std::optional<Mapping> previous,
                                             Timings timings) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::udp::socket sock(executor);
  boost::system::error_code ec;
  sock.open(asio::ip::udp::v4(), ec);
  if (ec) throw os_error("PCP socket", ec.value());
  sock.bind({asio::ip::address_v4(local), 0}, ec);
  if (ec) throw os_error("PCP bind " + format_ip(local), ec.value());
  sock.connect({asio::ip::address_v4(gateway), server_port}, ec);
  if (ec) throw os_error("PCP connect " + format_ip(gateway), ec.value());
  sock.non_blocking(true, ec);

  Nonce nonce{};
  if (previous) {
    nonce = previous->nonce;
  } else {
    Bytes fresh = mavu_crypto::random_bytes(nonce.size());
    std::memcpy(nonce.data(), fresh.data(), nonce.size());
  }
  const uint16_t suggested = previous ? previous->external.port : internal_port;

  Mapping m;
  m.gateway = gateway;
  m.server = Endpoint4{gateway, server_port};
  m.internal = Endpoint4{local, internal_port};
  m.nonce = nonce;

  if (!previous || previous->proto == Proto::Pcp) {
    Bytes request = pcp_request(local, internal_port, suggested, lifetime, nonce);
    std::optional<Bytes> answer;
    try {
      answer = co_await transact(sock, request, kPcpSends, timings);
    } catch (const mavu_base::rt::TaskAborted&) {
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
