// Encoder and decoder: the rate and chunk choice, the shard positions, the
// transforms and the erasure locator, over the kernels of engine.hpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "engine.hpp"
#include "gf.hpp"
#include "mavu_fec/fec.hpp"

namespace mavu_fec {
namespace {

using detail::Ops;
using Kind = FecError::Kind;

size_t pow2(size_t x) {
  size_t p = 1;
  while (p < x) p <<= 1;
  return p;
}

unsigned log2_of(size_t pow) { return static_cast<unsigned>(__builtin_ctzll(pow)); }

// Shard size inside the transforms: whole 64-byte blocks.
size_t padded(size_t n) { return (n + 63) & ~size_t{63}; }

// Shard bytes -> internal layout. The tail of T < 64 bytes keeps its low
// bytes at the block start and moves its high bytes (the second half of the
// tail) to offset 32; unused symbol slots are zero.
void load_shard(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t full = n & ~size_t{63};
  std::memcpy(dst, src, full);
  size_t tail = n - full;
  if (tail) {
    size_t h = tail / 2;
    uint8_t* b = dst + full;
    std::memcpy(b, src + full, h);
    std::memset(b + h, 0, 32 - h);
    std::memcpy(b + 32, src + full + h, h);
    std::memset(b + 32 + h, 0, 32 - h);
  }
}

void store_shard(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t full = n & ~size_t{63};
  std::memcpy(dst, src, full);
  size_t tail = n - full;
  if (tail) {
    size_t h = tail / 2;
    std::memcpy(dst + full, src + full, h);
    std::memcpy(dst + full + h, src + full + 32, h);
  }
}

// Per-thread scratch memory, kept between calls unless it grew large.
class Scratch {
 public:
  ~Scratch() { std::free(data_); }
  uint8_t* get(size_t bytes) {
    if (bytes > cap_) {
      std::free(data_);
      cap_ = padded(bytes);
      data_ = static_cast<uint8_t*>(std::aligned_alloc(64, cap_));
      if (!data_) std::abort();
    }
    return data_;
  }
  void trim() {
    if (cap_ > kKeep) {
      std::free(data_);
      data_ = nullptr;
      cap_ = 0;
    }
  }

 private:
  static constexpr size_t kKeep = size_t{4} << 20;
  uint8_t* data_ = nullptr;
  size_t cap_ = 0;
};

thread_local Scratch t_scratch;

struct TrimOnExit {
  ~TrimOnExit() { t_scratch.trim(); }
};

// A run of shards in the internal layout.
struct Shards {
  uint8_t* base;
  size_t stride;
  uint8_t* operator[](size_t i) const { return base + i * stride; }
};

const gf::Lut* twiddle(size_t pos, unsigned level) {
  uint16_t l = gf::twiddle_log(pos, level);
  return l == gf::kZeroLog ? nullptr : &gf::lut(l);
}

// Where a transform's twiddles come from: looked up as it runs (and, when
// planning, recorded), or replayed from a plan recorded by the same walks.
class Twiddles {
 public:
  Twiddles() = default;
  Twiddles(std::vector<const gf::Lut*>* record, size_t limit) : record_(record), limit_(limit) {}
  explicit Twiddles(const gf::Lut* const* replay) : replay_(replay) {}

  const gf::Lut* next(size_t pos, unsigned level) {
    if (replay_) return *replay_++;
    const gf::Lut* t = twiddle(pos, level);
    if (record_) {
      if (record_->size() < limit_) {
        record_->push_back(t);
      } else {
        overflow_ = true;
      }
    }
    return t;
  }
  bool overflow() const { return overflow_; }

