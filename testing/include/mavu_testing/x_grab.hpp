#pragma once
// Another client grabbing an X server: from the constructor on, the server
// answers no other client (nor lets a new one connect) until the grab ends,
// at destruction, at `release`, or after `limit` (so that a test of a fault
// fails instead of hanging).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace mavu_testing {

class XGrab {
 public:
  XGrab(const std::string& display, std::chrono::seconds limit);
  ~XGrab();
  XGrab(const XGrab&) = delete;
  XGrab& operator=(const XGrab&) = delete;
  // Ends the grab now.
  void release();

 private:
  xcb_connection_t* c_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watchdog_;
};

}  // namespace mavu_testing
