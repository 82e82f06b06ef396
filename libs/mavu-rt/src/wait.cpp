#include "mavu_rt/wait.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "park.hpp"

namespace mavu_rt::detail {
namespace {

using ErrorCode = boost::system::error_code;
using Handler = asio::any_completion_handler<void(ErrorCode)>;

class WakerImpl;

// Every waker with a suspended coroutine, per execution context, so that a
// context shutting down can release coroutines that nothing will wake.
class ParkRegistry final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit ParkRegistry(asio::execution_context& ctx) : service(ctx) {}

  void add(WakerImpl* w) noexcept;
  void remove(WakerImpl* w) noexcept;
  void abandon_all();

 private:
  void shutdown() override { abandon_all(); }
  std::mutex mu_;
  WakerImpl* head_ = nullptr;
};
asio::execution_context::id ParkRegistry::id;

ParkRegistry& registry_for(const asio::any_io_executor& ex) {
  return asio::use_service<ParkRegistry>(asio::query(ex, asio::execution::context));
}

class WakerImpl final : public Waker, public std::enable_shared_from_this<WakerImpl> {
 public:
  void wake() noexcept override {
    std::unique_lock lk(mu_);
    if (!handler_) {
      woken_ = true;
      return;
    }
    complete(lk, ErrorCode{});
  }

  bool consume() noexcept override {
    std::lock_guard lk(mu_);
    return std::exchange(woken_, false);
  }

  awaitable<void> wait(bool cancellable) override {
    // The caller holds the waker for the whole wait.
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void(ErrorCode)>(
        [this, cancellable](auto handler) { park(std::move(handler), cancellable); }, asio::use_awaitable);
  }

  void cancel() noexcept {
    std::unique_lock lk(mu_);
    if (handler_) complete(lk, asio::error::operation_aborted);
  }

  void abandon() noexcept {
    std::unique_lock lk(mu_);
    if (!handler_) return;
    Handler h = std::move(*handler_);
    handler_.reset();
    asio::any_io_executor ex = std::move(ex_);
    ex_ = {};
    registry_->remove(this);
    registry_ = nullptr;
    lk.unlock();
    // `h` goes out of scope here: destroying it releases the coroutine.
  }

  // Links of the registry's list, guarded by the registry's mutex.
  WakerImpl* reg_prev = nullptr;
  WakerImpl* reg_next = nullptr;

 private:
  struct CancelWait {
    std::weak_ptr<WakerImpl> waker;
    void operator()(asio::cancellation_type_t type) const {
      if (type == asio::cancellation_type::none) return;
      if (auto w = waker.lock()) w->cancel();
    }
  };

  template <class H>
  void park(H handler, bool cancellable) {
    // The initiation runs in the suspended coroutine's own context, so nothing
    // emits on its cancellation slot concurrently.
    asio::any_io_executor ex = asio::get_associated_executor(handler);
    ParkRegistry& registry = registry_for(ex);
    std::unique_lock lk(mu_);
    if (std::exchange(woken_, false)) {
      lk.unlock();
      asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(ErrorCode{}); });
      return;
    }
    handler_.emplace(std::move(handler));
    // The type-erased handler puts a cancellation state of its own into the
    // coroutine's slot; ours goes into that state's slot. The coroutine
    // releases both when it resumes.
    if (cancellable) {
      asio::cancellation_slot slot = asio::get_associated_cancellation_slot(*handler_);
      if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{weak_from_this()});
    }
    ex_ = std::move(ex);
    registry_ = &registry;
    registry.add(this);
  }

  void complete(std::unique_lock<std::mutex>& lk, ErrorCode ec) noexcept {
    Handler h = std::move(*handler_);
    handler_.reset();
    asio::any_io_executor ex = std::move(ex_);
    ex_ = {};
    registry_->remove(this);
    registry_ = nullptr;
    lk.unlock();
    // Resumed through the coroutine's executor, never inline under a lock.
    asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
  }

  std::mutex mu_;
  bool woken_ = false;
  std::optional<Handler> handler_;
  asio::any_io_executor ex_;
  ParkRegistry* registry_ = nullptr;
};

void ParkRegistry::add(WakerImpl* w) noexcept {
  std::lock_guard lk(mu_);
  w->reg_prev = nullptr;
  w->reg_next = head_;
  if (head_) head_->reg_prev = w;
  head_ = w;
}

void ParkRegistry::remove(WakerImpl* w) noexcept {
  std::lock_guard lk(mu_);
  (w->reg_prev ? w->reg_prev->reg_next : head_) = w->reg_next;
  if (w->reg_next) w->reg_next->reg_prev = w->reg_prev;
  w->reg_prev = w->reg_next = nullptr;
}

void ParkRegistry::abandon_all() {
  // Destroying a coroutine can end other waits (and park nothing new, as no
  // thread runs it), so repeat until the registry stays empty.
  for (;;) {
    std::vector<std::shared_ptr<WakerImpl>> parked;
    {
      std::lock_guard lk(mu_);
      for (WakerImpl* w = head_; w; w = w->reg_next)
        if (auto s = w->weak_from_this().lock()) parked.push_back(std::move(s));
    }
    if (parked.empty()) return;
    for (auto& w : parked) w->abandon();
  }
}

std::uint64_t seed() noexcept {
  std::uint64_t s = 0;
  try {
    std::random_device rd;
    s = (std::uint64_t{rd()} << 32) ^ rd();
  } catch (...) {
  }
  s ^= std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9E3779B97F4A7C15ULL;
  return s ? s : 0x2545F4914F6CDD1DULL;
}

}  // namespace

std::shared_ptr<Waker> Waker::make() { return std::make_shared<WakerImpl>(); }

std::size_t random_below(std::size_t n) noexcept {
  thread_local std::uint64_t s = seed();
  // xorshift64*: plenty for picking a start branch.
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  const std::uint64_t r = s * 0x2545F4914F6CDD1DULL;
  return static_cast<std::size_t>((r >> 32) % n);
}

void abandon_parked(asio::execution_context& ctx) {
  if (asio::has_service<ParkRegistry>(ctx)) asio::use_service<ParkRegistry>(ctx).abandon_all();
}

}  // namespace mavu_rt::detail
