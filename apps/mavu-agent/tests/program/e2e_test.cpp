// The agent program end to end: `mavu-agent run` in the foreground against
// the fake signalling and STUN servers, looked at and answered through its
// own one-shot subcommands, a test controller asking for approval, the stop
// on SIGTERM and a restart after kill -9; the log file while the agent runs,
// after kill -9 and after the stop on SIGINT.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavu_rt/all.hpp"
#include "mavu_proto/signal.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/test_controller.hpp"
#include "run.hpp"

namespace {

namespace rt = mavu_rt;
namespace sm = mavu_proto::server_msg;
namespace cm = mavu_proto::client_msg;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using mavu_proto::AuthMode;
using mavu_proto::SessionKind;

// Lines of a child's standard output, read as they come.
class Lines {
 public:
  explicit Lines(int fd) : fd_(fd) {}
  // The next line containing `needle`, within `limit`.
  std::optional<std::string> wait_for(const std::string& needle, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (next_ < lines_.size()) {
        const std::string& l = lines_[next_++];
        if (l.find(needle) != std::string::npos) return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      partial_.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
    }
  }
  const std::vector<std::string>& all() const { return lines_; }

 private:
  int fd_;
  std::string partial_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

uint64_t request_of(const std::string& line) {
  std::smatch m;
  std::regex re("\"request\":([0-9]+)");
  if (!std::regex_search(line, m, re)) return 0;
  return std::stoull(m[1]);
}

// Drains a child's standard error on a thread, so the agent never blocks on it.
// It reads its own copy of the descriptor and ends when told to, so that it
// never waits on a child still running (a test that fails half-way) and a
// finish() that closes the original does not pull the descriptor from under it.
class Drain {
 public:
  explicit Drain(int fd) : fd_(dup(fd)), stop_(eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents) return;
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard lk(mu_);
        text_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  ~Drain() {
    const uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
    close(fd_);
    close(stop_);
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  int fd_;
  int stop_;
  mutable std::mutex mu_;
  std::string text_;
  std::thread thread_;
};

struct EndToEnd : ::testing::Test {
  mavu_testing::TempDir dir{"mavu-e2e"};
  mavu_testing::FakeStunServer stun;
  std::unique_ptr<mavu_testing::FakeSignal> server;
  std::map<std::string, std::string> env;
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .name = "e2e-ctl"}};

  EndToEnd() {
    mavu_testing::FakeSignalOptions o;
    o.script.welcome.stun = {"stun:127.0.0.1:" + std::to_string(stun.port())};
    server = std::make_unique<mavu_testing::FakeSignal>(o);
    // No LAN responder and no router mapping: nothing leaves loopback.
    env = {{"MAVU_AGENT_DATA", (dir / "data").string()},
           {"HOME", dir.path().string()},
           {"MAVU_LAN", "0"},
           {"MAVU_PORTMAP", "0"},
           {"MAVU_UPDATE_URL", "http://127.0.0.1:9"}};
  }

  std::vector<cm::Answer> answers(size_t conn) {
    std::vector<cm::Answer> out;
    for (auto& m : server->messages(conn))
      if (auto* a = std::get_if<cm::Answer>(&m)) out.push_back(*a);
    return out;
  }

