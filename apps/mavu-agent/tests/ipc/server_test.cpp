// The listener on a real socket file and the one-shot client against it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "fixture.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_testing/eventually.hpp"

namespace {
// While set, every accept of the process fails with EMFILE, as in a process
// out of descriptors. (Taking all descriptors for real does not work here:
// the sanitizers of the test build open pipes to check types.)
std::atomic<bool> accept_fails{false};
std::atomic<int> failed_accepts{0};

struct OutOfDescriptors {
  OutOfDescriptors() {
    failed_accepts = 0;
    accept_fails = true;
  }
  ~OutOfDescriptors() { accept_fails = false; }
};
}  // namespace

extern "C" int accept(int fd, sockaddr* __restrict addr, socklen_t* __restrict len) {
  using Real = int (*)(int, sockaddr*, socklen_t*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "accept"));
  if (accept_fails.load()) {
    ++failed_accepts;
    errno = EMFILE;
    return -1;
  }
  return real(fd, addr, len);
}

namespace {
using namespace ipc_test;
namespace cmd = mavu_proto::ipc::cmd;
namespace fs = std::filesystem;

int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct ServerTest : IpcFixture {
  fs::path sock = dir / "agent.sock";
  rt::JoinHandle<void> listener;

  // Starts the listener at `path` and waits until it listens.
  void listen(fs::path path) {
    auto ready = std::make_shared<std::promise<void>>();
    auto fut = ready->get_future();
    listener = runtime.spawn(ipc::listen(st, hooks, std::move(path), [ready] { ready->set_value(); }));
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  ~ServerTest() override {
    if (listener.valid()) listener.abort();
  }
  ipc::ClientOutcome run_client(pipc::IpcRequest r, std::vector<std::string>* lines = nullptr) {
    ipc::ClientOptions o;
    o.env = env();
    o.out = [lines](std::string_view l) {
      if (lines) lines->emplace_back(l);
      return true;
    };
    return runtime.block_on(ipc::client(std::move(r), std::move(o)));
  }
  std::string client_error(pipc::IpcRequest r, bool* no_agent = nullptr) {
    try {
      run_client(std::move(r));
    } catch (const ipc::NoAgent& e) {
      if (no_agent) *no_agent = true;
      return e.what();
    } catch (const mavu_base::Error& e) {
      if (no_agent) *no_agent = false;
      return e.what();
    }
    return "no error";
  }
};

TEST_F(ServerTest, AStaleSocketIsReplacedAndTheNewOneIsPrivate) {
  // A socket file left by a crashed run: bound, then its process gone.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  ASSERT_EQ(connect_to(sock), -1);
  ::umask(0);  // the mode must not depend on the process's mask
  listen(sock);
  ::umask(022);
  struct stat s{};
  ASSERT_EQ(::lstat(sock.c_str(), &s), 0);
  EXPECT_TRUE(S_ISSOCK(s.st_mode));
  EXPECT_EQ(s.st_mode & 07777, 0600u);
  // The private folder it was bound in is gone.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind(".a", 0), std::string::npos) << e.path();
  Peer p(connect_to(sock));
  ASSERT_GE(p.fd(), 0);
  p.request(cmd::Status{});
  EXPECT_TRUE(std::holds_alternative<ev::Status>(p.event()));
}

TEST_F(ServerTest, APlainFileInTheWayIsReplacedToo) {
  dir.write("agent.sock", "junk");
  listen(sock);
  Peer p(connect_to(sock));
  ASSERT_GE(p.fd(), 0);
}

TEST_F(ServerTest, APathTooLongLogsAndEnds) {
  mavu_base::log::Capture logs("error");
  fs::path deep = dir.path();
  while (deep.native().size() < 120) deep /= "long-folder-name";
  env_vars["MAVU_AGENT_DATA"] = deep.string();
  st = make();
  runtime.block_on(ipc::listen(st, hooks));  // returns: the agent runs on
  auto recs = logs.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].target, "mavu_agent");
  EXPECT_EQ(recs[0].message.rfind("ipc server: ", 0), 0u) << recs[0].message;
}

TEST_F(ServerTest, TwoClientsAreServedIndependently) {
  listen(sock);
  Peer a(connect_to(sock)), b(connect_to(sock));
  a.request(cmd::Subscribe{});
  EXPECT_TRUE(std::holds_alternative<ev::Status>(a.event()));
  // b is answered while a's subscription stays open.
  b.request(cmd::SetStun{});
  EXPECT_EQ(b.event(), pipc::IpcEvent(ev::Ok{}));
  b.request(cmd::Reconnect{});
  EXPECT_EQ(b.event(), pipc::IpcEvent(ev::Ok{}));
  EXPECT_TRUE(std::holds_alternative<ev::Status>(a.event()));  // the reconnect's status
}

