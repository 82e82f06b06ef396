// The machinery of one connection: lines, answers in order, decoding
// failures, read errors, subscriptions and the end of a connection.
#include <cerrno>
#include <functional>

#include <gmock/gmock.h>

#include "fixture.hpp"
#include "ipc/wire.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_testing/eventually.hpp"

namespace {
using namespace ipc_test;
namespace cmd = mavu_proto::ipc::cmd;
namespace wire = mavu_agent::ipc::wire;
using mavu_testing::eventually;
using Kind = wire::Step::Kind;

// ------------------------------------------------------------ the line layer

std::vector<wire::Step> steps_of(std::string_view bytes, std::size_t cut) {
  wire::Intake in;
  std::vector<wire::Step> out;
  for (std::size_t i = 0; i < bytes.size(); i += cut) {
    in.feed(bytes.substr(i, cut));
    while (auto s = in.next()) out.push_back(std::move(*s));
  }
  while (auto s = in.finish()) out.push_back(std::move(*s));
  return out;
}

TEST(IpcWire, LinesBecomeOneStepEach) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Kind> kinds;
  };
  const std::vector<Case> cases = {
      {"one request", "{\"cmd\":\"status\"}\n", {Kind::request}},
      {"CRLF", "{\"cmd\":\"status\"}\r\n", {Kind::request}},
      {"last line without a newline", "{\"cmd\":\"status\"}\n{\"cmd\":\"reconnect\"}", {Kind::request, Kind::request}},
      {"empty line", "\n", {Kind::answer_error}},
      {"only CR", "\r\n", {Kind::answer_error}},
      {"text after the object", "{\"cmd\":\"status\"} x\n", {Kind::answer_error}},
      {"two objects", "{\"cmd\":\"status\"}{\"cmd\":\"status\"}\n", {Kind::answer_error}},
      {"unknown command", "{\"cmd\":\"fly\"}\n", {Kind::answer_error}},
      {"missing field", "{\"cmd\":\"approve\"}\n", {Kind::answer_error}},
      {"ill-typed field", "{\"cmd\":\"approve\",\"request\":-1}\n", {Kind::answer_error}},
      {"not UTF-8 ends it", "{\"cmd\":\"status\"}\n\xff\n{\"cmd\":\"status\"}\n", {Kind::request, Kind::read_error}},
      {"not UTF-8 in the last line", "{\"cmd\":\"status\"}\n\xc3", {Kind::request, Kind::read_error}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (std::size_t cut : {std::size_t{1}, std::size_t{3}, k.bytes.size()}) {
      auto steps = steps_of(k.bytes, cut);
      std::vector<Kind> kinds;
      for (const auto& s : steps) kinds.push_back(s.kind);
      EXPECT_EQ(kinds, k.kinds) << "cut " << cut;
    }
  }
}

TEST(IpcWire, ReaderFaultsCarryTheirPosition) {
  EXPECT_EQ(wire::decode("").text, "EOF while parsing a value at line 1 column 0");
  auto after = wire::decode("{\"cmd\":\"status\"} x");
  EXPECT_NE(after.text.find(" at line 1 column "), std::string::npos) << after.text;
  // A fault found in the fields of a known command has no position.
  auto field = wire::decode("{\"cmd\":\"approve\"}");
  EXPECT_EQ(field.text.find(" at line "), std::string::npos) << field.text;
  EXPECT_FALSE(field.text.empty());
  EXPECT_EQ(wire::decode("{\"cmd\":\"status\"}\r").kind, Kind::request);  // a CR that stayed is white space
}

TEST(IpcWire, AnOverlongLineIsAnsweredAndSkipped) {
  wire::Intake in(64);
  in.feed(std::string(100, 'x'));
  auto s = in.next();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, Kind::answer_error);
  EXPECT_EQ(s->text, mavu_proto::ipc::line_too_long_text(64));
  in.feed(std::string(100, 'y') + "\n{\"cmd\":\"status\"}\n");
  s = in.next();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, Kind::request);
  EXPECT_FALSE(in.next());
}

// ------------------------------------------------------- over a socketpair

using ConnTest = IpcFixture;

