// The host side of authentication fed arbitrary controller frames, in each
// mode: random bytes and mutations of well-formed messages, from a fixed
// seed. It must never crash, and never accept: the input knows no password,
// no token and no certificate the host would take. (A libFuzzer target is
// not possible here: clang 14 cannot compile the runtime kit's coroutines
// with the fuzzer's instrumentation.)
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "mavu_rt/runtime.hpp"
#include "mavu_core/auth/host.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/pake.hpp"
#include "mavu_proto/codec.hpp"
#include "mavu_proto/messages.hpp"

namespace {
using namespace mavu_core::auth;
namespace rt = mavu_rt;

class Tls : public TlsSession {
 public:
  bool export_keying_material(std::string_view, std::span<const uint8_t> c, std::span<uint8_t> out) const override {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + c[i % c.size()]);
    return true;
  }
};

// The controller's frames, each decoded when the host reads it.
class Channel : public AuthChannel {
 public:
  std::deque<std::vector<uint8_t>> frames;
  awaitable<std::optional<mavu_proto::AuthMsg>> recv() override {
    if (frames.empty()) co_return std::nullopt;
    auto body = std::move(frames.front());
    frames.pop_front();
    co_return mavu_proto::decode_tail<mavu_proto::AuthMsg>(body).msg;
  }
  awaitable<void> send(const mavu_proto::AuthMsg&, const mavu_proto::text::Text*) override { co_return; }
};

class Hooks : public AuthHooks {
 public:
  awaitable<bool> approve(ApprovalRequest) override { co_return false; }
  awaitable<bool> check_token(std::array<uint8_t, 32>, PeerKey) override { co_return false; }
  awaitable<std::optional<mavu_proto::AccountReject>> check_account(mavu_proto::Bytes, PeerKey) override {
    co_return mavu_proto::AccountReject::BadCert;
  }
};

struct World {
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 1, .max_blocking_threads = 1, .name = "fuzz"}};
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  Secrets fixed_only;
  World() {
    // A permanent password nobody knows.
    std::array<uint8_t, 16> salt{};
    mavu_crypto::random_fill(salt);
    auto pw = mavu_crypto::random_bytes(24);
    auto secret = mavu_crypto::derive_secret(std::string(pw.begin(), pw.end()), salt);
    std::array<uint8_t, 32> hash{};
    for (size_t i = 0; i < 32; ++i) hash[i] = secret[i];
    fixed_only.fixed = {{salt, hash}};
  }
};

// One input: the mode and kind bytes, then frames as a 16-bit little-endian
// length and that many bytes.
enum class End { Accepted, Refused, Error };
End outcome_of(World& w, const uint8_t* data, size_t size) {
  const auto mode = static_cast<mavu_proto::AuthMode>(data[0] % 4);
  const auto kind = static_cast<mavu_proto::SessionKind>(data[1] % 6);
  const bool has_key = (data[0] & 0x80) == 0;
  Channel ch;
  // Frames: a 16-bit little-endian length, then that many bytes.
  for (size_t i = 2; i + 2 <= size;) {
    size_t n = size_t(data[i]) | size_t(data[i + 1]) << 8;
    i += 2;
    n = std::min(n, size - i);
    ch.frames.emplace_back(data + i, data + i + n);
    i += n;
  }
  Tls tls;
  Hooks hooks;
  Lockout lockout{w.clock};  // every input starts unlocked
  PeerKey key{};
  key[0] = data[1];
  AuthInput in{.tls = tls, .channel = ch, .session = 7, .mode = mode, .kind = kind, .name = "fuzz",
               .device_id = 1, .peer_key = has_key ? std::optional(key) : std::nullopt,
               .secrets = w.fixed_only, .lockout = lockout, .hooks = hooks, .clock = w.clock,
               .deadline = w.clock->now() + std::chrono::hours(1), .timings = {}, .gate = nullptr};
  try {
    auto outcome = w.runtime.block_on(host_authenticate(in));
    return std::holds_alternative<Accepted>(outcome) ? End::Accepted : End::Refused;
  } catch (const mavu_base::Error&) {
  }
  return End::Error;
}

// Well-formed controller messages to start mutations from.
std::vector<std::vector<uint8_t>> seeds() {
  namespace msg = mavu_proto::auth;
  using mavu_proto::AuthMsg;
  std::vector<AuthMsg> all = {
      msg::Pake{{mavu_proto::Bytes(33, 1)}},
      msg::Pake{{mavu_proto::Bytes(33, 2), mavu_proto::Bytes(33, 3)}},
      msg::PakeConfirm{{std::array<uint8_t, 32>{}}},
      msg::PakeConfirm{{std::array<uint8_t, 32>{}, std::array<uint8_t, 32>{}}},
      msg::Token{},
      msg::AccountCert{{1, 2, 3}},
      msg::AuthResult{true, std::nullopt},
      msg::Hello{7, mavu_proto::AuthMode::Password, "x"},
  };
  std::vector<std::vector<uint8_t>> out;
  for (auto& m : all) {
    auto f = mavu_proto::encode(m);
    out.emplace_back(f.begin() + mavu_proto::kFrameHeader, f.end());
  }
  return out;
}

}  // namespace

TEST(HostAuthRandom, NeverAcceptsAndNeverCrashes) {
  World w;
  std::mt19937 rng(20261227);
  auto seed_bodies = seeds();
  auto byte = [&] { return static_cast<uint8_t>(rng()); };
  std::map<End, int> ends;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> input{static_cast<uint8_t>(round % 4 | (round % 7 == 0 ? 0x80 : 0)), byte()};
    const int frames = static_cast<int>(rng() % 4);
    for (int f = 0; f < frames; ++f) {
      std::vector<uint8_t> body;
      if (rng() % 3 == 0) {
        body.resize(rng() % 80);
        for (auto& b : body) b = byte();
      } else {
        body = seed_bodies[rng() % seed_bodies.size()];
        for (int flips = static_cast<int>(rng() % 4); flips > 0 && !body.empty(); --flips)
          body[rng() % body.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        if (rng() % 5 == 0) body.resize(rng() % (body.size() + 8), byte());
      }
      input.push_back(static_cast<uint8_t>(body.size()));
      input.push_back(static_cast<uint8_t>(body.size() >> 8));
      input.insert(input.end(), body.begin(), body.end());
    }
    ++ends[outcome_of(w, input.data(), input.size())];
  }
  EXPECT_EQ(ends[End::Accepted], 0);
  // Both ways of ending were reached, so the inputs went past the first read.
  EXPECT_GT(ends[End::Refused], 100);
  EXPECT_GT(ends[End::Error], 100);
}
