#include "mavu_rt/share.hpp"

#include <algorithm>
#include <utility>

namespace mavu_rt {

namespace detail {

struct ShareEntry {
  Job job;
  BlockingPool* pool = nullptr;  // the submitter's runtime's
  bool started = false;          // guarded by the share's mu
};

struct ShareState {
  ShareState(std::size_t n, std::function<void()> gone) : jobs(std::max<std::size_t>(n, 1)), when_gone(std::move(gone)) {}
  ~ShareState() {
    if (when_gone) when_gone();
  }
  const std::size_t jobs;
  const std::function<void()> when_gone;
  mutable std::mutex mu;
  std::size_t running = 0;                        // guarded by mu
  std::deque<std::shared_ptr<ShareEntry>> queue;  // guarded by mu
};

}  // namespace detail

BlockingShare::BlockingShare(std::size_t jobs, std::function<void()> when_gone)
    : st_(std::make_shared<detail::ShareState>(jobs, std::move(when_gone))) {}

BlockingShare::Ticket BlockingShare::submit(detail::Job job) {
  auto e = std::make_shared<detail::ShareEntry>();
  e->job = std::move(job);
  e->pool = &Runtime::current_or_global().blocking_pool();
  Ticket t(e);
  {
    std::lock_guard lk(st_->mu);
    if (st_->running >= st_->jobs) {
      st_->queue.push_back(std::move(e));
      return t;
    }
    ++st_->running;
    e->started = true;
  }
  start(st_, std::move(e));
  return t;
}

void BlockingShare::start(const std::shared_ptr<detail::ShareState>& st, std::shared_ptr<detail::ShareEntry> e) {
  BlockingPool* pool = e->pool;
  // The running job holds the share's state: until it returns it counts
  // against the share, whoever still waits for it.
  pool->submit(detail::Job([st, e = std::move(e)]() mutable {
    detail::Job job = std::move(e->job);
    e.reset();
    job();
    job = detail::Job();  // its captures go before the next job starts
    std::shared_ptr<detail::ShareEntry> next;
    {
      std::lock_guard lk(st->mu);
      if (st->queue.empty()) {
        --st->running;
      } else {
        next = std::move(st->queue.front());
        st->queue.pop_front();
        next->started = true;
      }
    }
    // Submitted again rather than run here, so that the pool's other
    // waiting jobs take their turn.
    if (next) start(st, std::move(next));
  }));
}

bool BlockingShare::withdraw(const Ticket& t) {
  auto e = t.entry_.lock();
  if (!e) return false;
  std::shared_ptr<detail::ShareEntry> removed;
  {
    std::lock_guard lk(st_->mu);
    if (e->started) return false;
    auto it = std::find(st_->queue.begin(), st_->queue.end(), e);
    if (it == st_->queue.end()) return false;
    removed = std::move(*it);
    st_->queue.erase(it);
  }
  // Destroyed outside the lock: its captures may be anything.
  removed->job = detail::Job();
  return true;
}

std::size_t BlockingShare::jobs() const noexcept { return st_->jobs; }

std::size_t BlockingShare::running() const {
  std::lock_guard lk(st_->mu);
  return st_->running;
}

std::size_t BlockingShare::queued() const {
  std::lock_guard lk(st_->mu);
  return st_->queue.size();
}

std::optional<BlockingShare> BlockingShare::lock(const Weak& w) {
  if (auto st = w.lock()) return BlockingShare(std::move(st));
  return std::nullopt;
}

}  // namespace mavu_rt
