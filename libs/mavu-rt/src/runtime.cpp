#include "mavu_rt/runtime.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <pthread.h>

#include <cassert>
#include <cstdio>

#include "park.hpp"

namespace mavu_rt {
namespace {

thread_local Runtime* tl_runtime = nullptr;

void name_thread(const std::string& name) {
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

// --- tasks ---------------------------------------------------------------

namespace detail {

FinishBranch::~FinishBranch() {
  if (!cell_) return;
  std::lock_guard lk(cell_->mu);
  cell_->waiters.erase(reg_);
}

std::optional<std::monostate> FinishBranch::poll(PollCx& cx) {
  std::lock_guard lk(cell_->mu);
  if (cell_->done) return std::monostate{};
  if (!reg_.linked) cell_->waiters.push(reg_, cx.waker);
  return std::nullopt;
}

void TaskBase::abort() {
  asio::any_io_executor ex;
  {
    std::lock_guard lk(mu);
    if (done || aborted) return;
    aborted = true;
    ex = strand;
  }
  // Cancellation is emitted on the task's strand, where the task runs, so it
  // never races with the task's own use of its cancellation slot.
  asio::post(ex, [self = shared_from_this()] {
    {
      std::lock_guard lk(self->mu);
      if (self->done) return;
    }
    self->signal.emit(asio::cancellation_type::terminal);
  });
}

void TaskBase::complete(std::exception_ptr e) noexcept {
  std::function<void()> hook;
  // The strand must not outlive its io_context, while handles may.
  asio::any_io_executor old_strand;
  {
    std::lock_guard lk(mu);
    if (done) return;
    done = true;
    old_strand = std::move(strand);
    strand = {};
    if (e) error = std::move(e);
    hook = std::move(on_done);
    on_done = nullptr;
    waiters.wake_all();
  }
  if (hook) hook();
}

namespace {

// The task's completion. Destroyed without being called, the coroutine was
// destroyed unfinished (its runtime shut down): the task then counts as
// aborted, so that joiners learn of it and later aborts touch nothing.
//
// It names its cancellation slot itself rather than through a binder, so that
// co_spawn keeps no executor in the slot (a handle may outlive the runtime).
class TaskDone {
 public:
  using cancellation_slot_type = asio::cancellation_slot;
  explicit TaskDone(std::shared_ptr<TaskBase> t) : task_(std::move(t)), slot_(task_->signal.slot()) {}
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }
  TaskDone(TaskDone&&) noexcept = default;
  TaskDone& operator=(TaskDone&&) = delete;
  ~TaskDone() {
    if (!task_) return;
    {
      std::lock_guard lk(task_->mu);
      task_->aborted = true;
    }
    task_->complete(std::make_exception_ptr(TaskAborted()));
  }
  void operator()(std::exception_ptr e) {
    auto t = std::move(task_);
    t->complete(std::move(e));
  }

 private:
  std::shared_ptr<TaskBase> task_;
  asio::cancellation_slot slot_;
};

}  // namespace

void launch(std::shared_ptr<TaskBase> task, awaitable<void> body) {
  auto strand = task->strand;
  asio::co_spawn(strand, std::move(body), TaskDone(std::move(task)));
}

asio::any_io_executor new_task_strand() { return Runtime::current_or_global().new_strand(); }

}  // namespace detail

// --- blocking pool ---------------------------------------------------------

BlockingPool::BlockingPool(Runtime* owner, std::size_t max_threads, std::string name)
    : owner_(owner), max_(max_threads ? max_threads : 1), name_(std::move(name)) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(detail::Job job) {
  std::unique_lock lk(mu_);
  if (stopping_) {
    lk.unlock();
    return;  // `job` is dropped here, outside the lock
  }
  queue_.push_back(std::move(job));
  if (queue_.size() > idle_ && threads_.size() < max_) threads_.emplace_back([this] { worker(); });
  lk.unlock();
  cv_.notify_one();
}

void BlockingPool::shutdown() {
  std::deque<detail::Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

void BlockingPool::worker() {
  tl_runtime = owner_;
  name_thread(name_ + "-blk");
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    detail::Job job = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    job();
    job = detail::Job();
    lk.lock();
  }
}

// --- runtime -------------------------------------------------------------

Runtime::Runtime(RuntimeOptions options)
    : io_(static_cast<int>(options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency()))),
      clock_(options.clock ? options.clock : mavu_base::Clock::system()),
      name_(options.name),
      guard_(asio::make_work_guard(io_)) {
  pool_ = std::make_unique<BlockingPool>(this, options.max_blocking_threads, options.name);
  const unsigned n = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this, i] { run_thread(i); });
}

Runtime::~Runtime() {
  assert(tl_runtime != this && "a runtime cannot be destroyed from its own threads");
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  pool_->shutdown();
  // What is still suspended will never run again: release it now, while the
  // context can still take the posts that unwinding coroutines make.
  detail::abandon_parked(io_);
}

void Runtime::run_thread(unsigned index) {
  tl_runtime = this;
  name_thread(name_ + "-" + std::to_string(index));
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const mavu_base::Panic&) {
      // Reported by the panic hook; only that handler ends.
    } catch (const std::exception& e) {
      // Tasks report through their handles; this is a handler that threw.
      std::fprintf(stderr, "%s: handler failed: %s\n", name_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: handler failed\n", name_.c_str());
    }
  }
}

Runtime& Runtime::global() {
  // Kept until exit: tasks may still run while static objects are destroyed.
  static Runtime* rt = new Runtime(RuntimeOptions{});
  return *rt;
}

Runtime* Runtime::current() noexcept { return tl_runtime; }

Runtime& Runtime::current_or_global() {
  if (Runtime* r = tl_runtime) return *r;
  return global();
}

asio::any_io_executor Runtime::new_strand() { return asio::make_strand(io_); }

}  // namespace mavu_rt
