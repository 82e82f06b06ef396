#pragma once
// Keeps the host's clipboard and the controller's clipboard in step while a
// session runs. One "mavu-clipboard" thread per session does all clipboard
// work: it writes what the controller copied, watches for copies made on this
// computer and hands each one to the session's callback. Its own writes are
// recognised by their hash and never reported back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace mavu_core::clipboard {

// Largest text passed in either direction, in bytes.
inline constexpr std::size_t kMaxText = 1'048'576;
inline constexpr std::chrono::milliseconds kPollPeriod{300};
inline constexpr const char* kThreadName = "mavu-clipboard";

// One clipboard content: a UTF-8 text or a list of local file paths.
struct Clip {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Files {
    std::vector<std::filesystem::path> paths;
    friend bool operator==(const Files&, const Files&) = default;
  };

  Clip(Text t) : value(std::move(t)) {}    // NOLINT: implicit by design
  Clip(Files f) : value(std::move(f)) {}   // NOLINT
  const Text* text() const { return std::get_if<Text>(&value); }
  const Files* files() const { return std::get_if<Files>(&value); }
  friend bool operator==(const Clip&, const Clip&) = default;

  std::variant<Text, Files> value;
};

// A 64-bit hash over the kind and the content; compared only within one process.
uint64_t hash(const Clip& clip);

class Backend;
namespace detail {
class ClipQueue;
}

struct Timings {
  std::chrono::nanoseconds poll_period = kPollPeriod;
};

// The sending end of the thread's queue, which holds only the newest clip:
// one not yet written when a newer one comes is superseded, so a thread kept
// waiting (another program holding the display) never holds more than one.
// Dropping it closes the queue; the thread then ends without waiting for its
// next poll, also in the middle of a wait on the clipboard.
class ClipboardSync {
 public:
  // Called on the clipboard thread with each clip copied on this computer.
  using OnChange = std::function<void(Clip)>;

  // The platform's clipboard (create() with the process environment).
  static ClipboardSync start(OnChange on_change);
  static ClipboardSync start(OnChange on_change, std::unique_ptr<Backend> backend, Timings timings = {});

  ClipboardSync(ClipboardSync&&) noexcept;
  ClipboardSync& operator=(ClipboardSync&&) noexcept;
  ClipboardSync(const ClipboardSync&) = delete;
  ClipboardSync& operator=(const ClipboardSync&) = delete;
  ~ClipboardSync();

  // Queues the controller's text; a text over kMaxText bytes is dropped. An
  // empty text is queued: it empties the clipboard.
  void set(std::string text) const;
  // Queues the controller's file list; an empty list is dropped.
  void set_files(std::vector<std::filesystem::path> paths) const;

 private:
  explicit ClipboardSync(std::shared_ptr<detail::ClipQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::ClipQueue> queue_;
};

}  // namespace mavu_core::clipboard
