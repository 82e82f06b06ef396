// spdlog does the file work (daily file names, appending, rotation); the
// queue in front of it is ours because spdlog's async logger can only block
// or drop the oldest lines, and a full queue must drop the newest ones.
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "log_outputs.hpp"

namespace mavu_base::log::detail {

namespace {

// "<prefix>.<YYYY-MM-DD>" for the local calendar date.
struct DatedName {
  static spdlog::filename_t calc_filename(const spdlog::filename_t& base, const tm& t) {
    return fmt::format("{}.{:04d}-{:02d}-{:02d}", base, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  }
};
using DailySink = spdlog::sinks::daily_file_sink<std::mutex, DatedName>;

spdlog::details::log_msg to_msg(Clock::WallTime time, std::string_view line) {
  return spdlog::details::log_msg(time, spdlog::source_loc{}, spdlog::string_view_t{},
                                  spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
}

class StderrOutput final : public Sink {
 public:
  StderrOutput() : sink_(std::make_shared<spdlog::sinks::stderr_sink_mt>()) { sink_->set_pattern("%v"); }
  void write(const Event& e) override { sink_->log(to_msg(e.time, e.line)); }
  void flush() override { sink_->flush(); }

 private:
  std::shared_ptr<spdlog::sinks::stderr_sink_mt> sink_;
};

class FileOutputWriter final : public Sink {
 public:
  explicit FileOutputWriter(const FileOutput& out) : capacity_(out.queue_lines) {
    std::error_code ec;
    std::filesystem::create_directories(out.dir, ec);  // a failure shows when opening
    try {
      sink_ = std::make_shared<DailySink>((out.dir / out.prefix).string(), 0, 0);
    } catch (const spdlog::spdlog_ex& e) {
      throw Error(e.what()).context("opening log file " + (out.dir / out.prefix).string());
    }
    sink_->set_pattern("%v");
    thread_ = std::thread([this] { run(); });
  }

  ~FileOutputWriter() override {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
    sink_->flush();
  }

  void write(const Event& e) override {
    {
      std::lock_guard lk(mu_);
      if (stopping_) return;
      if (queue_.size() >= capacity_) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      queue_.push_back(Line{e.time, std::string(e.line)});
      ++queued_;
    }
    work_.notify_one();
  }

  void flush() override {
    {
      std::unique_lock lk(mu_);
      const std::uint64_t upto = queued_;
      done_.wait(lk, [&] { return written_ >= upto; });
    }
    sink_->flush();
  }

 private:
  struct Line {
    Clock::WallTime time;
    std::string text;
  };

  void run() {
    pthread_setname_np(pthread_self(), "mavu-log");
    std::unique_lock lk(mu_);
    for (;;) {
      work_.wait(lk, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;  // stopping, and everything is written
      std::deque<Line> batch;
      batch.swap(queue_);
      lk.unlock();
      for (const Line& l : batch) {
        try {
          sink_->log(to_msg(l.time, l.text));
        } catch (const spdlog::spdlog_ex&) {
          // A full disk or a file that cannot be rolled loses the line.
        }
      }
      // Every batch goes to the kernel before the writer waits again: a line
      // left in the stdio buffer would die with a killed or aborted process.
      // Under load the batches grow, so this stays one write per batch.
      try {
        sink_->flush();
      } catch (const spdlog::spdlog_ex&) {
        // Lost like a line that could not be written.
      }
      detail::written.fetch_add(batch.size(), std::memory_order_release);
      lk.lock();
      written_ += batch.size();
      done_.notify_all();
    }
  }

  const std::size_t capacity_;
  std::shared_ptr<DailySink> sink_;
  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<Line> queue_;
  std::uint64_t queued_ = 0, written_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<Sink> make_stderr_output() { return std::make_shared<StderrOutput>(); }

std::shared_ptr<Sink> make_file_output(const FileOutput& out) {
  return std::make_shared<FileOutputWriter>(out);
}

}  // namespace mavu_base::log::detail
