/*
 * Plays a system clipboard in memory, so that code written against the Pasteboard and Backend
 * interfaces can be tested. A test changes the content and switches failures or stalls on, while
 * the code under test opens handles through the backend. Both sides meet in one shared object: mu_
 * guards its fields, and activity on the handles is counted in seen_. Changes to those counters
 * signal cv_, which lets a test wait for an event instead of sleeping.
 */
#include "mavu_testing/fake_pasteboard.hpp"

#include <atomic>
#include <chrono>

#include "mavu_base/error.hpp"

namespace mavu_testing {

using mavu_core::clipboard::Clip;

class FakePasteboard::Handle final : public mavu_core::clipboard::Pasteboard {
 public:
  Handle(std::shared_ptr<FakePasteboard> pb, const std::atomic<bool>* stop) : pb_(std::move(pb)), stop_(stop) {}
  ~Handle() override {
    std::lock_guard lock(pb_->mu_);
    ++pb_->seen_.closes;
    pb_->cv_.notify_all();
  }
  uint64_t change_count() override {
    std::lock_guard lock(pb_->mu_);
    ++pb_->seen_.polls;
    pb_->cv_.notify_all();
    return pb_->count_;
  }
  std::optional<Clip> read() override {
    std::lock_guard lock(pb_->mu_);
    return pb_->content_;
  }
  // A stall is looked at before a set error, so with both in force the caller gets Stalled. A
  // failed write leaves content and count as they were.
  void write_text(const std::string& text) override {
    std::unique_lock lock(pb_->mu_);
    stalled(lock);
    if (failed()) throw mavu_base::Error(*pb_->write_error_);
    pb_->set_content(Clip::Text{text});
    pb_->seen_.writes.push_back(Clip::Text{text});
  }
  // The early clear raises the count even when the write then fails; a write that succeeds raises
  // it by two.
  void write_files(const std::vector<std::filesystem::path>& paths) override {
    std::unique_lock lock(pb_->mu_);
    stalled(lock);
    pb_->set_content(std::nullopt);  // a file write clears first
    if (failed()) throw mavu_base::Error(*pb_->write_error_);
    auto files = mavu_core::clipboard::resolve_files(paths);
    if (files.empty()) {
      ++pb_->seen_.failed_writes;
      pb_->cv_.notify_all();
      throw mavu_base::Error("none of the files can be put on the clipboard");
    }
    pb_->set_content(Clip::Files{files});
    pb_->seen_.writes.push_back(Clip::Files{std::move(files)});
  }

 private:
  // Kept waiting as by a server grab: until the stall is lifted or the sync
  // stops (a flag, so looked at now and then), then too late all the same.
  void stalled(std::unique_lock<std::mutex>& lock) {
    // Returns at once without a stall; otherwise it leaves by the throw below, even if the stall
    // was lifted meanwhile.
    if (!pb_->stall_writes_) return;
    ++pb_->seen_.stalled_writes;
    pb_->cv_.notify_all();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Nobody signals cv_ when the stop flag changes, hence the 10 ms slices. The 30 second limit
    // ends a wait that nothing else ends.
    while (pb_->stall_writes_ && !(stop_ && stop_->load()) && std::chrono::steady_clock::now() < limit)
      pb_->cv_.wait_for(lock, std::chrono::milliseconds(10));
    throw mavu_core::clipboard::Stalled("the clipboard does not answer");
  }
  bool failed() {
    if (!pb_->write_error_) return false;
    ++pb_->seen_.failed_writes;
    pb_->cv_.notify_all();
    return true;
  }
  std::shared_ptr<FakePasteboard> pb_;
  const std::atomic<bool>* stop_;
};

class FakePasteboard::Opener final : public mavu_core::clipboard::Backend {
 public:
  explicit Opener(std::shared_ptr<FakePasteboard> pb) : pb_(std::move(pb)) {}
  std::unique_ptr<mavu_core::clipboard::Pasteboard> open() override {
    std::lock_guard lock(pb_->mu_);
    // Signalled before the counters change, which is enough: a waiter can't look until mu_ is
    // released.
    pb_->cv_.notify_all();
    if (pb_->open_error_) {
      ++pb_->seen_.open_failures;
      throw mavu_base::Error(*pb_->open_error_);
    }
    ++pb_->seen_.opens;
    // The handle keeps the flag known now; a later stop_on reaches only handles opened after it.
    return std::make_unique<Handle>(pb_, stop_);
  }
  void stop_on(const std::atomic<bool>* stop) override { stop_ = stop; }

 private:
  std::shared_ptr<FakePasteboard> pb_;
  const std::atomic<bool>* stop_ = nullptr;
};

// The object must already be owned by a shared_ptr, or shared_from_this throws.
std::unique_ptr<mavu_core::clipboard::Backend> FakePasteboard::backend() {
  return std::make_unique<Opener>(shared_from_this());
}

// Call with mu_ held. Setting equal content still counts as a change.
void FakePasteboard::set_content(std::optional<Clip> clip) {
  content_ = std::move(clip);
  ++count_;
  cv_.notify_all();
}

void FakePasteboard::copy_text(std::string text) {
  std::lock_guard lock(mu_);
  set_content(Clip::Text{std::move(text)});
}

void FakePasteboard::copy_files(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mu_);
  set_content(Clip::Files{std::move(paths)});
}

void FakePasteboard::clear() {
  std::lock_guard lock(mu_);
  set_content(std::nullopt);
}

void FakePasteboard::fail_open(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  open_error_ = std::move(error);
}

void FakePasteboard::fail_writes(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  write_error_ = std::move(error);
}

void FakePasteboard::stall_writes(bool on) {
  std::lock_guard lock(mu_);
  stall_writes_ = on;
  cv_.notify_all();
}

std::optional<Clip> FakePasteboard::content() const {
  std::lock_guard lock(mu_);
  return content_;
}

uint64_t FakePasteboard::change_count() const {
  std::lock_guard lock(mu_);
  return count_;
}

FakePasteboard::Seen FakePasteboard::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

// The predicate runs under mu_, so it must not call methods that lock it, such as content().
bool FakePasteboard::wait(const std::function<bool(const Seen&)>& done, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return done(seen_); });
}

bool FakePasteboard::wait_polls(uint64_t n, std::chrono::milliseconds limit) const {
  uint64_t target;
  {
    std::lock_guard lock(mu_);
    // Counted from now: with 5 polls seen and n = 2, the wait ends at 7.
    target = seen_.polls + n;
  }
  return wait([target](const Seen& s) { return s.polls >= target; }, limit);
}

}  // namespace mavu_testing