 private:
  std::vector<const gf::Lut*>* record_ = nullptr;
  size_t limit_ = 0;
  bool overflow_ = false;
  const gf::Lut* const* replay_ = nullptr;
};

// The butterflies of the evaluation over positions delta..delta+c-1, in
// order; only outputs below `out_count` are needed, so blocks starting at or
// past it are skipped. Levels go two at a time where they can:
// pair(r, d, lo1, lo2, hi) stands for the fft2 of shards i, i+d, i+2d, i+3d
// for every i in r..r+d-1, single(r, d, t) for the fft of i and i+d.
template <class Pair, class Single>
void fft_walk(size_t c, size_t delta, size_t out_count, Twiddles& tw, Pair&& pair, Single&& single) {
  const unsigned levels = log2_of(c);
  unsigned l = levels;
  if (levels % 2) {
    --l;
    const size_t d = size_t{1} << l;
    for (size_t r = 0; r < out_count && r < c; r += 2 * d) single(r, d, tw.next(delta + r, l));
  }
  while (l >= 2) {
    l -= 2;
    const size_t d = size_t{1} << l;
    for (size_t r = 0; r < out_count && r < c; r += 4 * d) {
      const gf::Lut* hi = tw.next(delta + r, l + 1);
      const gf::Lut* lo1 = tw.next(delta + r, l);
      const gf::Lut* lo2 = tw.next(delta + r + 2 * d, l);
      pair(r, d, lo1, lo2, hi);
    }
  }
}

// The interpolation's butterflies, the inverse of fft_walk() for the same
// delta. Inputs from `in_count` on are zero; blocks made only of them stay
// zero and are skipped.
template <class Pair, class Single>
void ifft_walk(size_t c, size_t delta, size_t in_count, Twiddles& tw, Pair&& pair, Single&& single) {
  const unsigned levels = log2_of(c);
  unsigned l = 0;
  for (; l + 1 < levels; l += 2) {
    const size_t d = size_t{1} << l;
    for (size_t r = 0; r < in_count && r < c; r += 4 * d) {
      const gf::Lut* hi = tw.next(delta + r, l + 1);
      const gf::Lut* lo1 = tw.next(delta + r, l);
      const gf::Lut* lo2 = tw.next(delta + r + 2 * d, l);
      pair(r, d, lo1, lo2, hi);
    }
  }
  if (l < levels) {
    const size_t d = size_t{1} << l;
    for (size_t r = 0; r < in_count && r < c; r += 2 * d) single(r, d, tw.next(delta + r, l));
  }
}

void fft(const Ops& ops, const Shards& w, size_t c, size_t delta, size_t out_count, Twiddles& tw) {
  fft_walk(
      c, delta, out_count, tw,
      [&](size_t r, size_t d, const gf::Lut* lo1, const gf::Lut* lo2, const gf::Lut* hi) {
        for (size_t i = r; i < r + d; ++i) {
          ops.fft2(w[i], w[i + d], w[i + 2 * d], w[i + 3 * d], lo1, lo2, hi, w.stride);
        }
      },
      [&](size_t r, size_t d, const gf::Lut* t) {
        for (size_t i = r; i < r + d; ++i) ops.fft(w[i], w[i + d], t, w.stride);
      });
}

void ifft(const Ops& ops, const Shards& w, size_t c, size_t delta, size_t in_count, Twiddles& tw) {
  ifft_walk(
      c, delta, in_count, tw,
      [&](size_t r, size_t d, const gf::Lut* lo1, const gf::Lut* lo2, const gf::Lut* hi) {
        for (size_t i = r; i < r + d; ++i) {
          ops.ifft2(w[i], w[i + d], w[i + 2 * d], w[i + 3 * d], lo1, lo2, hi, w.stride);
        }
      },
      [&](size_t r, size_t d, const gf::Lut* t) {
        for (size_t i = r; i < r + d; ++i) ops.ifft(w[i], w[i + d], t, w.stride);
      });
}

void zero(const Shards& w, size_t from, size_t to) {
  if (to > from) std::memset(w[from], 0, (to - from) * w.stride);
}

[[noreturn]] void fail(Kind kind, std::string msg) { throw FecError(kind, std::move(msg)); }

void check_counts(size_t k, size_t m) {
  if (!counts_supported(k, m)) {
    fail(Kind::UnsupportedShardCount, "unsupported shard count: " + std::to_string(k) + " original and " +
                                          std::to_string(m) + " recovery shards");
  }
}

void check_size(size_t n) {
  if (!shard_size_supported(n)) {
    fail(Kind::InvalidShardSize, "invalid shard size: " + std::to_string(n) + " bytes (must be even and non-zero)");
  }
}

// Which of the two encoders the reference picks.
bool high_rate(size_t k, size_t m) {
  size_t kk = pow2(k), mm = pow2(m);
  if (kk != mm) return kk > mm;
  return k <= m;
}

// The interpolation of `count` shards of n bytes read straight from `src`,
// for kernels with out-of-place butterflies and c >= 4: the first pass reads
// the shard bytes and, with `acc`, the last one XORs its result into acc
// instead of leaving it in w.
void ifft_from(const Ops& ops, const Shards& w, size_t c, size_t delta, const uint8_t* const* src, size_t count,
               size_t n, const Shards* acc, Twiddles& tw) {
  const unsigned levels = log2_of(c);
  // Positions past the inputs' groups are read by the later passes, or are
  // the result itself.
  if (levels > 2 || !acc) zero(w, std::min(c, (count + 3) & ~size_t{3}), c);
  ifft_walk(
      c, delta, count, tw,
      [&](size_t r, size_t d, const gf::Lut* lo1, const gf::Lut* lo2, const gf::Lut* hi) {
        if (d == 1) {
          const bool into_acc = acc && c == 4;
          const Shards& dst = into_acc ? *acc : w;
          uint8_t* out[4] = {dst[r], dst[r + 1], dst[r + 2], dst[r + 3]};
          if (r + 4 <= count) {
            const uint8_t* in[4] = {src[r], src[r + 1], src[r + 2], src[r + 3]};
            ops.ifft2_to(in, out, lo1, lo2, hi, n, into_acc);
          } else {
            const uint8_t* in[4];
            for (size_t j = 0; j < 4; ++j) {
              if (r + j < count) {
                load_shard(w[r + j], src[r + j], n);
              } else {
                zero(w, r + j, r + j + 1);
              }
              in[j] = w[r + j];
            }
            ops.ifft2_to(in, out, lo1, lo2, hi, w.stride, into_acc);
          }
          return;
        }
        const bool into_acc = acc && 4 * d == c;
        for (size_t i = r; i < r + d; ++i) {
          uint8_t* ws[4] = {w[i], w[i + d], w[i + 2 * d], w[i + 3 * d]};
          if (into_acc) {
            const uint8_t* in[4] = {ws[0], ws[1], ws[2], ws[3]};
            uint8_t* out[4] = {(*acc)[i], (*acc)[i + d], (*acc)[i + 2 * d], (*acc)[i + 3 * d]};
            ops.ifft2_to(in, out, lo1, lo2, hi, w.stride, true);
          } else {
            ops.ifft2(ws[0], ws[1], ws[2], ws[3], lo1, lo2, hi, w.stride);
          }
        }
      },
      [&](size_t r, size_t d, const gf::Lut* t) {
        for (size_t i = r; i < r + d; ++i) ops.ifft(w[i], w[i + d], t, w.stride);
      });
  // An odd number of levels ends on a single one, which has no such form.
  if (acc && levels % 2) ops.add((*acc)[0], w[0], c * w.stride);
}

// The evaluation with its outputs below `out_count` stored straight to dst
// (n bytes each) by the last pass, for kernels with out-of-place butterflies
// and c >= 4.
void fft_to(const Ops& ops, const Shards& w, size_t c, size_t delta, size_t out_count, uint8_t* const* dst,
            size_t n, Twiddles& tw) {
  fft_walk(
      c, delta, out_count, tw,
      [&](size_t r, size_t d, const gf::Lut* lo1, const gf::Lut* lo2, const gf::Lut* hi) {
        if (d > 1) {
          for (size_t i = r; i < r + d; ++i) {
            ops.fft2(w[i], w[i + d], w[i + 2 * d], w[i + 3 * d], lo1, lo2, hi, w.stride);
          }
          return;
        }
        if (r + 4 <= out_count) {
          const uint8_t* in[4] = {w[r], w[r + 1], w[r + 2], w[r + 3]};
          uint8_t* out[4] = {dst[r], dst[r + 1], dst[r + 2], dst[r + 3]};
          ops.fft2_to(in, out, lo1, lo2, hi, n);
        } else {
          ops.fft2(w[r], w[r + 1], w[r + 2], w[r + 3], lo1, lo2, hi, w.stride);
          for (size_t j = r; j < out_count; ++j) store_shard(dst[j], w[j], n);
        }
      },
      [&](size_t r, size_t d, const gf::Lut* t) {
        for (size_t i = r; i < r + d; ++i) ops.fft(w[i], w[i + d], t, w.stride);
      });
}

void encode_high(const Ops& ops, size_t k, size_t m, size_t n, const uint8_t* const* orig, uint8_t* const* rec,
                 Twiddles& tw) {
  const size_t c = pow2(m);
  const size_t chunks = (k + c - 1) / c;
  const size_t stride = padded(n);
  const bool direct = ops.ifft2_to && ops.fft2_to && c >= 4;
  uint8_t* mem = t_scratch.get((chunks > 1 ? 2 : 1) * c * stride);
  Shards acc{mem, stride};
  Shards tmp{mem + c * stride, stride};
  for (size_t ch = 0; ch < chunks; ++ch) {
    const Shards& dst = ch == 0 ? acc : tmp;
    size_t first = ch * c;
    size_t count = std::min(c, k - first);
    if (direct) {
      ifft_from(ops, dst, c, (ch + 1) * c, orig + first, count, n, ch == 0 ? nullptr : &acc, tw);
      continue;
    }
    for (size_t i = 0; i < count; ++i) load_shard(dst[i], orig[first + i], n);
    zero(dst, count, c);
    ifft(ops, dst, c, (ch + 1) * c, count, tw);
    if (ch > 0) ops.add(acc[0], tmp[0], c * stride);
  }
  if (direct) {
    fft_to(ops, acc, c, 0, m, rec, n, tw);
    return;
  }
  fft(ops, acc, c, 0, m, tw);
  for (size_t j = 0; j < m; ++j) store_shard(rec[j], acc[j], n);
}

void encode_low(const Ops& ops, size_t k, size_t m, size_t n, const uint8_t* const* orig, uint8_t* const* rec,
                Twiddles& tw) {
  const size_t c = pow2(k);
  const size_t chunks = (m + c - 1) / c;
  const size_t stride = padded(n);
  uint8_t* mem = t_scratch.get((chunks > 1 ? 2 : 1) * c * stride);
  Shards y{mem, stride};
  Shards z{mem + c * stride, stride};
  for (size_t i = 0; i < k; ++i) load_shard(y[i], orig[i], n);
  zero(y, k, c);
  ifft(ops, y, c, 0, k, tw);
  for (size_t ch = 0; ch < chunks; ++ch) {
    size_t first = ch * c;
    size_t count = std::min(c, m - first);
    bool last = ch + 1 == chunks;
    const Shards& dst = last ? y : z;
    if (!last) std::memcpy(z[0], y[0], c * stride);
    fft(ops, dst, c, (ch + 1) * c, count, tw);
    for (size_t j = 0; j < count; ++j) store_shard(rec[first + j], dst[j], n);
  }
}

// The twiddles of one (k, m) encode in the order the transforms take them:
// their lookups are most of the work that depends on the counts alone.
struct Plan {
  size_t k, m;
  std::vector<const gf::Lut*> twiddles;
};

// Plans beyond this many twiddles are not kept (at most 32 KiB each); codes
// that large spend their time on the data.
constexpr size_t kPlanLimit = 4096;

// Walks the encoder's transforms without data. Null when the plan would be
// too large to keep.
std::shared_ptr<const Plan> make_plan(size_t k, size_t m) {
  auto plan = std::make_shared<Plan>();
  plan->k = k;
  plan->m = m;
  Twiddles rec(&plan->twiddles, kPlanLimit);
  auto pair = [](size_t, size_t, const gf::Lut*, const gf::Lut*, const gf::Lut*) {};
  auto single = [](size_t, size_t, const gf::Lut*) {};
  if (high_rate(k, m)) {
    const size_t c = pow2(m);
    for (size_t first = 0; first < k; first += c) ifft_walk(c, first + c, std::min(c, k - first), rec, pair, single);
    fft_walk(c, 0, m, rec, pair, single);
  } else {
    const size_t c = pow2(k);
    ifft_walk(c, 0, k, rec, pair, single);
    for (size_t first = 0; first < m; first += c) fft_walk(c, first + c, std::min(c, m - first), rec, pair, single);
  }
  if (rec.overflow()) return nullptr;
  return plan;
}

// The plans of the last few (k, m) in use, shared by all threads.
class PlanCache {
 public:
  static constexpr size_t kSlots = detail::kKeptPlans;

