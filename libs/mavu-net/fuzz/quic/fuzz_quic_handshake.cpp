// The server side of the QUIC handshake on a real endpoint, without a
// network: every input is fed through the endpoint's receive seam to a fresh
// endpoint, which must neither crash nor leak, whatever arrives.
//
// Input: the first byte picks the form of the rest.
//   0: datagrams, each behind a 2-byte big-endian length, from one source;
//   1: a TLS handshake message (a mutated ClientHello) that goes out as the
//      CRYPTO data of a well-formed, protected client Initial;
//   2: as 1, then the datagrams of form 0 from the same source.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <span>
#include <vector>

#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_testing/quic_initial.hpp"

namespace asio = boost::asio;
namespace quic = mavu_net::quic;
namespace qi = mavu_testing::quic_initial;

namespace {

const std::shared_ptr<const mavu_crypto::PeerTls>& server_tls() {
  static const auto tls = [] {
    static const auto id = mavu_crypto::Identity::generate();
    std::vector<mavu_crypto::Bytes> alpn;
    for (int v = 15; v >= 1; --v) {
      std::string s = "mavu-p2p/" + std::to_string(v);
      alpn.emplace_back(s.begin(), s.end());
    }
    return mavu_crypto::server_tls(id, alpn);
  }();
  return tls;
}

// Fixed CIDs: the seeds' ClientHellos name this SCID as their initial_scid,
// so a mutated hello is not refused on that alone.
const qi::Options& initial_options() {
  static const qi::Options o = [] {
    qi::Options o;
    o.dcid = std::vector<uint8_t>(8, 0x5a);
    o.scid = std::vector<uint8_t>(8, 0x11);
    return o;
  }();
  return o;
}

std::vector<std::vector<uint8_t>> datagrams(std::span<const uint8_t> in) {
  std::vector<std::vector<uint8_t>> out;
  while (in.size() >= 2 && out.size() < 64) {
    size_t n = (size_t{in[0]} << 8) | in[1];
    in = in.subspan(2);
    n = std::min(n, in.size());
    out.emplace_back(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
    in = in.subspan(n);
  }
  return out;
}

template <class F>
void run_until(asio::io_context& io, std::future<F>& f) {
  for (int i = 0; i < 10000 && f.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i) {
    io.restart();
    io.run_one_for(std::chrono::milliseconds(5));
  }
  if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) std::abort();  // hung
  f.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  std::vector<std::vector<uint8_t>> feed;
  const uint8_t form = data[0] % 3;
  if (form == 0) {
    feed = datagrams(in);
  } else {
    // The handshake message: a 4-byte header and its body, at most 16 KiB.
    size_t n = in.size() >= 2 ? std::min<size_t>(((size_t{in[0]} << 8) | in[1]), in.size() - 2) : 0;
    std::span<const uint8_t> hello = in.subspan(in.size() >= 2 ? 2 : 0, n);
    feed.push_back(qi::protect_client_initial(hello, initial_options()).packet);
    if (form == 2) {
      auto more = datagrams(in.subspan(std::min(in.size(), n + 2)));
      feed.insert(feed.end(), more.begin(), more.end());
    }
  }

  asio::io_context io;
  // Answers go to a loopback port nobody reads.
  const auto from = mavu_net::SocketAddr::v4({127, 0, 0, 1}, 9);
  auto [mux, raw] = mavu_net::mux::MuxSocket::bind(io.get_executor(), 0, {});
  quic::EndpointConfig cfg;
  cfg.server_tls = server_tls();
  auto ep = quic::Endpoint::create(io.get_executor(), mux, cfg);
  for (auto& d : feed) {
    auto f = asio::co_spawn(io, ep->receive(d, from), asio::use_future);
    run_until(io, f);
  }
  // Let the writers answer what arrived.
  for (int i = 0; i < 64; ++i) {
    io.restart();
    if (io.poll() == 0) break;
  }
  auto done = asio::co_spawn(io, ep->shutdown(), asio::use_future);
  run_until(io, done);
  ep.reset();
  io.restart();
  io.poll();
  return 0;
}