TEST_F(ConnTest, AnswersLeaveInRequestOrderAfterHalfClose) {
  auto c = connect();
  // Three requests in one write, then the client closes its sending side.
  c.peer.send("{\"cmd\":\"usb_share\",\"busid\":\"\"}\n{\"cmd\":\"status\"}\r\nnot json\n{\"cmd\":\"set_stun\",\"builtin\":true,\"servers\":[]}");
  c.peer.shut_write();
  auto a = c.peer.event();
  EXPECT_TRUE(std::holds_alternative<ev::Error>(a));
  EXPECT_TRUE(std::holds_alternative<ev::Status>(c.peer.event()));
  auto bad = c.peer.event();
  ASSERT_TRUE(std::holds_alternative<ev::Error>(bad));
  EXPECT_NE(std::get<ev::Error>(bad).message.find(" at line 1 column "), std::string::npos);
  EXPECT_EQ(c.peer.event(), pipc::IpcEvent(ev::Ok{}));
  EXPECT_TRUE(c.peer.at_end());
  EXPECT_EQ(result(c.task), "");
}

TEST_F(ConnTest, InvalidUtf8EndsTheConnectionAfterTheEarlierAnswers) {
  mavu_base::log::Capture logs("debug");
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  Peer peer(sv[1]);
  auto task = runtime.spawn(ipc::serve(sv[0], st, hooks));
  peer.send("{\"cmd\":\"status\"}\n{\"cmd\":\"reconnect\"}\n\xfe\xff\n{\"cmd\":\"status\"}\n");
  EXPECT_TRUE(std::holds_alternative<ev::Status>(peer.event()));
  EXPECT_EQ(peer.event(), pipc::IpcEvent(ev::Ok{}));
  // Nothing for the broken line or after it; the writer ends and closes.
  EXPECT_TRUE(peer.at_end());
  EXPECT_EQ(result(task), "");  // serve logs rather than fails
  auto recs = logs.records();
  auto it = std::find_if(recs.begin(), recs.end(), [](const auto& r) { return r.message.rfind("ipc client: ", 0) == 0; });
  ASSERT_NE(it, recs.end());
  EXPECT_EQ(it->target, "mavu_agent::ipc");
  EXPECT_EQ(it->level, mavu_base::log::Level::debug);
  EXPECT_EQ(it->message, "ipc client: stream did not contain valid UTF-8");
}

TEST_F(ConnTest, HandleReturnsTheReadError) {
  auto c = connect();
  c.peer.send("\xff\n");
  EXPECT_EQ(result(c.task), "stream did not contain valid UTF-8");
}

TEST_F(ConnTest, SubscriptionsForwardEveryEventOncePerSubscription) {
  auto c = connect();
  auto snap = ask(c, cmd::Subscribe{});
  ASSERT_TRUE(std::holds_alternative<ev::Status>(snap));
  EXPECT_EQ(std::get<ev::Status>(snap).info, st->status());
  EXPECT_EQ(st->events.receiver_count(), 1u);
  st->send_event(ev::FileReceived{"a.txt", "/tmp/a.txt"});
  EXPECT_EQ(c.peer.event(), pipc::IpcEvent(ev::FileReceived{"a.txt", "/tmp/a.txt"}));
  // A second subscription on the same connection: each event twice.
  ASSERT_TRUE(std::holds_alternative<ev::Status>(ask(c, cmd::Subscribe{})));
  ASSERT_TRUE(eventually([&] { return st->events.receiver_count() == 2; }));
  st->send_event(ev::ApprovalClosed{5});
  EXPECT_EQ(c.peer.event(), pipc::IpcEvent(ev::ApprovalClosed{5}));
  EXPECT_EQ(c.peer.event(), pipc::IpcEvent(ev::ApprovalClosed{5}));
  EXPECT_TRUE(c.peer.quiet());
  // Commands are still answered between events.
  EXPECT_EQ(ask(c, cmd::SetStun{}), pipc::IpcEvent(ev::Ok{}));
}