TEST_F(ServerTest, ClientsBeyondTheCapAreClosedUntilOneLeaves) {
  constexpr int kCap = 64;  // the listener's
  mavu_base::log::Capture logs("warn");
  listen(sock);
  std::vector<Peer> served;
  for (int i = 0; i < kCap; ++i) {
    served.emplace_back(connect_to(sock));
    served.back().request(cmd::Status{});
    ASSERT_TRUE(std::holds_alternative<ev::Status>(served.back().event())) << i;
  }
  // The server may close before a request is sent: no SIGPIPE for that.
  auto try_status = [](Peer& p) {
    const std::string req = pipc::write_request(cmd::Status{});
    (void)!::send(p.fd(), req.data(), req.size(), MSG_NOSIGNAL);
  };
  // Two more: closed unanswered, with one warning for the run of them.
  for (int i = 0; i < 2; ++i) {
    Peer extra(connect_to(sock));
    try_status(extra);
    EXPECT_TRUE(extra.at_end());
  }
  auto recs = logs.records();
  EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [](const auto& r) { return r.target == "mavu_agent::ipc"; }), 1);
  // One leaves: a new client is served again, and the served ones still are.
  served.pop_back();
  EXPECT_TRUE(mavu_testing::eventually([&] {
    Peer p(connect_to(sock));
    try_status(p);
    auto l = p.line();
    return l && std::holds_alternative<ev::Status>(pipc::read_event(*l));
  }));
  served.front().request(cmd::SetStun{});
  EXPECT_EQ(served.front().event(), pipc::IpcEvent(ev::Ok{}));
}

// Clients that connect and say nothing lose their places after the idle
// limit, so they cannot keep the commands and the panel out; a subscriber is
// kept, and so is a client for 10 s after each answer it got.
TEST_F(ServerTest, IdleClientsLoseTheirPlaces) {
  listen(sock);
  Peer watcher(connect_to(sock));
  watcher.request(cmd::Subscribe{});
  ASSERT_TRUE(std::holds_alternative<ev::Status>(watcher.event()));
  std::vector<Peer> idle;
  for (int i = 0; i < 63; ++i) idle.emplace_back(connect_to(sock));
  // Every place is taken: each silent client waits on its own limit.
  ASSERT_TRUE(mavu_testing::eventually([&] { return clock->watchers() == 63; }));
  auto status_answers = [&] {
    std::vector<std::string> lines;
    try {
      run_client(cmd::Status{}, &lines);
    } catch (const mavu_base::Error&) {
      return false;  // closed before the request was written
    }
    return lines.size() == 1 && lines[0].starts_with("{\"event\":\"status\"");
  };
  EXPECT_FALSE(status_answers());

  clock->advance(std::chrono::seconds(9));
  idle[0].request(cmd::Status{});
  ASSERT_TRUE(std::holds_alternative<ev::Status>(idle[0].event()));
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_TRUE(idle[1].quiet(20));  // not a moment before its limit
  clock->advance(std::chrono::milliseconds(1));
  for (size_t i = 1; i < idle.size(); ++i) EXPECT_TRUE(idle[i].at_end()) << i;
  EXPECT_TRUE(mavu_testing::eventually(status_answers));
  EXPECT_TRUE(idle[0].quiet(20));

  // The one that asked goes 10 s after its answer; the subscriber stays.
  clock->advance(std::chrono::seconds(9));
  EXPECT_TRUE(idle[0].at_end());
  watcher.request(cmd::SetStun{});
  EXPECT_EQ(watcher.event(), pipc::IpcEvent(ev::Ok{}));
}

