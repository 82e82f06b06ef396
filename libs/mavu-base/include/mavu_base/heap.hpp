#pragma once
// Giving freed heap back to the system once a burst of work has ended.
//
// glibc keeps what a burst freed: the top of each arena is trimmed only past
// a threshold that grows with the largest block freed (up to 64 MiB), and
// free pages in the middle of an arena are never given back by themselves.
// After a session (pictures of megabytes each, encoder and capture buffers)
// or a crowd of connections the process would stay at its peak for good.
//
// Whoever ends such a burst calls `request()`: the trim (`malloc_trim(0)`)
// runs on a thread of the trimmer's own once the requests have stopped for
// `quiet`, and at the latest `longest` after the first request of a burst,
// so a burst that closes connection after connection is trimmed once, and
// no caller's thread ever waits for it. The thread lives only while a trim is
// due or running.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "mavu_base/clock.hpp"

namespace mavu_base::heap {

class Trimmer {
 public:
  struct Options {
    std::shared_ptr<const Clock> clock = Clock::system();
    // A trim waits until no request has come for this long...
    std::chrono::milliseconds quiet{1000};
    // ...but no longer than this after the first request of a burst.
    std::chrono::milliseconds longest{10000};
    // What a trim does; empty: malloc_trim(0), logged with the resident
    // memory before and after.
    std::function<void()> trim;
  };

  Trimmer();
  explicit Trimmer(Options options);
  // A trim not yet begun is dropped; a running one is waited for.
  ~Trimmer();
  Trimmer(const Trimmer&) = delete;
  Trimmer& operator=(const Trimmer&) = delete;

  // The process's trimmer; it stops at exit.
  static Trimmer& process();

  // Ends the thread: a trim not yet begun is dropped, a running one is waited
  // for, and later requests do nothing.
  void stop();

  // Something that made the heap grow has ended. Never trims on the
  // caller's thread.
  void request();
  // Trims done so far.
  std::uint64_t trims() const;
  // Whether a trim is due or running.
  bool pending() const;

 private:
  void run();
  std::optional<Clock::Instant> due_locked() const;

  Options options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::Instant> first_;  // the first request of the burst waiting for its trim
  Clock::Instant last_{};                // its latest request
  bool running_ = false;                 // the thread is alive (waiting or trimming)
  bool stop_ = false;
  std::uint64_t trims_ = 0;
  std::thread thread_;
};

// Trims the heap now, on the calling thread; logs what it gave back.
void trim_now();

}  // namespace mavu_base::heap
