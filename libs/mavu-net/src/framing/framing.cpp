/*
 * Reads length-prefixed frames from a QUIC stream while limiting how much memory the reads in
 * progress may hold. Budgets form a chain from a connection through a share for its source or peer
 * up to a process-wide root, and a charge must fit at every level. The recv_frame overloads lead
 * to read_frame, which checks the announced length, then charges the chain each time before its
 * buffer grows. The charge is returned when the read ends, so a finished frame no longer counts.
 */
#include "mavu_net/framing.hpp"

#include <algorithm>

#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"

namespace mavu_net::framing {

FrameTooLarge::FrameTooLarge(uint64_t length)
    : mavu_base::Error("frame too large: " + std::to_string(length)), length_(length) {}

// Writes the bytes as they are and adds no header, so `frame` must already begin with its length.
awaitable<void> send_frame(quic::SendStream& tx, std::span<const uint8_t> frame) {
  co_await tx.write_all(frame);
}

Budget::Budget(size_t capacity, uint32_t max_frame, std::shared_ptr<Budget> parent)
    : capacity_(capacity), max_frame_(std::min(max_frame, kMaxFrame)), parent_(std::move(parent)) {}

Budget::~Budget() {
  // Only budgets made by share() carry a key; per-connection ones have nothing to remove. The
  // parent keeps weak pointers and the child a strong one, so the parent and its mutex are still
  // alive here.
  if (!parent_ || key_.empty()) return;
  std::lock_guard lk(parent_->mu_);
  // A newer share of the key may have taken the place already.
  if (auto it = parent_->shares_.find(key_); it != parent_->shares_.end() && it->second.expired())
    parent_->shares_.erase(it);
}

bool Budget::charge_here(size_t n) {
  size_t now = charged_.load(std::memory_order_relaxed);
  do {
    // Written as a subtraction because `now + n` could overflow, while `now` stays within the
    // capacity. With 70 of 100 charged, 30 fits and 31 is refused.
    if (n > capacity_ - now) return false;
  } while (!charged_.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
  size_t peak = peak_.load(std::memory_order_relaxed);
  // After the successful exchange `now` still holds the old total, so `now + n` is the new one.
  // The loop gives up once another thread has recorded a higher peak.
  while (now + n > peak && !peak_.compare_exchange_weak(peak, now + n, std::memory_order_relaxed)) {
  }
  return true;
}

void Budget::release_here(size_t n) { charged_.fetch_sub(n, std::memory_order_relaxed); }

bool Budget::try_charge(size_t n) {
  Budget* failed = this;
  for (; failed; failed = failed->parent_.get())
    if (!failed->charge_here(n)) break;
  if (!failed) return true;
  // Undoes just the levels that accepted: if the root refuses, the connection and its share are
  // released and the root, which took nothing, is left alone.
  for (Budget* b = this; b != failed; b = b->parent_.get()) b->release_here(n);
  return false;
}

// `n` must have been charged before through this same budget; releasing more would wrap the
// unsigned counters.
void Budget::release(size_t n) {
  for (Budget* b = this; b; b = b->parent_.get()) b->release_here(n);
}

// A live share is returned as it is, and `capacity` matters only when a new one is made. The
// budget must itself be owned by a shared_ptr, as shared_from_this() needs one.
std::shared_ptr<Budget> Budget::share(const std::string& key, size_t capacity) {
  std::lock_guard lk(mu_);
  auto& slot = shares_[key];
  if (auto b = slot.lock()) return b;
  auto b = std::make_shared<Budget>(capacity, max_frame_, shared_from_this());
  b->key_ = key;
  slot = b;
  return b;
}

size_t Budget::shares() const {
  std::lock_guard lk(mu_);
  return shares_.size();
}

namespace {
std::string key_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

const std::shared_ptr<Budget>& unauthenticated_root() {
  static const auto budget = std::make_shared<Budget>(kUnauthenticatedBudget, kMaxPreAuthFrame);
  return budget;
}
const std::shared_ptr<Budget>& authenticated_root() {
  static const auto budget = std::make_shared<Budget>(kAuthenticatedBudget);
  return budget;
}
}  // namespace

Budget& unauthenticated() { return *unauthenticated_root(); }

std::shared_ptr<Budget> unauthenticated_for(const SocketAddr& remote) {
  // A named local, because `p` points into its storage until the key has been built.
  const SocketAddr source = quic::source_key(remote);
  const auto* p = reinterpret_cast<const uint8_t*>(source.sa());
  auto share = unauthenticated_root()->share(key_of({p, source.len()}), kUnauthenticatedPerSource);
  // Every connection gets its own budget, which keeps the share alive; the share goes once the
  // last such budget is gone.
  return std::make_shared<Budget>(kUnauthenticatedPerConnection, kMaxPreAuthFrame, std::move(share));
}

Budget& authenticated() { return *authenticated_root(); }

std::shared_ptr<Budget> authenticated_for(std::span<const uint8_t> peer_key) {
  auto share = authenticated_root()->share(key_of(peer_key), kAuthenticatedPerPeer);
  return std::make_shared<Budget>(kAuthenticatedPerConnection, kMaxFrame, std::move(share));
}

BudgetExhausted::BudgetExhausted() : mavu_base::Error("frame budget exhausted") {}

namespace {

quic::StreamError finished_early(size_t got) {
  return quic::StreamError(quic::StreamError::Kind::FinishedEarly,
                           "stream finished early (" + std::to_string(got) + " bytes read)", 0, got);
}

// What one read has charged to its budget, given back when the read ends
// (returned, thrown or abandoned at a time-out: the coroutine frame goes).
class Charge {
 public:
  Charge(std::shared_ptr<Budget> owned, Budget* budget) : owned_(std::move(owned)), budget_(budget) {}
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  ~Charge() {
    if (budget_ && held_) budget_->release(held_);
  }
  void add(size_t n) {
    if (!budget_) return;
    // `held_` grows only after a successful charge, so when this throws the destructor returns
    // just what earlier calls took.
    if (!budget_->try_charge(n)) throw BudgetExhausted();
    held_ += n;
  }

 private:
  std::shared_ptr<Budget> owned_;  // the connection's, kept should it be replaced meanwhile
  Budget* budget_;
  size_t held_ = 0;
};

awaitable<std::optional<Bytes>> read_frame(quic::RecvStream& rx, Budget* given) {
  // The connection's own budget, when it has one, decides.
  std::shared_ptr<Budget> own = rx.frame_budget();
  // The raw pointer stays valid when `own` is moved into the Charge below, which then keeps the
  // budget alive. With no budget at all, nothing is charged and kMaxFrame is the limit.
  Budget* budget = own ? own.get() : given;
  const uint32_t max_frame = budget ? budget->max_frame() : kMaxFrame;
  uint8_t len[mavu_proto::kFrameHeader];
  size_t got = 0;
  // A read may deliver only part of the header, so it is collected piece by piece. An end after 2
  // bytes is an error, not a clean end.
  while (got < sizeof len) {
    auto n = co_await rx.read(std::span<uint8_t>(len + got, sizeof len - got));
    if (!n) {
      if (got == 0) co_return std::nullopt;  // ended between frames
      throw finished_early(got);
    }
    got += *n;
  }
  uint32_t body_len = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
  // Checked before allocating, so a peer cannot make us allocate more than the cap.
  if (body_len > max_frame) throw FrameTooLarge(body_len);
  // The buffer grows as the body arrives, never beyond twice what came (or
  // the first chunk): an announced length alone costs us little.
  Charge charge(std::move(own), budget);
  Bytes body;
  got = 0;
  // A zero length skips the loop and returns an empty body, which callers can tell from the
  // nullopt of an ended stream.
  while (got < body_len) {
    if (got == body.size()) {
      // With a first chunk F and a body of 5F, the buffer goes F, 2F, 4F, 5F, and the charges are
      // F, F, 2F and F.
      const size_t next = std::min<size_t>(body_len, body.empty() ? kFirstChunk : body.size() * 2);
      charge.add(next - body.size());
      body.reserve(next);  // exactly `next`, not the vector's own doubling
      body.resize(next);
    }
    auto n = co_await rx.read(std::span<uint8_t>(body).subspan(got));
    // The count covers body bytes only and may be 0, since the header has already promised a body.
    if (!n) throw finished_early(got);
    got += *n;
  }
  co_return body;
}

}  // namespace

awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx) { return read_frame(rx, nullptr); }

// `budget` applies only if the stream has none of its own, and it must outlive the read.
awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx, Budget& budget) { return read_frame(rx, &budget); }

awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx, Deadline deadline) {
  namespace rt = mavu_rt;
  auto read = rt::on::task(recv_frame(rx));
  auto timer = rt::on::sleep_until(deadline);
  auto r = co_await rt::select_biased(std::move(read), std::move(timer));
  // Index 1 is the timer. Bytes the abandoned read had already taken are gone with it, so the
  // stream may now stand in the middle of a frame.
  if (r.index() == 1) throw ReadTimedOut();
  co_return std::move(std::get<0>(r));
}

awaitable<std::optional<Bytes>> recv_frame(quic::RecvStream& rx, std::chrono::steady_clock::duration timeout) {
  // Not a coroutine itself, so the time starts at the call and not at the first await.
  return recv_frame(rx, std::chrono::steady_clock::now() + timeout);
}

}  // namespace mavu_net::framing
