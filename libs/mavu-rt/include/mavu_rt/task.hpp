#pragma once
// Tasks: coroutines spawned on the runtime, each on its own strand.
//
// JoinHandle<T> awaits (join) and aborts a task; dropping it detaches the task.
// Aborting emits terminal cancellation into the task on its strand, which ends
// whatever it awaits with operation_aborted (and any later co_await throws);
// joining an aborted task that did not finish by itself throws TaskAborted.
// A task that panics (mavu_base::panic) ends there: joining it rethrows the
// mavu_base::Panic, the rest of the runtime goes on.
// TaskGuard owns a task and aborts it when destroyed; a finished task is left
// alone. JoinSet owns many tasks, hands them back as they finish and aborts
// the rest when destroyed.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <cassert>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mavu_base/panic.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/wait.hpp"

namespace mavu_rt {

template <class T>
class JoinHandle;

namespace detail {

// A result that becomes ready once: a finished task or blocking call.
class CellBase {
 public:
  virtual ~CellBase() = default;
  bool is_finished() const {
    std::lock_guard lk(mu);
    return done;
  }
  // Marks the cell finished (with an error or not) and wakes its waiters.
  void finish(std::exception_ptr e) noexcept {
    std::lock_guard lk(mu);
    done = true;
    error = std::move(e);
    waiters.wake_all();
  }

  mutable std::mutex mu;
  bool done = false;           // guarded by mu
  std::exception_ptr error;    // guarded by mu
  WaitList waiters;            // guarded by mu
};

template <class T>
class Cell : public CellBase {
 public:
  std::optional<Stored<T>> value;  // guarded by mu
};

// Waits until a cell is finished.
class FinishBranch {
 public:
  using result_type = std::monostate;
  explicit FinishBranch(std::shared_ptr<CellBase> cell) : cell_(std::move(cell)) {}
  FinishBranch(FinishBranch&& o) noexcept : cell_(std::move(o.cell_)) { assert(!o.reg_.linked); }
  FinishBranch& operator=(FinishBranch&&) = delete;
  ~FinishBranch();
  std::optional<std::monostate> poll(PollCx& cx);

 private:
  std::shared_ptr<CellBase> cell_;
  Registration reg_;
};

// Moves the value out of a finished cell, or rethrows its error; once.
template <class T, class C>
T take_result(C& cell, bool aborted) {
  std::unique_lock lk(cell.mu);
  assert(cell.done);
  if (cell.error) {
    // Taken out, so that the thread that handles the error is the one that
    // releases it.
    std::exception_ptr e = std::exchange(cell.error, nullptr);
    lk.unlock();
    // A task that panicked reports the panic even when an abort came too late.
    if (aborted && !mavu_base::is_panic(e)) throw TaskAborted();
    std::rethrow_exception(std::move(e));
  }
  if constexpr (!std::is_void_v<T>) {
    assert(cell.value && "the result was taken already");
    T v = std::move(*cell.value);
    cell.value.reset();
    return v;
  }
}

class TaskBase : public CellBase, public std::enable_shared_from_this<TaskBase> {
 public:
  // Requests cancellation; nothing happens to a finished task.
  void abort();
  bool abort_requested() const {
    std::lock_guard lk(mu);
    return aborted;
  }
  // Completion of the task's coroutine (on its strand).
  void complete(std::exception_ptr e) noexcept;

