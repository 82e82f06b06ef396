/*
 * Keeps the local clipboard in step with a session: clips handed to ClipboardSync are written to
 * it, and changes made locally are reported through on_change. ClipboardSync only pushes into a
 * ClipQueue; a detached thread running SyncThread takes from it, owns the backend and the open
 * handle, and makes the clipboard calls. Each cycle delivers queued clips until the poll period
 * ends and then looks for a change. The hash of the content last written or seen keeps a delivered
 * clip from being reported back. Closing the queue ends the thread.
 */
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_core/clipboard.hpp"
#include "mavu_core/clipboard_backend.hpp"

namespace mavu_core::clipboard {

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

void mix(uint64_t& h, const void* data, size_t n) {
  auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= kFnvPrime;
  }
}
// Uses the machine's own byte order, so a hash may differ between platforms.
void mix_u64(uint64_t& h, uint64_t v) { mix(h, &v, sizeof v); }

std::string text_of(const std::exception& e) {
  if (auto* err = dynamic_cast<const mavu_base::Error*>(&e)) return err->to_string();
  return e.what();
}

}  // namespace

uint64_t hash(const Clip& clip) {
  uint64_t h = kFnvOffset;
  if (auto* t = clip.text()) {
    // The leading 1 or 2 keeps a text and a file list from feeding in the same bytes.
    mix_u64(h, 1);
    mix_u64(h, t->text.size());
    mix(h, t->text.data(), t->text.size());
  } else {
    auto& paths = clip.files()->paths;
    mix_u64(h, 2);
    mix_u64(h, paths.size());
    for (auto& p : paths) {
      auto& s = p.native();
      mix_u64(h, s.size());  // so ["ab"] and ["a", "b"] differ
      mix(h, s.data(), s.size());
    }
  }
  return h;
}

namespace detail {

// What the session hands the thread: the newest clip only, since each one
// replaces the clipboard's content anyway. An eventfd signals every push and
// the close, so the thread can wait on it beside the clipboard's own
// descriptor; the close is also a flag that ends the clipboard's waits.
class ClipQueue {
 public:
  ClipQueue() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) {
      std::fputs("clipboard queue: eventfd failed\n", stderr);
      std::abort();
    }
  }
  ~ClipQueue() { ::close(fd_); }
  ClipQueue(const ClipQueue&) = delete;
  ClipQueue& operator=(const ClipQueue&) = delete;

  void push(Clip clip) {
    // Declared outside the locked block, so the replaced clip, which may be large, is freed after
    // the mutex is released.
    std::optional<Clip> superseded;
    {
      std::lock_guard lock(mu_);
      if (closed_ || receiver_gone_) return;
      superseded = std::exchange(newest_, std::move(clip));
    }
    signal();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      // A clip still queued stays in newest_, and take() hands it out before it reports closed.
      closed_ = true;
      stop_.store(true);
    }
    signal();
  }
  void receiver_gone() {
    std::optional<Clip> dropped;
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    dropped = std::move(newest_);
    newest_.reset();
  }

  enum class Taken { clip, empty, closed };
  // Never blocks; `closed` only once the clip queued before the close is taken.
  Taken take(std::optional<Clip>& out) {
    uint64_t v;
    // Drained before newest_ is looked at: a push arriving in between leaves the descriptor
    // readable and costs a spare wake-up at worst, whereas draining afterwards could swallow its
    // signal.
    while (::read(fd_, &v, sizeof v) > 0) {
    }
    std::lock_guard lock(mu_);
    if (newest_) {
      out = std::move(newest_);
      newest_.reset();
      return Taken::clip;
    }
    return closed_ ? Taken::closed : Taken::empty;
  }
  int fd() const { return fd_; }
  // Set once the queue is closed.
  const std::atomic<bool>* stop() const { return &stop_; }

 private:
  void signal() {
    uint64_t one = 1;
    ssize_t r = ::write(fd_, &one, sizeof one);
    (void)r;  // EAGAIN only when the counter is saturated, which still wakes
  }

  int fd_;
  std::mutex mu_;
  std::optional<Clip> newest_;
  bool closed_ = false;
  bool receiver_gone_ = false;
  std::atomic<bool> stop_{false};
};

}  // namespace detail

