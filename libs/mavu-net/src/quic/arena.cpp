/*
 * Puts a header in front of each block and links it into a circular list, so that blocks still out
 * can be found and freed. ngtcp2 reaches the arena through C callbacks that get it back from
 * user_data, and they end in alloc, free_block and resize. One mutex guards the list and the live
 * count, while the process-wide totals are atomics.
 */
#include "quic/arena.hpp"

#include <ngtcp2/ngtcp2.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "mavu_base/log.hpp"

namespace mavu_net::quic::detail {

namespace {

// alloc returns the address just after the header, so a multiple of 16 keeps malloc's alignment
// for the caller.
static_assert(sizeof(NgArena::Hdr) % 16 == 0);
static_assert(sizeof(ngtcp2_mem) <= 48);

NgArena* arena_of(void* ud) { return static_cast<NgArena*>(ud); }

void* cb_malloc(size_t n, void* ud) { return arena_of(ud)->alloc(n); }
void cb_free(void* p, void* ud) { arena_of(ud)->free_block(p); }
void* cb_calloc(size_t k, size_t n, void* ud) {
  // Refuses a product that would wrap round and yield a block smaller than asked for.
  if (n != 0 && k > SIZE_MAX / n) return nullptr;
  void* p = arena_of(ud)->alloc(k * n);
  if (p) std::memset(p, 0, k * n);
  return p;
}
void* cb_realloc(void* p, size_t n, void* ud) { return arena_of(ud)->resize(p, n); }

}  // namespace

// The head links to itself, so an empty list needs no null checks when blocks are linked or
// unlinked.
NgArena::NgArena() : head_{&head_, &head_, 0, 0} {
  auto* m = new (mem_) ngtcp2_mem{};
  m->user_data = this;
  m->malloc = cb_malloc;
  m->free = cb_free;
  m->calloc = cb_calloc;
  m->realloc = cb_realloc;
}

NgArena::~NgArena() { release(); }

const ngtcp2_mem* NgArena::mem() const { return reinterpret_cast<const ngtcp2_mem*>(mem_); }

std::atomic<uint64_t>& NgArena::left_behind() {
  static std::atomic<uint64_t> n{0};
  return n;
}
std::atomic<uint64_t>& NgArena::left_behind_bytes() {
  static std::atomic<uint64_t> n{0};
  return n;
}

void* NgArena::alloc(size_t n) {
  auto* h = static_cast<Hdr*>(std::malloc(sizeof(Hdr) + n));
  if (!h) return nullptr;
  h->size = n;
  std::lock_guard lk(mu_);
  h->prev = &head_;
  h->next = head_.next;
  head_.next->prev = h;
  head_.next = h;
  ++live_;
  return h + 1;
}

void NgArena::free_block(void* p) {
  if (!p) return;
  auto* h = static_cast<Hdr*>(p) - 1;
  {
    std::lock_guard lk(mu_);
    h->prev->next = h->next;
    h->next->prev = h->prev;
    --live_;
  }
  std::free(h);
}

void* NgArena::resize(void* p, size_t n) {
  if (!p) return alloc(n);
  if (n == 0) {
    free_block(p);
    return nullptr;
  }
  // The old block is freed only after the new one exists, so on failure p stays valid, as realloc
  // promises. No lock is held here, because alloc and free_block each take the mutex.
  void* q = alloc(n);
  if (!q) return nullptr;
  auto* h = static_cast<Hdr*>(p) - 1;
  std::memcpy(q, p, std::min(h->size, n));
  free_block(p);
  return q;
}

size_t NgArena::release() {
  size_t n = 0, bytes = 0;
  std::lock_guard lk(mu_);
  for (Hdr* h = head_.next; h != &head_;) {
    // Read before the free, which destroys the link.
    Hdr* next = h->next;
    ++n;
    bytes += h->size;
    std::free(h);
    h = next;
  }
  // Resetting the list lets the destructor call release again without freeing a block twice.
  head_.next = head_.prev = &head_;
  live_ = 0;
  if (n) {
    left_behind().fetch_add(n, std::memory_order_relaxed);
    left_behind_bytes().fetch_add(bytes, std::memory_order_relaxed);
    MAVU_DEBUG("mavu_net::quic", "freed blocks ngtcp2 left behind",
               {{"blocks", static_cast<uint64_t>(n)}, {"bytes", static_cast<uint64_t>(bytes)}});
  }
  return n;
}

size_t NgArena::live_blocks() const {
  std::lock_guard lk(mu_);
  return live_;
}

}  // namespace mavu_net::quic::detail