  bool aborted = false;              // guarded by mu
  std::function<void()> on_done;     // set before launch; called once, unlocked
  asio::any_io_executor strand;      // the task's own strand; guarded by mu, dropped at the end
  asio::cancellation_signal signal;  // emitted only on the strand
};

template <class T>
class TaskState final : public TaskBase {
 public:
  std::optional<Stored<T>> value;  // guarded by mu
};

// A new strand on the runtime of the calling thread (else the process-wide one).
asio::any_io_executor new_task_strand();
// Starts `body` as the task's coroutine on its strand.
void launch(std::shared_ptr<TaskBase> task, awaitable<void> body);

// Hands an error to the cell. Called outside any catch block, so that this
// thread keeps no reference to the exception: the thread that handles it
// releases it.
inline void store_error(CellBase& cell, std::exception_ptr e) {
  std::lock_guard lk(cell.mu);
  cell.error = std::move(e);
}

template <class T>
awaitable<void> task_body(std::shared_ptr<TaskState<T>> st, awaitable<T> work) {
  std::exception_ptr error;
  try {
    // An abort that came before the first run keeps the task from running at all.
    if (st->abort_requested()) throw TaskAborted();
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
    } else {
      T v = co_await std::move(work);
      std::lock_guard lk(st->mu);
      st->value.emplace(std::move(v));
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) store_error(*st, std::move(error));
}

template <class T>
std::shared_ptr<TaskState<T>> start_task(asio::any_io_executor strand, awaitable<T> work,
                                         std::function<void()> on_done = {}) {
  auto st = std::make_shared<TaskState<T>>();
  st->strand = std::move(strand);
  st->on_done = std::move(on_done);
  launch(st, task_body<T>(st, std::move(work)));
  return st;
}

}  // namespace detail

template <class T = void>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> st) : st_(std::move(st)) {}

  bool valid() const noexcept { return st_ != nullptr; }
  bool is_finished() const { return st_->is_finished(); }
  void abort() { st_->abort(); }

  // Waits for the task and returns its result; rethrows what it threw, or
  // throws TaskAborted after an abort. A handle is joined once.
  awaitable<T> join() {
    auto st = st_;
    co_await detail::wait_for(detail::FinishBranch(st));
    co_return detail::take_result<T>(*st, st->abort_requested());
  }

  // The result of a finished task (see join).
  T result() { return detail::take_result<T>(*st_, st_->abort_requested()); }

  std::shared_ptr<detail::TaskBase> task() const noexcept { return st_; }

 private:
  std::shared_ptr<detail::TaskState<T>> st_;
};

// Spawns `work` as a task on the runtime of the calling thread, or on the
// process-wide runtime when called from elsewhere.
template <class T>
JoinHandle<T> spawn(awaitable<T> work) {
  return JoinHandle<T>(detail::start_task<T>(detail::new_task_strand(), std::move(work)));
}

// Spawns `work` as a task on `ex` as given (pass a strand: the task's handlers
// must not run concurrently). For objects that keep several tasks on one strand
// of their own, or that run on an io_context without a Runtime.
template <class T>
JoinHandle<T> spawn_on(asio::any_io_executor ex, awaitable<T> work) {
  return JoinHandle<T>(detail::start_task<T>(std::move(ex), std::move(work)));
}

// Owns a task: destroying the guard aborts the task unless it has finished.
class TaskGuard {
 public:
  TaskGuard() = default;
  template <class T>
  explicit TaskGuard(JoinHandle<T> h) : task_(h.task()) {}
  TaskGuard(TaskGuard&&) noexcept = default;
  TaskGuard& operator=(TaskGuard&& o) noexcept {
    if (this != &o) {
      abort();
      task_ = std::move(o.task_);
    }
    return *this;
  }
  TaskGuard(const TaskGuard&) = delete;
  TaskGuard& operator=(const TaskGuard&) = delete;
  ~TaskGuard() { abort(); }

  bool valid() const noexcept { return task_ != nullptr; }
  bool is_finished() const { return task_ && task_->is_finished(); }
  void abort() {
    if (task_) task_->abort();
  }
  // Lets the task run on without the guard.
  void detach() noexcept { task_.reset(); }
  // Waits until the task has ended, whatever its outcome.
  awaitable<void> finished() {
    auto t = task_;
    if (t) co_await detail::wait_for(detail::FinishBranch(t));
  }

 private:
  std::shared_ptr<detail::TaskBase> task_;
};

