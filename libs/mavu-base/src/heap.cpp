#include "mavu_base/heap.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "mavu_base/log.hpp"

namespace mavu_base::heap {

namespace {

constexpr std::string_view kTarget = "mavu_base::heap";

// Anonymous resident memory of this process in KiB (RssAnon), 0 when unknown.
std::uint64_t anon_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) {
      try {
        return std::stoull(line.substr(8));
      } catch (const std::exception&) {
        return 0;
      }
    }
  }
  return 0;
}

}  // namespace

void trim_now() {
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint64_t before = anon_kb();
  ::malloc_trim(0);
  const std::uint64_t after = anon_kb();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  MAVU_INFO(kTarget, "heap trimmed", {{"anon_before_kb", before}, {"anon_after_kb", after}, {"us", us}});
}

Trimmer::Trimmer() : Trimmer(Options{}) {}

Trimmer::Trimmer(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = Clock::system();
  if (!options_.trim) options_.trim = trim_now;
}

Trimmer::~Trimmer() { stop(); }

void Trimmer::stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Trimmer& Trimmer::process() {
  // Never destroyed: requests may come from threads that outlive main. Its
  // thread is joined at exit, where a finished one would be left unjoined.
  static Trimmer* t = [] {
    auto* p = new Trimmer();
    std::atexit([] { process().stop(); });
    return p;
  }();
  return *t;
}

void Trimmer::request() {
  std::lock_guard lk(mu_);
  if (stop_) return;
  const Clock::Instant now = options_.clock->now();
  if (!first_) first_ = now;
  last_ = now;
  if (running_) {
    cv_.notify_all();
    return;
  }
  // The last thread has told it is done; it returns without the lock.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this] { run(); });
    running_ = true;
  } catch (const std::system_error&) {
    // No thread now: the burst stays due, and the next request tries again.
  }
}

std::uint64_t Trimmer::trims() const {
  std::lock_guard lk(mu_);
  return trims_;
}

bool Trimmer::pending() const {
  std::lock_guard lk(mu_);
  return running_;
}

std::optional<Clock::Instant> Trimmer::due_locked() const {
  if (!first_) return std::nullopt;
  return std::min(last_ + options_.quiet, *first_ + options_.longest);
}

void Trimmer::run() {
  ::pthread_setname_np(::pthread_self(), "mavu-trim");
  const Clock& clock = *options_.clock;
  // A clock that moves by itself (a manual one) wakes the wait on each move.
  auto token = clock.watch([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  for (;;) {
    if (stop_) break;
    auto due = due_locked();
    if (!due) break;  // nothing asked since the last trim: the thread ends
    if (clock.now() < *due) {
      if (token) {
        cv_.wait(lk);
      } else {
        cv_.wait_until(lk, *due);
      }
      continue;  // a new request or a move: look again
    }
    first_.reset();
    lk.unlock();
    options_.trim();
    lk.lock();
    ++trims_;
  }
  running_ = false;
}

}  // namespace mavu_base::heap
