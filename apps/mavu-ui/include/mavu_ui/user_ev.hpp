#pragma once
// What other threads hand to the panel's main thread: agent events, the
// connection state and the demo's screen-lock override, through a proxy that
// queues them in order and wakes the window loop.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include "mavu_proto/ipc.hpp"

namespace mavu_ui {

struct UserEv {
  struct Agent {
    mavu_proto::ipc::IpcEvent event;
  };
  struct Connected {
    bool up = false;
  };
  struct Locked {
    bool locked = false;
  };
  std::variant<Agent, Connected, Locked> v;
};

// A copyable handle; every copy posts into the same queue. Posting never
// blocks; after close() posts are dropped (the loop has ended).
class EventProxy {
 public:
  EventProxy() : st_(std::make_shared<State>()) {}
  // Called after every post from the posting thread (glfwPostEmptyEvent).
  void set_wake(std::function<void()> wake);
  bool post(UserEv ev) const;
  std::deque<UserEv> take_all() const;
  // Waits up to `d` for at least one queued event (tests).
  bool wait(std::chrono::milliseconds d) const;
  void close() const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<UserEv> queue;
    std::function<void()> wake;
    bool closed = false;
  };
  std::shared_ptr<State> st_;
};

}  // namespace mavu_ui