namespace {

constexpr std::string_view kTarget = "mavu_core::clipboard";

// cycle() and the methods it calls all run on the clipboard thread, so members other than the
// queue need no lock.
class SyncThread {
 public:
  SyncThread(std::shared_ptr<detail::ClipQueue> queue, std::unique_ptr<Backend> backend,
             ClipboardSync::OnChange on_change, Timings timings)
      : queue_(std::move(queue)),
        backend_(std::move(backend)),
        on_change_(std::move(on_change)),
        timings_(timings) {}

  void run() {
    pthread_setname_np(pthread_self(), kThreadName);
    backend_->stop_on(queue_->stop());
    while (cycle()) {
    }
    // Release in this order: the handle before its backend, then the callback.
    held_.reset();
    pasteboard_.reset();
    backend_.reset();
    on_change_ = nullptr;
    queue_->receiver_gone();
  }

 private:
  using Clock = std::chrono::steady_clock;

  // One poll period; false when the queue is closed.
  bool cycle() {
    auto deadline = Clock::now() + timings_.poll_period;
    // Limits a held clip to one retry per period; without it a stalled clipboard would be tried
    // over and over and poll() never reached.
    bool retried = false;
    for (;;) {
      std::optional<Clip> clip;
      auto taken = queue_->take(clip);
      if (taken == detail::ClipQueue::Taken::clip) {
        held_.reset();  // superseded
        deliver(std::move(*clip));
        continue;
      }
      if (taken == detail::ClipQueue::Taken::closed) return false;
      // A clip the clipboard kept us from writing is tried again once a cycle.
      if (held_ && !retried) {
        retried = true;
        Clip again = std::move(*held_);
        held_.reset();
        deliver(std::move(again));
        continue;
      }
      auto now = Clock::now();
      if (now >= deadline) break;
      wait_until(deadline - now);
    }
    poll();
    return true;
  }

  // Waits for the queue or the clipboard's descriptor, at most `left`.
  void wait_until(Clock::duration left) {
    // poll() ignores a negative descriptor, so without an open clipboard only the queue wakes the
    // thread.
    int fd = -1;
    if (pasteboard_) {
      try {
        // Served before waiting, since the X11 handle may hold events already read from the
        // socket, which no longer make the descriptor readable.
        pasteboard_->serve();
        fd = pasteboard_->wait_fd();
      } catch (const std::exception& e) {
        lost(e);
      }
    }
    pollfd fds[2] = {{queue_->fd(), POLLIN, 0}, {fd, POLLIN, 0}};
    // Rounded up: 0.4 ms would otherwise become 0 and the loop would spin until the deadline. The
    // cap below keeps the value within an int; cycle() waits again if time remains.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (ms > 60'000) ms = 60'000;
    int r = ::poll(fds, 2, static_cast<int>(ms));
    if (r < 0 && errno != EINTR) {
      std::fputs("clipboard thread: poll failed\n", stderr);
      std::abort();
    }
  }

  void lost(const std::exception& e) {
    MAVU_DEBUG(kTarget, "clipboard lost: " + text_of(e));
    pasteboard_.reset();
  }

  void ensure_open() {
    if (!pasteboard_) pasteboard_ = backend_->open();
  }

  // Writes the clip; one the clipboard kept waiting is held for the next
  // cycle, other failures drop it.
  void deliver(Clip clip) {
    try {
      ensure_open();
    } catch (const Stalled&) {
      held_ = std::move(clip);
      return;
    } catch (const std::exception&) {
      return;  // undeliverable clips are dropped
    }
    try {
      if (auto* t = clip.text())
        pasteboard_->write_text(t->text);
      else
        pasteboard_->write_files(clip.files()->paths);
    } catch (const std::exception& e) {
      MAVU_DEBUG(kTarget, "clipboard set: " + text_of(e));
      pasteboard_.reset();
      if (dynamic_cast<const Stalled*>(&e)) held_ = std::move(clip);
      return;
    }
    try {
      // Reads back what the clipboard now holds, since it can differ from the clip: the X11
      // backend stores files under canonical paths, so a symlink reads back as its target. With
      // that hash poll() recognises the content as our own.
      auto now = pasteboard_->read();
      own_hash_ = hash(now ? *now : clip);
    } catch (const std::exception& e) {
      own_hash_ = hash(clip);
      lost(e);
    }
  }