TEST_F(ConnTest, ASubscriberThatFallsBehindStopsGettingEvents) {
  // One runtime thread: the burst below runs before the forwarder can read.
  rt::Runtime one{rt::RuntimeOptions{.threads = 1, .clock = clock}};
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  Peer peer(sv[1]);
  auto task = one.spawn(ipc::handle(sv[0], st, hooks));
  peer.request(cmd::Subscribe{});
  ASSERT_TRUE(std::holds_alternative<ev::Status>(peer.event()));
  ASSERT_TRUE(eventually([&] { return st->events.receiver_count() == 1; }));
  auto burst = [](std::shared_ptr<st::AgentState> s) -> rt::awaitable<void> {
    for (int i = 0; i < 100; ++i) s->send_event(ev::ApprovalClosed{static_cast<std::uint64_t>(i)});
    co_return;
  };
  one.block_on(burst(st));
  // The forwarder saw the lag and ended: no events, no subscriber...
  ASSERT_TRUE(eventually([&] { return st->events.receiver_count() == 0; }));
  // ...but the connection still answers.
  peer.request(cmd::SetStun{});
  EXPECT_EQ(peer.event(), pipc::IpcEvent(ev::Ok{}));
  st->send_event(ev::ApprovalClosed{1000});
  EXPECT_TRUE(peer.quiet());
  peer.shut_write();
  EXPECT_TRUE(peer.at_end());
}

// An interface that subscribes while requests wait for the local user (a
// panel that started late or was restarted) gets them after its snapshot,
// oldest first, and can answer them; answered ones are not shown again.
TEST_F(ConnTest, ALateSubscriberGetsTheRequestsStillWaiting) {
  auto first = connect();
  ASSERT_TRUE(std::holds_alternative<ev::Status>(ask(first, cmd::Subscribe{})));
  ASSERT_TRUE(eventually([&] { return st->events.receiver_count() == 1; }));
  // Ids are random, so eight requests show whether the order is kept.
  std::vector<rt::JoinHandle<bool>> asks;
  std::vector<ev::ApprovalRequest> shown;
  for (int i = 0; i < 8; ++i) {
    asks.push_back(runtime.spawn(st->request_approval("ctl " + std::to_string(i), "12345" + std::to_string(i),
                                                      987654321, mavu_proto::SessionKind::Control)));
    auto e = first.peer.event();
    ASSERT_TRUE(std::holds_alternative<ev::ApprovalRequest>(e)) << i;
    shown.push_back(std::get<ev::ApprovalRequest>(e));
  }
  for (int answered : {1, 5}) {
    ASSERT_TRUE(st->answer_approval(shown[answered].request, answered == 1));
    EXPECT_EQ(runtime.block_on(asks[answered].join()), answered == 1);
    EXPECT_EQ(first.peer.event(), pipc::IpcEvent(ev::ApprovalClosed{shown[answered].request}));
  }

  auto late = connect();
  ASSERT_TRUE(std::holds_alternative<ev::Status>(ask(late, cmd::Subscribe{})));
  for (int i : {0, 2, 3, 4, 6, 7}) EXPECT_EQ(late.peer.event(), pipc::IpcEvent(shown[i])) << i;
  EXPECT_TRUE(late.peer.quiet());
  // It answers one of them like any interface; both see it close.
  late.peer.request(cmd::Approve{shown[3].request});
  std::vector<pipc::IpcEvent> got{late.peer.event(), late.peer.event()};
  EXPECT_THAT(got, ::testing::UnorderedElementsAre(pipc::IpcEvent(ev::Ok{}),
                                                   pipc::IpcEvent(ev::ApprovalClosed{shown[3].request})));
  EXPECT_TRUE(runtime.block_on(asks[3].join()));
  EXPECT_EQ(first.peer.event(), pipc::IpcEvent(ev::ApprovalClosed{shown[3].request}));

  for (int i : {0, 2, 4, 6, 7}) ASSERT_TRUE(st->answer_approval(shown[i].request, false));
  for (int i : {0, 2, 4, 6, 7}) EXPECT_FALSE(runtime.block_on(asks[i].join()));
  ASSERT_TRUE(eventually([&] { return st->pending_approvals() == 0; }));
  // Nothing waits any more: a subscriber now gets its snapshot alone.
  auto after = connect();
  ASSERT_TRUE(std::holds_alternative<ev::Status>(ask(after, cmd::Subscribe{})));
  EXPECT_TRUE(after.peer.quiet());
}

