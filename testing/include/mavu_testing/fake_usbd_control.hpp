#pragma once
// A stand-in for the USB helper's control socket: a Unix stream server that
// answers "awdl hold" the way the helper does. It grants up to `max_holds`
// holds at a time ({"ok":true,"version":"..."}), refuses further ones
// ({"error":"too many holders","ok":false}) and closes them; a granted
// connection is the hold, every byte received on it counts as a keep-alive,
// and end of file, a receive error or `silence` without a byte release it.
// Everything it saw is kept for the test to look at.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mavu_testing {

struct FakeUsbdOptions {
  unsigned max_holds = 4;
  std::string version = "1.0.0";
  std::chrono::milliseconds silence{15000};       // a hold without a byte for this long is released
  std::chrono::milliseconds request_wait{5000};   // for the request line
};

class FakeUsbdControl {
 public:
  enum class End {
    Open,       // still connected
    Eof,        // the client closed it
    Silence,    // a hold without keep-alive for too long
    Error,      // a receive error
    Refused,    // "too many holders"
    BadRequest, // not "awdl hold"
    NoRequest,  // no request line in time
    Stopped,    // the fake was destroyed
  };
  struct Connection {
    std::string request;              // the request line without its line end
    std::string reply;                // the reply line without its line end
    bool granted = false;
    std::size_t keep_alive_bytes = 0; // bytes after the request line
    End end = End::Open;
  };
  struct State {
    std::vector<Connection> connections;  // in the order they were accepted
    unsigned holds = 0;                   // granted and still open
    std::size_t grants() const;
    std::size_t refusals() const;
    std::size_t open() const;
  };

  // Binds `path` (parent folders made, a stale file replaced) and serves it on a thread.
  explicit FakeUsbdControl(std::filesystem::path path, FakeUsbdOptions options = {});
  // Closes every connection and removes the socket file.
  ~FakeUsbdControl();
  FakeUsbdControl(const FakeUsbdControl&) = delete;
  FakeUsbdControl& operator=(const FakeUsbdControl&) = delete;

  const std::filesystem::path& path() const { return path_; }
  State state() const;
  // Waits until `pred` holds for the state (checked at every change); false when `limit` passed first.
  bool wait_for(const std::function<bool(const State&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Changes the number of holds granted at a time (existing holds stay).
  void set_max_holds(unsigned n);

 private:
  void serve();

  std::filesystem::path path_;
  FakeUsbdOptions options_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  State state_;
  std::thread thread_;
};

}  // namespace mavu_testing
