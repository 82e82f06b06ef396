#include "mavu_testing/pulse.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace mavu_testing {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);

bool answers(const std::filesystem::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<std::filesystem::path> PulseAudio::binary() {
  auto path = mavu_base::Env::process().get("PATH");
  std::string all = path ? *path : "/usr/local/bin:/usr/bin:/bin";
  std::string_view dirs = all;
  while (true) {
    auto colon = dirs.find(':');
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / "pulseaudio";
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

PulseAudio::PulseAudio() {
  auto bin = binary();
  if (!bin) throw std::runtime_error("pulseaudio is not installed (package pulseaudio)");
  std::string tmpl = (std::filesystem::temp_directory_path() / "mavu-pulse-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  dir_ = tmpl;
  std::filesystem::path socket_path = dir_ / "native";
  std::string log_path = (dir_ / "log").string();

  std::vector<std::string> args{bin->string(),
                                "-n",
                                "--daemonize=no",
                                "--exit-idle-time=-1",
                                "--use-pid-file=no",
                                "--disable-shm=yes",
                                "--log-target=file:" + log_path,
                                "-L",
                                "module-native-protocol-unix socket=" + socket_path.string() + " auth-anonymous=1",
                                "-L",
                                std::string("module-null-sink sink_name=") + kSink};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its own home and runtime directory, so nothing of the user's session is used.
  std::vector<std::string> envs{"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
                                "XDG_CONFIG_HOME=" + dir_.string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!answers(socket_path)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      throw std::runtime_error("pulseaudio ended at start (exit status " + std::to_string(status) + ")");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill_and_clean();
      throw std::runtime_error("pulseaudio did not start");
    }
    ::usleep(20'000);
  }
}

PulseAudio::~PulseAudio() { kill_and_clean(); }

void PulseAudio::kill_and_clean() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

TonePlayer::TonePlayer(const std::string& server, double hz, float amplitude) {
  std::promise<std::string> opened;
  auto answer = opened.get_future();
  thread_ = std::thread([this, server, hz, amplitude, opened = std::move(opened)]() mutable {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    int err = 0;
    pa_simple* s = pa_simple_new(server.c_str(), "mavu-test-tone", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr,
                                 nullptr, &err);
    if (!s) {
      opened.set_value(pa_strerror(err));
      return;
    }
    opened.set_value("");
    std::vector<float> block(480 * 2);
    std::uint64_t n = 0;
    while (!stop_.load()) {
      for (std::size_t i = 0; i < 480; ++i, ++n) {
        float v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 48000.0));
        block[i * 2] = v;
        block[i * 2 + 1] = v;
      }
      // Blocks while the sink's buffer is full: the null sink plays in real time.
      if (pa_simple_write(s, block.data(), block.size() * sizeof(float), &err) < 0) break;
    }
    pa_simple_free(s);
  });
  std::string failure = answer.get();
  if (!failure.empty()) {
    thread_.join();
    throw std::runtime_error("tone player: " + failure);
  }
}

TonePlayer::~TonePlayer() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace mavu_testing
