// The agent's hand-over end to end: a controller over loopback QUIC goes
// through the real accept path and is served by the real files, terminal and
// port-forwarding components.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "mavu_agent/accept.hpp"
#include "mavu_agent/connlog.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_host/files.hpp"
#include "mavu_host/ports.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/file_client.hpp"
#include "mavu_testing/port_client.hpp"
#include "mavu_testing/term_client.hpp"
#include "mavu_testing/test_controller.hpp"
#include "state/fixture.hpp"

namespace mavu_agent {
namespace {

namespace rt = mavu_rt;
namespace fs = std::filesystem;
namespace so = mavu_proto::stream_open;
namespace fr = mavu_proto::file_reply;
using mavu_proto::AuthMode;
using mavu_proto::SessionKind;
using mavu_proto::StreamOpen;
using mavu_testing::TestController;
using namespace std::chrono_literals;

// A TCP echo server on 127.0.0.1, one thread per connection.
class EchoServer {
 public:
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        workers_.emplace_back([c] {
          char buf[4096];
          for (;;) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t off = 0; off < n;) {
              const ssize_t w = ::write(c, buf + off, static_cast<size_t>(n - off));
              if (w <= 0) break;
              off += w;
            }
          }
          ::close(c);
        });
      }
    });
  }
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& w : workers_) w.join();
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class WiringE2E : public state_test::StateFixture {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 8, .name = "wiring-test"}};
  std::shared_ptr<mavu_net::node::Node> node;
  std::shared_ptr<state::AgentState> st;
  PendingMap pending = std::make_shared<PendingRequests>();
  std::optional<rt::JoinHandle<void>> serving;
  fs::path home = dir / "home";
  fs::path data = dir / "data";
  std::shared_ptr<connlog::Log> log;

  template <class T>
  T run(awaitable<T> a) {
    return runtime.block_on(rt::timeout(40s, std::move(a)));
  }

  void SetUp() override {
    fs::create_directories(home / "Desktop");
    fs::create_directories(home / "Downloads");
    fs::create_directories(data);
    // As the agent's start-up does, with a home of the test's own.
    mavu_host::files::reset_state_for_tests();
    mavu_host::files::Settings s;
    s.env = mavu_base::Env::table({{"HOME", home.string()}});
    s.data_dir = data;
    mavu_host::files::configure(std::move(s));
    // Bound to an account: same-account resumption and connection records.
    config::Config cfg;
    cfg.account = mavu_account::Binding{"01234567-89ab-cdef-0123-456789abcdef", "o@x"};
    st = make(std::move(cfg));
    log = std::make_shared<connlog::Log>(data / "connections.json", clock);
    connlog::testing::use_log(log);
    auto create = [this]() -> awaitable<void> {
      std::vector<mavu_crypto::Bytes> alpn;
      for (auto& p : mavu_proto::protocol_ids()) alpn.emplace_back(p.begin(), p.end());
      node = mavu_net::node::Node::create(identity, 0, alpn, mavu_base::Env::table({}));
      co_return;
    };
    runtime.block_on(create());
    mavu_host::ports::OWN_PORT.store(node->port());
    serving = runtime.spawn(serve(node, st, pending));
  }
  void TearDown() override {
    run(node->shutdown());
    run(serving->join());
    mavu_host::ports::OWN_PORT.store(0);
    connlog::testing::use_log(nullptr);
    mavu_host::files::reset_state_for_tests();
    mavu_host::files::configure(mavu_host::files::Settings{});
  }
  mavu_net::SocketAddr addr() const { return mavu_net::SocketAddr::v4({127, 0, 0, 1}, node->port()); }

  // A controller admitted for `kind`: a files connection by the files ticket
  // of a picture session, the others by the resume token of a same-account
  // session that ended.
  awaitable<std::unique_ptr<TestController>> admit(SessionKind kind, uint64_t session) {
    mavu_testing::ControllerOptions opts;
    opts.limit = 20s;
    auto connecting = TestController::connect(addr(), opts);
    auto ctl = co_await std::move(connecting);
    Key32 token{};
    if (kind == SessionKind::Files) {
      token = st->issue_ticket(ctl->public_key(), "approval");
    } else {
      token = st->issue_resume(ctl->public_key(), true);
      st->end_resume(token);
    }
    pending->insert(Pending(ctl->peer_info(session), AuthMode::Resume));
    co_await ctl->open_control();
    co_await ctl->hello(session, AuthMode::Resume, kind);
    auto end = co_await ctl->token(token);
    if (!end.accepted())
      throw mavu_base::Error("the controller was not admitted: " + (end.reason ? end.reason->key : std::string("?")));
    co_return ctl;
  }

  // The status rows of the connections without a picture.
  size_t extra_rows() { return st->status().extra.size(); }

  struct RecSeen {
    std::string kind;
    bool open = false;
    bool connection_killer = false;
  };
  std::vector<RecSeen> records() {
    std::lock_guard lk(log->mu);
    std::vector<RecSeen> out;
    for (const auto& r : log->saved.recs)
      out.push_back({r.ev.kind, r.open(),
                     r.killer && std::holds_alternative<connlog::Killer::Connection>(r.killer->what)});
    return out;
  }
};