  // The plan stays valid until this thread's next call.
  const Plan* get(size_t k, size_t m) {
    // Senders keep to one shape for a while: no lock then.
    thread_local std::shared_ptr<const Plan> last;
    if (last && last->k == k && last->m == m) return last.get();
    std::shared_ptr<const Plan> plan = find(k, m);
    if (!plan) {
      plan = make_plan(k, m);  // outside the lock: plans of large codes take a while
      if (!plan) return nullptr;
      plan = insert(std::move(plan));
    }
    last = std::move(plan);
    return last.get();
  }

  size_t size() {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const Slot& s : slots_) n += s.plan != nullptr;
    return n;
  }

 private:
  struct Slot {
    std::shared_ptr<const Plan> plan;
    uint64_t used = 0;
  };

  std::shared_ptr<const Plan> find(size_t k, size_t m) {
    std::lock_guard lk(mu_);
    for (Slot& s : slots_) {
      if (s.plan && s.plan->k == k && s.plan->m == m) {
        s.used = ++clock_;
        return s.plan;
      }
    }
    return nullptr;
  }

  // Keeps `plan` unless another thread made the same one meanwhile; evicts
  // the least recently used.
  std::shared_ptr<const Plan> insert(std::shared_ptr<const Plan> plan) {
    std::lock_guard lk(mu_);
    Slot* victim = &slots_[0];
    for (Slot& s : slots_) {
      if (s.plan && s.plan->k == plan->k && s.plan->m == plan->m) {
        s.used = ++clock_;
        return s.plan;
      }
      if (!s.plan || (victim->plan && s.used < victim->used)) victim = &s;
    }
    victim->plan = std::move(plan);
    victim->used = ++clock_;
    return victim->plan;
  }

