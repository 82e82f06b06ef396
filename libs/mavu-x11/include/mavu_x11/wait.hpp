#pragma once
// Waiting on an X server, which may keep a client waiting for as long as it
// likes (another client's server grab, a stopped server) or go away: every
// wait has a limit and a stop flag, a lost connection is an error and never
// an answer, and a display is opened on a thread of its own, because xcb
// waits for the connection setup without a limit.
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mavu_base/error.hpp"

namespace mavu_x11 {

using Clock = std::chrono::steady_clock;

// The connection broke: the server went away or closed it.
class ConnectionLost : public mavu_base::Error {
 public:
  ConnectionLost() : Error("X connection lost") {}
};

// The words for a code of xcb_connection_has_error.
std::string connection_error_text(int code);

// Throws ConnectionLost when the connection has broken.
void check(xcb_connection_t* c);

// xcb_connect under the one lock of the process: libXau, which reads the
// authority file for it, keeps the file's name in a static buffer. The
// connection may carry an error; the caller checks and disconnects it.
xcb_connection_t* connect(const std::string& display, int* screen);

// The screen of that number; null when the server has none.
xcb_screen_t* screen_of(xcb_connection_t* c, int number);

// Connects to `display` (through `connect`) and returns its screen; an error
// names the display. `c` is set before anything can fail, so the caller
// disconnects it whether this returns or throws.
xcb_screen_t* open_display(const std::string& display, xcb_connection_t*& c);

enum class Got { Reply, Refused, Late, Stopped };

// Waits for the answer to request `seq` until the deadline, or until `stop`
// is set. On Reply the caller owns `*reply`; Refused: the server answered
// with an error. A request without a reply counts as answered only once a
// later one is: wait for a later request and check it then. Throws ConnectionLost
// when the connection breaks: a lost connection "answers" every request
// with nothing, which is no reply.
Got await(xcb_connection_t* c, unsigned int seq, Clock::time_point deadline, const std::atomic<bool>* stop,
          void** reply);

// A request kind with at most one request in flight. An answer that is late
// stays owed and is awaited next time instead of asking again, so a stalled
// server does not get a pile of requests (nor our socket a full buffer).
class InFlight {
 public:
  template <class R, class Send>
  Got get(xcb_connection_t* c, Send send, Clock::time_point deadline, const std::atomic<bool>* stop, R** reply) {
    if (!seq_) seq_ = send();
    void* r = nullptr;
    Got got = await(c, *seq_, deadline, stop, &r);
    if (got == Got::Reply || got == Got::Refused) seq_.reset();
    *reply = static_cast<R*>(r);
    return got;
  }
  bool owed() const { return seq_.has_value(); }
  // Drops the owed answer unread when it comes.
  void forget(xcb_connection_t* c) {
    if (seq_) xcb_discard_reply(c, *seq_);
    seq_.reset();
  }

 private:
  std::optional<unsigned int> seq_;
};

// A job on a thread of its own (an opening of a display), whose callers wait
// for it with limits of their own. Nobody waiting any more, its result is
// released on that thread. T is copied out to every caller.
template <class T>
class Detached {
 public:
  explicit Detached(std::function<T()> job) : s_(std::make_shared<State>()) {
    std::thread([s = s_, job = std::move(job)]() mutable {
      std::optional<T> value;
      std::exception_ptr failed;
      try {
        value.emplace(job());
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard lock(s->mu);
      s->value = std::move(value);
      s->failed = failed;
      s->done = true;
      s->cv.notify_all();
    }).detach();
  }

  // The job's result once it has ended, waited for until the deadline or
  // until `stop` is set; nothing while it still runs. Rethrows what the job
  // threw.
  std::optional<T> wait(Clock::time_point deadline, const std::atomic<bool>* stop = nullptr) const {
    std::unique_lock lock(s_->mu);
    while (!s_->done) {
      if (stop && stop->load()) return std::nullopt;
      auto now = Clock::now();
      if (now >= deadline) return std::nullopt;
      // A stop is a plain flag: it is looked at every few milliseconds.
      s_->cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)));
    }
    if (s_->failed) std::rethrow_exception(s_->failed);
    return s_->value;
  }
  bool done() const {
    std::lock_guard lock(s_->mu);
    return s_->done;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr failed;
  };
  std::shared_ptr<State> s_;
};

}  // namespace mavu_x11
