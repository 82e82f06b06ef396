// The session's input thread: posts the controller's events, holds the
// computer awake for the session and tells the controller once in a while
// when this computer does not let the agent post input.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "mavu_base/child.hpp"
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
    mavu_base::child::reset_fd_limit();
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

// Told by the thread as its very last step.
struct Ended {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  void tell() {
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
  }
  // Whether it ended within `limit` on `clock`: real time on a real clock,
  // the clock's moves on a manual one.
  bool wait(const Clock& clock, Duration limit) {
    const auto end = clock.now() + limit;
    auto moved = clock.watch([this] {
      std::lock_guard lk(mu);
      cv.notify_all();
    });
    std::unique_lock lk(mu);
    while (!done) {
      const auto left = end - clock.now();
      if (left <= Duration::zero()) return false;
      if (moved)
        cv.wait(lk);
      else
        cv.wait_for(lk, left);
    }
    return true;
  }
};

class Thread final : public InputThread {
 public:
  Thread(std::thread t, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Ended> ended,
         std::shared_ptr<Clock> clock, Duration limit)
      : t_(std::move(t)), stop_(std::move(stop)), ended_(std::move(ended)), clock_(std::move(clock)), limit_(limit) {}
  ~Thread() override { join(); }
  void join() override {
    if (!t_.joinable()) return;
    stop_->store(true);
    if (ended_->wait(*clock_, limit_)) {
      t_.join();
      return;
    }
    // Whatever holds it up, the session ends in its time; the thread owns
    // all it uses.
    MAVU_WARN(kLog, "input thread still busy at the session's end: left to end by itself");
    t_.detach();
  }

 private:
  std::thread t_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<Ended> ended_;
  std::shared_ptr<Clock> clock_;
  Duration limit_;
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

void body(rt::mpsc::Receiver<InputMsg> rx, Out out, InputParts parts, std::shared_ptr<std::atomic<bool>> stop) {
  ::pthread_setname_np(::pthread_self(), "mavu-input");
  auto clock = parts.clock ? parts.clock : Clock::system();
  std::unique_ptr<mavu_input::InjectBackend> backend;
  try {
    if (parts.backend) backend = parts.backend(stop);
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
    // Stopped: what is still queued goes unposted; what is held is released below.
    if (!m || stop->load()) break;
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

// What one event holds of the feed's bound.
std::size_t weight_of(const mavu_proto::InputEvent& e) {
  std::size_t w = sizeof(InputMsg);
  if (const auto* t = std::get_if<in::Text>(&e)) w += t->text.size();
  return w;
}

// A text as far as the injector types it: its first characters, at most 4
// bytes each, cut where a character starts.
void cut_text(std::string& t) {
  const std::size_t most = mavu_input::macos::kMaxTextCharacters * 4;
  if (t.size() <= most) return;
  std::size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
  t = t.substr(0, end);  // a copy of its own size: the queue holds no more than it counts
}

}  // namespace

void InputFeed::send(InputMsg m) {
  auto* e = std::get_if<InputMsg::Event>(&m.value);
  if (!e) {
    (void)tx_.send(std::move(m));
    return;
  }
  if (auto* t = std::get_if<in::Text>(&e->event)) cut_text(t->text);
  const std::size_t weight = weight_of(e->event);
  const std::size_t release = overflowed_ ? sizeof(InputMsg) : 0;
  if (queued_->load() + weight + release > kInputQueued) {
    overflowed_ = true;
    ++dropped_;
    return;
  }
  if (overflowed_) {
    overflowed_ = false;
    push(InputMsg{InputMsg::Event{false, 0, 0, in::ReleaseAll{}}}, release);
  }
  push(std::move(m), weight);
}

void InputFeed::push(InputMsg m, std::size_t weight) {
  queued_->fetch_add(weight);
  m.counted = std::shared_ptr<void>(nullptr, [queued = queued_, weight](void*) { queued->fetch_sub(weight); });
  (void)tx_.send(std::move(m));
}

std::unique_ptr<InputThread> start_input_thread(rt::mpsc::Receiver<InputMsg> rx, Out out, InputParts parts) {
  if (!parts.backend) {
    parts.backend = [](mavu_input::Stop stop) {
      return mavu_input::create_backend(mavu_base::Env::process(), std::move(stop));
    };
  }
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
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<Ended>();
  auto clock = parts.clock ? parts.clock : Clock::system();
  const Duration limit = parts.join_limit;
  auto run = [ended](rt::mpsc::Receiver<InputMsg> rx, Out out, InputParts parts, std::shared_ptr<std::atomic<bool>> stop) {
    body(std::move(rx), std::move(out), std::move(parts), std::move(stop));
    ended->tell();
  };
  std::thread t(run, std::move(rx), std::move(out), std::move(parts), stop);
  return std::make_unique<Thread>(std::move(t), std::move(stop), std::move(ended), std::move(clock), limit);
}

}  // namespace mavu_host::session