  std::mutex mu_;
  Slot slots_[kSlots];
  uint64_t clock_ = 0;
};

PlanCache& plans() {
  static PlanCache* c = new PlanCache;  // never destroyed: encoders may run during exit
  return *c;
}

// Walsh-Hadamard transform over Z/65535.
void wht(uint32_t* a, size_t n) {
  for (size_t h = 1; h < n; h *= 2) {
    for (size_t i = 0; i < n; i += 2 * h) {
      for (size_t j = i; j < i + h; ++j) {
        uint32_t x = a[j], y = a[j + h];
        a[j] = (x + y) % gf::kOrder;
        a[j + h] = (x + gf::kOrder - y) % gf::kOrder;
      }
    }
  }
}

// log of lambda(p) = prod over erased q != p of (w_p + w_q) = w_(p^q), for all
// p < n, as the dyadic convolution of the erasure indicator with LOG.
std::vector<uint32_t> locator_logs(const std::vector<uint8_t>& erased, size_t n) {
  const uint16_t* log = gf::tables().log;
  std::vector<uint32_t> a(n), b(n);
  for (size_t p = 0; p < n; ++p) {
    a[p] = erased[p];
    b[p] = p == 0 ? 0 : log[p];
  }
  wht(a.data(), n);
  wht(b.data(), n);
  for (size_t p = 0; p < n; ++p) a[p] = static_cast<uint32_t>(uint64_t{a[p]} * b[p] % gf::kOrder);
  wht(a.data(), n);
  // The inverse transform divides by n = 2^s, and 2^16 = 1 modulo 65535.
  unsigned s = log2_of(n);
  for (size_t p = 0; p < n; ++p) a[p] = static_cast<uint32_t>((uint64_t{a[p]} << (16 - s)) % gf::kOrder);
  return a;
}

}  // namespace