// A client that leaves takes its subscriptions with it at once, not at the
// next event some forwarder fails to deliver: with no other interface left,
// an approval request is refused straight away.
TEST_F(ConnTest, SubscriptionsEndWithTheirConnection) {
  struct Case {
    const char* how;
    std::function<void(Conn&)> leave;
    const char* result;
  } cases[] = {
      {"closed", [](Conn& c) { Peer gone = std::move(c.peer); }, ""},
      {"half-closed", [](Conn& c) { c.peer.shut_write(); }, ""},
      {"read error", [](Conn& c) { c.peer.send("\xff\n"); }, "stream did not contain valid UTF-8"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.how);
    auto other = connect();
    ASSERT_TRUE(std::holds_alternative<ev::Status>(ask(other, cmd::Subscribe{})));
    auto c = connect();
    ASSERT_TRUE(std::holds_alternative<ev::Status>(ask(c, cmd::Subscribe{})));
    ASSERT_TRUE(std::holds_alternative<ev::Status>(ask(c, cmd::Subscribe{})));
    ASSERT_TRUE(eventually([&] { return st->events.receiver_count() == 3; }));
    k.leave(c);
    // No event goes out meanwhile: nothing but the end of input tells.
    ASSERT_TRUE(eventually([&] { return c.task.is_finished(); })) << "the connection outlives its client";
    EXPECT_EQ(st->events.receiver_count(), 1u);
    EXPECT_EQ(result(c.task), k.result);
    if (c.peer.fd() >= 0) {
      EXPECT_TRUE(c.peer.at_end());
    }
    // The one left still gets each event once.
    st->send_event(ev::ApprovalClosed{1});
    EXPECT_EQ(other.peer.event(), pipc::IpcEvent(ev::ApprovalClosed{1}));
    EXPECT_TRUE(other.peer.quiet());
    { Peer gone = std::move(other.peer); }
    ASSERT_TRUE(eventually([&] { return other.task.is_finished(); }));
    EXPECT_EQ(st->events.receiver_count(), 0u);
    EXPECT_FALSE(runtime.block_on(st->request_approval("Ann", "123456", 987654321, mavu_proto::SessionKind::Control)));
    EXPECT_EQ(st->pending_approvals(), 0u);
  }
}

// A connection with the kernel's smallest send buffers at both ends, so what
// the sockets themselves hold is small and known.
struct Tight {
  IpcFixture::Conn conn;
  std::size_t agent_sndbuf = 0;   // bytes the kernel holds for the client at most
  std::size_t client_sndbuf = 0;  // and for the agent
};
Tight tight(IpcFixture& f, rt::Runtime* on = nullptr) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::size_t got[2] = {};
  for (int i = 0; i < 2; ++i) {
    int v = 1;  // raised to the minimum
    EXPECT_EQ(::setsockopt(sv[i], SOL_SOCKET, SO_SNDBUF, &v, sizeof v), 0);
    socklen_t len = sizeof v;
    EXPECT_EQ(::getsockopt(sv[i], SOL_SOCKET, SO_SNDBUF, &v, &len), 0);
    got[i] = static_cast<std::size_t>(v);
  }
  auto task = (on ? *on : f.runtime).spawn(ipc::handle(sv[0], f.st, f.hooks));
  return Tight{IpcFixture::Conn{Peer(sv[1]), std::move(task)}, got[0], got[1]};
}

// A subscriber that reads nothing beside one that reads every event.
struct StalledSubscriber {
  explicit StalledSubscriber(IpcFixture& f) : f(f) {}
  IpcFixture& f;
  // One runtime thread: what a broadcast wakes runs in the order it was
  // woken, so the stalled client's forwarder takes each event before the
  // reader can have it, and never falls behind the broadcast however loaded
  // the machine is. (On two threads, one preempted for a few milliseconds
  // let the reader run 64 events ahead of it.)
  rt::Runtime one{rt::RuntimeOptions{.threads = 1, .clock = f.clock}};
  std::optional<Tight> stalled;
  std::optional<IpcFixture::Conn> reader;
  std::size_t held = 0;     // the most the agent and the kernel hold for the stalled one
  std::uint64_t total = 0;  // events sent

  // Both subscribe, and events are sent until only the queue's cap can have
  // stopped the stalled one's forwarder.
  void flood() {
    stalled.emplace(tight(f, &one));
    ASSERT_TRUE(std::holds_alternative<ev::Status>(f.ask(stalled->conn, cmd::Subscribe{})));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    reader.emplace(IpcFixture::Conn{Peer(sv[1]), one.spawn(ipc::handle(sv[0], f.st, f.hooks))});
    ASSERT_TRUE(std::holds_alternative<ev::Status>(f.ask(*reader, cmd::Subscribe{})));
    ASSERT_EQ(f.st->events.receiver_count(), 2u);
    // The queue, the line being written and what fits in the socket.
    const std::size_t line = pipc::write_event(ev::ApprovalClosed{0}).size();
    held = wire::kAnswerQueue + 1 + stalled->agent_sndbuf / line;
    // Paced by the reader, and on one thread (above), so no forwarder falls
    // 64 behind on the broadcast.
    total = 4 * held;
    for (std::uint64_t i = 0; i < total; ++i) {
      f.st->send_event(ev::ApprovalClosed{i});
      ASSERT_EQ(reader->peer.event(), pipc::IpcEvent(ev::ApprovalClosed{i}));
    }
  }
};