TEST_F(ServerTest, AcceptFailuresAreWaitedOutAndTheChannelComesBack) {
  mavu_base::log::Capture logs("warn");
  listen(sock);
  auto warnings = [&] {
    auto recs = logs.records();
    return std::count_if(recs.begin(), recs.end(), [](const auto& r) { return r.target == "mavu_agent::ipc"; });
  };
  std::optional<Peer> p;
  {
    OutOfDescriptors none;
    p.emplace(connect_to(sock));  // queued in the backlog
    ASSERT_GE(p->fd(), 0);
    p->request(cmd::Status{});
    // The listener cannot take it: it waits on the clock before each try
    // and warns once for the whole run of failures.
    ASSERT_TRUE(mavu_testing::eventually([&] { return warnings() == 1 && clock->watchers() == 1; }));
    EXPECT_EQ(failed_accepts.load(), 1);
    const std::chrono::milliseconds waits[] = {std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                                               std::chrono::milliseconds(400), std::chrono::milliseconds(800),
                                               std::chrono::milliseconds(1600), std::chrono::seconds(2),
                                               std::chrono::seconds(2)};
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(i);
      // Not a moment before its wait is over.
      clock->advance(waits[i] - std::chrono::milliseconds(1));
      EXPECT_TRUE(p->quiet(20));
      EXPECT_EQ(failed_accepts.load(), i + 1);
      clock->advance(std::chrono::milliseconds(1));
      ASSERT_TRUE(mavu_testing::eventually([&] { return failed_accepts.load() == i + 2 && clock->watchers() == 1; }));
    }
    EXPECT_TRUE(p->quiet());
  }
  EXPECT_EQ(warnings(), 1);
  auto recs = logs.records();
  EXPECT_EQ(recs[0].message, "cannot accept control clients: retrying");
  EXPECT_NE(recs[0].field("error").value_or("").find("Too many open files"), std::string::npos) << recs[0].line;
  // Accepting works again: the waiting client is served at the next try.
  clock->advance(std::chrono::seconds(2));
  EXPECT_TRUE(std::holds_alternative<ev::Status>(p->event()));
  // And so are new ones, without another warning.
  Peer q(connect_to(sock));
  q.request(cmd::SetStun{});
  EXPECT_EQ(q.event(), pipc::IpcEvent(ev::Ok{}));
  EXPECT_EQ(warnings(), 1);
}

// A child process of another user; returns what it saw.
enum class Other { refused, closed_unanswered, answered, failed };
Other as_other_user(const fs::path& sock) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return Other::failed;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    char r = 'f';
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      int fd = connect_to(sock);
      if (fd < 0) {
        r = 'r';
      } else {
        const char req[] = "{\"cmd\":\"status\"}\n";
        // The server may have closed already: no SIGPIPE for that.
        (void)!::send(fd, req, sizeof req - 1, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        char b[16];
        r = (::poll(&p, 1, 10'000) == 1 && ::read(fd, b, sizeof b) <= 0) ? 'c' : 'a';
      }
    }
    (void)!::write(pipefd[1], &r, 1);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  char r = 'f';
  if (::read(pipefd[0], &r, 1) != 1) r = 'f';
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  switch (r) {
    case 'r': return Other::refused;
    case 'c': return Other::closed_unanswered;
    case 'a': return Other::answered;
    default: return Other::failed;
  }
}

TEST_F(ServerTest, AnotherUserIsKeptOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  listen(sock);
  // The test opens the folder: the socket's own mode still keeps others out.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  EXPECT_EQ(as_other_user(sock), Other::refused);
  // Even with the socket opened up, another user's connection is closed unanswered.
  fs::permissions(sock, fs::perms::all);
  EXPECT_EQ(as_other_user(sock), Other::closed_unanswered);
  // Our own clients are still served.
  Peer p(connect_to(sock));
  p.request(cmd::SetStun{});
  EXPECT_EQ(p.event(), pipc::IpcEvent(ev::Ok{}));
}

// ------------------------------------------------------------- the client

TEST_F(ServerTest, ClientStatusPrintsExactlyOneLine) {
  listen(sock);
  std::vector<std::string> lines;
  auto out = run_client(cmd::Status{}, &lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(out.lines, 1u);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(lines[0] + "\n", pipc::write_event(ev::Status{st->status()}));
}

TEST_F(ServerTest, ClientReportsAnErrorAnswer) {
  listen(sock);
  std::vector<std::string> lines;
  auto out = run_client(cmd::Approve{12345}, &lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"event":"error","message":"no such request"})");
  EXPECT_EQ(out.error, "no such request");
}

TEST_F(ServerTest, ClientWithoutAnAgent) {
  bool no_agent = false;
  // No socket file.
  EXPECT_EQ(client_error(cmd::Status{}, &no_agent), "No such file or directory");
  EXPECT_TRUE(no_agent);
  // A stale socket file nobody listens on.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  no_agent = false;
  EXPECT_EQ(client_error(cmd::Status{}, &no_agent), "Connection refused");
  EXPECT_TRUE(no_agent);
  // A path too long for a socket address is a failure, not a missing agent.
  fs::path deep = dir.path();
  while (deep.native().size() < 120) deep /= "long-folder-name";
  env_vars["MAVU_AGENT_DATA"] = deep.string();
  no_agent = true;
  EXPECT_NE(client_error(cmd::Status{}, &no_agent), "no error");
  EXPECT_FALSE(no_agent);
}

// A one-connection server the test scripts: reads one request, writes
// `reply`, then closes.
struct Scripted {
  int listen_fd = -1;
  std::thread thread;
  std::string request;
  Scripted(const fs::path& path, std::string reply) {
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_fd, 1), 0);
    thread = std::thread([this, reply = std::move(reply)] {
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) return;
      Peer p(fd);
      request = p.line().value_or("");
      p.send(reply);
    });
  }
  ~Scripted() {
    thread.join();
    ::close(listen_fd);
  }
};

