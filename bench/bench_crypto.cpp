// links: mavu_crypto mavu_core
// Password hashing, the PAKE exchange and its confirmation tags, and the
// lockout bookkeeping on the accept path.
#include <benchmark/benchmark.h>

#include "mavu_base/clock.hpp"
#include "mavu_core/auth/lockout.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/pake.hpp"

using namespace mavu_crypto;

namespace {

// Times the steps of a password login one by one, and the exchange as a whole. Outside
// BM_DeriveSecret, a secret is derived once before the loop, so hashing stays out of the other
// figures. All derivations share this salt.
const Bytes kSalt(16, 0x5a);

void BM_DeriveSecret(benchmark::State& state) {
  for (auto _ : state) {
    auto s = derive_secret("  correct horse battery staple \n", kSalt);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_DeriveSecret)->Unit(benchmark::kMillisecond);

void BM_PakeStart(benchmark::State& state) {
  Secret32 secret = derive_secret("pw", kSalt);
  for (auto _ : state) {
    auto a = Pake::start(secret, 42);
    benchmark::DoNotOptimize(a.message.data());
  }
}
BENCHMARK(BM_PakeStart)->Unit(benchmark::kMicrosecond);

void BM_PakeFinish(benchmark::State& state) {
  Secret32 secret = derive_secret("pw", kSalt);
  auto peer = Pake::start(secret, 42).message;
  for (auto _ : state) {
    // finish consumes the state it is called on, so each pass needs a new start; the pause keeps
    // that start out of the measured time.
    state.PauseTiming();
    auto a = Pake::start(secret, 42);
    state.ResumeTiming();
    auto k = std::move(a.state).finish(peer);
    benchmark::DoNotOptimize(k.data());
  }
}
BENCHMARK(BM_PakeFinish)->Unit(benchmark::kMicrosecond);

// Both sides: two starts, two finishes and the two confirmation tags.
void BM_PakeFullExchange(benchmark::State& state) {
  Secret32 secret = derive_secret("pw", kSalt);
  Bytes exporter(32, 7);
  for (auto _ : state) {
    auto host = Pake::start(secret, 42);
    auto ctl = Pake::start(secret, 42);
    auto kh = std::move(host.state).finish(ctl.message);
    auto kc = std::move(ctl.state).finish(host.message);
    // Each tag is made with one side's key and checked with the other's, so ok needs kh and kc to
    // agree. A failed first check would skip the second pair of calls.
    bool ok = verify_mac(kh, exporter, "controller", confirm_mac(kc, exporter, "controller")) &&
              verify_mac(kc, exporter, "host", confirm_mac(kh, exporter, "host"));
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_PakeFullExchange)->Unit(benchmark::kMicrosecond);

void BM_IdentityFromSecret(benchmark::State& state) {
  Secret32 secret = derive_secret("pw", kSalt);
  for (auto _ : state) {
    auto id = Identity::from_secret(secret);
    benchmark::DoNotOptimize(id.cert_der().data());
  }
}
BENCHMARK(BM_IdentityFromSecret)->Unit(benchmark::kMicrosecond);

void BM_LockoutFailure(benchmark::State& state) {
  // The loop does not advance this clock, so time passing plays no part in the result.
  auto clock = std::make_shared<mavu_base::ManualClock>();
  mavu_core::auth::Lockout lockout(clock);
  uint32_t n = 0;
  for (auto _ : state) {
    mavu_core::auth::PeerKey k{};
    ++n;
    // Writes n % 20000 into the first four key bytes, lowest byte first: n = 300 gives 0x2C, 0x01,
    // 0, 0. After 20000 passes the keys repeat, so later failures fall on peers already seen.
    for (int i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>((n % 20000) >> (8 * i));
    lockout.failure(k);
    benchmark::DoNotOptimize(lockout.retry_after(k));
  }
}
BENCHMARK(BM_LockoutFailure);

}  // namespace

BENCHMARK_MAIN();