const char* engine_name(Engine e) {
  switch (e) {
    case Engine::Auto: return "auto";
    case Engine::Scalar: return "scalar";
    case Engine::Ssse3: return "ssse3";
    case Engine::Avx2: return "avx2";
    case Engine::Avx512: return "avx512";
    case Engine::Gfni: return "gfni";
  }
  return "?";
}

bool engine_available(Engine e) {
  switch (e) {
    case Engine::Auto:
    case Engine::Scalar: return true;
#if defined(__x86_64__) || defined(__i386__)
    case Engine::Ssse3: return detail::ssse3_ops() && __builtin_cpu_supports("ssse3");
    case Engine::Avx2: return detail::avx2_ops() && __builtin_cpu_supports("avx2");
    case Engine::Avx512:
      return detail::avx512_ops() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case Engine::Gfni:
      return detail::gfni_ops() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("gfni");
#else
    default: return false;
#endif
  }
  return false;
}

Engine detected_engine() {
  static const Engine e = [] {
    if (engine_available(Engine::Gfni)) return Engine::Gfni;
    if (engine_available(Engine::Avx512)) return Engine::Avx512;
    if (engine_available(Engine::Avx2)) return Engine::Avx2;
    if (engine_available(Engine::Ssse3)) return Engine::Ssse3;
    return Engine::Scalar;
  }();
  return e;
}

