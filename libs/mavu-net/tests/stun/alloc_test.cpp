// Refused datagrams must cost no allocation: every datagram of the shared
// socket that might be STUN goes through decode. This binary counts the
// allocations of the calling thread through a replaced operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "mavu_net/stun.hpp"

namespace {
thread_local size_t g_allocations = 0;
}

void* operator new(size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  ++g_allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace mavu_net::stun;

TEST(StunDecodeAllocations, RefusedDatagramsAllocateNothing) {
  auto m = Message::make(kBinding, kSuccess);
  for (int i = 0; i < 3; ++i) m.attributes.push_back({0x8022, std::vector<uint8_t>(9, 'a')});
  auto ok = m.encode();

  std::vector<std::vector<uint8_t>> refused;
  refused.emplace_back(ok.begin(), ok.begin() + 19);
  refused.push_back(ok), refused.back()[0] = 0x41;  // QUIC long header
  refused.push_back(ok), refused.back()[5] ^= 0x10;  // cookie
  refused.push_back(ok), refused.back()[3] += 4;     // declared length past the end
  refused.push_back(ok), refused.back()[20 + 16 + 3] = 40;  // third attribute overruns
  auto many = Message::make(kBinding, kSuccess);
  for (int i = 0; i < 65; ++i) many.attributes.push_back({1, {}});
  refused.push_back(many.encode());

  for (const auto& d : refused) {
    size_t before = g_allocations;
    EXPECT_FALSE(Message::decode(d));
    EXPECT_EQ(g_allocations, before);
  }
  // The counter does count: an accepted message allocates its list and values.
  size_t before = g_allocations;
  auto back = Message::decode(ok);
  ASSERT_TRUE(back);
  EXPECT_EQ(g_allocations - before, 4u);
}

}  // namespace
