#pragma once
// What the session's callback saw, for the clipboard tests.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mavu_testing/eventually.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_core/clipboard.hpp"

namespace clipboard_test {

using mavu_core::clipboard::Clip;

struct Reported {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Clip> clips;
  std::vector<std::string> threads;  // the name of the thread of each call
  bool released = false;             // the sync let go of the callback

  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, done);
  }
  bool wait_clips(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait([&] { return clips.size() >= n; }, limit);
  }
  std::vector<Clip> snapshot() {
    std::lock_guard lock(mu);
    return clips;
  }
};

// The callback a session would pass: records each clip and, once the sync
// drops it, marks the recorder released.
inline mavu_core::clipboard::ClipboardSync::OnChange recorder(std::shared_ptr<Reported> r) {
  struct Release {
    std::shared_ptr<Reported> r;
    ~Release() {
      std::lock_guard lock(r->mu);
      r->released = true;
      r->cv.notify_all();
    }
  };
  auto release = std::make_shared<Release>(r);  // built in place: a temporary would mark it at once
  return [r, release](Clip clip) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(r->mu);
    r->clips.push_back(std::move(clip));
    r->threads.emplace_back(name);
    r->cv.notify_all();
  };
}

using mavu_testing::eventually;

inline bool logged(const mavu_base::log::Capture& cap, const std::string& message) {
  for (auto& r : cap.records())
    if (r.target == "mavu_core::clipboard" && r.level == mavu_base::log::Level::debug && r.message == message)
      return true;
  return false;
}

inline bool logged_prefix(const mavu_base::log::Capture& cap, const std::string& prefix) {
  for (auto& r : cap.records())
    if (r.target == "mavu_core::clipboard" && r.level == mavu_base::log::Level::debug &&
        r.message.rfind(prefix, 0) == 0)
      return true;
  return false;
}

}  // namespace clipboard_test
