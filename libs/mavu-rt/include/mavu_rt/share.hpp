#pragma once
// A share of the blocking pool: at most `jobs` of its jobs run on the pool at
// once, the rest wait in the share's own queue, in order. Work on behalf of
// one peer goes through its share, so a peer whose jobs hang (a disk that
// never answers) holds at most that many pool threads and the others' work
// still finds threads.
//
//   mavu_rt::BlockingShare share(4);
//   auto n = co_await mavu_rt::spawn_blocking_in(share, read_chunk, src, buf);
//
// Copies of a BlockingShare name the same share. Its state lives while a copy
// or a running job holds it, so a job that outlives the work that started it
// still counts against the share until it returns.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "mavu_rt/runtime.hpp"

namespace mavu_rt {

namespace detail {
struct ShareState;
struct ShareEntry;
}  // namespace detail

class BlockingShare {
 public:
  // A job that was submitted: withdrawn while it waits in the queue, it
  // never runs.
  class Ticket {
   public:
    Ticket() = default;

   private:
    friend class BlockingShare;
    explicit Ticket(std::weak_ptr<detail::ShareEntry> e) : entry_(std::move(e)) {}
    std::weak_ptr<detail::ShareEntry> entry_;
  };
  using Weak = std::weak_ptr<detail::ShareState>;

  // `jobs`: how many of the share's jobs may run at once (at least 1).
  // `when_gone` runs once the share's state is released (no copy and no
  // running job left), on the thread that released it.
  explicit BlockingShare(std::size_t jobs, std::function<void()> when_gone = {});

  // Runs `job` on the blocking pool of the calling thread's runtime (else the
  // process-wide one) as soon as the share has room.
  Ticket submit(detail::Job job);
  // Removes a job that has not started; true when it was removed (and
  // destroyed). A started or finished job is left alone.
  bool withdraw(const Ticket& t);

  std::size_t jobs() const noexcept;
  std::size_t running() const;
  std::size_t queued() const;

  Weak weak() const noexcept { return st_; }
  // The share a weak handle names, while its state lives.
  static std::optional<BlockingShare> lock(const Weak& w);

 private:
  explicit BlockingShare(std::shared_ptr<detail::ShareState> st) : st_(std::move(st)) {}
  static void start(const std::shared_ptr<detail::ShareState>& st, std::shared_ptr<detail::ShareEntry> e);
  std::shared_ptr<detail::ShareState> st_;
};

namespace detail {
// Withdraws its job when destroyed armed: held by the wait, so that a wait
// that ends, or is dropped, before the job started takes the job back.
class Withdrawal {
 public:
  Withdrawal(BlockingShare share, BlockingShare::Ticket t) : share_(std::move(share)), ticket_(std::move(t)) {}
  Withdrawal(Withdrawal&& o) noexcept : share_(o.share_), ticket_(std::move(o.ticket_)), armed_(std::exchange(o.armed_, false)) {}
  Withdrawal& operator=(Withdrawal&&) = delete;
  ~Withdrawal() {
    if (armed_) share_.withdraw(ticket_);
  }
  void disarm() noexcept { armed_ = false; }

 private:
  BlockingShare share_;
  BlockingShare::Ticket ticket_;
  bool armed_ = true;
};

template <class R>
awaitable<R> await_shared(std::shared_ptr<Cell<R>> cell, Withdrawal withdrawal) {
  co_await wait_for(FinishBranch(cell));
  withdrawal.disarm();
  co_return take_result<R>(*cell, false);
}
}  // namespace detail

// spawn_blocking through a share: f(args...) runs once the share has room,
// and the result is awaited as spawn_blocking's. A wait that is cancelled, or
// dropped unawaited, before the job has started withdraws it; one cancelled
// later only stops waiting.
template <class F, class... Args>
awaitable<std::invoke_result_t<F&, Args&...>> spawn_blocking_in(BlockingShare& share, F f, Args... args) {
  using R = std::invoke_result_t<F&, Args&...>;
  auto cell = std::make_shared<detail::Cell<R>>();
  auto ticket = share.submit(detail::result_job(cell, std::move(f), std::move(args)...));
  return detail::await_shared<R>(std::move(cell), detail::Withdrawal(share, std::move(ticket)));
}

}  // namespace mavu_rt