TEST_F(WiringE2E, FilesConnectionUploadsAndLists) {
  // An upload with an id lands on the Desktop.
  const fs::path folder = home / "Desktop";
  std::vector<uint8_t> bytes(300'000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 7));
  struct Seen {
    mavu_testing::UploadResult up;
    mavu_testing::FileAnswer list;
    size_t rows_while_open = 0;
    std::vector<RecSeen> records_while_open;
  };
  auto body = [&]() -> awaitable<Seen> {
    auto ctl = co_await admit(SessionKind::Files, 81);
    mavu_testing::FileClient fc(ctl->connection());
    Seen seen;
    const StreamOpen up{
        so::UploadWithId{mavu_host::files::TransferId{7, 1, 2, 3, 4, 5, 6}, "report.bin", bytes.size(), true, false}};
    seen.up = co_await fc.upload(up, bytes);
    const StreamOpen list{so::List{folder.string()}};
    seen.list = co_await fc.request(list);
    seen.rows_while_open = extra_rows();
    seen.records_while_open = records();
    // Close on the control stream, which arrives for sure; a lost
    // CONNECTION_CLOSE alone would leave the host waiting for the idle time-out.
    auto [ctl_tx, ctl_rx] = ctl->take_control();
    const mavu_proto::SessionMsg bye{mavu_proto::session::Close{"done"}};
    auto sending = mavu_net::framing::send_msg(ctl_tx, bye);
    co_await std::move(sending);
    ctl_tx.finish();
    // The host ends the connection once it has read the Close; its own
    // CONNECTION_CLOSE may be lost too, so this wait is bounded.
    try {
      auto host_closed = rt::timeout(10s, ctl->connection().closed());
      co_await std::move(host_closed);
    } catch (const rt::TimedOut&) {
    }
    ctl->close();
    co_return seen;
  };
  auto seen = run(body());
  ASSERT_TRUE(seen.up.end.reply);
  auto* created = std::get_if<fr::Created>(&*seen.up.end.reply);
  ASSERT_TRUE(created) << "upload not created";
  EXPECT_EQ(fs::path(created->path), folder / "report.bin");
  EXPECT_EQ(mavu_crypto::sha256({read_bytes(created->path)}), mavu_crypto::sha256({bytes}));
  ASSERT_TRUE(seen.list.reply);
  auto* listing = std::get_if<fr::Listing>(&*seen.list.reply);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->entries.size(), 1u);
  EXPECT_EQ(listing->entries[0].name, "report.bin");
  EXPECT_EQ(listing->entries[0].size, bytes.size());
  EXPECT_EQ(seen.rows_while_open, 1u) << "the connection shows in the status while it runs";
  EXPECT_TRUE(mavu_testing::eventually([&] { return extra_rows() == 0; })) << "its row goes when it ends";
  // One record, open with the connection as what the owner can stop, then ended.
  ASSERT_EQ(seen.records_while_open.size(), 1u);
  EXPECT_EQ(seen.records_while_open[0].kind, "files");
  EXPECT_TRUE(seen.records_while_open[0].open);
  EXPECT_TRUE(seen.records_while_open[0].connection_killer);
  EXPECT_TRUE(mavu_testing::eventually([&] {
    auto r = records();
    return r.size() == 1 && !r[0].open && !r[0].connection_killer;
  })) << "the record ends with the connection";
}

