#pragma once
// The real mavu-ui started by a test: its own environment, standard input a
// pipe the test holds, standard error into a file; PNG files read back.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mavu_ui_test {

// The DISPLAY value of an Xvfb by number (appended: g++ 12 misreads ":" + string as overlapping).
inline std::string display_name(int number) {
  std::string d(1, ':');
  d.append(std::to_string(number));
  return d;
}

class PanelProcess {
 public:
  PanelProcess(const std::filesystem::path& exe, std::map<std::string, std::string> env,
               const std::filesystem::path& err_file) {
    env.emplace("PATH", "/usr/bin:/bin");
    // Mesa's and GLFW's own allocations that live until exit are not ours to report.
    env.emplace("ASAN_OPTIONS", "detect_leaks=0");
    std::vector<std::string> kv;
    for (auto& [k, v] : env) kv.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : kv) envp.push_back(s.data());
    envp.push_back(nullptr);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    int rc = posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[0]);
    stdin_ = p[1];
    if (rc != 0) throw std::runtime_error("spawn");
    err_ = err_file;
  }
  ~PanelProcess() {
    close_stdin();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // The exit status once it ended within `limit`, else nullopt (still running).
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string err() const {
    std::ifstream in(err_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::filesystem::path err_;
};

struct Rgba {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
  std::array<int, 3> at(int x, int y) const {
    const auto* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  // Whether a pixel of colour c lies in [x0, x1) × [y0, y1).
  bool has(std::array<int, 3> c, int x0, int y0, int x1, int y1) const {
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x)
        if (at(x, y) == c) return true;
    return false;
  }
  bool opaque() const {
    for (std::size_t i = 3; i < px.size(); i += 4)
      if (px[i] != 255) return false;
    return true;
  }
};

inline std::optional<Rgba> read_png(const std::filesystem::path& p) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, p.c_str())) return std::nullopt;
  img.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) return std::nullopt;
  return out;
}

}  // namespace mavu_ui_test
