#pragma once
// The runtime: one io_context run by N threads, on which every task runs (each
// on its own strand), and a pool of threads for blocking work.
//
// The process has one default runtime (Runtime::global(), made on first use
// and kept until exit); tests and programs that want their own make one. A
// Runtime's destructor stops its threads, waits for running blocking work,
// drops queued blocking work and destroys the tasks that are still suspended.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/wait.hpp"

namespace mavu_rt {

struct RuntimeOptions {
  unsigned threads = 0;                 // 0: one per hardware thread
  std::size_t max_blocking_threads = 64;
  std::string name = "mavu-rt";         // thread names: "<name>-<i>", "<name>-blk"
  std::shared_ptr<mavu_base::Clock> clock{};       // the kit's timers on this runtime; null: the system clock
};

namespace detail {

// A move-only job for the blocking pool.
class Job {
 public:
  Job() = default;
  template <class F>
  explicit Job(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
  void operator()() { impl_->run(); }
  explicit operator bool() const noexcept { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F fn) : f(std::move(fn)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace detail

class Runtime;

// Threads for work that blocks (file I/O, blocking libraries, child processes).
// It grows on demand up to its maximum; a job waits when all threads are busy.
class BlockingPool {
 public:
  BlockingPool(Runtime* owner, std::size_t max_threads, std::string name);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(detail::Job job);
  // Waits for the running jobs and drops the queued ones; later submits are dropped.
  void shutdown();

 private:
  void worker();
  Runtime* owner_;
  std::size_t max_;
  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<detail::Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, started on first use.
  static Runtime& global();
  // The runtime whose thread (worker or blocking) calls; nullptr elsewhere.
  static Runtime* current() noexcept;
  // current() or else global().
  static Runtime& current_or_global();

  asio::io_context& context() noexcept { return io_; }
  asio::io_context::executor_type executor() noexcept { return io_.get_executor(); }
  unsigned threads() const noexcept { return static_cast<unsigned>(threads_.size()); }
  BlockingPool& blocking_pool() noexcept { return *pool_; }
  // The clock that sleep, timeout and on::sleep use on this runtime's threads.
  const std::shared_ptr<mavu_base::Clock>& clock() const noexcept { return clock_; }

  template <class T>
  JoinHandle<T> spawn(awaitable<T> work) {
    return JoinHandle<T>(detail::start_task<T>(new_strand(), std::move(work)));
  }

  // Runs `work` as a task and blocks the calling thread until it ends; returns
  // its result or rethrows. Not for the runtime's own threads.
  template <class T>
  T block_on(awaitable<T> work) {
    assert(current() != this && "block_on from the runtime's own thread would deadlock");
    std::promise<T> done;
    auto fut = done.get_future();
    spawn(deliver<T>(std::move(work), std::move(done)));
    return fut.get();
  }

  asio::any_io_executor new_strand();

 private:
  template <class T>
  static awaitable<void> deliver(awaitable<T> work, std::promise<T> done) {
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(work);
        done.set_value();
      } else {
        done.set_value(co_await std::move(work));
      }
    } catch (...) {
      error = std::current_exception();
    }
    // Outside the catch block: the waiting thread alone releases the error.
    if (error) done.set_exception(std::move(error));
  }
  void run_thread(unsigned index);

  asio::io_context io_;
  std::shared_ptr<mavu_base::Clock> clock_;
  std::unique_ptr<BlockingPool> pool_;
  std::vector<std::thread> threads_;
  std::string name_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

namespace detail {
// The pool job that runs f(args...) and finishes `cell` with its result.
template <class R, class F, class... Args>
Job result_job(std::shared_ptr<Cell<R>> cell, F f, Args... args) {
  return Job([cell = std::move(cell), f = std::move(f), ... args = std::move(args)]() mutable {
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>) {
        f(args...);
      } else {
        R v = f(args...);
        std::lock_guard lk(cell->mu);
        cell->value.emplace(std::move(v));
      }
    } catch (...) {
      error = std::current_exception();
    }
    cell->finish(std::move(error));  // outside the catch block, see store_error
  });
}

template <class R>
awaitable<R> await_blocking(std::shared_ptr<Cell<R>> cell) {
  co_await wait_for(FinishBranch(cell));
  co_return take_result<R>(*cell, false);
}
}  // namespace detail

// Runs f(args...) on the blocking pool of the calling thread's runtime (else
// the process-wide one) and returns an awaitable of its result; what f throws
// is rethrown there. The work starts at once, awaited or not. Cancelling the
// wait does not stop f (nothing can), it only stops waiting for it.
//
// With g++ 12 a lambda that captures must not be a temporary inside a
// co_await expression (its captures are destroyed twice): pass the values
// as args, or name the lambda first.
template <class F, class... Args>
awaitable<std::invoke_result_t<F&, Args&...>> spawn_blocking(F f, Args... args) {
  using R = std::invoke_result_t<F&, Args&...>;
  auto cell = std::make_shared<detail::Cell<R>>();
  Runtime::current_or_global().blocking_pool().submit(detail::result_job(cell, std::move(f), std::move(args)...));
  return detail::await_blocking<R>(std::move(cell));
}

}  // namespace mavu_rt