TEST_F(WiringE2E, ConsoleConnectionRunsARealShell) {
  auto body = [&]() -> awaitable<mavu_testing::TermClient::End> {
    auto ctl = co_await admit(SessionKind::Console, 82);
    auto term = co_await mavu_testing::TermClient::open(ctl->connection(), 80, 24);
    co_await term.type("echo hi; exit 3\n");
    auto end = co_await term.read_to_end();
    if (term.output().find("hi\r\n") == std::string::npos) throw mavu_base::Error("no output: " + term.output());
    co_return end;
  };
  auto end = run(body());
  ASSERT_TRUE(end.started);
  EXPECT_FALSE(end.started->shell.empty());
  ASSERT_TRUE(end.exit);
  EXPECT_EQ(end.exit->status, std::optional<int32_t>(3));
}

TEST_F(WiringE2E, PortsConnectionForwardsToALoopbackServer) {
  EchoServer echo;
  auto body = [&]() -> awaitable<std::pair<bool, std::string>> {
    auto ctl = co_await admit(SessionKind::Ports, 83);
    auto pc = co_await mavu_testing::PortClient::open(ctl->connection(), "127.0.0.1:" + std::to_string(echo.port()));
    auto reply = co_await pc.reply();
    const bool ok = reply && reply->connected();
    const std::string ping = "ping through the agent";
    co_await pc.tx.write_all(std::vector<uint8_t>(ping.begin(), ping.end()));
    pc.tx.finish();
    auto back = co_await pc.rx.read_to_end(1 << 20);
    ctl->close();
    co_return std::pair{ok, std::string(back.begin(), back.end())};
  };
  auto [ok, back] = run(body());
  EXPECT_TRUE(ok);
  EXPECT_EQ(back, "ping through the agent");
}

// The agent's own socket is never a forwarding target.
TEST_F(WiringE2E, PortsConnectionRefusesTheAgentsOwnPort) {
  auto body = [&]() -> awaitable<std::optional<mavu_testing::PortClient::Reply>> {
    auto ctl = co_await admit(SessionKind::Ports, 84);
    auto pc = co_await mavu_testing::PortClient::open(ctl->connection(), "127.0.0.1:" + std::to_string(node->port()));
    auto reply = co_await pc.reply();
    ctl->close();
    co_return reply;
  };
  auto reply = run(body());
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->connected());
  ASSERT_TRUE(reply->text);
  EXPECT_EQ(reply->text->key, "ports-target-not-allowed");
}