  // The host's QUIC port from its answer's candidates.
  uint16_t host_port(size_t conn) {
    auto a = answers(conn);
    for (auto& c : a.back().candidates)
      if (c.addr.port()) return c.addr.port();
    return 0;
  }
};

rt::awaitable<mavu_testing::AuthEnd> approval_flow(mavu_testing::TestController* ctl, uint64_t session) {
  co_await ctl->open_control();
  co_await ctl->hello(session, AuthMode::Approval, SessionKind::Control);
  auto end = co_await ctl->approval(session);
  co_return end;
}

TEST_F(EndToEnd, OnlineApprovalStopAndRestart) {
  auto cfg =
      program_test::run({"config", "--server", server->url(), "--name", "e2e host", "--keep-awake", "false"}, env);
  ASSERT_EQ(cfg.status, 0) << cfg.err;

  auto agent = program_test::spawn(program_test::agent_exe(), {"run"}, env);
  program_test::Reap agent_reap(agent);
  auto agent_err = std::make_unique<Drain>(agent.err);
  ASSERT_TRUE(server->wait_signed_in(1, 30s)) << agent_err->text();

  // status: online.
  ASSERT_TRUE(mavu_testing::eventually(
      [&] {
        auto s = program_test::run({"status"}, env);
        return s.status == 0 && s.out.find("\"online\":true") != std::string::npos;
      },
      30s));

  // watch: the snapshot first, then events.
  auto watch = program_test::spawn(program_test::agent_exe(), {"watch"}, env);
  program_test::Reap watch_reap(watch);
  Lines lines(watch.out);
  auto first = lines.wait_for("\"event\"");
  ASSERT_TRUE(first);
  EXPECT_THAT(*first, HasSubstr("\"event\":\"status\""));
  EXPECT_THAT(*first, HasSubstr("\"device_name\":\"e2e host\""));

  // With an agent listening, the password goes to it, not into the file.
  // Set while nobody is connected: during a session it is refused.
  auto pw = program_test::run({"set-password", "secret-22"}, env);
  EXPECT_EQ(pw.status, 0) << pw.err;
  EXPECT_EQ(pw.out, "{\"event\":\"ok\"}\n");
  EXPECT_TRUE(lines.wait_for("\"has_fixed_password\":true"));

  // Approval: a controller asks, the local user approves with `approve N`.
  auto ask = [&](uint64_t session) {
    auto connect = mavu_testing::TestController::connect(
        mavu_net::SocketAddr::v4({127, 0, 0, 1}, host_port(0)), mavu_testing::ControllerOptions{});
    auto ctl = runtime.block_on(std::move(connect));
    size_t before = answers(0).size();
    server->send(0, sm::Incoming{AuthMode::Approval, ctl->peer_info(session), false});
    EXPECT_TRUE(mavu_testing::eventually([&] { return answers(0).size() > before; }));
    return ctl;
  };
  // The answer to the first request carries the host's port.
  {
    mavu_proto::PeerInfo probe;
    probe.session = 1;
    probe.name = "port probe";
    server->send(0, sm::Incoming{AuthMode::Approval, probe, false});
    ASSERT_TRUE(mavu_testing::eventually([&] { return !answers(0).empty(); }));
    ASSERT_NE(host_port(0), 0);
  }
  auto ctl = ask(77);
  auto flow = runtime.spawn(approval_flow(ctl.get(), 77));
  auto req_line = lines.wait_for("\"event\":\"approval_request\"");
  ASSERT_TRUE(req_line) << agent_err->text();
  const uint64_t request = request_of(*req_line);
  ASSERT_NE(request, 0u);
  auto approved = program_test::run({"approve", std::to_string(request)}, env);
  EXPECT_EQ(approved.status, 0) << approved.err;
  auto end = runtime.block_on(flow.join());
  EXPECT_TRUE(end.accepted());
  EXPECT_TRUE(lines.wait_for("\"event\":\"approval_closed\""));

  // deny refuses.
  auto ctl2 = ask(78);
  auto flow2 = runtime.spawn(approval_flow(ctl2.get(), 78));
  auto req2 = lines.wait_for("\"event\":\"approval_request\"");
  ASSERT_TRUE(req2);
  auto denied = program_test::run({"deny", std::to_string(request_of(*req2))}, env);
  EXPECT_EQ(denied.status, 0) << denied.err;
  auto end2 = runtime.block_on(flow2.join());
  EXPECT_FALSE(end2.accepted());

  // An unknown request.
  auto unknown = program_test::run({"approve", "999999"}, env);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.out, HasSubstr("no such request"));
  EXPECT_THAT(unknown.err, HasSubstr("no such request"));