// A set of tasks returning T. Destroying the set aborts the tasks in it.
template <class T = void>
class JoinSet {
 public:
  JoinSet() : shared_(std::make_shared<Shared>()) {}
  JoinSet(const JoinSet&) = delete;
  JoinSet& operator=(const JoinSet&) = delete;
  ~JoinSet() { abort_all(); }

  void spawn(awaitable<T> work) { spawn_on(detail::new_task_strand(), std::move(work)); }

  // As spawn, on `ex` as given (see mavu_rt::spawn_on).
  void spawn_on(asio::any_io_executor ex, awaitable<T> work) {
    std::weak_ptr<Shared> weak = shared_;
    auto slot = std::make_shared<detail::TaskBase*>(nullptr);
    // The hook runs when the task ends; it moves the task to the finished list.
    auto st = detail::start_task<T>(std::move(ex), std::move(work), [weak, slot] {
      if (auto sh = weak.lock()) sh->finished_one(slot);
    });
    std::lock_guard lk(shared_->mu);
    *slot = st.get();
    if (st->is_finished()) {
      // Ended before the hook could find it in the set.
      shared_->finished.push_back(std::move(st));
      shared_->waiters.wake_all();
    } else {
      shared_->live.emplace(st.get(), std::move(st));
    }
  }

  // Tasks spawned and not yet handed back by join_next.
  std::size_t size() const {
    std::lock_guard lk(shared_->mu);
    return shared_->live.size() + shared_->finished.size();
  }
  bool empty() const { return size() == 0; }

  // Waits for the next task to end and returns its handle (whose result() gives
  // its outcome); nullopt when the set is empty.
  awaitable<std::optional<JoinHandle<T>>> join_next() { co_return co_await detail::wait_for(NextBranch(shared_)); }

  void abort_all() {
    std::vector<std::shared_ptr<detail::TaskState<T>>> live;
    {
      std::lock_guard lk(shared_->mu);
      for (auto& [k, v] : shared_->live) live.push_back(v);
    }
    for (auto& t : live) t->abort();
  }

  // Aborts every task and waits until all have ended.
  awaitable<void> shutdown() {
    abort_all();
    for (;;) {
      std::optional<JoinHandle<T>> h = co_await join_next();
      if (!h) break;
    }
  }

 private:
  struct Shared {
    mutable std::mutex mu;
    std::unordered_map<detail::TaskBase*, std::shared_ptr<detail::TaskState<T>>> live;
    std::deque<std::shared_ptr<detail::TaskState<T>>> finished;
    detail::WaitList waiters;

    // `key` is filled in by spawn() under `mu`.
    void finished_one(const std::shared_ptr<detail::TaskBase*>& key) {
      std::lock_guard lk(mu);
      auto it = *key ? live.find(*key) : live.end();
      if (it == live.end()) return;  // spawn() moves it to `finished` itself
      finished.push_back(std::move(it->second));
      live.erase(it);
      waiters.wake_all();
    }
  };

  class NextBranch {
   public:
    using result_type = std::optional<JoinHandle<T>>;
    explicit NextBranch(std::shared_ptr<Shared> sh) : sh_(std::move(sh)) {}
    NextBranch(NextBranch&& o) noexcept : sh_(std::move(o.sh_)) { assert(!o.reg_.linked); }
    ~NextBranch() {
      if (!sh_) return;
      std::lock_guard lk(sh_->mu);
      sh_->waiters.erase(reg_);
    }
    std::optional<result_type> poll(detail::PollCx& cx) {
      std::lock_guard lk(sh_->mu);
      if (!sh_->finished.empty()) {
        auto st = std::move(sh_->finished.front());
        sh_->finished.pop_front();
        return result_type(JoinHandle<T>(std::move(st)));
      }
      if (sh_->live.empty()) return result_type();
      if (!reg_.linked) sh_->waiters.push(reg_, cx.waker);
      return std::nullopt;
    }

   private:
    std::shared_ptr<Shared> sh_;
    detail::Registration reg_;
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace mavu_rt