  void poll() {
    try {
      ensure_open();
    } catch (const std::exception& e) {
      MAVU_DEBUG(kTarget, "clipboard open: " + text_of(e));
      return;
    }
    std::optional<Clip> content;
    try {
      uint64_t count = pasteboard_->change_count();
      // The first count is only a baseline, so content already there at the first poll is not
      // reported.
      if (first_) {
        first_ = false;
        last_count_ = count;
        return;
      }
      if (count == last_count_) return;
      last_count_ = count;
      content = pasteboard_->read();
    } catch (const std::exception& e) {
      lost(e);
      return;
    }
    if (!content) return;
    uint64_t h = hash(*content);
    // Our own write raises the count too, and so does copying the same content again; neither is
    // reported.
    if (own_hash_ == h) return;
    MAVU_DEBUG(kTarget, "clipboard changed here");
    // Recorded before the checks below, so unwanted content replaces the old hash as well: after
    // A, an oversized B and A again, A is reported a second time.
    own_hash_ = h;
    bool wanted = false;
    if (auto* t = content->text())
      wanted = !t->text.empty() && t->text.size() <= kMaxText;
    else
      wanted = !content->files()->paths.empty();
    if (wanted) on_change_(std::move(*content));
  }

  std::shared_ptr<detail::ClipQueue> queue_;
  std::unique_ptr<Backend> backend_;
  ClipboardSync::OnChange on_change_;
  Timings timings_;
  std::unique_ptr<Pasteboard> pasteboard_;
  std::optional<Clip> held_;  // not written yet: the clipboard stalled
  uint64_t last_count_ = 0;
  bool first_ = true;
  std::optional<uint64_t> own_hash_;
};

}  // namespace

ClipboardSync ClipboardSync::start(OnChange on_change) { return start(std::move(on_change), create()); }

ClipboardSync ClipboardSync::start(OnChange on_change, std::unique_ptr<Backend> backend, Timings timings) {
  auto queue = std::make_shared<detail::ClipQueue>();
  auto job = std::make_shared<SyncThread>(queue, std::move(backend), std::move(on_change), timings);
  try {
    // Detached, so destroying a ClipboardSync never waits for the thread, which keeps the job and
    // the queue alive by itself.
    std::thread([job]() mutable {
      job->run();
      job.reset();
    }).detach();
  } catch (const std::exception&) {
    std::fputs("spawn clipboard thread\n", stderr);
    std::abort();
  }
  return ClipboardSync(std::move(queue));
}

ClipboardSync::ClipboardSync(ClipboardSync&&) noexcept = default;

ClipboardSync& ClipboardSync::operator=(ClipboardSync&& other) noexcept {
  if (this != &other) {
    // Ends the thread of the replaced instance, which would otherwise keep running with nobody
    // left to close its queue.
    if (queue_) queue_->close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ClipboardSync::~ClipboardSync() {
  // A moved-from instance has a null queue and leaves the thread running.
  if (queue_) queue_->close();
}

void ClipboardSync::set(std::string text) const {
  // Longer texts are dropped silently, at the same limit poll() applies to local ones.
  if (!queue_ || text.size() > kMaxText) return;
  queue_->push(Clip::Text{std::move(text)});
}

void ClipboardSync::set_files(std::vector<std::filesystem::path> paths) const {
  if (!queue_ || paths.empty()) return;
  queue_->push(Clip::Files{std::move(paths)});
}

}  // namespace mavu_core::clipboard
