// The IPC client against a control socket served by the test, on a manual
// clock: the 2 s waits pass when the test advances it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <deque>

#include "mavu_rt/runtime.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_ui/ipc_client.hpp"

namespace {

using namespace mavu_ui;
namespace ipc = mavu_proto::ipc;
using namespace std::chrono_literals;

// The agent's end of the control socket. A test holds it in an optional, so it can let the client
// fail against a missing socket first and start to listen later.
class Listener {
 public:
  explicit Listener(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The struct is zeroed and at most size - 1 bytes are copied, so the path stays
    // null-terminated. A path that does not fit would be cut, so the test folder has to be short.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("listen failed");
  }
  ~Listener() { ::close(fd_); }
  // A connection within `d`, or -1.
  int accept(std::chrono::milliseconds d) {
    // Polling first keeps accept4 from blocking for ever when no client comes. A timeout and a
    // poll error both give -1.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(d.count())) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
};

// One accepted connection, which it owns. It also takes the -1 of a failed accept: poll ignores a
// negative descriptor, so line() then waits its 10 s and returns nullopt.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { close(); }
  void close() {
    // Setting -1 afterwards makes a second call harmless. Without it the destructor would close
    // the same number again, which may by then belong to another file.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error the assertion reports; SIGPIPE
  // would kill the whole test program.
  void write(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // The next line without "\n"; nullopt at end of stream or after 10 s.
  std::optional<std::string> line() {
    for (;;) {
      // The buffer is searched before the socket is read, because one recv can bring several
      // lines. The rest waits in buf_ for the next call.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return std::nullopt;
      char b[4096];
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      // Zero is the end of the stream and a negative value an error. An unfinished line left in
      // the buffer is not returned.
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }
  // Whether nothing more arrives within `d` (a bound for a negative check).
  bool quiet(std::chrono::milliseconds d) {
    if (!buf_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(d.count())) == 0;
  }

 private:
  int fd_;
  std::string buf_;
};

const std::string kStatus =
    R"({"event":"status","device_name":"Mac","temp_password":"x","online":true,"has_fixed_password":false})";
const std::string kSubscribe = R"({"cmd":"subscribe"})";

// Runs ipc_loop on a one-thread runtime while the test plays both neighbours: the agent through
// Listener and Peer, and the interface through tx and the events taken from proxy.
class IpcClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [t, r] = mavu_rt::mpsc::unbounded_channel<ipc::IpcRequest>();
    tx.emplace(std::move(t));
    rx.emplace(std::move(r));
  }
  void TearDown() override {
    proxy.close();
    // The runtime has to go while the other members still live. Members are destroyed in reverse
    // order, so `failed`, which the loop's callback reaches through `this`, would otherwise be
    // gone before the runtime.
    runtime.reset();
  }
  // Call it once per test, since it moves the receiver into the task. An empty data_dir means the
  // test's own folder, where agent.sock is expected.
  void start(std::string data_dir = "") {
    IpcTimings t;
    t.failed_attempt = [this] { failed.fetch_add(1); };
    if (data_dir.empty()) data_dir = dir.path().string();
    task = runtime->spawn(ipc_loop(proxy, std::move(*rx), mavu_base::Env::table({{"MAVU_AGENT_DATA", data_dir}}), t));
  }
  // Advances the clock past the retry waits until `done`, for at most 10 s of real time.
  template <class F>
  bool advance_until(F done) {
    // The limit is measured on the real clock, because the manual one is moved by this very loop.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // The condition is tested before each step, so one that already holds moves no time. The
      // short real sleep below lets the runtime's thread act on the new time.
      clock->advance(2s);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  int accept() {
    int fd = -1;
    // The condition does the accepting: each turn waits 5 ms for a connection, then moves the
    // clock on so that a pending retry can start. If none comes, fd is still -1.
    advance_until([&] { return (fd = listener->accept(5ms)) >= 0; });
    return fd;
  }
  // The next event within 10 s.
  std::optional<UserEv> next() {
    if (events.empty()) {
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (events.empty() && std::chrono::steady_clock::now() < end) {
        proxy.wait(100ms);
        // take_all may return several events at once. They are queued here and handed out one per
        // call, so a later next() can answer without waiting.
        for (auto& e : proxy.take_all()) events.push_back(std::move(e));
      }
    }
    if (events.empty()) return std::nullopt;
    auto e = std::move(events.front());
    events.pop_front();
    return e;
  }
  std::optional<bool> connected_event() {
    auto e = next();
    if (!e) return std::nullopt;
    auto* c = std::get_if<UserEv::Connected>(&e->v);
    EXPECT_TRUE(c) << "expected a connection event, got " << e->v.index();
    // A wrong kind of event is recorded as a failure and gives nullopt, which equals neither true
    // nor false, so the caller's comparison fails too.
    return c ? std::optional<bool>(c->up) : std::nullopt;
  }
  std::string agent_event_name() {
    auto e = next();
    if (!e) return "<none>";
    auto* a = std::get_if<UserEv::Agent>(&e->v);
    return a ? std::string(ipc::event_name(a->event)) : "<not an agent event>";
  }

  mavu_testing::TempDir dir{"mavu-ui"};
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::unique_ptr<mavu_rt::Runtime> runtime = std::make_unique<mavu_rt::Runtime>(
      mavu_rt::RuntimeOptions{.threads = 1, .name = "ui-ipc", .clock = clock});
  EventProxy proxy;
  std::optional<RequestTx> tx;
  std::optional<RequestRx> rx;
  // Atomic because the client's callback counts on the runtime's thread while the test reads.
  std::atomic<int> failed{0};
  std::deque<UserEv> events;
  std::optional<Listener> listener;
  mavu_rt::JoinHandle<void> task;
};

TEST_F(IpcClient, SubscribesFirstForwardsDecodedLinesAndWritesRequests) {
  listener.emplace(dir / "agent.sock");
  start();
  Peer agent(accept());
  EXPECT_EQ(agent.line(), kSubscribe);
  EXPECT_EQ(connected_event(), true);
  agent.write(kStatus + "\r\n");
  // The status with trailing text, the blank line, the unknown event and the non-JSON text must
  // all be dropped without ending the connection: the next event read after the first status is
  // "ok".
  agent.write(kStatus + " trailing\n\n{\"event\":\"nope\"}\nnot json\n");
  // The last message is cut inside the word "request" and completed by the next write, so the
  // client has to join partial reads before decoding.
  agent.write("{\"event\":\"ok\"}\n{\"event\":\"error\",\"message\":\"no\"}\n{\"event\":\"approval_closed\",\"req");
  agent.write("uest\":9}\n");
  EXPECT_EQ(agent_event_name(), "status");
  EXPECT_EQ(agent_event_name(), "ok");
  EXPECT_EQ(agent_event_name(), "error");
  EXPECT_EQ(agent_event_name(), "approval_closed");
  ASSERT_TRUE(tx->send(ipc::cmd::Approve{7}).ok());
  ASSERT_TRUE(tx->send(ipc::cmd::AnswerLogin{"demo", false}).ok());
  EXPECT_EQ(agent.line(), R"({"cmd":"approve","request":7})");
  EXPECT_EQ(agent.line(), R"({"cmd":"answer_login","id":"demo","allow":false})");
  // Every sender gone while connected: the task ends and closes the connection.
  tx.reset();
  EXPECT_EQ(agent.line(), std::nullopt);
  ASSERT_TRUE(advance_until([&] { return task.is_finished(); }));
  EXPECT_TRUE(events.empty() && proxy.take_all().empty()) << "no event when the queue closes";
}

TEST_F(IpcClient, NoAgentNoEventsAndQueuedRequestsAreDiscarded) {
  start();
  ASSERT_TRUE(advance_until([&] { return failed.load() >= 1; }));
  ASSERT_TRUE(tx->send(ipc::cmd::Deny{1}).ok());
  // Read after the send, so that the two attempts awaited below are counted from a moment when the
  // deny was already queued.
  const int at_queue = failed.load();
  // An attempt that began before the deny was queued may not have seen it:
  // two more failed attempts certainly discarded it.
  ASSERT_TRUE(advance_until([&] { return failed.load() >= at_queue + 2; }));
  EXPECT_TRUE(proxy.take_all().empty()) << "nothing is posted while no agent answers";
  listener.emplace(dir / "agent.sock");
  Peer agent(accept());
  EXPECT_EQ(agent.line(), kSubscribe);
  ASSERT_TRUE(tx->send(ipc::cmd::Approve{99}).ok());
  EXPECT_EQ(agent.line(), R"({"cmd":"approve","request":99})") << "the deny was discarded";
}

TEST_F(IpcClient, DenyQueuedAfterALossGoesRightAfterTheNextSubscribe) {
  listener.emplace(dir / "agent.sock");
  start();
  auto agent = std::make_unique<Peer>(accept());
  EXPECT_EQ(agent->line(), kSubscribe);
  EXPECT_EQ(connected_event(), true);
  agent->close();  // the agent restarts
  // Waiting for the loss first places the deny between two connections. Sent earlier, it could
  // still be written to the old one.
  EXPECT_EQ(connected_event(), false);
  ASSERT_TRUE(tx->send(ipc::cmd::Deny{4}).ok());
  Peer again(accept());
  EXPECT_EQ(again.line(), kSubscribe);
  EXPECT_EQ(again.line(), R"({"cmd":"deny","request":4})");
  EXPECT_EQ(connected_event(), true);
  again.write(kStatus + "\n");
  EXPECT_EQ(agent_event_name(), "status") << "false, true, then the new agent's status";
}

TEST_F(IpcClient, InvalidUtf8IsAReadErrorAndReconnects) {
  listener.emplace(dir / "agent.sock");
  start();
  Peer agent(accept());
  EXPECT_EQ(agent.line(), kSubscribe);
  EXPECT_EQ(connected_event(), true);
  // The bytes FF and FE cannot occur in UTF-8. The valid status behind them must not arrive
  // either, so the next event has to be the loss.
  agent.write("{\"event\":\"error\",\"message\":\"\xff\xfe\"}\n" + kStatus + "\n");
  EXPECT_EQ(connected_event(), false) << "the line is not dropped: the connection ends";
  EXPECT_EQ(agent.line(), std::nullopt);
  Peer again(accept());
  EXPECT_EQ(again.line(), kSubscribe);
  EXPECT_EQ(connected_event(), true);
}

TEST_F(IpcClient, SocketPathTooLongNeverConnects) {
  // With a folder of 20 characters this adds a slash and 100 letters, 121 in all, which is beyond
  // the 108 bytes of sun_path on Linux even before the socket's name. The folder's path must be
  // shorter than 120 characters, as the subtraction is unsigned.
  const std::string deep = (dir / std::string(120 - dir.path().string().size(), 'd')).string();
  std::filesystem::create_directories(deep);
  start(deep);
  // Three failures show that the client keeps trying, not that it gave up after the first.
  ASSERT_TRUE(advance_until([&] { return failed.load() >= 3; }));
  EXPECT_TRUE(proxy.take_all().empty());
}

}  // namespace
