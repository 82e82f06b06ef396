// The computer's name, with a short cache and a bounded wait for the query.
#include <condition_variable>
#include <thread>

#include "mavu_agent/config.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"

namespace mavu_agent::config {

namespace {

// What the query thread and the waiting caller share; the thread keeps it
// alive when the caller has given up.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> answer;
};

}  // namespace

ComputerName::ComputerName(std::shared_ptr<ComputerNameQuery> query, std::shared_ptr<const mavu_base::Clock> clock,
                           mavu_base::Env env, NameTimings timings)
    : query_(std::move(query)), clock_(std::move(clock)), env_(std::move(env)), timings_(timings) {}

ComputerName& ComputerName::process() {
  static ComputerName names(system_computer_name(), mavu_base::Clock::system(), mavu_base::Env::process());
  return names;
}

std::string ComputerName::get() {
  {
    std::lock_guard lk(mu_);
    if (cache_) {
      const auto now = clock_->now();
      // A reading time in the future counts as fresh.
      if (cache_->second > now || now - cache_->second < timings_.fresh) return cache_->first;
    }
  }

  auto outcome = std::make_shared<Outcome>();
  try {
    std::thread([query = query_, outcome] {
      std::optional<std::string> answer;
      try {
        answer = query->query();
      } catch (...) {
        answer.reset();
      }
      std::lock_guard lk(outcome->mu);
      outcome->answer = std::move(answer);
      outcome->done = true;
      outcome->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the same as a query that gave nothing.
    std::lock_guard lk(outcome->mu);
    outcome->done = true;
  }

  std::optional<std::string> name;
  {
    std::unique_lock lk(outcome->mu);
    outcome->cv.wait_for(lk, timings_.limit, [&] { return outcome->done; });
    if (outcome->done && outcome->answer) {
      std::string text = mavu_base::utf8::lossy(*outcome->answer);
      std::string trimmed(mavu_base::utf8::trim_white_space(text));
      if (!trimmed.empty()) name = std::move(trimmed);
    }
  }

  std::lock_guard lk(mu_);
  if (name) {
    cache_ = std::pair{*name, clock_->now()};
    return *name;
  }
  MAVU_WARN("mavu_agent::config", "scutil gave no computer name in time");
  if (cache_) return cache_->first;
  if (auto env_name = env_.get("COMPUTERNAME"); env_name && mavu_base::utf8::valid(*env_name)) return *env_name;
  return "Mac";
}

std::string device_name(const Config& config) { return device_name(config, ComputerName::process()); }

std::string device_name(const Config& config, ComputerName& names) {
  if (config.device_name) return *config.device_name;
  return names.get();
}

}  // namespace mavu_agent::config