std::vector<Engine> available_engines() {
  std::vector<Engine> r;
  for (Engine e : {Engine::Scalar, Engine::Ssse3, Engine::Avx2, Engine::Avx512, Engine::Gfni}) {
    if (engine_available(e)) r.push_back(e);
  }
  return r;
}

namespace detail {

const Ops& ops_for(Engine e) {
  if (e == Engine::Auto) e = detected_engine();
  if (!engine_available(e)) std::abort();  // asking for an engine the CPU lacks is a caller bug
  switch (e) {
    case Engine::Ssse3: return *ssse3_ops();
    case Engine::Avx2: return *avx2_ops();
    case Engine::Avx512: return *avx512_ops();
    case Engine::Gfni: return *gfni_ops();
    default: return scalar_ops();
  }
}

const uint16_t* log_table() { return gf::tables().log; }
const uint16_t* exp_table() { return gf::tables().exp; }

uint16_t skew_log(size_t j) {
  size_t z = static_cast<size_t>(__builtin_ctzll(j + 1));
  return gf::tables().log[(j + 1 - (size_t{1} << z)) >> z];
}

uint16_t mul(uint16_t a, uint16_t b) { return b == 0 ? 0 : gf::mul_log(a, gf::tables().log[b]); }

size_t cached_plans() { return plans().size(); }

}  // namespace detail

bool counts_supported(size_t k, size_t m) {
  if (k == 0 || m == 0 || k > 65536 || m > 65536) return false;
  return std::min(pow2(k), pow2(m)) + std::max(k, m) <= 65536;
}

void encode_into(size_t k, size_t m, size_t n, std::span<const uint8_t* const> originals,
                 std::span<uint8_t* const> recovery, Engine engine) {
  check_counts(k, m);
  if (originals.size() > k) fail(Kind::TooManyOriginalShards, "too many original shards: expected " + std::to_string(k));
  if (originals.size() < k) {
    fail(Kind::TooFewOriginalShards, "too few original shards: expected " + std::to_string(k) + ", got " +
                                         std::to_string(originals.size()));
  }
  check_size(n);
  if (recovery.size() != m) std::abort();  // the caller sized the outputs from m
  const Ops& ops = detail::ops_for(engine);
  TrimOnExit trim;
  const Plan* plan = plans().get(k, m);
  Twiddles tw = plan ? Twiddles(plan->twiddles.data()) : Twiddles();
  if (high_rate(k, m)) {
    encode_high(ops, k, m, n, originals.data(), recovery.data(), tw);
  } else {
    encode_low(ops, k, m, n, originals.data(), recovery.data(), tw);
  }
}

std::vector<std::vector<uint8_t>> encode(size_t k, size_t m, std::span<const std::span<const uint8_t>> originals,
                                         Engine engine) {
  check_counts(k, m);
  if (originals.empty()) fail(Kind::TooFewOriginalShards, "too few original shards: expected " + std::to_string(k) + ", got 0");
  const size_t n = originals[0].size();
  check_size(n);
  std::vector<const uint8_t*> in;
  in.reserve(originals.size());
  for (size_t i = 0; i < originals.size(); ++i) {
    if (i >= k) fail(Kind::TooManyOriginalShards, "too many original shards: expected " + std::to_string(k));
    if (originals[i].size() != n) {
      fail(Kind::DifferentShardSize, "different shard size: expected " + std::to_string(n) + " bytes, got " +
                                         std::to_string(originals[i].size()));
    }
    in.push_back(originals[i].data());
  }
  std::vector<std::vector<uint8_t>> out(m, std::vector<uint8_t>(n));
  std::vector<uint8_t*> outp;
  outp.reserve(m);
  for (auto& r : out) outp.push_back(r.data());
  encode_into(k, m, n, in, outp, engine);
  return out;
}

