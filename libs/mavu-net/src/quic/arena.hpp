#pragma once
// The allocator each ngtcp2 connection runs on: it keeps every block it hands
// out on a list, so that whatever ngtcp2 has not freed by ngtcp2_conn_del is
// freed then. ngtcp2 0.12.1 loses blocks on some paths (a frame chain that
// was allocated on the heap and is later returned to the connection's object
// pool, whose free list dies with the connection); without this they leak for
// the life of the process.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct ngtcp2_mem;

namespace mavu_net::quic::detail {

class NgArena {
 public:
  NgArena();
  ~NgArena();  // frees what is left, as release() does
  NgArena(const NgArena&) = delete;
  NgArena& operator=(const NgArena&) = delete;

  // The allocator to hand to ngtcp2; valid as long as the arena.
  const ngtcp2_mem* mem() const;
  // Frees every block still out (call after ngtcp2_conn_del) and returns how
  // many there were; they are counted in left_behind().
  size_t release();
  size_t live_blocks() const;

  struct Hdr {
    Hdr* prev;
    Hdr* next;
    size_t size;
    size_t pad;  // keeps the block 16-byte aligned
  };

  // Process-wide: blocks ngtcp2 left behind and the arena freed.
  static std::atomic<uint64_t>& left_behind();
  static std::atomic<uint64_t>& left_behind_bytes();

  void* alloc(size_t n);
  void free_block(void* p);
  void* resize(void* p, size_t n);

 private:
  mutable std::mutex mu_;
  Hdr head_;
  size_t live_ = 0;
  alignas(8) unsigned char mem_[48];  // an ngtcp2_mem, kept opaque here
};

}  // namespace mavu_net::quic::detail
