#include "mavu_testing/proc_stats.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mavu_testing {

namespace {

// The number after `name` in a "Name:   123 kB" line.
std::optional<double> field(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name, 0) != 0) continue;
    try {
      return std::stod(line.substr(name.size()));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcStats> proc_stats(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  auto rss = field(dir + "/smaps_rollup", "Rss:");
  auto anon = field(dir + "/smaps_rollup", "Anonymous:");
  auto threads = field(dir + "/status", "Threads:");
  if (!rss || !anon || !threads) return std::nullopt;
  ProcStats s;
  s.rss_mb = *rss / 1024.0;
  s.anon_mb = *anon / 1024.0;
  s.threads = static_cast<int>(*threads);
  {
    std::ifstream in(dir + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close != std::string::npos) {
      // After the name: fields 3 (state) to 15 (stime).
      std::istringstream rest(text.substr(close + 2));
      std::string f;
      unsigned long long ticks = 0;
      for (int i = 3; i <= 15 && rest >> f; ++i)
        if (i >= 14) ticks += std::stoull(f);
      s.cpu_s = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir + "/fd", ec); !ec && it != decltype(it)(); it.increment(ec))
    ++s.fds;
  return s;
}

std::string to_string(const ProcStats& s) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "rss %.1f MB, anon %.1f MB, %d threads, %d fds", s.rss_mb, s.anon_mb, s.threads,
                s.fds);
  return buf;
}

}  // namespace mavu_testing