TEST_F(ConnTest, AStalledSubscriberIsCutOffAtTheQueueCap) {
  StalledSubscriber s(*this);
  ASSERT_NO_FATAL_FAILURE(s.flood());
  auto& stalled = *s.stalled;
  auto& reader = *s.reader;
  const std::size_t held = s.held;
  const std::uint64_t total = s.total;
  EXPECT_TRUE(eventually([&] { return st->events.receiver_count() == 1; })) << "the stalled client still counts";
  // It is still answered: after what was held for it, in order, without a gap.
  stalled.conn.peer.request(cmd::SetStun{});
  std::uint64_t got = 0;
  for (;;) {
    auto e = stalled.conn.peer.event();
    if (e == pipc::IpcEvent(ev::ApprovalClosed{got})) {
      ++got;
      continue;
    }
    EXPECT_EQ(e, pipc::IpcEvent(ev::Ok{}));
    break;
  }
  EXPECT_GE(got, wire::kAnswerQueue);
  EXPECT_LE(got, held);
  st->send_event(ev::ApprovalClosed{total});
  EXPECT_EQ(reader.peer.event(), pipc::IpcEvent(ev::ApprovalClosed{total}));
  EXPECT_TRUE(stalled.conn.peer.quiet());
}

TEST_F(ConnTest, AClientThatNeverReadsIsNoLongerRead) {
  auto flood = tight(*this);
  // Two faulty lines with different answers, so a lost or swapped one shows.
  const std::string lines[2] = {"x\n", "\n"};
  const pipc::IpcEvent answers[2] = {ev::Error{wire::decode("x").text}, ev::Error{wire::decode("").text}};
  // Without a cap the agent would go on reading and queueing answers.
  const std::size_t limit = 200'000;
  std::size_t sent = 0;
  while (sent < limit) {
    const std::string& l = lines[sent % 3 == 0];
    const ssize_t n = ::send(flood.conn.peer.fd(), l.data(), l.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) {
      pollfd p{flood.conn.peer.fd(), POLLOUT, 0};
      if (::poll(&p, 1, 200) == 0) break;  // the agent stopped reading
      continue;
    }
    ASSERT_EQ(n, static_cast<ssize_t>(l.size()));
    ++sent;
  }
  // Held: the queue, the line being written, the answer waiting for room,
  // the answers in the socket, the rest of one read and the requests in the
  // socket.
  const std::size_t answer = pipc::write_event(answers[0]).size();
  EXPECT_LE(sent, wire::kAnswerQueue + 2 + flood.agent_sndbuf / answer + wire::kReadBuffer + flood.client_sndbuf);
  // Another connection is served meanwhile.
  auto other = connect();
  EXPECT_EQ(ask(other, cmd::SetStun{}), pipc::IpcEvent(ev::Ok{}));
  // Every request is answered once, in order, as the client reads.
  flood.conn.peer.shut_write();
  for (std::size_t i = 0; i < sent; ++i) {
    auto e = flood.conn.peer.event();
    if (e != answers[i % 3 == 0]) {
      ADD_FAILURE() << "answer " << i << " of " << sent << ": " << pipc::write_event(e);
      break;
    }
  }
  EXPECT_TRUE(flood.conn.peer.at_end());
  EXPECT_EQ(result(flood.conn.task), "");
}

// ------------------------------------------------------------ clients that take no answers

bool logged(const mavu_base::log::Capture& logs, std::string_view message) {
  for (const auto& r : logs.records())
    if (r.message == message) return true;
  return false;
}

constexpr std::string_view kCut = "control client closed: it takes none of its answers";
constexpr auto kJustBefore = wire::kStallLimit - std::chrono::milliseconds(1);