TEST_F(ServerTest, ClientWatchPrintsEveryLineUntilTheAgentCloses) {
  std::vector<std::string> lines;
  ipc::ClientOutcome out;
  {
    Scripted agent(sock, "{\"event\":\"ok\"}\n{\"event\":\"approval_closed\",\"request\":3}\r\nlast");
    out = run_client(cmd::Subscribe{}, &lines);
    EXPECT_EQ(agent.request + "\n", pipc::write_request(cmd::Subscribe{}));
  }
  // Lines go out exactly as the agent wrote them, less the newline.
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"event\":\"ok\"}", "{\"event\":\"approval_closed\",\"request\":3}", "last"}));
  EXPECT_EQ(out.lines, 3u);
}

TEST_F(ServerTest, ClientCases) {
  struct Case {
    const char* name;
    std::string reply;
    std::size_t lines;
    const char* error;  // thrown, or nullptr
  };
  const std::vector<Case> cases = {
      {"closed without an answer", "", 0, nullptr},
      {"a line that is not UTF-8", "\xff\xfe\n", 0, "stream did not contain valid UTF-8"},
      {"only the first line without watch", "{\"event\":\"ok\"}\n{\"event\":\"ok\"}\n", 1, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Scripted agent(sock, k.reply);
    std::vector<std::string> lines;
    std::string err;
    try {
      run_client(cmd::Status{}, &lines);
    } catch (const mavu_base::Error& e) {
      err = e.what();
    }
    EXPECT_EQ(lines.size(), k.lines);
    EXPECT_EQ(err, k.error ? k.error : "");
    fs::remove(sock);
  }
}

TEST_F(ServerTest, ClientStopsWhenItsOutputFails) {
  Scripted agent(sock, "{\"event\":\"ok\"}\n{\"event\":\"ok\"}\n");
  ipc::ClientOptions o;
  o.env = env();
  int calls = 0;
  o.out = [&](std::string_view) {
    ++calls;
    return false;
  };
  auto out = runtime.block_on(ipc::client(cmd::Subscribe{}, std::move(o)));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out.lines, 0u);
}

// An agent that takes the connection and never answers.
struct Hung {
  int listen_fd = -1;
  explicit Hung(const fs::path& path) {
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_fd, 4), 0);
  }
  ~Hung() { ::close(listen_fd); }
};

TEST_F(ServerTest, AOneShotRequestToAHungAgentEndsAtItsLimit) {
  struct Case {
    pipc::IpcRequest request;
    std::optional<std::chrono::milliseconds> limit;  // the caller's, else the default
    std::chrono::milliseconds ends;                  // when it gives up; 0: never
    const char* error;
  };
  using std::chrono::milliseconds;
  const Case cases[] = {
      {cmd::Status{}, std::nullopt, milliseconds(10'000), "the agent did not answer within 10 s"},
      {cmd::Approve{7}, milliseconds(200), milliseconds(200), "the agent did not answer within 200 ms"},
      {cmd::Subscribe{}, std::nullopt, milliseconds(0), "answered"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.error);
    Hung agent(sock);
    ipc::ClientOptions o;
    o.env = env();
    o.out = [](std::string_view) { return true; };
    if (k.limit) o.answer_limit = *k.limit;
    auto ask = [](pipc::IpcRequest r, ipc::ClientOptions opts) -> rt::awaitable<std::string> {
      try {
        co_await ipc::client(std::move(r), std::move(opts));
      } catch (const mavu_base::Error& e) {
        co_return std::string(e.what());
      }
      co_return std::string("answered");
    };
    auto asking = runtime.spawn(ask(k.request, std::move(o)));
    std::optional<Peer> held;
    held.emplace(::accept(agent.listen_fd, nullptr, nullptr));
    ASSERT_GE(held->fd(), 0);
    ASSERT_TRUE(held->line());  // the request arrived; nothing is sent back
    if (k.ends.count() > 0) {
      ASSERT_TRUE(mavu_testing::eventually([&] { return clock->watchers() == 1; })) << clock->watchers();
      clock->advance(k.ends - milliseconds(1));
      EXPECT_TRUE(held->quiet(20));
      EXPECT_FALSE(asking.is_finished());
      clock->advance(milliseconds(1));
    } else {
      clock->advance(std::chrono::hours(1));
      EXPECT_TRUE(held->quiet(20));
      EXPECT_FALSE(asking.is_finished());
      held.reset();  // the agent closes: watch ends
    }
    EXPECT_EQ(runtime.block_on(asking.join()), k.error);
    fs::remove(sock);
  }
}

}  // namespace