  // SIGTERM: the server sees the host leave, the agent ends with 0.
  ctl.reset();
  ctl2.reset();
  kill(agent.pid, SIGTERM);
  EXPECT_TRUE(server->wait([](const std::vector<mavu_testing::SignalConnection>& c) { return c.at(0).closed; }, 10s));
  auto stopped = program_test::finish(agent);
  agent_err.reset();
  EXPECT_EQ(stopped.status, 0);
  kill(watch.pid, SIGKILL);
  program_test::finish(watch);

  // kill -9 leaves the socket behind; the next start replaces it.
  auto again = program_test::spawn(program_test::agent_exe(), {"run"}, env);
  program_test::Reap again_reap(again);
  auto again_err = std::make_unique<Drain>(again.err);
  ASSERT_TRUE(server->wait_signed_in(2, 30s));
  ASSERT_TRUE(mavu_testing::eventually([&] { return program_test::run({"status"}, env).status == 0; }, 30s));
  kill(again.pid, SIGKILL);
  program_test::finish(again);
  again_err.reset();
  EXPECT_TRUE(std::filesystem::exists(dir / "data/agent.sock"));
  EXPECT_EQ(program_test::run({"status"}, env).status, 1);
  auto third = program_test::spawn(program_test::agent_exe(), {"run"}, env);
  program_test::Reap third_reap(third);
  auto third_err = std::make_unique<Drain>(third.err);
  EXPECT_TRUE(mavu_testing::eventually([&] { return program_test::run({"status"}, env).status == 0; }, 30s));
  kill(third.pid, SIGTERM);
  EXPECT_EQ(program_test::finish(third).status, 0);
}

// The daily log files' text, oldest date first (a run may cross midnight).
std::string log_text(const std::filesystem::path& data) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::directory_iterator(data / "logs", ec); !ec && it != decltype(it)(); it.increment(ec))
    files.push_back(it->path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

TEST_F(EndToEnd, TheLogFileKeepsUpAndSurvivesKillAndInterrupt) {
  auto cfg =
      program_test::run({"config", "--server", server->url(), "--name", "log host", "--keep-awake", "false"}, env);
  ASSERT_EQ(cfg.status, 0) << cfg.err;
  const auto data = dir / "data";

  // While it runs, without any stop: the start lines reach the file.
  auto agent = program_test::spawn(program_test::agent_exe(), {"run"}, env);
  program_test::Reap agent_reap(agent);
  auto agent_err = std::make_unique<Drain>(agent.err);
  ASSERT_TRUE(server->wait_signed_in(1, 30s)) << agent_err->text();
  EXPECT_TRUE(mavu_testing::eventually([&] { return log_text(data).find("mavu_agent: listening") != std::string::npos; },
                                       20s))
      << agent_err->text();
  kill(agent.pid, SIGKILL);
  EXPECT_EQ(program_test::finish(agent).status, -SIGKILL);
  agent_err.reset();
  const std::string after_kill = log_text(data);
  EXPECT_THAT(after_kill, HasSubstr("mavu_agent: agent starting"));
  EXPECT_THAT(after_kill, HasSubstr("mavu_agent: listening"));

  // SIGINT stops like SIGTERM: the server sees the host leave, the agent
  // ends with 0 and its stop is in the file.
  auto again = program_test::spawn(program_test::agent_exe(), {"run"}, env);
  program_test::Reap again_reap(again);
  auto again_err = std::make_unique<Drain>(again.err);
  ASSERT_TRUE(server->wait_signed_in(2, 30s)) << again_err->text();
  kill(again.pid, SIGINT);
  EXPECT_TRUE(server->wait([](const std::vector<mavu_testing::SignalConnection>& c) { return c.at(1).closed; }, 10s));
  EXPECT_EQ(program_test::finish(again).status, 0);
  again_err.reset();
  const std::string after_stop = log_text(data);
  EXPECT_THAT(after_stop, HasSubstr("mavu_agent: stopping: telling the controllers"));
  EXPECT_EQ(after_stop.find(after_kill), 0u);  // appended to, not replaced
}

}  // namespace
