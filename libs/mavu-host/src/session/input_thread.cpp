// The session's input thread: posts the controller's events, holds the
// computer awake for the session and tells the controller once in a while
// when this computer does not let the agent post input.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "mavu_base/log.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_host/session.hpp"

namespace mavu_host::session {

std::function<bool()> MAC_INPUT_CHECK;

namespace {

namespace in = mavu_proto::input;

// Waits for the end of its input, so that it ends with its holder even when
// the kill misses it.
constexpr const char* kHolder = "exec cat >/dev/null";
constexpr const char* kWhy = "--why=Mavu Remote: a remote session is running";

// systemd-inhibit holding idle and sleep off around a holder that ends when
// its input closes; the child dies with the agent.
KillOnDrop start_awake(const mavu_base::tool::Runner& runner) {
  auto tool = runner.find("systemd-inhibit");
  if (!tool) return {};
  std::vector<std::string> args = {*tool, "--what=idle:sleep", "--mode=block", kWhy, "/bin/sh", "-c", kHolder};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(fds[0], 0);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return {};
  }
  return KillOnDrop(pid, fds[1]);
}

void check_permission(std::function<bool()> probe, Out out) {
  if (probe && probe()) return;
  if (MAC_INPUT_CHECK && MAC_INPUT_CHECK()) return;
  MAVU_WARN(kLog, "input from the controller is dropped: no Accessibility permission");
  Text t("host-mac-input-permission");
  mavu_proto::session::Notice n{mavu_proto::text::render(t, mavu_proto::text::Lang::English)};
  out.send_tail(SessionMsg{std::move(n)}, std::move(t));
}

bool pressed(const mavu_proto::InputEvent& e) {
  if (auto* k = std::get_if<in::Key>(&e)) return k->down;
  if (auto* b = std::get_if<in::Button>(&e)) return b->down;
  return false;
}

class Thread final : public InputThread {
 public:
  explicit Thread(std::thread t) : t_(std::move(t)) {}
  ~Thread() override { join(); }
  void join() override {
    if (t_.joinable()) t_.join();
  }

 private:
  std::thread t_;
};

// A backend that posts nothing, for a computer without a usable display.
class NoBackend final : public mavu_input::InjectBackend {
 public:
  std::vector<mavu_input::Rect> active_displays(std::size_t) override { return {}; }
  void key(std::uint16_t, bool, std::uint64_t) override {}
  void mouse(const mavu_input::MouseEvent&) override {}
  void scroll_pixels(std::int32_t, std::int32_t, std::uint64_t) override {}
  void unicode(std::span<const char16_t>, bool) override {}
};

void body(rt::mpsc::Receiver<InputMsg> rx, Out out, InputParts parts) {
  ::pthread_setname_np(::pthread_self(), "mavu-input");
  auto clock = parts.clock ? parts.clock : Clock::system();
  std::unique_ptr<mavu_input::InjectBackend> backend;
  try {
    if (parts.backend) backend = parts.backend();
  } catch (const std::exception&) {
  }
  if (!backend) backend = std::make_unique<NoBackend>();
  mavu_input::InputGeometry start;
  start.width = 1920;
  start.height = 1080;
  auto injector = std::make_unique<mavu_input::macos::Injector>(start, std::move(backend), clock);
  KillOnDrop awake = start_awake(parts.runner ? *parts.runner : mavu_base::tool::Runner::process());
  std::optional<Clock::Instant> last_check;
  bool gamepad_noticed = false;
  rt::Runtime local(rt::RuntimeOptions{.threads = 1, .max_blocking_threads = 1, .name = "mavu-input-rx"});
  for (;;) {
    auto m = local.block_on(rx.recv());
    if (!m) break;
    if (auto* t = std::get_if<InputMsg::Target>(&m->value)) {
      injector->set_target(t->geometry);
      continue;
    }
    auto& e = std::get<InputMsg::Event>(m->value);
    const std::uint64_t start_us = e.timed ? wall_micros() : 0;
    const bool gamepad = std::holds_alternative<in::Gamepad>(e.event);
    if (!gamepad && !std::holds_alternative<in::ReleaseAll>(e.event)) {
      const auto now = clock->now();
      if (!last_check || (now > *last_check && now - *last_check > parts.check_every)) {
        last_check = now;
        std::thread(check_permission, parts.probe, out).detach();
      }
    }
    if (!gamepad) injector->inject(e.event);
    if (e.timed && pressed(e.event)) {
      MAVU_INFO(kLog, "input stages",
                {{"read_us", e.read_us}, {"handed_us", e.handed_us}, {"start_us", start_us}, {"done_us", wall_micros()}});
    }
    if (gamepad && !gamepad_noticed) {
      gamepad_noticed = true;
      Text t("host-mac-no-gamepad");
      mavu_proto::session::Notice n{mavu_proto::text::render(t, mavu_proto::text::Lang::English)};
      out.send_tail(SessionMsg{std::move(n)}, std::move(t));
    }
  }
  injector.reset();
  awake = KillOnDrop();
}

}  // namespace

std::unique_ptr<InputThread> start_input_thread(rt::mpsc::Receiver<InputMsg> rx, Out out, InputParts parts) {
  if (!parts.backend) parts.backend = [] { return mavu_input::create_backend(mavu_base::Env::process()); };
  if (!parts.probe) {
    parts.probe = [] {
      try {
        (void)mavu_input::create_backend(mavu_base::Env::process());
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
  }
  return std::make_unique<Thread>(std::thread(body, std::move(rx), std::move(out), std::move(parts)));
}

}  // namespace mavu_host::session