// A controller let in by the password opens 99 streams on its files
// connection, each announcing the largest frame and sending all but its last
// byte. The connection's frames hold at most its budget, the streams beyond
// it end, another controller is served meanwhile, and at the request's
// deadline the rest end too, giving everything back while the connection
// stays open.
TEST_F(WiringE2E, AControllersStreamsHoldAtMostItsBudget) {
  namespace framing = mavu_net::framing;
  // The request deadline runs on a clock of the test's own.
  auto files_clock = std::make_shared<mavu_base::ManualClock>();
  mavu_host::files::Settings s;
  s.env = mavu_base::Env::table({{"HOME", home.string()}});
  s.data_dir = data;
  s.clock = files_clock;
  mavu_host::files::configure(std::move(s));
  constexpr size_t kStreams = 99;

  struct Attack {
    std::unique_ptr<TestController> ctl;
    std::vector<std::pair<mavu_net::quic::SendStream, mavu_net::quic::RecvStream>> streams;
    std::vector<rt::JoinHandle<bool>> writers;  // true: all of it was taken
  };
  // A files connection let in by the password.
  auto password_in = [&](uint64_t session) -> awaitable<std::unique_ptr<TestController>> {
    mavu_testing::ControllerOptions opts;
    opts.limit = 20s;
    auto connecting = TestController::connect(addr(), opts);
    auto ctl = co_await std::move(connecting);
    pending->insert(Pending(ctl->peer_info(session), AuthMode::Password));
    co_await ctl->open_control();
    co_await ctl->hello(session, AuthMode::Password, SessionKind::Files);
    mavu_testing::PasswordPlan plan;
    plan.guesses = {st->secrets().temp_password};
    auto end = co_await ctl->password(plan);
    if (!end.accepted()) throw mavu_base::Error("the password did not let the controller in");
    co_return ctl;
  };
  auto start = [&]() -> awaitable<Attack> {
    Attack a;
    auto admitting = password_in(90);
    a.ctl = co_await std::move(admitting);
    a.streams.reserve(kStreams);
    for (size_t i = 0; i < kStreams; ++i) {
      auto opening = a.ctl->connection().open_bi();
      a.streams.push_back(co_await std::move(opening));
      a.writers.push_back(rt::spawn([](mavu_net::quic::SendStream& tx) -> awaitable<bool> {
        std::vector<uint8_t> frame(4 + framing::kMaxFrame - 1, 0x5A);
        const uint32_t n = framing::kMaxFrame;
        for (int b = 0; b < 4; ++b) frame[b] = static_cast<uint8_t>(n >> (8 * b));
        try {
          co_await tx.write_all(frame);
        } catch (const mavu_net::quic::StreamError&) {
          co_return false;  // the host stopped it
        }
        co_return true;
      }(a.streams.back().first)));
    }
    co_return a;
  };
  auto attack = run(start());
  size_t taken = 0, stopped = 0;
  for (auto& w : attack.writers) (run(w.join()) ? taken : stopped) += 1;
  // What the host holds now: the buffers of the streams it still reads,
  // within the controller's share (one budget of the key while it is held).
  const auto share = framing::authenticated_for(attack.ctl->public_key())->parent();
  EXPECT_LE(share->peak(), framing::kAuthenticatedPerConnection);
  EXPECT_GT(share->charged(), 0u);
  EXPECT_GT(stopped, 0u);
  EXPECT_EQ(taken + stopped, kStreams);

  // Another controller authenticates with the password and is served meanwhile.
  auto other = [&]() -> awaitable<mavu_testing::FileAnswer> {
    auto admitting = password_in(91);
    auto ctl = co_await std::move(admitting);
    mavu_testing::FileClient fc(ctl->connection());
    const StreamOpen list{so::List{(home / "Desktop").string()}};
    auto answer = co_await fc.request(list);
    ctl->close();
    co_return answer;
  };
  auto listed = run(other());
  ASSERT_TRUE(listed.reply);
  EXPECT_TRUE(std::holds_alternative<fr::Listing>(*listed.reply));

  // At the request deadline the streams still held end, the connection stays.
  files_clock->advance(mavu_host::files::settings()->request_wait + 1s);
  EXPECT_TRUE(mavu_testing::eventually([&] { return share->charged() == 0; })) << share->charged() << " still charged";
  EXPECT_FALSE(attack.ctl->connection().close_reason());
  attack.ctl->close();
}

}  // namespace
}  // namespace mavu_agent
