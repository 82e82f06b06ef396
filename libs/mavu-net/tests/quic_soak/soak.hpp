#pragma once
// Helpers of the long-running transport tests: content, hashes, datagrams.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "quic/arena.hpp"
#include "quic/harness.hpp"

namespace mavu_net::test {

// FNV-1a over a byte stream: independent of how reads cut it.
struct Fnv {
  uint64_t h = 14695981039346656037ull;
  void add(std::span<const uint8_t> d) {
    for (uint8_t b : d) {
      h ^= b;
      h *= 1099511628211ull;
    }
  }
};

// Frame k of a transfer: xorshift words seeded by k.
inline void fill_frame(quic::Bytes& b, uint64_t k) {
  uint64_t x = (k + 1) * 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i + 8 <= b.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&b[i], &x, 8);
  }
}

// Datagram `seq`: 'D', seq (4 bytes), its own length (2 bytes), then the
// low byte of seq; lengths vary so that boundaries show.
inline quic::Bytes soak_datagram(uint32_t seq) {
  size_t n = 64 + (seq * 37u) % 1000u;
  quic::Bytes d(n, static_cast<uint8_t>(seq));
  d[0] = 'D';
  std::memcpy(&d[1], &seq, 4);
  d[5] = static_cast<uint8_t>(n >> 8);
  d[6] = static_cast<uint8_t>(n);
  return d;
}

// The sequence number of a whole, undamaged datagram, else nullopt.
inline std::optional<uint32_t> check_soak_datagram(const quic::Bytes& d) {
  if (d.size() < 7 || d[0] != 'D') return std::nullopt;
  uint32_t seq;
  std::memcpy(&seq, &d[1], 4);
  if (((size_t{d[5]} << 8) | d[6]) != d.size() || d.size() != 64 + (seq * 37u) % 1000u) return std::nullopt;
  for (size_t i = 7; i < d.size(); ++i)
    if (d[i] != static_cast<uint8_t>(seq)) return std::nullopt;
  return seq;
}

// Sends a marker on a new stream of `tx` and waits until `rx` has read it:
// every datagram sent before it has then reached rx's queue or was lost.
inline asio::awaitable<void> marker(quic::Connection tx, quic::Connection rx) {
  auto s = co_await tx.open_uni();
  const quic::Bytes end{'e', 'n', 'd'};
  co_await s.write_all(end);
  s.finish();
  auto r = co_await rx.accept_uni();
  EXPECT_EQ(co_await r.read_to_end(16), end);
}

// Tells, at the end of the run, whether ngtcp2 lost track of any block that
// its connection's arena then freed (LeakSanitizer would not see those).
struct ArenaReport : ::testing::Environment {
  void TearDown() override {
    auto n = quic::detail::NgArena::left_behind().load();
    auto b = quic::detail::NgArena::left_behind_bytes().load();
    std::printf("ngtcp2 blocks left behind and freed by the arena: %llu (%llu bytes)\n",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(b));
  }
};

}  // namespace mavu_net::test