std::map<size_t, std::vector<uint8_t>> decode(size_t k, size_t m, std::span<const IndexedShard> originals,
                                              std::span<const IndexedShard> recovery, Engine engine) {
  check_counts(k, m);
  size_t n = 0;
  bool have_size = false;
  auto check_shard = [&](const IndexedShard& s) {
    if (!have_size) {
      n = s.bytes.size();
      check_size(n);
      have_size = true;
    } else if (s.bytes.size() != n) {
      fail(Kind::DifferentShardSize, "different shard size: expected " + std::to_string(n) + " bytes, got " +
                                         std::to_string(s.bytes.size()));
    }
  };
  std::vector<const uint8_t*> orig(k, nullptr), rec(m, nullptr);
  for (const auto& s : originals) {
    if (s.index >= k) fail(Kind::InvalidOriginalShardIndex, "invalid original shard index: " + std::to_string(s.index));
    if (orig[s.index]) fail(Kind::DuplicateOriginalShardIndex, "duplicate original shard index: " + std::to_string(s.index));
    check_shard(s);
    orig[s.index] = s.bytes.data();
  }
  for (const auto& s : recovery) {
    if (s.index >= m) fail(Kind::InvalidRecoveryShardIndex, "invalid recovery shard index: " + std::to_string(s.index));
    if (rec[s.index]) fail(Kind::DuplicateRecoveryShardIndex, "duplicate recovery shard index: " + std::to_string(s.index));
    check_shard(s);
    rec[s.index] = s.bytes.data();
  }
  if (originals.size() + recovery.size() < k) {
    fail(Kind::NotEnoughShards, "not enough shards: need " + std::to_string(k) + ", got " +
                                    std::to_string(originals.size() + recovery.size()));
  }
  std::map<size_t, std::vector<uint8_t>> restored;
  if (originals.size() == k) return restored;

  const bool high = high_rate(k, m);
  const size_t c = high ? pow2(m) : pow2(k);
  const size_t size = high ? pow2(c + k) : pow2(c + m);
  auto orig_pos = [&](size_t i) { return high ? c + i : i; };
  auto rec_pos = [&](size_t j) { return high ? j : c + j; };

  // Every position not received is erased, except the known zeros: the
  // padding originals (low rate) and everything past the originals (high
  // rate).
  std::vector<uint8_t> erased(size, 1);
  for (size_t i = 0; i < k; ++i) erased[orig_pos(i)] = orig[i] == nullptr;
  for (size_t j = 0; j < m; ++j) erased[rec_pos(j)] = rec[j] == nullptr;
  if (high) {
    std::fill(erased.begin() + static_cast<ptrdiff_t>(c + k), erased.end(), 0);
  } else {
    std::fill(erased.begin() + static_cast<ptrdiff_t>(k), erased.begin() + static_cast<ptrdiff_t>(c), 0);
  }
  std::vector<uint32_t> lambda = locator_logs(erased, size);

  const Ops& ops = detail::ops_for(engine);
  TrimOnExit trim;
  const size_t stride = padded(n);
  Shards w{t_scratch.get(size * stride), stride};
  zero(w, 0, size);
  auto take = [&](size_t pos, const uint8_t* src) {
    load_shard(w[pos], src, n);
    ops.mul(w[pos], gf::lut(lambda[pos]), stride);
  };
  size_t last_missing = 0;
  for (size_t i = 0; i < k; ++i) {
    if (orig[i]) {
      take(orig_pos(i), orig[i]);
    } else {
      last_missing = orig_pos(i);
    }
  }
  for (size_t j = 0; j < m; ++j) {
    if (rec[j]) take(rec_pos(j), rec[j]);
  }
  Twiddles tw;
  ifft(ops, w, size, 0, size, tw);
  // Formal derivative in the novel polynomial basis.
  for (size_t i = 1; i < size; ++i) {
    size_t d = i & (~i + 1);
    ops.add(w[i - d], w[i], d * stride);
  }
  fft(ops, w, size, 0, last_missing + 1, tw);
  for (size_t i = 0; i < k; ++i) {
    if (orig[i]) continue;
    size_t pos = orig_pos(i);
    ops.mul(w[pos], gf::lut((gf::kOrder - lambda[pos]) % gf::kOrder), stride);
    std::vector<uint8_t> out(n);
    store_shard(out.data(), w[pos], n);
    restored.emplace(i, std::move(out));
  }
  return restored;
}

}  // namespace mavu_fec