// The agent has closed its end: what the client sends is refused.
bool closed_by_agent(Peer& p) {
  const ssize_t n = ::send(p.fd(), "\n", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  return n < 0 && (errno == EPIPE || errno == ECONNRESET);
}

// A client that keeps asking and never reads fills its queue, is no longer
// read, and keeps its place only until it has taken nothing for the stall
// limit: then it is closed with a log line. Another client's status is
// answered throughout.
TEST_F(ConnTest, AClientThatAsksAndNeverReadsIsClosedAfterTheStallLimit) {
  mavu_base::log::Capture logs("mavu_agent::ipc=debug");
  auto flood = tight(*this);
  const std::string status = pipc::write_request(cmd::Status{});
  // Until the agent stops reading because the queue is full; the socket
  // alone would not tell a loaded machine from a full queue.
  bool full = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !full && std::chrono::steady_clock::now() < until;) {
    const ssize_t n = ::send(flood.conn.peer.fd(), status.data(), status.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) {
      full = logged(logs, "control client's answers fill its queue: its requests wait");
      pollfd p{flood.conn.peer.fd(), POLLOUT, 0};
      ::poll(&p, 1, 10);
      continue;
    }
    ASSERT_GT(n, 0);
    if (static_cast<std::size_t>(n) < status.size()) {  // the rest of the line, so lines stay whole
      flood.conn.peer.send(std::string_view(status).substr(static_cast<std::size_t>(n)));
    }
  }
  ASSERT_TRUE(full);
  auto other = connect();
  EXPECT_TRUE(std::holds_alternative<ev::Status>(ask(other, cmd::Status{})));

  clock->advance(kJustBefore);
  EXPECT_TRUE(std::holds_alternative<ev::Status>(ask(other, cmd::Status{})));
  EXPECT_FALSE(eventually([&] { return flood.conn.task.is_finished(); }, std::chrono::milliseconds(100)));
  EXPECT_FALSE(logged(logs, kCut));
  clock->advance(wire::kStallLimit - kJustBefore);
  ASSERT_TRUE(eventually([&] { return flood.conn.task.is_finished(); }));
  EXPECT_EQ(result(flood.conn.task), "");
  EXPECT_TRUE(logged(logs, kCut));
  EXPECT_TRUE(closed_by_agent(flood.conn.peer));
  EXPECT_TRUE(std::holds_alternative<ev::Status>(ask(other, cmd::Status{})));
}

// A subscriber that never reads is cut off from the events at the queue's
// cap and closed once it has taken nothing for the stall limit; the one that
// reads keeps its events.
TEST_F(ConnTest, ASubscriberThatNeverReadsIsClosedAfterTheStallLimit) {
  mavu_base::log::Capture logs("mavu_agent::ipc=info");
  StalledSubscriber s(*this);
  ASSERT_NO_FATAL_FAILURE(s.flood());
  auto& stalled = *s.stalled;
  auto& reader = *s.reader;
  ASSERT_TRUE(eventually([&] { return st->events.receiver_count() == 1; }));

  clock->advance(kJustBefore);
  EXPECT_FALSE(eventually([&] { return stalled.conn.task.is_finished(); }, std::chrono::milliseconds(100)));
  clock->advance(wire::kStallLimit - kJustBefore);
  ASSERT_TRUE(eventually([&] { return stalled.conn.task.is_finished(); }));
  EXPECT_TRUE(logged(logs, kCut));
  EXPECT_TRUE(closed_by_agent(stalled.conn.peer));
  st->send_event(ev::ApprovalClosed{s.total});
  EXPECT_EQ(reader.peer.event(), pipc::IpcEvent(ev::ApprovalClosed{s.total}));
}

TEST_F(ConnTest, AClientGoneMidAnswerLeavesTheStateAlone) {
  auto c = connect();
  c.peer.send("{\"cmd\":\"set_hosting\",\"enabled\":false}\n");
  ::shutdown(c.peer.fd(), SHUT_RDWR);
  EXPECT_EQ(result(c.task), "");
  EXPECT_FALSE(st->status().hosting);  // the command's effect stays
}

TEST_F(ConnTest, LinesLongerThanTheReadBuffer) {
  auto c = connect();
  std::vector<std::string> paths(400, std::string(60, 'p'));
  c.peer.request(cmd::CopiedFiles{paths});
  c.peer.request(cmd::Status{});
  EXPECT_EQ(c.peer.event(), pipc::IpcEvent(ev::Ok{}));
  EXPECT_TRUE(std::holds_alternative<ev::Status>(c.peer.event()));
}

}  // namespace
