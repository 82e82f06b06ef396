// The upload of crash reports that earlier runs left behind.
#include <algorithm>

#include "mavu_agent/update.hpp"
#include "mavu_base/log.hpp"
#include "mavu_crash/crash.hpp"

namespace mavu_agent::update {
namespace {

namespace fs = std::filesystem;
namespace rt = mavu_rt;
constexpr std::string_view kTarget = "mavu_agent::update";
constexpr std::size_t kKeptWhenOff = 5;

// With sending on, reports go out in turn until the first error; with it off, the list is only
// trimmed to its last kKeptWhenOff entries.
void handle_reports(const fs::path& folder, const std::optional<std::string>& base, bool send) {
  auto reports = mavu_crash::pending(folder);
  if (reports.empty()) return;
  MAVU_INFO(kTarget, "crash reports from earlier runs",
            {{"reports", static_cast<std::uint64_t>(reports.size())}, {"send", send}});
  if (send) {
    if (!base) return;  // nowhere to send them: they wait
    for (const auto& [path, report] : reports) {
      try {
        mavu_crash::send(*base, path, report);
      } catch (const mavu_base::Error& e) {
        MAVU_INFO(kTarget, "crash report: " + e.to_string());
        // One failure ends the round, so the reports after it are not tried against the same
        // address.
        return;
      }
    }
    return;
  }
  if (reports.size() <= kKeptWhenOff) return;
  // Removes from the front of the list: with 7 reports, indexes 0 and 1 go and five remain. A file
  // that cannot be removed is skipped.
  for (std::size_t i = 0; i + kKeptWhenOff < reports.size(); ++i) {
    std::error_code ec;
    fs::remove(reports[i].first, ec);
  }
}

}  // namespace

rt::awaitable<void> send_crash_reports(std::shared_ptr<state::AgentState> st) {
  config::Config cfg;
  {
    // The configuration is copied so that config_mu is released before the co_await below.
    std::lock_guard lk(st->config_mu);
    cfg = st->config;
  }
  const std::optional<std::string> base = base_url(cfg, hooks().env);
  const bool send = cfg.crash_reports_on();
  const fs::path folder = config::data_dir(hooks().env) / "crash";
  try {
    // Reading, sending and deleting can block, so they run apart from the coroutine's own thread.
    co_await rt::spawn_blocking(handle_reports, folder, base, send);
  } catch (const std::exception&) {
    // The reports stay for the next start.
  }
}

}  // namespace mavu_agent::update
