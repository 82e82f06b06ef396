#pragma once
// A clipboard in memory for tests of mavu_core::clipboard::ClipboardSync.
// The test plays the other programs of the computer (copy, clear) and looks
// at what the sync thread did; every wait is on a condition, never a sleep.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mavu_core/clipboard.hpp"
#include "mavu_core/clipboard_backend.hpp"

namespace mavu_testing {

class FakePasteboard : public std::enable_shared_from_this<FakePasteboard> {
 public:
  using Clip = mavu_core::clipboard::Clip;

  static std::shared_ptr<FakePasteboard> make() { return std::shared_ptr<FakePasteboard>(new FakePasteboard); }

  // A backend whose handles all work on this clipboard.
  std::unique_ptr<mavu_core::clipboard::Backend> backend();

  // Another program copies (each moves the change count).
  void copy_text(std::string text);
  void copy_files(std::vector<std::filesystem::path> paths);
  void clear();

  // Faults: opening fails with `error` while set; writes fail likewise.
  void fail_open(std::optional<std::string> error);
  void fail_writes(std::optional<std::string> error);
  // While set, a write is kept waiting, as when another program holds the
  // display, until the stall is lifted or the sync ends, and then gives up
  // (Stalled): its answer came too late.
  void stall_writes(bool on);

  std::optional<Clip> content() const;
  uint64_t change_count() const;

  // What the sync did so far.
  struct Seen {
    uint64_t polls = 0;          // change_count() calls
    uint64_t opens = 0;          // handles opened
    uint64_t open_failures = 0;
    uint64_t closes = 0;         // handles released
    std::vector<Clip> writes;    // successful writes, as written
    uint64_t failed_writes = 0;
    uint64_t stalled_writes = 0;
  };
  Seen seen() const;

  // Waits until `done(seen())` holds, at most `limit`; the result of the last test.
  bool wait(const std::function<bool(const Seen&)>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits for `n` more polls after the current one.
  bool wait_polls(uint64_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  FakePasteboard() = default;
  class Handle;
  class Opener;
  void set_content(std::optional<Clip> clip);  // caller holds mu_

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<Clip> content_;
  uint64_t count_ = 0;
  std::optional<std::string> open_error_, write_error_;
  bool stall_writes_ = false;
  Seen seen_;
};

}  // namespace mavu_testing
